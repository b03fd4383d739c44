// Schedule notices delivered on the event stream.

// Schedule notices are not built yet.
export function initScheduleSSE() {}
