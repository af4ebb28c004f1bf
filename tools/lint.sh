#!/usr/bin/env bash
# Static checks that run before the tests: the C++ formatting of every tracked source, the type check of the
# client and the end-to-end journeys, ESLint (React hooks rules, import boundaries between the client's
# folders) and clang-tidy's fault-finding checks (.clang-tidy) over the tracked native sources. Fails on the
# first finding, naming the file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

echo "== lint: C++ formatting (clang-format)"
git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r clang-format --dry-run --Werror

echo "== lint: types (tsc)"
npx tsc -b client
npx tsc --noEmit -p e2e

echo "== lint: hooks and import boundaries (eslint)"
# The cache keeps a run after a small change to the files that changed.
npx eslint --cache --cache-location node_modules/.cache/eslint/ --max-warnings 0

echo "== lint: C++ faults (clang-tidy)"
# clang-tidy compiles each file the way the build does, so it needs the build's compile database and the
# headers the build generates; configuring and generating them is quick next to a full build.
if [[ ! -f "$BUILD/compile_commands.json" ]]; then
  echo "lint: no $BUILD/compile_commands.json yet; configuring $BUILD (run \"make build\" for a full build)"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target tessary_template_catalogue_inc >/dev/null

# The programs' own sources; the tests are left out, where the checks cost more time than they find faults.
mapfile -t sources < <(git ls-files -- 'host/*.cpp' 'agent/*.cpp' 'standins/*.cpp' | grep -v '/tests/')
root=$(pwd -P)
# run-clang-tidy takes regular expressions; each tracked file becomes one, anchored at the checkout.
patterns=()
for source in "${sources[@]}"; do
  patterns+=("^$(printf '%s' "$root/$source" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$")
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -quiet -j "${JOBS:-2}" -p "$BUILD" "${patterns[@]}" >"$log" 2>&1; then
  # Only the findings, without the per-file command lines and the warnings-count chatter.
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(error|warning): |^ +[0-9]+ \||^ +\|' || cat "$log"
  echo "lint: clang-tidy found faults (see above)" >&2
  exit 1
fi
