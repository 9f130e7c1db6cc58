'use strict';
// A failed allocation says so: each allocation that the module makes during
// every operation fails in turn (on Linux, where a preloaded injector can fail
// the module's own), and each such run throws "Native allocation failed"
// (ENOMEM), whichever step it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addonPath, tempDir, LINUX_ONLY } = require('./helpers');

// The environment with the injector preloaded before any library the suite
// runs under (the sanitizers'), which then must not insist on coming first.
function preloaded(library) {
  const preload = [library, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':');
  const asan = process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '';
  return { ...process.env, LD_PRELOAD: preload, ASAN_OPTIONS: asan };
}

const INJECTOR = path.join(path.dirname(addonPath), 'corvane_faults.so');
// The sweep arms the injector through process.env, which only Node.js passes
// on to the C library's environment at once.
const SKIP = LINUX_ONLY || (!fs.existsSync(INJECTOR) && `the fault injector is not built next to ${addonPath}`) ||
  ((process.versions.bun || process.versions.deno) && 'the fault injector is preloaded into Node.js only');

test('every failed allocation of every operation gives "Native allocation failed" (ENOMEM)', { skip: SKIP }, (t) => {
  const base = tempDir(t);
  const dir = path.join(base, 'dir');
  fs.mkdirSync(dir);
  const run = spawnSync(process.execPath,
    [path.join(__dirname, '..', 'fixtures', 'allocation-faults.js'), addonPath, dir, path.join(base, 'report')],
    { encoding: 'utf8', timeout: 120000, env: preloaded(INJECTOR) });
  assert.equal(run.status, 0, run.stderr);
  const results = JSON.parse(run.stdout);
  let failed = 0;
  for (const [operation, { allocations, outcomes }] of Object.entries(results)) {
    assert.equal(outcomes.length, allocations, operation);
    for (const outcome of outcomes) assert.equal(outcome, 'Native allocation failed / ENOMEM', operation);
    failed += allocations;
  }
  // Opening, removing and the job calls allocate; a sweep that failed none
  // would show nothing.
  for (const operation of ['openRoot', 'openChild', 'remove file', 'remove directory', 'createJob', 'joinJob']) {
    assert.ok(results[operation].allocations > 0, `${operation} made no allocation that could fail`);
  }
  t.diagnostic(`${failed} allocations failed in turn: ${JSON.stringify(Object.fromEntries(
    Object.entries(results).map(([operation, { allocations }]) => [operation, allocations])))}`);
});
