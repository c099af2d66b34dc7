#!/usr/bin/env bash
# The Debian package: built with cpack from the build folder into a temporary one, it holds
# the licence as /usr/share/doc/glialink/copyright (the text of debian/copyright), the changelog
# as changelog.Debian.gz with the package's version on top, and lintian finds no error in it.
# Without lintian (Debian's lintian package) that last check is skipped with a message; without
# cpack or dpkg-deb the test is skipped (status 77).
# usage: package_test.sh CPACK BUILD_DIR SOURCE_DIR
set -euo pipefail
cpack="$1"
build="$2"
source="$3"
for tool in "$cpack" dpkg-deb; do
  command -v "$tool" > /dev/null || { echo "package test skipped: $tool not found"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && "$cpack" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
deb="$(ls "$work"/out/*.deb)"
failed=0
check() { if eval "$1"; then echo "ok: $2"; else echo "FAILED: $2"; failed=1; fi; }

dpkg-deb -x "$deb" "$work/root"
doc="$work/root/usr/share/doc/glialink"
check 'cmp -s "$doc/copyright" "$source/debian/copyright"' \
  "/usr/share/doc/glialink/copyright is debian/copyright"
check 'grep -q "^License: Expat" "$doc/copyright" && grep -q "^MIT License" "$source/LICENSE"' \
  "the licence is MIT (Expat), as LICENSE says"
version="$(dpkg-deb -f "$deb" Version)"
check '[ "$(gzip -dc "$doc/changelog.Debian.gz" | head -1)" = "glialink ($version) unstable; urgency=medium" ]' \
  "changelog.Debian.gz starts with the package's version $version"
check 'grep -q "python3-numpy" <<< "$(dpkg-deb -f "$deb" Depends)" || [ ! -d "$work/root/usr/lib/python3" ]' \
  "the Python module's interpreter and NumPy are dependencies"
python_dir="$work/root/usr/lib/python3/dist-packages"
check '[ ! -d "$python_dir" ] || { [ -f "$python_dir/glialink/napari.yaml" ] && grep -qx "glialink = glialink:napari.yaml" "$python_dir"/glialink-*.dist-info/entry_points.txt; }' \
  "the Python package ships its napari manifest and the entry point napari finds it by"

if command -v lintian > /dev/null; then
  lintian --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian.txt" || true
  check '! grep -q "^E: " "$work/lintian.txt"' "lintian reports no error"
else
  echo "lintian not installed (Debian package lintian): its check is skipped"
fi
exit "$failed"
