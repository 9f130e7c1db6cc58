'use strict';
// What corvane is for, shown on a sample tree that this demo makes in a
// temporary folder and removes afterwards:
//   - walking a tree through handles (openRoot, entries, openEntry, stat),
//   - a symlink planted to lead out of the tree, and a hard-linked file, refused,
//   - reading a file whole and in chunks,
//   - deleting a file by its identity, and refusing a file swapped in under the
//     same name,
//   - a backend process tree inside a kill-on-close job: counted, asked about,
//     terminated; and a second tree that dies when its job handle is closed.
//
//   node examples/demo.js           the sample tree
//   node examples/demo.js <dir>     walks <dir> read-only, a bounded number of
//                                   entries; nothing there is changed or deleted
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const corvane = require('./addon');

const USER_TREE_LIMIT = 200;
const SAMPLE_READ_LIMIT = 1024 * 1024;
const CHUNK_BYTES = 256;
const WAIT_MS = 30000;

const isWindows = process.platform === 'win32';
// scripts/demo-wine.sh says so when it runs the Windows build under Wine.
const isWine = isWindows && process.env.CORVANE_WINE === '1';
const WINE_NO_REPARSE = 'Wine follows symlinks and cannot create reparse points';
const WINE_NO_LIMITED_MEMBERSHIP =
  'Wine refuses IsProcessInJob for a process handle with limited query access';

// Wine makes no reparse points. scripts/demo-wine.sh names a test-only
// injector (build/win32/win_faults.node) that makes the DLL see the reparse
// attribute on a plain directory, so that the refusal path runs there: a
// demonstration of the refusal, not of a real link.
const injector = isWine && process.env.CORVANE_WIN_FAULTS
  ? require(path.resolve(process.env.CORVANE_WIN_FAULTS))
  : null;
if (injector) {
  injector.install(process.env.CORVANE_ADDON ? path.resolve(process.env.CORVANE_ADDON) : 'corvane.node');
}

let unexpected = 0;

function say(line = '') {
  process.stdout.write(`${line}\n`);
}

function heading(title) {
  say();
  say(`== ${title}`);
}

function skipped(what, reason) {
  say(`skipped: ${what} (${reason})`);
}

function describeError(error) {
  return error && error.code ? `${error.message} (${error.code})` : String(error);
}

// Runs a call that must be refused and prints the refusal; a call that goes
// through is reported as unexpected and makes the demo fail.
function expectRefusal(what, fn) {
  try {
    const result = fn();
    if (result && typeof result === 'object' && !Buffer.isBuffer(result)) {
      try {
        corvane.close(result);
      } catch {}
    }
    say(`UNEXPECTED: ${what} was allowed`);
    unexpected++;
  } catch (error) {
    say(`refused: ${what}: ${describeError(error)}`);
  }
}

function check(condition, text) {
  if (!condition) {
    say(`UNEXPECTED: ${text}`);
    unexpected++;
  }
}

function table(rows) {
  const header = ['name', 'kind', 'size', 'links', 'identity (dev:ino)'];
  const widths = header.map((title, column) =>
    Math.max(title.length, ...rows.filter((row) => row.length > 2).map((row) => String(row[column]).length)));
  const line = (cells) => cells.map((cell, column) => String(cell).padEnd(widths[column])).join('  ').trimEnd();
  say(line(header));
  say(line(widths.map((width) => '-'.repeat(width))));
  for (const row of rows) {
    if (row.length === 2) say(`${row[0].padEnd(widths[0])}  refused: ${row[1]}`);
    else say(line(row));
  }
}

// Walks a directory handle depth first, by single names relative to open
// handles only. Every entry is opened as itself: a symlink or junction is
// refused, never followed. Stops after `limit` entries.
function walk(dir, prefix, rows, limit) {
  let names;
  try {
    names = corvane.entries(dir).sort();
  } catch (error) {
    rows.push([prefix || '.', describeError(error)]);
    return true;
  }
  for (const name of names) {
    if (rows.length >= limit) return false;
    const shown = prefix ? `${prefix}/${name}` : name;
    let entry;
    try {
      entry = corvane.openEntry(dir, name);
    } catch (error) {
      rows.push([shown, describeError(error)]);
      continue;
    }
    try {
      const id = corvane.stat(entry);
      rows.push([id.kind === 'directory' ? `${shown}/` : shown, id.kind, id.size, id.nlink, `${id.dev}:${id.ino}`]);
      if (id.kind === 'directory' && !walk(entry, shown, rows, limit)) return false;
    } catch (error) {
      rows.push([shown, describeError(error)]);
    } finally {
      corvane.close(entry);
    }
  }
  return true;
}

