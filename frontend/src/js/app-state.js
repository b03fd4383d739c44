// Per-app state store: `ui` and `workspace` layers in local storage,
// `business` on the service, partitioned by tenant and user.

// The store is not built yet. Nothing is ever written, so init and clearLocal
// have nothing to do; handing out an instance would invite writes that are
// silently lost, so `for` refuses instead.
export const AppState = {
  init(_tenantID, _userID) {},
  for(appId) {
    throw new Error(`[AppState] per-app state is not available yet (app ${appId})`);
  },
  clearLocal() {},
};
