#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file of Teloria names its licence (GPL-3.0-or-later) in an SPDX line, and the
# licence's full text is in LICENSE.
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
cd "$top" || exit 1

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files)
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print |
                       sed 's|^\./||')
fi

missing=()
checked=0
for f in "${files[@]}"; do
  case "$f" in
    *.cpp|*.h|*.sh|*CMakeLists.txt|*.cmake|.ci/run|*.svg|*.htm|*.xml|*.desktop|*.py) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  head -3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || missing+=("$f")
done

failed=0
if [[ ${#missing[@]} -gt 0 ]]; then
  printf 'licence: no SPDX line in %s\n' "${missing[@]}"
  failed=1
fi
if ! grep -q 'GNU GENERAL PUBLIC LICENSE' LICENSE 2>/dev/null ||
   ! grep -q 'Version 3, 29 June 2007' LICENSE; then
  echo "licence: LICENSE does not hold the GPL version 3 text"
  failed=1
fi
[[ $failed -eq 0 ]] && echo "licence: $checked source files name GPL-3.0-or-later; LICENSE holds its text"
exit $failed
