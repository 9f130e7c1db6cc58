'use strict';
// The demo behind npm start, run as a user runs it, with the assertions made on
// what it prints: the refusals appear, the reads agree, the swapped-in file
// survives, and the job's processes are gone at the end.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  addon, addonPath, isWine, isWindows, isLinux, tempDir, repo, openDescriptors, descriptorsSince,
  WINE_NO_REPARSE, WINE_NO_LIMITED_MEMBERSHIP,
} = require('./helpers');

const demo = path.join(repo, 'examples', 'demo.js');
// Under Wine the demo shows the refusal of a reparse point through the fault
// injector, on a plain directory it reports with the reparse attribute.
const injectorPath = path.join(path.dirname(addonPath), 'win_faults.node');
const INJECTOR = isWine && fs.existsSync(injectorPath) ? injectorPath : null;
const faults = INJECTOR ? require(INJECTOR) : null;
if (faults) faults.install(addonPath);
const pruneLogs = require('../../examples/prune-logs');

// Runs the demo with the build under test. Its output goes to files, since the
// Windows node.exe cannot write to a pipe under Wine.
function runDemo(t, args, expectedStatus = 0) {
  const dir = tempDir(t, 'corvane-demo-out-');
  const outFile = path.join(dir, 'stdout');
  const errFile = path.join(dir, 'stderr');
  const out = fs.openSync(outFile, 'w');
  const err = fs.openSync(errFile, 'w');
  let result;
  try {
    result = spawnSync(process.execPath, [demo, ...args], {
      cwd: repo,
      stdio: ['ignore', out, err],
      env: { ...process.env, CORVANE_ADDON: addonPath, ...(INJECTOR ? { CORVANE_WIN_FAULTS: INJECTOR } : {}) },
      timeout: 180000,
    });
  } finally {
    fs.closeSync(out);
    fs.closeSync(err);
  }
  const stdout = fs.readFileSync(outFile, 'utf8').replace(/\r/g, '');
  const stderr = fs.readFileSync(errFile, 'utf8');
  assert.equal(result.error, undefined, String(result.error));
  assert.equal(result.status, expectedStatus, `demo exited with ${result.status}\n${stdout}\n${stderr}`);
  assert.doesNotMatch(stdout, /UNEXPECTED|demo failed/, stdout);
  return { stdout, stderr };
}

// The same test of life as the demo's own, made here independently: a process
// that has ended but is not yet reaped (Linux state Z) counts as gone.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code === 'EPERM';
  }
  if (isLinux) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
    } catch {
      return false;
    }
  }
  return true;
}

function has(stdout, line) {
  assert.ok(stdout.split('\n').includes(line), `the demo prints "${line}"\n${stdout}`);
}

