#!/usr/bin/env bash
# Checks that every C++ file of the project follows .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --style=file --dry-run -Werror
echo "Format: every file follows .clang-format."
