#!/usr/bin/env bash
# scripts/check-layers passes on the repository and fails, naming the line, on a tree where a
# kernel includes from the driver, a stage from its sibling or a tree measure from the
# component records.
set -euo pipefail
check="$1/scripts/check-layers"
"$check" "$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/platform/imaging" "$tree/soma" "$tree/driver" "$tree/morphology"
printf '#include "platform/core/volume.hpp"\n#include "driver/run.hpp"\n' > "$tree/platform/imaging/kernel.cpp"
printf '#include "extension/extension.hpp"\n' > "$tree/soma/soma.cpp"
printf '#include "soma/soma.hpp"\n' > "$tree/driver/run.cpp"
printf '#include "platform/imaging/labeling.hpp"\n#include "model/glial_cmp.hpp"\n' > "$tree/morphology/tree.cpp"
if report="$("$check" "$tree" 2>&1)"; then
  echo "check-layers accepted upward and sideways includes"; exit 1
fi
grep -q 'platform/imaging/kernel.cpp:2: includes driver/run.hpp' <<<"$report"
grep -q 'soma/soma.cpp:1: includes extension/extension.hpp, from extension/, a layer beside soma/' <<<"$report"
grep -q 'morphology/tree.cpp:2: includes model/glial_cmp.hpp, from model/, a layer above morphology/' <<<"$report"
! grep -q 'driver/run.cpp\|morphology/tree.cpp:1' <<<"$report"
