// Builds css/ui-kit.bundle.css and its source map from the @import list of
// css/ui-kit/index.css: the page loads one sheet instead of fifty. The
// bundle is committed (the host compiles the page folder in as it is), so
// files are rewritten only when their bytes differ, and `--check` fails when
// the committed bundle no longer matches its sources.
//
//   node scripts/build-ui-kit-bundle.mjs          write the bundle if stale
//   node scripts/build-ui-kit-bundle.mjs --check  exit 1 if it is stale
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, posix, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const CSS_DIR = join(root, 'frontend', 'src', 'css');
export const ENTRY = join(CSS_DIR, 'ui-kit', 'index.css');
export const BUNDLE = join(CSS_DIR, 'ui-kit.bundle.css');
export const MAP = `${BUNDLE}.map`;

const BUNDLE_NAME = 'ui-kit.bundle.css';
const HEADER = '/* Built by scripts/build-ui-kit-bundle.mjs from css/ui-kit/index.css: edit the sources, not this file. */\n';
const FOOTER = `/*# sourceMappingURL=${BUNDLE_NAME}.map */\n`;

// `@import url("x");` or `@import "x";`, with no media or layer condition:
// a condition would need wrapping, and the kit's sheets name their layer themselves.
const IMPORT = /@import\s+(?:url\(\s*(["']?)([^"')]+)\1\s*\)|(["'])([^"']+)\3)\s*([^;]*);/g;
const URL_REF = /url\(\s*(["']?)([^"')]+)\1\s*\)/g;
const COMMENT = /\/\*[\s\S]*?\*\//g;

const toPosix = (path) => path.split(sep).join('/');

// A relative url() of a source sheet, rewritten to resolve from the bundle's folder.
function rebaseUrls(text, file) {
  return text.replace(URL_REF, (whole, quote, ref) => {
    if (/^(?:[a-z][a-z0-9+.-]*:|\/|#)/i.test(ref)) return whole;
    const target = posix.join(toPosix(relative(CSS_DIR, dirname(file))), ref);
    return `url(${quote}${target}${quote})`;
  });
}

/** Reads `file` and the sheets it imports, in order, as chunks of text tagged with their file. */
function collect(file, chunks, seen) {
  if (seen.has(file)) throw new Error(`ui-kit bundle: ${relative(root, file)} is imported twice`);
  seen.add(file);
  if (!existsSync(file)) throw new Error(`ui-kit bundle: ${relative(root, file)} does not exist`);
  const text = readFileSync(file, 'utf8').replace(/\r\n/g, '\n');
  // Positions are matched on a copy without comments (same length), so a
  // commented-out @import is not followed.
  const code = text.replace(COMMENT, (c) => c.replace(/[^\n]/g, ' '));
  let at = 0;
  let line = 0;
  const take = (end) => {
    const piece = text.slice(at, end);
    if (piece.trim()) chunks.push({ file, line, text: rebaseUrls(piece, file) });
    line += piece.split('\n').length - 1;
    at = end;
  };
  for (const match of code.matchAll(IMPORT)) {
    const [whole, , urlRef, , stringRef, condition] = match;
    if (condition.trim()) {
      throw new Error(`ui-kit bundle: ${relative(root, file)} imports with a condition ("${condition.trim()}"), which the bundle does not support`);
    }
    take(match.index);
    // Skip the @import statement itself and the rest of its line.
    const end = match.index + whole.length;
    const lineEnd = text.indexOf('\n', end);
    const skipTo = lineEnd === -1 ? text.length : lineEnd + 1;
    line += text.slice(at, skipTo).split('\n').length - 1;
    at = skipTo;
    collect(join(dirname(file), urlRef ?? stringRef), chunks, seen);
  }
  take(text.length);
  return chunks;
}

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function vlq(value) {
  let rest = value < 0 ? (-value << 1) | 1 : value << 1;
  let out = '';
  do {
    let digit = rest & 31;
    rest >>>= 5;
    if (rest > 0) digit |= 32;
    out += BASE64[digit];
  } while (rest > 0);
  return out;
}

/** The bundle's text and its version-3 source map (line-level mappings). */
export function buildUiKitBundle() {
  const chunks = collect(ENTRY, [], new Set());
  const sources = [];
  const lines = [];
  const mappings = [];
  const pushUnmapped = (text) => {
    for (const l of text.replace(/\n$/, '').split('\n')) {
      lines.push(l);
      mappings.push('');
    }
  };

  let previous = { source: 0, line: 0 };
  pushUnmapped(HEADER);
  for (const chunk of chunks) {
    const name = toPosix(relative(CSS_DIR, chunk.file));
    if (!sources.includes(name)) sources.push(name);
    const source = sources.indexOf(name);
    const body = chunk.text.replace(/^\n+/, (lead) => {
      chunk.line += lead.length;
      return '';
    }).replace(/\s+$/, '');
    body.split('\n').forEach((text, i) => {
      const line = chunk.line + i;
      lines.push(text);
      mappings.push(`A${vlq(source - previous.source)}${vlq(line - previous.line)}A`);
      previous = { source, line };
    });
    lines.push('');
    mappings.push('');
  }
  pushUnmapped(FOOTER);

  const css = `${lines.join('\n')}\n`;
  const map = `${JSON.stringify({
    version: 3,
    file: BUNDLE_NAME,
    sources,
    names: [],
    mappings: mappings.join(';'),
  })}\n`;
  return { css, map, sheets: sources.length };
}

function main(args) {
  const { css, map, sheets } = buildUiKitBundle();
  const stale = [[BUNDLE, css], [MAP, map]].filter(([file, text]) => !existsSync(file) || readFileSync(file, 'utf8') !== text);
  if (args.includes('--check')) {
    if (stale.length) {
      console.error(`ui-kit bundle: stale (${stale.map(([f]) => relative(root, f)).join(', ')}); run node scripts/build-ui-kit-bundle.mjs`);
      process.exit(1);
    }
    console.log(`ui-kit bundle: up to date (${sheets} sheets)`);
    return;
  }
  for (const [file, text] of stale) writeFileSync(file, text);
  console.log(`ui-kit bundle: ${sheets} sheets (${stale.length ? 'written' : 'unchanged'})`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
