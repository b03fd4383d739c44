// Chat view: one view for AI and human conversations, mounted into #chat-panel.

// The chat view (message list, agent turns, input, contacts, presence) is not
// built yet. The boot still needs an object of the final shape so that a
// signed-in user reaches the desktop; this one mounts nothing, so the chat
// panel keeps the skeleton's legacy blocks, and destroying it has nothing to release.
export function initChatView(_deps) {
  return {
    chatView: {
      container: null,
      destroy() {},
    },
    imContacts: null,
    imPresence: null,
  };
}
