#!/usr/bin/env bash
# Our PNG encoder against oxipng at its default level 2 (the WebAssembly build of @jsquash/oxipng under
# Node) on the same pixels: png_bench writes the plain PNG it optimises, and oxipng optimises that same
# file. Sizes and wall times are summed over all inputs.
#
#   bash bench/png-vs-oxipng.sh [build dir] [png...]
#
# Needs: FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh (oxipng, libvips-tools for the photo).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
repeat=${REPEAT:-3}
work=${WORK:-bench/out/png}
mkdir -p "$work"

inputs=("$@")
if ((${#inputs[@]} == 0)); then
  # Real pictures from Debian packages: a camera photo (made a PNG at half size), a photo that is
  # already a PNG, a screenshot of a tool, two diagrams, two indexed diagrams (one with tRNS), and a
  # cut-out photo with alpha.
  photo="$work/issue70-half.png"
  [[ -f $photo ]] || vips resize /usr/libexec/installed-tests/gdk-pixbuf/issue70.jpg "$photo" 0.5
  inputs=(
    "$photo"
    /usr/libexec/installed-tests/gdk-pixbuf/test-images/reftests/cat.jpg.ref.png
    /usr/share/doc/valgrind/html/images/dh-tree.png
    /usr/share/info/gnupg-module-overview.png
    /usr/share/info/gnupg-card-architecture.png
    /usr/share/doc/libimage-exiftool-perl/html/overview.png
    /usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.png
  )
fi

[[ -x $build/bench/png_bench ]] || { echo "build $build/bench/png_bench first" >&2; exit 1; }
[[ -d bench/node/node_modules/@jsquash/oxipng ]] || { echo "run FENNOW_BENCH_DEPS=1 bash scripts/install-deps.sh" >&2; exit 1; }

"$build/bench/png_bench" --repeat "$repeat" --out "$work" "${inputs[@]}" > "$work/ours.tsv"

plains=()
for input in "${inputs[@]}"; do plains+=("$PWD/$work/$(basename "${input%.png}").plain.png"); done

# Same plain PNG in, level 2 as oxipng defaults to; only the optimise call is timed.
(cd bench/node && node --input-type=module - "$repeat" "${plains[@]}") > "$work/oxipng.tsv" <<'JS'
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { basename } from 'node:path';
import { init } from '@jsquash/oxipng/optimise.js';
import optimise from '@jsquash/oxipng/optimise.js';

const [repeat, ...files] = process.argv.slice(2);
const codec = new URL('./node_modules/@jsquash/oxipng/codec/pkg/', `file://${process.cwd()}/`);
const wasmName = readdirSync(codec).find((name) => name.endsWith('_bg.wasm'));  // the package's one module
const wasm = readFileSync(new URL(wasmName, codec));
await init(wasm);
for (const file of files) {
  const input = readFileSync(file);
  const times = [];
  let output;
  for (let i = 0; i < Number(repeat); ++i) {
    const data = input.buffer.slice(input.byteOffset, input.byteOffset + input.byteLength);
    const start = process.hrtime.bigint();
    output = await optimise(data, { level: 2 });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  writeFileSync(file.replace(/\.plain\.png$/, '.oxipng.png'), Buffer.from(output));
  console.log(`${basename(file, '.plain.png')}\t${output.byteLength}\t${times[Math.floor(times.length / 2)].toFixed(1)}`);
}
JS

# name, plain, ours, oxipng, ours/oxipng size, ours ms, oxipng ms, time ratio
join -t $'\t' <(grep -v '^total' "$work/ours.tsv" | cut -f1,4,5,6 | sort) <(sort "$work/oxipng.tsv") |
  awk -F'\t' 'BEGIN { printf "%-28s %10s %10s %10s %8s %9s %9s %7s\n", "image", "plain", "ours", "oxipng", "size", "ours ms", "oxi ms", "time" }
    { printf "%-28s %10d %10d %10d %8.4f %9.1f %9.1f %7.3f\n", $1, $2, $3, $5, $3 / $5, $4, $6, $4 / $6
      p += $2; o += $3; x += $5; ot += $4; xt += $6 }
    END { printf "%-28s %10d %10d %10d %8.4f %9.1f %9.1f %7.3f\n", "total", p, o, x, o / x, ot, xt, ot / xt
      printf "sizes: ours %+.2f%% against oxipng (goal <= +1%%); time: ours %.2fx of oxipng (goal <= 1)\n", (o / x - 1) * 100, ot / xt }'