function walkUserTree(dir) {
  heading(`walking ${dir} (read-only, at most ${USER_TREE_LIMIT} entries)`);
  let root;
  try {
    root = corvane.openRoot(dir);
  } catch (error) {
    // A directory that cannot be opened is the user's answer, not a fault of
    // the demo: its message and code say all there is.
    say(`cannot walk ${dir}: ${describeError(error)}`);
    process.exitCode = 1;
    return;
  }
  const rows = [];
  let complete;
  try {
    complete = walk(root, '', rows, USER_TREE_LIMIT);
  } finally {
    corvane.close(root);
  }
  table(rows);
  say();
  say(complete
    ? `${rows.length} entries listed`
    : `stopped after ${USER_TREE_LIMIT} entries; the rest is not listed`);
}

// The sample tree, with two things a careless tool would trip over: a symlink
// that leads out of the tree and a file with a second hard link.
function makeSample(base) {
  const tree = path.join(base, 'tree');
  const outside = path.join(base, 'outside');
  fs.mkdirSync(path.join(tree, 'src', 'lib'), { recursive: true });
  fs.mkdirSync(path.join(tree, 'data'));
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'secret.txt'), 'not for the tool\n');
  fs.writeFileSync(path.join(tree, 'README.txt'), 'A sample project for the corvane demo.\n');
  fs.writeFileSync(path.join(tree, 'config.json'), '{ "mode": "original" }\n');
  fs.writeFileSync(path.join(tree, 'notes.txt'), 'to be deleted by identity\n');
  fs.writeFileSync(path.join(tree, 'src', 'main.js'), "console.log('hello');\n");
  fs.writeFileSync(path.join(tree, 'src', 'lib', 'util.js'), 'module.exports = {};\n');
  const lines = [];
  for (let i = 1; i <= 40; i++) lines.push(`row ${String(i).padStart(2, '0')},${(i * 37) % 101},ok`);
  fs.writeFileSync(path.join(tree, 'data', 'report.csv'), `${lines.join('\n')}\n`);
  fs.writeFileSync(path.join(tree, 'data', 'archive.bin'), crypto.randomBytes(512));
  fs.linkSync(path.join(tree, 'data', 'archive.bin'), path.join(tree, 'data', 'archive-link.bin'));
  let symlink = !isWine;
  let injected = false;
  if (symlink) {
    // A junction needs no privilege on Windows; elsewhere a directory symlink.
    fs.symlinkSync(outside, path.join(tree, 'escape'), isWindows ? 'junction' : 'dir');
  } else if (injector) {
    fs.mkdirSync(path.join(tree, 'escape'));
    const probe = corvane.openRoot(path.join(tree, 'escape'));
    const { ino } = corvane.stat(probe);
    corvane.close(probe);
    injector.plan({ reparseIndex: ino });
    symlink = injected = true;
  }
  return { tree, outside, symlink, injected };
}

function showWalk(root, sample) {
  heading('the sample tree, walked through handles (openRoot, entries, openEntry, stat)');
  say(`root: ${sample.tree}`);
  const rows = [];
  walk(root, '', rows, Infinity);
  table(rows);
  if (sample.symlink) {
    check(rows.some((row) => row[0] === 'escape' && row.length === 2), 'the planted symlink was not refused');
  }
  check(!rows.some((row) => String(row[0]).includes('secret.txt')), 'the walk left the tree');
}

function showRefusals(root, sample) {
  heading('escapes and links, refused');
  if (sample.injected) {
    say('escape: a plain directory that the injector reports with FILE_ATTRIBUTE_REPARSE_POINT ' +
      '(a demonstration of the refusal path under Wine, not of a real link)');
  }
  if (sample.symlink) {
    if (!sample.injected) say(`escape -> ${sample.outside} (a symlink planted to lead out of the tree)`);
    expectRefusal('openEntry(root, "escape")', () => corvane.openEntry(root, 'escape'));
    expectRefusal('openChild(root, "escape", true)', () => corvane.openChild(root, 'escape', true));
    expectRefusal('openRoot(".../tree/escape")', () => corvane.openRoot(path.join(sample.tree, 'escape')));
  } else {
    skipped('the symlink that leads out of the tree', WINE_NO_REPARSE);
  }
  expectRefusal('openEntry(root, "..")', () => corvane.openEntry(root, '..'));
  expectRefusal('openEntry(root, "data/report.csv")', () => corvane.openEntry(root, 'data/report.csv'));
  const data = corvane.openChild(root, 'data', true);
  const archive = corvane.openChild(data, 'archive.bin', false);
  try {
    say(`data/archive.bin has ${corvane.stat(archive).nlink} links (data/archive-link.bin is the other)`);
    expectRefusal('read(data/archive.bin)', () => corvane.read(archive, SAMPLE_READ_LIMIT));
    expectRefusal('readChunk(data/archive.bin, 0, 64)', () => corvane.readChunk(archive, 0, 64));
  } finally {
    corvane.close(archive);
    corvane.close(data);
  }
}

