'use strict';
// Reads the report of one leg of scripts/test.sh and prints its summary line:
// the counts, and for every skipped case why it was skipped. Exits 0 when the
// report shows that every case ran to its end and none failed.
//   node scripts/summary.js <leg> tap|junit|lines <report> [limits] [reference]
//   tap    node --test --test-reporter=tap (every skip carries its reason)
//   junit  bun test and deno test, whose reports carry no reason: a case that
//          the reference report (the linux leg's TAP) skips for the same
//          reason there is given that reason; any other is limited by the
//          runtime, for the limits the suite declares for it (one a line in
//          the limits file)
//   lines  "ok ..." and "not ok ..." lines, as check scripts print them
const fs = require('fs');

const [leg, format, report, limitsFile, referenceFile] = process.argv.slice(2);
const text = fs.existsSync(report) ? fs.readFileSync(report, 'utf8').replace(/\r/g, '') : '';

function finish(line, ok) {
  console.log(`${leg}: ${line}`);
  process.exit(ok ? 0 : 1);
}

function grouped(reasons) {
  const counts = new Map();
  for (const reason of reasons) counts.set(reason, (counts.get(reason) || 0) + 1);
  return [...counts].map(([reason, count]) => `${count} ${reason}`).join('; ');
}

function unescapeXml(value) {
  return value.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
}

if (format === 'tap') {
  const count = (name) => {
    const found = [...text.matchAll(new RegExp(`^# ${name} (\\d+)$`, 'gm'))];
    return found.length ? Number(found[found.length - 1][1]) : null;
  };
  const pass = count('pass');
  const fail = count('fail');
  const skipped = count('skipped');
  if (pass === null) finish('no test summary (the runner did not finish)', false);
  const reasons = [...text.matchAll(/^\s*ok \d+ - .* # SKIP ?(.*)$/gm)].map((m) => m[1] || 'no reason given');
  const why = reasons.length ? ` (${grouped(reasons)})` : '';
  finish(`${pass} passed, ${fail} failed, ${skipped} skipped${why}`, fail === 0);
} else if (format === 'junit') {
  const cases = [...text.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)].map((m) => ({
    name: unescapeXml((m[1].match(/\bname="([^"]*)"/) || [])[1] || '?'),
    body: m[3] || '',
  }));
  if (!/<testsuites\b/.test(text)) finish('no test report (the runner did not finish)', false);
  const failed = cases.filter((c) => /<(failure|error)\b/.test(c.body));
  const skipped = cases.filter((c) => /<skipped\b/.test(c.body));
  const pass = cases.length - failed.length - skipped.length;
  const limits = limitsFile && fs.existsSync(limitsFile)
    ? fs.readFileSync(limitsFile, 'utf8').split('\n').filter(Boolean) : [];
  const reference = new Map();
  if (referenceFile && fs.existsSync(referenceFile)) {
    for (const m of fs.readFileSync(referenceFile, 'utf8').matchAll(/^\s*ok \d+ - (.*) # SKIP ?(.*)$/gm)) {
      reference.set(m[1], m[2]);
    }
  }
  const reasonOf = (c) => reference.get(c.name.split(' > ').pop());
  const parts = skipped.filter(reasonOf).map((c) => `"${c.name}": ${reasonOf(c)}`);
  const own = skipped.filter((c) => !reasonOf(c)).map((c) => `"${c.name}"`);
  if (own.length) {
    parts.push(`${own.join(', ')}: ${own.length === 1 && limits.length === 1 ? limits[0]
      : `skipped in this runtime only, for the reasons the suite gives for it: ${limits.join('; ') || 'none declared'}`}`);
  }
  const why = parts.length ? ` (${parts.join('; ')})` : '';
  const failures = failed.length ? `; failed: ${failed.map((c) => `"${c.name}"`).join(', ')}` : '';
  finish(`${pass} passed, ${failed.length} failed, ${skipped.length} skipped${why}${failures}`, failed.length === 0);
} else if (format === 'lines') {
  const ok = (text.match(/^ok\b/gm) || []).length;
  const notOk = (text.match(/^not ok\b/gm) || []).length;
  finish(`${ok} passed, ${notOk} failed`, notOk === 0 && ok > 0);
} else {
  finish(`unknown report format ${format}`, false);
}
