#!/usr/bin/env bash
# Static checks that run before the tests: the C++ formatting of every tracked source, and the type check of
# the client and the end-to-end journeys. Fails on the first finding, naming the file.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== lint: C++ formatting (clang-format)"
git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r clang-format --dry-run --Werror

echo "== lint: types (tsc)"
npx tsc -b client
npx tsc --noEmit -p e2e
