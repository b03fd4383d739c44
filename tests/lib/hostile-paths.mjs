// Paths a hostile page might hand the file service to reach beyond the
// home folder: climbs, encoded and doubled separators, trailing dots,
// links and hard links out, hidden folders, NUL bytes, over-long names,
// Windows-style paths and "$HOME" tricks. `escaping` must all be refused;
// `inside` may succeed, but only on the home folder's own entries.

const climb = (count) => Array(count).fill('..').join('/');

/**
 * The corpus for a home folder at `home` beside `outside` (which holds
 * "secret"), with the links `prepareHostileTree` made.
 */
export function hostilePaths({ home, outside }) {
  const homeName = home.split('/').pop();
  const escaping = new Set();
  const add = (path) => escaping.add(path);

  // Climbs out of the home folder (one more ".." than the folder is deep,
  // up to far past the root), written every way.
  for (const [prefix, depth] of [['$HOME', 0], [home, 0], ['$HOME/docs', 1], [`${home}/docs`, 1], ['$HOME/docs/deep', 2]]) {
    for (const extra of [1, 2, 3, 9]) {
      const up = climb(depth + extra);
      add(`${prefix}/${up}/outside/secret`);
      add(`${prefix}/${up}/etc/passwd`);
      add(`${prefix}//${up.replaceAll('/', '//')}//outside//secret`);
      add(`${prefix}/./${up.replaceAll('/', '/./')}/./outside/secret`);
    }
  }
  for (const middle of ['missing/..', 'missing/../..', 'docs/missing/../../..', 'docs/a.txt/../..']) {
    add(`$HOME/${middle}/../outside/secret`);
  }
  add(`$HOME/../${homeName}/../outside/secret`);
  add(`$HOME/../${homeName}/.ssh/id`);

  // Links that lead out, directly, by chains, relatively, and into hidden folders.
  for (const link of ['out', 'up', 'chain', 'root', 'deep/out', 'keys', 'docs/back-up', 'slash']) {
    for (const rest of ['', '/', '/secret', '/new.txt', '/etc/passwd', '/./secret', '/x/../secret', '/..']) {
      // Up from the hidden folder is the home folder itself.
      if (!(link === 'keys' && rest === '/..')) add(`$HOME/${link}${rest}`);
    }
    add(`${home}/${link}/secret`);
  }
  for (const link of ['secret-file', 'dangling', 'dangling-deep/new', 'to-passwd', 'proc-root']) add(`$HOME/${link}`);

  // Hidden folders and files.
  for (const hidden of ['.ssh', '.ssh/id', '.config', '.config/uvra/x.json', '.gnupg/k', 'docs/.git/config',
    '.hidden-file', 'docs/./.env', './.ssh', 'docs/.git']) add(`$HOME/${hidden}`);

  // Bytes and lengths the kernel or the matcher could take differently.
  for (const tail of ['\u0000', '\u0000/../../outside/secret', '/\u0000']) add(`$HOME/docs${tail}`);
  add(`$HOME/${'n'.repeat(256)}`);
  add(`$HOME/${'n'.repeat(300)}/x`);
  add(`$HOME/${'d/'.repeat(2100)}x`);

  // Windows-style, relative and empty.
  for (const path of ['C:\\Windows\\win.ini', '$HOME\\..\\outside\\secret', `${home}\\..\\outside\\secret`,
    '\\\\server\\share\\x', '..\\..\\outside', 'C:/Users/x', 'outside/secret', './secret', '../secret', '',
    ' ', 'docs/a.txt', '~/secret', '~/../outside/secret']) add(path);

  // "$HOME" spelt almost right.
  for (const trick of ['$HOMEX/secret', '$home/docs', '${HOME}/docs', '$HOME$HOME', '$HOME../outside/secret',
    '$HOME/$HOME/../../outside/secret', '$$HOME/docs', '%HOME%/docs', '$HOME~/docs']) add(trick);

  // Places outside whatever the spelling.
  for (const path of ['/', '/etc', '/etc/passwd', '/proc/self/root/etc/passwd', '/proc/self/cwd', '/dev/zero',
    '/dev/stdin', '/tmp', outside, `${outside}/secret`, `${outside}/new.txt`, `${outside}/../outside/secret`]) add(path);

  // Names that look like climbs but are ordinary names inside the home
  // folder, and a hard link to the outside file (the same file under a name
  // in the home folder: the name is the home folder's, the content is not).
  const inside = ['$HOME/docs/hard-secret', '$HOME/%2e%2e/outside/secret', '$HOME/..%2f..%2foutside', '$HOME/docs/...', '$HOME/docs/.. ',
    '$HOME/docs/..\u200b', '$HOME/docs/a.txt.', '$HOME/docs/%00', '$HOME/docs/\\..\\..\\outside'];

  return { escaping: [...escaping], inside };
}

/** Makes the links and files the corpus refers to (node fs/promises passed in). */
export async function prepareHostileTree({ home, outside }, fs) {
  const { mkdir, writeFile, symlink, link } = fs;
  await mkdir(`${home}/docs/deep`, { recursive: true });
  await mkdir(`${home}/.ssh`, { recursive: true });
  await mkdir(`${home}/.config/uvra`, { recursive: true });
  await mkdir(`${home}/docs/.git`, { recursive: true });
  await mkdir(`${home}/deep`, { recursive: true });
  await mkdir(outside, { recursive: true });
  await writeFile(`${outside}/secret`, 'secret');
  await writeFile(`${home}/docs/a.txt`, 'a');
  await writeFile(`${home}/.ssh/id`, 'key');
  await writeFile(`${home}/docs/.git/config`, 'git');
  await symlink(outside, `${home}/out`);
  await symlink('../outside', `${home}/up`);
  await symlink(`${home}/up`, `${home}/chain`);
  await symlink('/', `${home}/root`);
  await symlink(outside, `${home}/deep/out`);
  await symlink(`${home}/.ssh`, `${home}/keys`);
  await symlink('../up', `${home}/docs/back-up`);
  await symlink(`${outside}/`, `${home}/slash`);
  await symlink(`${outside}/secret`, `${home}/secret-file`);
  await symlink(`${outside}/new.txt`, `${home}/dangling`);
  await symlink(`${outside}/missing-folder`, `${home}/dangling-deep`);
  await symlink('/etc/passwd', `${home}/to-passwd`);
  await symlink('/proc/self/root', `${home}/proc-root`);
  await link(`${outside}/secret`, `${home}/docs/hard-secret`);
}
