// Message rendering (markdown, code, tool steps) for the chat view.

// Rendering of message parts is not built yet.
export class Render {}
