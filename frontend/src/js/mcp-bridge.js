// Relay that runs local stdio tool servers for the remote agent (desktop build).

// The tool-server relay is not built yet; no local process is ever started.
export {};
