// Small, valid PDFs made on the spot for the preview tests and benchmark:
// every page is filled with a dark rectangle (so a painted page is easy to
// tell from an empty one) and may carry an incompressible padding stream to
// reach a wanted size.
import { randomBytes } from 'node:crypto';

/**
 * @param {{ pages?: number, padBytes?: number }} [options]
 *   padBytes: size of an unreferenced random stream attached to the first
 *   page's resources, to make large files without more pages.
 * @returns {Buffer}
 */
export function makePdf({ pages = 1, padBytes = 0 } = {}) {
  const objects = [];
  const add = (body) => { objects.push(body); return objects.length; };
  const catalog = add(null);
  const pageTree = add(null);
  const pageIds = [];
  const padding = padBytes > 0
    ? add(Buffer.concat([Buffer.from(`<< /Length ${padBytes} >>\nstream\n`), randomBytes(padBytes), Buffer.from('\nendstream')]))
    : 0;
  for (let i = 0; i < pages; i += 1) {
    const content = `0.1 0.2 0.5 rg 40 40 515 762 re f 1 1 1 rg 80 700 200 40 re f`;
    const stream = add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const extra = padding && i === 0 ? ` /Padding ${padding} 0 R` : '';
    pageIds.push(add(`<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 595 842] /Contents ${stream} 0 R /Resources << >>${extra} >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pageTree} 0 R >>`;
  objects[pageTree - 1] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pages} >>`;

  const chunks = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let offset = chunks[0].length;
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(offset);
    const bytes = Buffer.concat([Buffer.from(`${index + 1} 0 obj\n`), Buffer.isBuffer(body) ? body : Buffer.from(body), Buffer.from('\nendobj\n')]);
    chunks.push(bytes);
    offset += bytes.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, '0000000000 65535 f \n',
    ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`),
    `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${offset}\n%%EOF\n`].join('');
  chunks.push(Buffer.from(xref));
  return Buffer.concat(chunks);
}
