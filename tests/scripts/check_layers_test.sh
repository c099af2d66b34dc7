#!/usr/bin/env bash
# scripts/check-layers passes on the repository and fails, naming the line, on a tree where a
# kernel includes from the driver or a stage from its sibling.
set -euo pipefail
check="$1/scripts/check-layers"
"$check" "$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/platform/imaging" "$tree/soma" "$tree/driver"
printf '#include "platform/core/volume.hpp"\n#include "driver/run.hpp"\n' > "$tree/platform/imaging/kernel.cpp"
printf '#include "extension/extension.hpp"\n' > "$tree/soma/soma.cpp"
printf '#include "soma/soma.hpp"\n' > "$tree/driver/run.cpp"
if report="$("$check" "$tree" 2>&1)"; then
  echo "check-layers accepted upward and sideways includes"; exit 1
fi
grep -q 'platform/imaging/kernel.cpp:2: includes driver/run.hpp' <<<"$report"
grep -q 'soma/soma.cpp:1: includes extension/extension.hpp, from extension/, a layer beside soma/' <<<"$report"
! grep -q 'driver/run.cpp' <<<"$report"
