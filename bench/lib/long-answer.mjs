// A long, ordinary agent answer in markdown (headings, paragraphs with
// inline marks and links, bullet and numbered lists, fenced code, tables),
// the same on every run: a seeded generator, no random source.

function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SENTENCES = [
  '这一步先把输入整理成统一的格式，再交给后面的处理流程。',
  '如果数据量很大，可以考虑分批读取，避免一次占用过多内存。',
  '配置文件里的 `timeout` 字段决定了等待的上限，默认是 30 秒。',
  '我们在 **生产环境** 里观察到，大多数请求在 200 毫秒内完成。',
  'The cache is keyed by the normalized path, so `a/./b` and `a/b` share one entry.',
  '出错时不要静默忽略，而是把原因写进日志，方便之后排查。',
  '参考 [官方说明](https://example.com/docs/guide) 中关于重试策略的部分。',
  '这种写法的好处是每个模块只做一件事，测试起来也更直接。',
  'A retry with exponential back-off keeps the load on the service bounded.',
  '需要注意的是，时间戳统一使用毫秒，并且以 UTC 为准。',
  '把常用的查询做成索引之后，列表页的加载时间从 1.2 秒降到了 90 毫秒。',
  '如果用户中途取消，已经写入的部分会保留，下次可以从断点继续。',
  'Each worker holds its own connection, so no lock is needed around the statement.',
  '在表格里我列出了几种方案的对比，可以按需要选择。',
  '最后别忘了在 *发布之前* 跑一遍完整的回归测试。',
  '目录结构保持扁平，文件名直接说明用途，例如 `report-2024.md`。',
];

const HEADINGS = ['背景', '现状分析', '可选方案', '实施步骤', '风险与对策', '性能数据', '测试计划', '小结'];

const CODE = {
  js: [
    'export async function loadAll(paths, { concurrency = 4 } = {}) {',
    '  const results = new Map();',
    '  const queue = [...paths];',
    '  async function worker() {',
    '    while (queue.length > 0) {',
    '      const path = queue.shift();',
    '      const response = await fetch(path);',
    '      if (!response.ok) throw new Error(`${path}: ${response.status}`);',
    '      results.set(path, await response.json());',
    '    }',
    '  }',
    '  await Promise.all(Array.from({ length: concurrency }, worker));',
    '  return results;',
    '}',
  ],
  python: [
    'import csv',
    'from collections import defaultdict',
    '',
    'def summarize(path):',
    '    totals = defaultdict(float)',
    '    with open(path, newline="", encoding="utf-8") as f:',
    '        for row in csv.DictReader(f):',
    '            totals[row["category"]] += float(row["amount"])',
    '    return sorted(totals.items(), key=lambda item: -item[1])',
    '',
    'if __name__ == "__main__":',
    '    for name, amount in summarize("ledger.csv"):',
    '        print(f"{name:<12} {amount:>10.2f}")',
  ],
  cpp: [
    '#include <string>',
    '#include <vector>',
    '',
    'std::vector<std::string> split(const std::string& text, char separator) {',
    '    std::vector<std::string> pieces;',
    '    std::string::size_type start = 0;',
    '    while (true) {',
    '        const auto end = text.find(separator, start);',
    '        pieces.push_back(text.substr(start, end - start));',
    '        if (end == std::string::npos) return pieces;',
    '        start = end + 1;',
    '    }',
    '}',
  ],
};

function paragraph(random, sentences) {
  const picked = [];
  for (let i = 0; i < sentences; i += 1) picked.push(SENTENCES[Math.floor(random() * SENTENCES.length)]);
  return picked.join('');
}

function bulletList(random, ordered) {
  const count = 3 + Math.floor(random() * 4);
  const items = [];
  for (let i = 0; i < count; i += 1) items.push(`${ordered ? `${i + 1}.` : '-'} ${paragraph(random, 1)}`);
  return items.join('\n');
}

function table(random, rows) {
  const lines = ['| 方案 | 延迟 (ms) | 内存 (MiB) | 复杂度 | 备注 |', '|---|---:|---:|---|---|'];
  for (let i = 0; i < rows; i += 1) {
    lines.push(`| 方案 ${i + 1} | ${(20 + random() * 180).toFixed(1)} | ${(8 + random() * 120).toFixed(0)} | `
      + `${['低', '中', '高'][Math.floor(random() * 3)]} | ${SENTENCES[Math.floor(random() * SENTENCES.length)].slice(0, 18)} |`);
  }
  return lines.join('\n');
}

function codeBlock(random) {
  const languages = Object.keys(CODE);
  const language = languages[Math.floor(random() * languages.length)];
  return `\`\`\`${language}\n${CODE[language].join('\n')}\n\`\`\``;
}

/** About `bytes` of UTF-8 markdown; a few code blocks and tables spread through it. */
export function longAnswer(bytes = 100_000, seed = 7) {
  const random = seeded(seed);
  const blocks = ['下面是完整的分析和建议，按主题分节说明。'];
  const size = () => Buffer.byteLength(blocks.join('\n\n'));
  let section = 0;
  while (size() < bytes) {
    section += 1;
    blocks.push(`## ${section}. ${HEADINGS[section % HEADINGS.length]}`);
    blocks.push(paragraph(random, 3 + Math.floor(random() * 3)));
    blocks.push(bulletList(random, section % 3 === 0));
    blocks.push(paragraph(random, 2 + Math.floor(random() * 3)));
    if (section % 18 === 5) blocks.push(codeBlock(random));
    if (section % 40 === 12) blocks.push(table(random, 12));
  }
  return `${blocks.join('\n\n')}\n`;
}

/** Where the text is cut for each of `count` growing updates: even steps, the last at the end. */
export function cutPoints(text, count) {
  const cuts = [];
  for (let i = 1; i <= count; i += 1) {
    let cut = Math.round((text.length * i) / count);
    // Never between the halves of a surrogate pair.
    if (cut < text.length && /[\uDC00-\uDFFF]/.test(text[cut])) cut += 1;
    cuts.push(cut);
  }
  return cuts;
}
