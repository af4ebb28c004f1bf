// Adds up the suites' reports: JUnit XML from CTest, JSON from Vitest. A report that is missing or
// unreadable counts as one failure, so a suite that crashed can never pass unnoticed.
import { readFileSync } from 'node:fs';

let passed = 0;
let failed = 0;

for (const file of process.argv.slice(2)) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    console.error(`test: no report at ${file} (the suite did not finish)`);
    failed += 1;
    continue;
  }
  if (file.endsWith('.xml')) {
    const suite = /<testsuite\b[^>]*>/.exec(text)?.[0] ?? '';
    const attr = (name) => Number(new RegExp(`\\b${name}="(\\d+)"`).exec(suite)?.[1] ?? 0);
    const total = attr('tests');
    const bad = attr('failures') + attr('errors');
    if (!suite) failed += 1;
    passed += total - bad - attr('skipped') - attr('disabled');
    failed += bad;
  } else {
    try {
      const report = JSON.parse(text);
      passed += report.numPassedTests ?? 0;
      failed += (report.numFailedTests ?? 0) + (report.success === false && !report.numFailedTests ? 1 : 0);
    } catch {
      console.error(`test: unreadable report ${file}`);
      failed += 1;
    }
  }
}

console.log(`test: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