test('the demo on its sample tree shows the walk, the refusals, the reads, guarded deletion and the jobs',
  (t) => {
    const { stdout } = runDemo(t, []);

    // The walk: a table of every entry of the sample tree, the hard-linked pair
    // with two links and one identity.
    for (const [name, kind] of [['README.txt', 'file'], ['data/', 'directory'], ['src/lib/', 'directory'],
      ['src/lib/util.js', 'file'], ['data/report.csv', 'file']]) {
      assert.match(stdout, new RegExp(`^${name.replace(/\./g, '\\.')} +${kind} `, 'm'), name);
    }
    const linked = [...stdout.matchAll(/^data\/archive(?:-link)?\.bin +file +512 +2 +(\d+:\d+)$/gm)];
    assert.equal(linked.length, 2, stdout);
    assert.equal(linked[0][1], linked[1][1], 'both names show one identity');
    assert.doesNotMatch(stdout, /secret\.txt/, 'the walk never leaves the tree');

    // Escapes and links.
    has(stdout, 'refused: openEntry(root, ".."): Invalid native path component (EINVAL)');
    has(stdout, 'refused: read(data/archive.bin): Unsafe native read (EINVAL)');
    has(stdout, 'refused: readChunk(data/archive.bin, 0, 64): Unsafe native chunk read (EINVAL)');
    if (WINE_NO_REPARSE && !INJECTOR) {
      has(stdout, `skipped: the symlink that leads out of the tree (Wine follows symlinks and cannot create reparse points)`);
    } else {
      if (INJECTOR) {
        has(stdout, 'escape: a plain directory that the injector reports with FILE_ATTRIBUTE_REPARSE_POINT ' +
          '(a demonstration of the refusal path under Wine, not of a real link)');
      }
      assert.match(stdout, /^escape +refused: Unsupported native child \(EINVAL\)$/m);
      has(stdout, 'refused: openEntry(root, "escape"): Unsupported native child (EINVAL)');
      has(stdout, 'refused: openRoot(".../tree/escape"): Unsafe native directory (EINVAL)');
      assert.match(stdout, /^refused: openChild\(root, "escape", true\): /m);
    }

    // Reads.
    has(stdout, 'read(report, 1048576): 518 bytes, first line "row 01,37,ok"');
    has(stdout, 'readChunk(report, 512, 256): 6 bytes');
    has(stdout, 'the chunks put together equal the whole read');
    has(stdout, 'refused: read(report, 517) of a 518-byte file: Unsafe native read (EINVAL)');

    // Guarded deletion.
    has(stdout, 'remove(root, "notes.txt", false, identity): deleted');
    has(stdout, 'refused: remove(root, "config.json", false, identity taken before the swap): ' +
      'Prepared native entry changed (ESTALE)');
    has(stdout, 'config.json is still there: { "mode": "swapped in" }');

    // Jobs: both trees ran, were counted and asked about, and ended.
    const started = [...stdout.matchAll(/^backend (\d+) (?:called joinJob|joined)\b.* started worker (\d+)$/gm)];
    assert.equal(started.length, 2, stdout);
    const counts = [...stdout.matchAll(/^jobCount\((?:second )?job\): (\d+)$/gm)].map((match) => Number(match[1]));
    assert.equal(counts.length, 2, stdout);
    for (const count of counts) assert.ok(count >= 2, `the job counts the backend and its worker: ${count}`);
    const [backend, worker] = started[0].slice(1).map(Number);
    if (WINE_NO_LIMITED_MEMBERSHIP) {
      assert.match(stdout, /^skipped: jobMember \(Wine refuses IsProcessInJob/m);
    } else {
      has(stdout, `jobMember(job, backend ${backend}): true`);
      has(stdout, `jobMember(job, worker ${worker}): true`);
      assert.match(stdout, /^jobMember\(job, this demo \d+\): false$/m);
    }
    const ends = [...stdout.matchAll(/^backend (ended .*); processes of the tree still alive: (.*)$/gm)];
    assert.equal(ends.length, 2, stdout);
    for (const [, , left] of ends) assert.equal(left, 'none');
    // terminateJob ends the members with exit code 1; the Linux layer kills
    // them with SIGKILL, as it does when the job handle closes.
    assert.equal(ends[0][1], isWindows ? 'ended with exit code 1' : 'ended by SIGKILL');
    if (!isWindows) assert.equal(ends[1][1], 'ended by SIGKILL');
    has(stdout, 'jobCount(job) after terminateJob: 0');
    const pids = started.flatMap((match) => match.slice(1).map(Number));
    has(stdout, `job processes: ${pids.join(' ')}; alive at the end: none`);
    for (const pid of pids) assert.equal(alive(pid), false, `process ${pid} of the job is gone`);

    // The sample tree is removed.
    const base = stdout.match(/^sample tree in (.*)$/m)[1];
    has(stdout, `sample tree removed: ${base}`);
    assert.equal(fs.existsSync(base), false);
  });

test('the demo walks a directory of the user\'s read-only and lists a bounded number of entries', (t) => {
  const dir = tempDir(t);
  fs.mkdirSync(path.join(dir, 'sub'));
  for (let i = 0; i < 250; i++) fs.writeFileSync(path.join(dir, `file-${String(i).padStart(3, '0')}.txt`), `${i}\n`);
  fs.writeFileSync(path.join(dir, 'sub', 'inner.txt'), 'inner\n');
  if (!WINE_NO_REPARSE && !isWindows) fs.symlinkSync(tempDir(t), path.join(dir, 'aa-to-root'));
  // Every name with its identity, size and mtime, without following links.
  const snapshot = (at = dir) => fs.readdirSync(at, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(at, entry.name);
    const stat = fs.lstatSync(file, { bigint: true });
    const line = `${path.relative(dir, file)} ${stat.ino} ${stat.size} ${stat.mtimeNs}`;
    return entry.isDirectory() ? [line, ...snapshot(file)] : [line];
  }).sort();
  const before = snapshot();

  const { stdout } = runDemo(t, [dir]);

  assert.match(stdout, /\(read-only, at most 200 entries\)/);
  has(stdout, 'stopped after 200 entries; the rest is not listed');
  const rows = stdout.split('\n').filter((line) => /^(file-\d{3}\.txt|sub\/|sub\/inner\.txt|aa-to-root) /.test(line));
  assert.equal(rows.length, 200, stdout);
  if (!WINE_NO_REPARSE && !isWindows) {
    assert.match(stdout, /^aa-to-root +refused: Unsupported native child \(EINVAL\)$/m);
  }
  assert.match(stdout, /^file-000\.txt +file +2 +1 +\d+:\d+$/m);
  assert.doesNotMatch(stdout, /file-249\.txt/, 'entries past the bound are not listed');
  assert.deepEqual(snapshot(), before, 'nothing in the directory changed');
});

