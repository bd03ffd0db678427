#!/usr/bin/env bash
# Measures the text transforms (log field folding, log compaction, diff
# compaction) on real material gathered on this machine:
#   logs:   /var/log/dpkg.log, /var/log/apt/*.log, `ls -l`, `dpkg -l`,
#           /proc/cpuinfo, the build log of this tool and the output of the
#           transform tests (once, and repeated 20 times);
#   diffs:  git-style diffs between two published versions of npm packages.
# Every log-fold output is checked to decode back byte for byte, then the
# o200k_base tokens of each input and output are counted with tiktoken.
#
#   bench/transforms/measure_text_transforms.sh [work folder]
#
# Needs cmake, g++, git, node and npm (registry access for `npm pack`).
# Also leaves <work>/logs/logs_2mib.log, 2 MiB of the logs for the benchmark
# (KESTRUNE_TEXT_MATERIAL=<work> bench binary).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${1:-/tmp/kestrune-text-material}
mkdir -p "$WORK"/{logs,diffs,out,npm,build-src}
WORK=$(cd "$WORK" && pwd)

# The driver and the transform tests, built from the checkout alone so that
# half-finished neighbours do not matter; the build log is material too.
cat > "$WORK/build-src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(kestrune_text_material LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_BUILD_TYPE Release)
find_package(GTest REQUIRED)
file(GLOB json_sources $ROOT/src/json/*.cc)
add_library(text_transforms STATIC $ROOT/src/base/utf8.cc \${json_sources}
  $ROOT/src/transforms/log_fold.cc $ROOT/src/transforms/logs.cc $ROOT/src/transforms/diff.cc)
target_include_directories(text_transforms PUBLIC $ROOT/src)
add_executable(apply_text_transforms $ROOT/bench/transforms/apply_text_transforms.cc)
target_link_libraries(apply_text_transforms PRIVATE text_transforms)
add_executable(text_transforms_test $ROOT/tests/transforms/log_fold_test.cc
  $ROOT/tests/transforms/log_compaction_test.cc $ROOT/tests/transforms/diff_test.cc)
target_link_libraries(text_transforms_test PRIVATE text_transforms GTest::gtest GTest::gtest_main)
target_compile_definitions(text_transforms_test PRIVATE KESTRUNE_TEST_DATA="$ROOT/tests/data")
CMAKE
{
  cmake -S "$WORK/build-src" -B "$WORK/build"
  cmake --build "$WORK/build" --clean-first -j4 -v
} > "$WORK/logs/cmake_build.txt" 2>&1 || { cat "$WORK/logs/cmake_build.txt"; exit 1; }
"$WORK/build/text_transforms_test" > "$WORK/logs/gtest_output.txt" 2>&1 || true
# A repeated run, as when hunting a flaky test: the same lines again and
# again with other numbers.
"$WORK/build/text_transforms_test" --gtest_repeat=20 > "$WORK/logs/gtest_repeat.txt" 2>&1 || true

# Logs and command output.
for f in /var/log/dpkg.log /var/log/apt/history.log /var/log/apt/term.log; do
  [ -r "$f" ] && cp "$f" "$WORK/logs/$(basename "$(dirname "$f")")_$(basename "$f")"
done
ls -l /usr/lib/x86_64-linux-gnu > "$WORK/logs/ls_usr_lib.txt" 2>&1 || true
dpkg -l > "$WORK/logs/dpkg_list.txt" 2>&1 || true
cat /proc/cpuinfo > "$WORK/logs/proc_cpuinfo.txt" 2>&1 || true
rm -f "$WORK/logs/logs_2mib.log"
# 2 MiB (2,097,152 bytes) of the logs above, cut at a line end.
node -e '
  const fs = require("fs"), path = require("path");
  const dir = process.argv[1];
  const parts = fs.readdirSync(dir).sort().map(f => fs.readFileSync(path.join(dir, f)));
  const all = Buffer.concat(parts);
  const want = 2097152;
  let out = Buffer.alloc(0);
  while (out.length < want) out = Buffer.concat([out, all]);
  out = out.subarray(0, want);
  const cut = out.lastIndexOf(10);
  fs.writeFileSync(path.join(dir, "logs_2mib.log"), out.subarray(0, cut + 1));
' "$WORK/logs"

# Diffs between published versions, in git's own format.
while read -r name old new; do
  dir="$WORK/npm/$name"
  rm -rf "$dir" && mkdir -p "$dir/a" "$dir/b"
  (cd "$dir" && npm pack --silent "$name@$old" "$name@$new" > /dev/null)
  tar -xzf "$dir/$name-$old.tgz" -C "$dir/a" --strip-components=1
  tar -xzf "$dir/$name-$new.tgz" -C "$dir/b" --strip-components=1
  (cd "$dir" && git diff --no-index --no-color --no-prefix a b > "$WORK/diffs/$name-$old-$new.diff") || true
done <<'PACKAGES'
semver 7.5.4 7.6.3
minimist 1.2.6 1.2.8
debug 4.3.4 4.3.7
yargs-parser 20.2.9 21.1.1
commander 11.1.0 12.1.0
PACKAGES

# Apply, check the round trip, count.
status=0
for f in "$WORK"/logs/* "$WORK"/diffs/*; do
  "$WORK/build/apply_text_transforms" "$f" "$WORK/out/$(basename "$f")" || status=1
done
NODE_PATH="$ROOT/node_modules" node "$ROOT/bench/transforms/count_text_tokens.js" "$WORK"
exit $status
