#!/usr/bin/env bash
# Builds moxcv, draws the sample archive (435 pictures) once and converts all
# of it into out/, as BMP by default or with the flag given, and makes its
# gallery, out/gallery/index.html:
#   tools/convert_sample.sh p1
# Only mox000 to mox434 files (and the gallery) are written (replaced, if
# they are there); nothing else in out/ is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
flag=${1:-b0}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target moxcv moxpak make_sample >/dev/null
[ -f sample/mox/pic.pak ] || ./build/make_sample sample
./build/moxcv -o out sample '*' "$flag"
./build/moxpak gallery sample/mox/pic.pak out/gallery >/dev/null
echo "$(ls out | grep -c '^mox[0-9]') pictures in $(pwd)/out (archive: $(pwd)/sample/mox/pic.pak)"
echo "the whole archive at a glance: $(pwd)/out/gallery/index.html"