function showReads(root) {
  heading('reading data/report.csv whole and in chunks');
  const data = corvane.openChild(root, 'data', true);
  const report = corvane.openChild(data, 'report.csv', false);
  try {
    const size = Number(corvane.stat(report).size);
    const whole = corvane.read(report, SAMPLE_READ_LIMIT);
    say(`read(report, ${SAMPLE_READ_LIMIT}): ${whole.length} bytes, first line "${whole.toString('utf8').split('\n')[0]}"`);
    const chunks = [];
    for (let offset = 0; offset < size; offset += CHUNK_BYTES) {
      const chunk = corvane.readChunk(report, offset, CHUNK_BYTES);
      say(`readChunk(report, ${offset}, ${CHUNK_BYTES}): ${chunk.length} bytes`);
      chunks.push(chunk);
    }
    const same = Buffer.concat(chunks).equals(whole);
    say(`the chunks put together ${same ? 'equal' : 'DIFFER FROM'} the whole read`);
    check(same && whole.length === size, 'the chunked read differs from the whole read');
    expectRefusal(`read(report, ${size - 1}) of a ${size}-byte file`, () => corvane.read(report, size - 1));
  } finally {
    corvane.close(report);
    corvane.close(data);
  }
}

function statByName(dir, name) {
  const handle = corvane.openChild(dir, name, false);
  try {
    return corvane.stat(handle);
  } finally {
    corvane.close(handle);
  }
}

function isMissing(open) {
  try {
    open();
    return false;
  } catch (error) {
    return error.code === 'ENOENT';
  }
}

function showRemoval(root, sample) {
  heading('guarded deletion: by identity only');
  const identity = statByName(root, 'notes.txt');
  say(`stat(notes.txt): dev ${identity.dev}, ino ${identity.ino}, size ${identity.size}, mtime ${identity.mtime}`);
  corvane.remove(root, 'notes.txt', false, identity);
  // Asked by opening the name again rather than by listing: under Wine a
  // listing restarted on the same handle repeats what it read the first time.
  const gone = isMissing(() => corvane.close(corvane.openEntry(root, 'notes.txt')));
  say(`remove(root, "notes.txt", false, identity): ${gone ? 'deleted' : 'STILL THERE'}`);
  check(gone, 'notes.txt was not deleted');

  const before = statByName(root, 'config.json');
  say(`stat(config.json): ino ${before.ino}`);
  // Another program replaces the file under the same name after the tool looked.
  const replacement = path.join(sample.tree, 'config.json.new');
  fs.writeFileSync(replacement, '{ "mode": "swapped in" }\n');
  fs.renameSync(replacement, path.join(sample.tree, 'config.json'));
  say(`config.json was swapped for another file (ino ${statByName(root, 'config.json').ino})`);
  expectRefusal('remove(root, "config.json", false, identity taken before the swap)',
    () => corvane.remove(root, 'config.json', false, before));
  const kept = corvane.openChild(root, 'config.json', false);
  try {
    const text = corvane.read(kept, SAMPLE_READ_LIMIT).toString('utf8').trim();
    say(`config.json is still there: ${text}`);
    check(text.includes('swapped in'), 'the swapped-in file is gone');
  } finally {
    corvane.close(kept);
  }
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// True while the process exists and has not ended. A Linux process that has
// ended but is not yet reaped by its parent (state Z) counts as ended.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code === 'EPERM';
  }
  if (process.platform === 'linux') {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
    } catch {
      return false;
    }
  }
  return true;
}

async function waitFor(condition) {
  const deadline = Date.now() + WAIT_MS;
  while (!condition()) {
    if (Date.now() > deadline) return false;
    await delay(50);
  }
  return true;
}

