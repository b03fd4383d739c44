// Tenant and user administration window (win-user-mgmt).

// User management and tenant administration are not built yet.
export function initUserMgmt() {}
