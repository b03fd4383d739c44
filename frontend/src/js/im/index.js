// Chat view: one view for AI and human conversations, mounted into #chat-panel.

// The chat view (message list, agent turns, input, contacts, presence) is not
// built yet; a signed-in boot cannot get past this point until it is.
export function initChatView(_deps) {
  throw new Error('[ChatView] the chat view is not built yet');
}
