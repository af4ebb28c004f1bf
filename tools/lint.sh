#!/usr/bin/env bash
# Static checks that run before the tests: the C++ formatting of every tracked source, the type check of the
# client and the end-to-end journeys, and ESLint (React hooks rules, import boundaries between the client's
# folders). Fails on the first finding, naming the file.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== lint: C++ formatting (clang-format)"
git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r clang-format --dry-run --Werror

echo "== lint: types (tsc)"
npx tsc -b client
npx tsc --noEmit -p e2e

echo "== lint: hooks and import boundaries (eslint)"
# The cache keeps a run after a small change to the files that changed.
npx eslint --cache --cache-location node_modules/.cache/eslint/ --max-warnings 0
