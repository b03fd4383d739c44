// Skills offered to the agent.

// Skill management is not built yet.
export {};
