#!/usr/bin/env bash
# Builds the release binary and the benchmark and runs it:
#   tools/bench.sh [REPEATS] [--stages | --hostile | --edit]
# Needs liblzo2-dev, libqoi-dev and libpng-dev (the peers it measures
# against), python3-pil for Pillow, and measures libspng and libdeflate too
# when libspng-dev and libdeflate-dev are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMOXCV_TESTS=OFF -DMOXCV_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target moxcv moxpak moxcv_bench >/dev/null
if [ "${2:-}" = --edit ]; then
  exec build-bench/moxcv_bench build-bench/moxcv "${1:-5}" --edit build-bench/moxpak
fi
build-bench/moxcv_bench build-bench/moxcv "${1:-5}" ${2:+"$2"}
