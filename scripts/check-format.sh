#!/usr/bin/env bash
# Checks that every C and C++ source of the tree (tracked, or new and not ignored) is
# laid out as .clang-format says, by clang-format 14, the version Debian 12 has (other
# versions lay some lines out differently). Names each file that is not and ends with
# status 1; `clang-format -i FILE` lays it out.
#   scripts/check-format.sh
set -euo pipefail
# A CDPATH from the user's shell would make "cd" print the folder it enters.
unset CDPATH
cd "$(dirname "$0")/.."

formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "check-format.sh: needs clang-format 14 (Debian 12's clang-format): run scripts/install-deps.sh" >&2
    exit 2
fi

list=$(mktemp)
trap 'rm -f -- "$list"' EXIT
if ! git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' >"$list" || [ ! -s "$list" ]; then
    echo "check-format.sh: git lists no sources here; run it in a checkout of the tree" >&2
    exit 2
fi
mapfile -d '' -t files <"$list"

unformatted=()
for file in "${files[@]}"; do
    [ -f "$file" ] || continue # deleted, not yet committed
    "$formatter" --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
done

if [ "${#unformatted[@]}" -gt 0 ]; then
    printf 'check-format.sh: not laid out as .clang-format says: %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "check-format.sh: every source is laid out as .clang-format says"
