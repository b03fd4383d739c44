// Copies the page libraries from node_modules to the paths the page loads
// them from. The copies are build inputs (the host compiles the page folder
// in), so a file is rewritten only when its bytes differ: an unchanged copy
// keeps its timestamp and nothing downstream rebuilds.
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const page = join(root, 'frontend', 'src');
const modules = join(root, 'node_modules');

const copies = [
  ['marked/marked.min.js', 'js/marked.min.js'],
  ['dompurify/dist/purify.min.js', 'js/purify.min.js'],
  ['@highlightjs/cdn-assets/highlight.min.js', 'js/highlight.min.js'],
  ['@highlightjs/cdn-assets/styles/github.min.css', 'css/highlight-github.min.css'],
  ['jszip/dist/jszip.min.js', 'js/jszip.min.js'],
  ['docx-preview/dist/docx-preview.js', 'js/docx-preview.js'],
  ...['css', 'eot', 'svg', 'ttf', 'woff', 'woff2'].map((ext) => [
    `remixicon/fonts/remixicon.${ext}`,
    `vendor/remixicon/fonts/remixicon.${ext}`,
  ]),
];

let written = 0;
for (const [from, to] of copies) {
  const source = join(modules, from);
  if (!existsSync(source)) {
    console.error(`copy-vendor: ${from} is missing; run npm ci first`);
    process.exit(1);
  }
  const bytes = readFileSync(source);
  const target = join(page, to);
  if (existsSync(target) && readFileSync(target).equals(bytes)) continue;
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
  written += 1;
}
console.log(`copy-vendor: ${copies.length} libraries in place (${written} updated)`);