test('a directory the demo cannot open gives its message and code, and no stack trace', (t) => {
  const missing = path.join(tempDir(t), 'missing');
  const { stdout, stderr } = runDemo(t, [missing], 1);
  has(stdout, `cannot walk ${missing}: Cannot open native directory (ENOENT)`);
  assert.equal(stderr, '', 'nothing on stderr');
  assert.doesNotMatch(stdout, /^\s+at /m, 'no stack trace');
});

test('the README\'s example skips refused entries, keeps changed files and closes every handle', (t) => {
  const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
  const source = fs.readFileSync(path.join(repo, 'examples', 'prune-logs.js'), 'utf8');
  const body = source.slice(source.indexOf('function pruneLogs'), source.indexOf('\nmodule.exports'));
  assert.ok(readme.replace(/\r/g, '').includes(body.replace(/\r/g, '')), 'the README shows examples/prune-logs.js as it is');

  const dir = tempDir(t);
  fs.writeFileSync(path.join(dir, 'old.log'), 'obsolete\n');
  fs.writeFileSync(path.join(dir, 'current.log'), 'in use\n');
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'obsolete\n');
  fs.mkdirSync(path.join(dir, 'archive.log'));
  fs.writeFileSync(path.join(dir, 'linked.log'), 'obsolete\n');
  fs.linkSync(path.join(dir, 'linked.log'), path.join(dir, 'linked-too.txt'));
  if (!WINE_NO_REPARSE) {
    fs.symlinkSync(path.join(dir, 'old.log'), path.join(dir, 'escape.log'), isWindows ? 'file' : undefined);
  } else if (faults) {
    // Under Wine a plain obsolete log that the injector reports with the
    // reparse attribute: the refusal path of the DLL, not a real link.
    fs.writeFileSync(path.join(dir, 'escape.log'), 'obsolete\n');
    const root = addon.openRoot(dir);
    const escape = addon.openChild(root, 'escape.log', false);
    const { ino } = addon.stat(escape);
    addon.close(escape);
    addon.close(root);
    faults.plan({ reparseIndex: ino });
    t.after(() => faults.plan({}));
  }
  const before = isLinux ? openDescriptors() : null;
  const handlesBefore = faults ? faults.handleCount() : 0;
  const lines = [];
  pruneLogs(dir, (line) => lines.push(line));
  const expected = ['kept linked.log: Unsafe native chunk read (EINVAL)'];
  if (!WINE_NO_REPARSE || faults) expected.push('skipped escape.log: Unsupported native child (EINVAL)');
  const isOld = (line) => / old\.log\b/.test(line);
  assert.deepEqual(lines.filter((line) => !isOld(line)).sort(), expected.sort());
  // Under Wine the deletion goes through the classic disposition; either way
  // the obsolete log is gone once its handle is closed.
  assert.deepEqual(lines.filter(isOld), ['deleted old.log']);
  assert.equal(fs.existsSync(path.join(dir, 'old.log')), false, 'old.log is gone');
  for (const kept of ['current.log', 'notes.txt', 'archive.log', 'linked.log']) {
    assert.ok(fs.existsSync(path.join(dir, kept)), `${kept} is kept`);
  }
  if (faults) assert.ok(fs.existsSync(path.join(dir, 'escape.log')), 'the refused escape.log is kept');
  if (isLinux) assert.deepEqual(descriptorsSince(before), [], 'every handle is closed');
  if (faults) assert.equal(faults.handleCount(), handlesBefore, 'every handle is closed');
});
