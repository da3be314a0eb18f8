// sharp on a batch: the same settings as the batch benchmark, N images in parallel, one libvips thread each.
// Usage: node batch.mjs LIST_FILE OUT_DIR [LONG_EDGE] [QUALITY] [PARALLEL]
// LIST_FILE holds one input path per line. Prints {"run":"sharp","images":n,"done":d,"errors":e,"seconds":s}.
import { readFileSync } from 'node:fs';
import { basename, extname, join } from 'node:path';
import sharp from 'sharp';

const [list, outDir, longEdge = '2048', quality = '80', parallel = '4'] = process.argv.slice(2);
sharp.concurrency(1);
sharp.cache(false);

const inputs = readFileSync(list, 'utf8').split('\n').filter(Boolean);
let next = 0;
let done = 0;
let errors = 0;

async function worker() {
  for (;;) {
    const i = next++;
    if (i >= inputs.length) return;
    const file = inputs[i];
    const out = join(outDir, `${i}-${basename(file, extname(file))}.jpg`);
    try {
      await sharp(file, { animated: false })
        .rotate()
        .resize({ width: Number(longEdge), height: Number(longEdge), fit: 'inside', withoutEnlargement: true, kernel: 'lanczos3' })
        .flatten({ background: '#ffffff' })
        .keepExif()
        .jpeg({ quality: Number(quality), mozjpeg: true })
        .toFile(out);
      done++;
    } catch {
      errors++;
    }
  }
}

const start = process.hrtime.bigint();
await Promise.all(Array.from({ length: Number(parallel) }, worker));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(JSON.stringify({ run: 'sharp', images: inputs.length, done, errors, seconds: +seconds.toFixed(3) }));
