// The process table as the native suites read it.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

/** The processes whose parent is `ppid`, with their command lines. */
export function childrenOf(ppid) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) !== ppid || state === 'Z') continue;
      found.push({ pid: Number(pid), cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean) });
    } catch { /* gone meanwhile */ }
  }
  return found;
}

/** How many inotify instances `pid` holds open. */
export function inotifyCount(pid) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) === 'anon_inode:inotify') count += 1;
    } catch { /* closed meanwhile */ }
  }
  return count;
}