// Starts the backend, which joins the job by name and starts a worker, and
// waits for it to report both process IDs.
async function startTree(name, statusFile) {
  const backend = spawn(process.execPath, [path.join(__dirname, 'backend.js'), name, statusFile], {
    stdio: 'ignore',
  });
  let exited = false;
  const ended = new Promise((resolve) => backend.on('exit', (code, signal) => {
    exited = true;
    resolve({ code, signal });
  }));
  const reported = await waitFor(() => fs.existsSync(statusFile) || exited);
  if (!fs.existsSync(statusFile)) {
    if (!reported) backend.kill();
    throw new Error(exited
      ? 'the backend ended before it reported its process IDs'
      : `the backend did not report its process IDs within ${WAIT_MS} ms`);
  }
  const status = JSON.parse(fs.readFileSync(statusFile, 'utf8'));
  if (status.error) throw new Error(`the backend could not join the job: ${status.error}`);
  return { ...status, ended };
}

function describeEnd({ code, signal }) {
  return signal ? `ended by ${signal}` : `ended with exit code ${code}`;
}

async function showJobs(base) {
  heading('a backend process tree in a kill-on-close job');
  const name = `corvane-demo-${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
  const job = corvane.createJob(name);
  let secondJob = null;
  const pids = [];
  try {
    say(`createJob("${name}")`);
    const tree = await startTree(name, path.join(base, 'backend-1.json'));
    pids.push(tree.backend, tree.worker);
    say(`backend ${tree.backend} called joinJob("${name}") and started worker ${tree.worker}`);
    say(`jobCount(job): ${corvane.jobCount(job)}`);
    if (isWine) {
      skipped('jobMember', WINE_NO_LIMITED_MEMBERSHIP);
    } else {
      say(`jobMember(job, backend ${tree.backend}): ${corvane.jobMember(job, tree.backend)}`);
      say(`jobMember(job, worker ${tree.worker}): ${corvane.jobMember(job, tree.worker)}`);
      say(`jobMember(job, this demo ${process.pid}): ${corvane.jobMember(job, process.pid)}`);
      check(corvane.jobMember(job, tree.worker), 'the worker is not a member');
    }
    check(alive(tree.backend) && alive(tree.worker), 'the tree was not running before terminateJob');
    corvane.terminateJob(job);
    say('terminateJob(job)');
    const end = await tree.ended;
    const gone = await waitFor(() => !alive(tree.backend) && !alive(tree.worker));
    say(`backend ${describeEnd(end)}; processes of the tree still alive: ${gone ? 'none' : 'SOME'}`);
    say(`jobCount(job) after terminateJob: ${corvane.jobCount(job)}`);
    check(gone, 'the tree outlived terminateJob');

    heading('a second tree, ended by closing its job handle');
    const secondName = `${name}-second`;
    secondJob = corvane.createJob(secondName);
    const second = await startTree(secondName, path.join(base, 'backend-2.json'));
    pids.push(second.backend, second.worker);
    say(`backend ${second.backend} joined "${secondName}" and started worker ${second.worker}`);
    say(`jobCount(second job): ${corvane.jobCount(secondJob)}`);
    check(alive(second.backend) && alive(second.worker), 'the second tree was not running before close');
    corvane.close(secondJob);
    say('close(second job)');
    const secondEnd = await second.ended;
    const secondGone = await waitFor(() => !alive(second.backend) && !alive(second.worker));
    say(`backend ${describeEnd(secondEnd)}; processes of the tree still alive: ${secondGone ? 'none' : 'SOME'}`);
    check(secondGone, 'the second tree outlived its job handle');
  } finally {
    corvane.close(job);
    if (secondJob) corvane.close(secondJob);
  }
  say(`job processes: ${pids.join(' ')}; alive at the end: ${pids.filter(alive).join(' ') || 'none'}`);
}

async function sampleDemo() {
  const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-demo-')));
  say(`sample tree in ${base}`);
  if (isWine) say('running the Windows build under Wine; what Wine cannot show is skipped with its reason');
  try {
    const sample = makeSample(base);
    const root = corvane.openRoot(sample.tree);
    try {
      showWalk(root, sample);
      showRefusals(root, sample);
      showReads(root);
      showRemoval(root, sample);
    } finally {
      corvane.close(root);
    }
    await showJobs(base);
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
    say();
    say(`sample tree removed: ${base}`);
  }
}

async function main() {
  const dir = process.argv[2];
  if (dir) walkUserTree(path.resolve(dir));
  else await sampleDemo();
  if (unexpected > 0) {
    say(`${unexpected} unexpected result(s)`);
    process.exitCode = 1;
  }
}

main().catch((error) => {
  say(`demo failed: ${describeError(error)}`);
  // A coded error of the add-on says what failed; anything else is a fault of
  // the demo itself, whose stack helps.
  if (error && !error.code && error.stack) process.stderr.write(`${error.stack}\n`);
  process.exitCode = 1;
});
