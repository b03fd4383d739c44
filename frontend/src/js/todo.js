// Plan panel of the open conversation.

// The plan panel is not built yet.
export {};
