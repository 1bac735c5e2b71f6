#!/usr/bin/env bash
# Prints the interpreter to build the virtual environment with: CPython 3.12 from
# PATH, else from pyenv's versions, else (with a warning) plain python3.
set -euo pipefail
if command -v python3.12 >/dev/null 2>&1 && python3.12 -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  command -v python3.12; exit 0
fi
root="${PYENV_ROOT:-$HOME/.pyenv}"
for candidate in $(ls -d "$root"/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V -r); do
  [ -x "$candidate" ] && { echo "$candidate"; exit 0; }
done
echo "warning: no CPython 3.12 found; using python3" >&2
command -v python3
