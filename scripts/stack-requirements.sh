#!/usr/bin/env bash
# Prints the pins of requirements-dev.txt with those of the packages that FILE
# pins replaced by FILE's: the requirements of a virtual environment holding
# another stack (requirements-oldest.txt).
#   scripts/stack-requirements.sh FILE
set -euo pipefail
cd "$(dirname "$0")/.."
pins() { grep -E '^[A-Za-z0-9_.-]+==' "$1"; }
names="$(pins "$1" | sed 's/==.*//' | paste -sd'|')"
pins requirements-dev.txt | grep -vE "^($names)==" || true
pins "$1"
