#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60).
#   fuzz/run.sh 600
# Corpora grow in build-fuzz/corpus/<target>; crashes land in
# build-fuzz/findings/. Exits non-zero if any target finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOXCV_FUZZ=ON -DMOXCV_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_archive fuzz_lzss fuzz_compose fuzz_picture fuzz_png make_seeds >/dev/null
build-fuzz/fuzz/make_seeds build-fuzz/seeds
mkdir -p build-fuzz/findings
status=0
for target in fuzz_archive fuzz_lzss fuzz_compose fuzz_picture fuzz_png; do
  name=${target#fuzz_}
  mkdir -p "build-fuzz/corpus/$name"
  echo "== $target for ${seconds}s"
  if ! build-fuzz/fuzz/$target "build-fuzz/corpus/$name" "build-fuzz/seeds/$name" fuzz/regressions/$name \
      -max_total_time="$seconds" -max_len=400000 -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/findings/$name- 2>build-fuzz/$name.log; then
    status=1
    tail -n 40 build-fuzz/$name.log
  fi
  grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)" build-fuzz/$name.log || tail -n 3 build-fuzz/$name.log
done
exit $status
