// sharp on the same main road: mozjpeg on, Lanczos3, long edge, EXIF kept, one libvips thread.
// Usage: node main-road.mjs FILE [LONG_EDGE] [QUALITY] [RUNS]
import sharp from 'sharp';

const [file, longEdge = '2048', quality = '80', runs = '5'] = process.argv.slice(2);
sharp.concurrency(1);
sharp.cache(false);

const times = [];
let bytes = 0;
for (let i = 0; i < Number(runs); i++) {
  const start = process.hrtime.bigint();
  const out = await sharp(file)
    .rotate()
    .resize({ width: Number(longEdge), height: Number(longEdge), fit: 'inside', withoutEnlargement: true, kernel: 'lanczos3' })
    .keepExif()
    .jpeg({ quality: Number(quality), mozjpeg: true })
    .toBuffer();
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  bytes = out.length;
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ run: 'sharp', file, medianMs: +times[times.length >> 1].toFixed(1), minMs: +times[0].toFixed(1), outputBytes: bytes }));
