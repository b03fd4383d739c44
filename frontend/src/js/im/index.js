// Chat view: one view for AI and human conversations, mounted into #chat-panel.

import { ChatView } from './im-chat.js';

/**
 * Builds the signed-in user's chat view and wires its callbacks to the
 * conversation manager's operations. The conversation manager mounts it.
 * Contacts and presence arrive with their own features.
 */
export function initChatView({ render, fetchWithAuth, apiUrl, myId, chatInstance }) {
  const chatView = new ChatView({
    render,
    fetchWithAuth,
    apiUrl,
    myId,
    presence: null,
    callbacks: {
      onReadCursor: (id) => chatInstance?.patchReadCursor?.(id),
      onNewSession: (id, firstText) => {
        chatInstance?.prependNewConversation?.(id, firstText);
        chatInstance?.onChatViewNewSession?.(id);
      },
      getContext: (id) => chatInstance?.getConversationContext?.(id) ?? null,
      onQuestionAsked: (question) => chatInstance?.onQuestionAsked?.(question),
    },
  });
  return { chatView, imContacts: null, imPresence: null };
}
