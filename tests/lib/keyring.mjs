// A real Secret Service for the desktop tests: gnome-keyring's secrets
// component on the session bus the suite runs in (the test command starts
// every desktop suite inside its own dbus-run-session), with its keyrings
// in a temporary folder and unlocked by a throwaway password. Also a bare
// session bus without any Secret Service, for "no keyring" cases.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

async function hasSecretService(env) {
  try {
    const { stdout } = await run('dbus-send', ['--session', '--dest=org.freedesktop.DBus', '--print-reply',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env });
    return stdout.includes('boolean true');
  } catch {
    return false;
  }
}

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

/** Starts an unlocked keyring on the current session bus. */
export async function startKeyring() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error('the desktop suites run inside dbus-run-session (see scripts/test.sh)');
  }
  const home = await mkdtemp(join(tmpdir(), 'uvra-keyring-'));
  const env = { ...process.env, XDG_DATA_HOME: home, XDG_CONFIG_HOME: home };
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env, stdio: ['pipe', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => { errors = (errors + chunk).slice(-4096); });
  child.stdin.end('test-keyring-password');
  // The daemon has no readiness line; it is ready once it owns its bus name.
  for (let attempt = 0; !(await hasSecretService(env)); attempt += 1) {
    if (child.exitCode !== null || attempt > 200) throw new Error(`gnome-keyring-daemon did not start: ${errors}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return {
    /** The entry the host stored under its own schema, or null. */
    async lookup(account) {
      try {
        const { stdout } = await run('secret-tool', ['lookup', 'xdg:schema', 'com.uvra.desktop.Credential',
          'service', 'com.uvra.desktop', 'account', account], { env });
        return stdout;
      } catch {
        return null; // secret-tool exits 1 when nothing matches
      }
    },
    /** Stores an entry as another program would (generic schema, same attributes). */
    async storeForeign(account, value) {
      const child = spawn('secret-tool', ['store', '--label=foreign', 'service', 'com.uvra.desktop',
        'account', account], { env, stdio: ['pipe', 'ignore', 'inherit'] });
      child.stdin.end(value);
      await new Promise((resolve, reject) => child.once('exit', (code) => (code === 0 ? resolve() : reject(
        new Error(`secret-tool store exited ${code}`)))));
    },
    stop: async () => {
      await stopChild(child);
      await rm(home, { recursive: true, force: true });
    },
  };
}

/** A private session bus that offers no Secret Service and activates none. */
export async function startBareBus() {
  const dir = await mkdtemp(join(tmpdir(), 'uvra-bus-'));
  const config = join(dir, 'bus.conf');
  await writeFile(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.once('exit', (code) => reject(new Error(`dbus-daemon exited ${code}`)));
  });
  return {
    address,
    stop: async () => {
      await stopChild(child);
      await rm(dir, { recursive: true, force: true });
    },
  };
}
