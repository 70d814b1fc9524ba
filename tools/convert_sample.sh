#!/usr/bin/env bash
# Builds moxcv, draws the sample archive (435 pictures) and converts all of
# it, as BMP by default or with the flag given: tools/convert_sample.sh p1
set -euo pipefail
cd "$(dirname "$0")/.."
flag=${1:-b0}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target moxcv make_sample >/dev/null
[ -f sample/mox/pic.pak ] || ./build/make_sample sample
rm -rf out && mkdir out
(cd out && MOXCV_DRIVE_D=../sample ../build/moxcv d '*' "$flag")
echo "$(ls out | wc -l) pictures in $(pwd)/out (archive: $(pwd)/sample/mox/pic.pak)"
