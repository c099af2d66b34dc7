#!/usr/bin/env bash
# The man pages as the build makes them render with man -l without a warning and have the
# sections a reader looks for; skipped (77) where man is not installed.
set -euo pipefail
command -v man >/dev/null 2>&1 || { echo "man_pages skipped: man is not installed"; exit 77; }
for page in "$@"; do
  errors="$(mktemp)"
  text="$(MANWIDTH=80 man --warnings -l "$page" 2>"$errors")"
  if [ -s "$errors" ]; then
    echo "$page: man -l warns:"; cat "$errors"; rm -f "$errors"; exit 1
  fi
  rm -f "$errors"
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLE "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || { echo "$page: no $section section"; exit 1; }
  done
  if grep -q '@PROJECT_VERSION@' <<<"$text"; then
    echo "$page: the version was not filled in"; exit 1
  fi
done
