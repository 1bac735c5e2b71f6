#!/usr/bin/env bash
# Prints the interpreter of CPython VERSION (default 3.12, the one the virtual
# environment and `make test` use): from PATH, else from pyenv's versions, else
# (with a warning, for the default only) plain python3.
#   scripts/find-python.sh [VERSION]
set -euo pipefail
version="${1:-3.12}"
if command -v "python$version" >/dev/null 2>&1 &&
  "python$version" -c "import sys; assert sys.version_info[:2] == tuple(map(int, '$version'.split('.')))" 2>/dev/null; then
  command -v "python$version"; exit 0
fi
root="${PYENV_ROOT:-$HOME/.pyenv}"
for candidate in $(ls -d "$root"/versions/"$version".*/bin/python"$version" 2>/dev/null | sort -V -r); do
  [ -x "$candidate" ] && { echo "$candidate"; exit 0; }
done
if [ "$version" != 3.12 ]; then
  echo "no CPython $version found (on PATH or in pyenv)" >&2; exit 1
fi
echo "warning: no CPython 3.12 found; using python3" >&2
command -v python3
