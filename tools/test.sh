#!/usr/bin/env bash
# Runs every test suite against the built bundle and ends with one line: test: N passed, M failed.
set -uo pipefail
cd "$(dirname "$0")/.."
reports=build/reports
rm -rf "$reports"
mkdir -p "$reports"

echo "== native tests (CTest)"
ctest --test-dir build --output-on-failure --output-junit "$PWD/$reports/native.xml" -j2

echo "== client tests (Vitest)"
npx vitest run --root client --reporter=default --reporter=json --outputFile.json="$PWD/$reports/client.json"

echo "== client in a browser (playwright-core, Chromium, real agent service)"
npx vitest run --config client/vitest.browser.config.ts --reporter=default --reporter=json --outputFile.json="$PWD/$reports/browser.json"

echo "== end-to-end journeys (real window, WebKitWebDriver)"
npx vitest run --root e2e --reporter=default --reporter=json --outputFile.json="$PWD/$reports/e2e.json"

node tools/test-summary.mjs "$reports/native.xml" "$reports/client.json" "$reports/browser.json" "$reports/e2e.json"
