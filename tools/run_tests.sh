#!/usr/bin/env bash
# Builds and runs every test:
#   1. the release build and its test suite (unit, command-line, Pillow);
#   2. the same suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. a smoke run of every fuzz target (MOXCV_FUZZ_SECONDS each, default 60;
#      0 leaves it out), with clang's libFuzzer;
#   4. moxcv.exe cross-built with mingw-w64 and run under Wine beside the
#      Linux build.
# A step whose tools are missing is reported as SKIPPED, never as passed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
summary=()

# Runs a build's tests; its summary line says which were skipped and why.
run_suite() {
  local what=$1 dir=$2
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --output-junit "$PWD/$dir/tests.xml"
  summary+=("$what: passed")
  while IFS= read -r skipped; do
    summary+=("  SKIPPED: $skipped")
  done < <(python3 tools/skipped_tests.py "$dir/tests.xml")
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMOXCV_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
run_suite "release tests" build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMOXCV_SANITIZE=ON -DMOXCV_TESTS=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "ASan+UBSan tests" build-asan

fuzz_seconds=${MOXCV_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" = 0 ]; then
  summary+=("fuzz smoke: SKIPPED (MOXCV_FUZZ_SECONDS=0)")
elif command -v clang++ >/dev/null && echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /tmp/moxcv-fuzz-probe 2>/dev/null; then
  fuzz/run.sh "$fuzz_seconds"
  summary+=("fuzz smoke: passed (${fuzz_seconds}s a target)")
else
  summary+=("fuzz smoke: SKIPPED (clang with libFuzzer is not installed)")
fi

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DMOXCV_TESTS=OFF >/dev/null
  cmake --build build-win -j"$jobs" --target moxcv moxpak hold_open
  python3 tests/wine/wine_suite.py build-win/moxcv.exe build/moxcv build/make_sample build-win/hold_open.exe \
    build-win/moxpak.exe build/moxpak
  summary+=("Windows build under Wine: passed")
else
  summary+=("Windows build under Wine: SKIPPED (mingw-w64 or wine is not installed)")
fi

printf '%s\n' "" "${summary[@]}"
