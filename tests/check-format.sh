#!/bin/sh
# The C++ sources are formatted as .clang-format says.
set -eu
root=$1
if ! command -v clang-format >/dev/null; then
    echo "SKIPPED: clang-format is not installed"; exit 77
fi
cd "$root"
files=$(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
echo "formatting: OK ($(echo "$files" | wc -l) files)"
