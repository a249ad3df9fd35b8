#!/usr/bin/env bash
# Size checks of the built program (slow, several GB of temporary files; not
# part of the default test run): a 200 MB item, a 2 GB log and 10,000 logs.
# Needs python3 and /usr/bin/time (Debian package "time").
# Usage: tests/size/run_size_checks.sh PATH_TO_DALVEN [CASE ...]
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/size_checks.py" "$@"
