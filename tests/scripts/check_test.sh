#!/usr/bin/env bash
# scripts/check on small trees: a clean one passes; an upward include, a file that differs
# from .clang-format, and each kind of forbidden word make it fail, naming file and line;
# ordinary words that resemble them pass. The forbidden words are assembled from pieces so
# that this file itself passes the check.
set -euo pipefail
repo="$1"
check="$repo/scripts/check"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
cp "$repo/.clang-format" "$tree/"
mkdir -p "$tree/platform/imaging" "$tree/driver"
printf '#include "platform/core/volume.hpp"\n' >"$tree/platform/imaging/kernel.cpp"
printf '#include "platform/imaging/kernel.hpp"\n' >"$tree/driver/run.cpp"

fails() {  # fails EXPECTED...: the check fails and its report has every EXPECTED line
  local report
  if report="$("$check" "$tree" 2>&1)"; then
    echo "scripts/check passed where it should fail on: $*"; exit 1
  fi
  for expected in "$@"; do
    grep -qF -- "$expected" <<<"$report" || { echo "missing '$expected' in:"; echo "$report"; exit 1; }
  done
}

# Words that only look like the forbidden ones, and a stride written as a step.
{
  echo "// A special case, as specified: the counterpart 2 of the designated voxel; inspect it."
  echo "// It keeps its original values; scales from 0.1 to 3, step 1; no sample of step 5."
  echo "// Stage 2 of the run, part of the result, a design choice."
} >"$tree/driver/words.hpp"
"$check" "$tree" >/dev/null

printf '#include "driver/run.hpp"\n' >"$tree/platform/imaging/upward.cpp"
fails "platform/imaging/upward.cpp:1: includes driver/run.hpp"
rm "$tree/platform/imaging/upward.cpp"

printf 'int  f( ){return 1;}\n' >"$tree/driver/unformatted.cpp"
fails "driver/unformatted.cpp"
rm "$tree/driver/unformatted.cpp"

s="sp""ec" p="Pa""rt" d="de""sign" o="orig""inal" t="st""ep"
{
  echo "// as the $s says"
  echo "// see $p 3"
  echo "// in the $d's order"
  echo "// as the $o method does"
  echo "// ($t 4) of the list"
  echo "// ${t}s 2-4 of the list"
  echo "// $t 4.2"
  echo "# ${t^} 3: thin the map"
  echo "TEST(${s^}Cases, One) {}"
} >"$tree/driver/bad.txt"
touch "$tree/driver/${s}_cases.cpp"
fails "driver/bad.txt:1: $s" "driver/bad.txt:2: $p 3" "driver/bad.txt:3: the $d" \
  "driver/bad.txt:4: the $o" "driver/bad.txt:5: ($t 4)" "driver/bad.txt:6: ${t}s 2-4" \
  "driver/bad.txt:7: $t 4.2" "driver/bad.txt:8: # ${t^} 3:" \
  "driver/bad.txt:9: ${s^}" "driver/${s}_cases.cpp: file name"
