// One-way upgrades of what earlier clients left in local storage. Local
// storage is only a cache of the service's data, so a migration may drop
// entries but never wipes storage wholesale.

const VERSION_KEY = 'uvra_client_migration_version';
const CURRENT_VERSION = 4;
const APP_STATE_PREFIX = 'uvra:appstate:';

function readVersion(storage) {
  const version = Number.parseInt(storage.getItem(VERSION_KEY) ?? '', 10);
  return Number.isNaN(version) ? 0 : version;
}

// A remembered open conversation may belong to whoever signed in before;
// reopening it would fail with 403 on every request, while forgetting it
// only means starting at the newest conversation.
function forgetOpenedSessions(storage) {
  const keys = [];
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i);
    if (key !== null && key.startsWith(APP_STATE_PREFIX)) keys.push(key);
  }

  let cleared = 0;
  for (const key of keys) {
    let record;
    try {
      record = JSON.parse(storage.getItem(key));
    } catch {
      continue; // a damaged value is left for its owner to replace
    }
    const workspace = record?.workspace;
    if (workspace === null || typeof workspace !== 'object' || !Object.hasOwn(workspace, 'openedSessionId')) {
      continue;
    }
    delete workspace.openedSessionId;
    storage.setItem(key, JSON.stringify(record));
    cleared += 1;
  }
  return cleared;
}

export function runClientMigrations(storage = window.localStorage) {
  if (readVersion(storage) >= CURRENT_VERSION) return;

  const cleared = forgetOpenedSessions(storage);
  if (cleared > 0) {
    console.info(`[Migration] cleared openedSessionId from ${cleared} app-state key(s)`);
  }
  storage.setItem(VERSION_KEY, String(CURRENT_VERSION));
}
