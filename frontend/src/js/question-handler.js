// Structured questions asked by the agent.

// Question forms are not built yet.
export {};
