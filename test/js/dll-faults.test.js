'use strict';
// The Windows build's own error paths, run on the real DLL under Wine: the
// injector (build/win32/win_faults.node, test/faults/win_faults.cc) takes over
// corvane.node's imports of Windows calls, fails one call at a time with the
// errors Windows gives, and makes answers Wine cannot make (reparse points).
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const readline = require('node:readline');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { addon: raw, addonPath, isWine, wineMajor, WINE10_NO_OPEN_REPLACE, expectError, tempDir } = require('./helpers');

const addon = require('../../async.js')(require('../../writing.js')(require('../../trees.js')(raw)));

const injectorPath = path.join(path.dirname(addonPath), 'win_faults.node');
const NO_INJECTOR = (!isWine && 'the injector patches the Windows build\'s imports; it runs under Wine') ||
  (!fs.existsSync(injectorPath) && `no injector next to the module (${injectorPath})`);
const faults = NO_INJECTOR ? null : require(injectorPath);
const patched = faults ? faults.install(addonPath) : [];

const KERNEL32_CALLS = ['CreateFileW', 'GetFileInformationByHandle', 'GetFileInformationByHandleEx',
  'SetFileInformationByHandle', 'GetFileType', 'SetFilePointerEx', 'ReadFile', 'CloseHandle',
  'GetLastError', 'SetLastError', 'GetModuleHandleW', 'GetProcAddress', 'CreateJobObjectW',
  'OpenJobObjectW', 'SetInformationJobObject', 'QueryInformationJobObject', 'AssignProcessToJobObject',
  'IsProcessInJob', 'TerminateJobObject', 'OpenProcess', 'GetCurrentProcess',
  // removeTree's test of a mounted folder, and the pauses of its retries:
  // the extensions' own calls.
  'DeviceIoControl', 'Sleep',
  // The lock of a handle, taken around each call's use of its object, and
  // the condition the threads of one tree removal wait on.
  'AcquireSRWLockExclusive', 'ReleaseSRWLockExclusive', 'SleepConditionVariableSRW', 'WakeAllConditionVariable',
  // The writing extensions' own: writes, flushes, and the clock that mixes a
  // temporary file's name.
  'WriteFile', 'FlushFileBuffers', 'QueryPerformanceCounter'];
// What the module imports from kernel32 besides: the C runtime's start-up and
// thread-local storage, and the delay-load helper that binds Node-API from
// the host (host_binding_win.cc). None is called by the fifteen functions.
const RUNTIME_IMPORTS = ['DeleteCriticalSection', 'EnterCriticalSection', 'FreeLibrary', 'GetModuleHandleA',
  'InitializeCriticalSection', 'LeaveCriticalSection', 'LoadLibraryA', 'LocalAlloc', 'LocalFree',
  'RaiseException', 'TlsGetValue', 'VirtualProtect', 'VirtualQuery'];
// Calls that cannot fail on Windows or whose failure carries nothing to act
// on: they are counted, never failed.
const NEVER_FAILED = new Set(['CloseHandle', 'GetLastError', 'SetLastError', 'GetCurrentProcess',
  'RtlNtStatusToDosError', 'Sleep', 'QueryPerformanceCounter', 'AcquireSRWLockExclusive', 'ReleaseSRWLockExclusive',
  'SleepConditionVariableSRW', 'WakeAllConditionVariable']);

// NTSTATUS values of NtCreateFile and the Windows errors they translate to.
const STATUS_ERRORS = new Map([[0xC0000022, 5], [0xC0000043, 32], [0xC0000034, 2], [0xC000003A, 3],
  [0xC0000017, 8], [0xC000007F, 112], [0xC0000035, 183], [0xC00000D4, 17]]);
// Those NtCreateFile gives a relative open; a rename may also meet a full disk,
// a taken name or another volume.
const OPEN_STATUSES = [0xC0000022, 0xC0000043, 0xC0000034, 0xC000003A, 0xC0000017];
const RENAME_STATUSES = [0xC0000022, 0xC0000043, 0xC000007F, 0xC0000035, 0xC00000D4];
// The errors each call gives on Windows (1006: ERROR_FILE_INVALID, the entry
// was renamed away; 126 and 127: no such module or procedure).
const ERRORS = {
  CreateFileW: [5, 32, 2, 3],
  NtCreateFile: OPEN_STATUSES,
  NtSetInformationFile: RENAME_STATUSES,
  GetFileInformationByHandle: [5, 87, 1],
  GetFileInformationByHandleEx: [5, 87, 50, 1, 8],
  SetFileInformationByHandle: [5, 32, 87, 50, 1, 1006],
  GetFileType: [5, 1],
  SetFilePointerEx: [87, 5],
  ReadFile: [5, 33, 1006],
  GetModuleHandleW: [126],
  GetProcAddress: [127],
  CreateJobObjectW: [5, 8, 6],
  OpenJobObjectW: [2, 5],
  SetInformationJobObject: [5, 87, 50],
  QueryInformationJobObject: [5, 87],
  AssignProcessToJobObject: [5, 8],
  IsProcessInJob: [5, 6],
  TerminateJobObject: [5],
  OpenProcess: [87, 5],
  DeviceIoControl: [5, 1, 50],
  WriteFile: [5, 112, 33, 6],
  FlushFileBuffers: [5, 112, 6],
};
// The POSIX-semantics request refused as unknown: asked again with the class
// that FAT32, exFAT and many SMB servers know.
const RETRIED = new Set([87, 50, 1]);

// The module's table of codes (error_code_for in native/ops/outcome.cc).
const codeOf = (error) => (error === 2 || error === 3 ? 'ENOENT' : error === 5 ? 'EACCES'
  : error === 112 || error === 39 ? 'ENOSPC' : 'EIO');
// The Windows error that the module reports for an injected failure: the
// translated status of NtCreateFile, and for a missing ntdll function its own
// ERROR_NOT_SUPPORTED.
function reportedError(name, error) {
  if (name === 'NtCreateFile' || name === 'NtSetInformationFile') return STATUS_ERRORS.get(error);
  if (name === 'GetModuleHandleW' || name === 'GetProcAddress') return 50;
  return error;
}
// Left by every successful call: an error whose code differs from the
// injected one's, so that a code read after a later call shows.
const poisonFor = (error) => (codeOf(error) === 'EACCES' ? 2 : 5);

// The messages each function may fail with; OS marks those that carry the
// failing call's error as their code.
const OS = 'OS';
const OPEN_CHILD = [['Cannot open native child', OS], ['Unsupported native child', 'EINVAL']];
const READ_ERRORS = [['Cannot seek native file', OS], ['Native read failed', OS],
  ['Native file changed during read', 'ESTALE']];

function fileTree(t) {
  const dir = tempDir(t, 'corvane-dll-faults-');
  fs.writeFileSync(path.join(dir, 'file'), 'ten bytes!');
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'sub', 'inner'), 'x');
  const root = addon.openRoot(dir);
  const file = addon.openChild(root, 'file', false);
  t.after(() => {
    addon.close(file);
    addon.close(root);
  });
  return { dir, root, file, fileIdentity: addon.stat(file) };
}

function jobName() {
  return `corvane-dll-faults-${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
}

// The identity (volume and index) of a handle a call returned, taken after
// the run with nothing injected, and the handle closed.
function identityOfHandle(handle) {
  const { dev, ino, kind } = addon.stat(handle);
  addon.close(handle);
  return { dev, ino, kind };
}

// What a writing call may give besides the errors of its failing calls.
const EXISTS = ['Native entry already exists', 'EEXIST'];
const CROSSES = ['Native move crosses volumes', 'EXDEV'];
const STALE = ['Prepared native entry changed', 'ESTALE'];
// The entries of dir that this module makes for itself and must not leave.
const ownLitter = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('.corvane-'));
// A temporary file stays behind only where its own deletion request was the
// call that failed: a close cannot report it.
const mayLitter = (injected) => injected !== undefined && injected.name === 'SetFileInformationByHandle';

function writeTree(t) {
  const c = fileTree(t);
  c.sub = addon.openChild(c.root, 'sub', true);
  t.after(() => addon.close(c.sub));
  return c;
}

// The open of the entry a publication replaces or a move moves asks to write
// attributes too, and where that is denied it is asked again without them
// (the rule of every open for removal), so that denial alone is absorbed.
const absorbsAttributeDenial = (callName, error, calls, at) => callName === 'NtCreateFile' &&
  error === 0xC0000022 && calls.lastIndexOf('NtCreateFile') === at - 1;

const WRITING_ROWS = [
  ...[['createDirectory', true], ['createFile', false]].map(([name, isDirectory]) => ({
    name, errors: [['Cannot create native entry', OS], EXISTS],
    setup: writeTree,
    args: (c) => [c.root, 'made'],
    value: (handle) => {
      const { kind } = addon.stat(handle);
      addon.close(handle);
      return kind;
    },
    after: (c, outcome) => assert.equal(fs.existsSync(path.join(c.dir, 'made')), !('error' in outcome),
      `${name}: the name exists exactly when the call succeeded`),
  })),
  { name: 'createTemporary', errors: [['Cannot create native temporary', OS]],
    setup: writeTree,
    args: (c) => [c.sub],
    value: (handle) => {
      addon.close(handle);
      return true;
    },
    after: (c, outcome, injected) => {
      if (!mayLitter(injected)) assert.deepEqual(ownLitter(path.join(c.dir, 'sub')), [], 'a temporary file left');
    } },
  { name: 'write', errors: [['Native write failed', OS]],
    setup: (t) => {
      const c = writeTree(t);
      c.out = addon.createFile(c.sub, 'out');
      t.after(() => addon.close(c.out));
      return c;
    },
    args: (c) => [c.out, Buffer.from('written'), 3],
    value: (v) => v },
  { name: 'sync', errors: [['Native sync failed', OS]],
    setup: (t) => {
      const c = writeTree(t);
      c.out = addon.createFile(c.sub, 'out');
      t.after(() => addon.close(c.out));
      return c;
    },
    args: (c) => [c.out],
    value: (v) => v },
  ...[['new name', false], ['replacement', true]].map(([kind, replacing]) => ({
    name: 'writeFile', kind, skip: replacing && WINE10_NO_OPEN_REPLACE,
    errors: [['Cannot create native temporary', OS], ['Native write failed', OS], ['Native sync failed', OS],
      ['Native publish failed', OS], ['Cannot open native child', OS], EXISTS, CROSSES, STALE],
    setup: (t) => {
      const c = writeTree(t);
      c.target = path.join(c.dir, 'sub', 'target');
      if (replacing) {
        fs.writeFileSync(c.target, 'old');
        const handle = addon.openChild(c.sub, 'target', false);
        c.identity = addon.stat(handle);
        addon.close(handle);
      }
      return c;
    },
    args: (c) => [c.sub, 'target', Buffer.from('new'), replacing ? c.identity : null],
    absorbs: replacing ? absorbsAttributeDenial : undefined,
    value: (v) => v,
    // A failure leaves the name as it was, a success the new bytes, whole;
    // neither leaves a name of the module's own.
    after: (c, outcome, injected) => {
      const now = fs.existsSync(c.target) ? fs.readFileSync(c.target, 'utf8') : null;
      assert.equal(now, 'error' in outcome ? (replacing ? 'old' : null) : 'new', `writeFile of a ${kind}`);
      if (!mayLitter(injected)) assert.deepEqual(ownLitter(path.join(c.dir, 'sub')), [], 'a name of the module left');
    } })),
  { name: 'rename', errors: [...OPEN_CHILD, ['Native rename failed', OS], EXISTS, CROSSES, STALE,
    ['Native entry is a mount point', 'EXDEV'], ['Cannot move native directory into itself', 'EINVAL']],
    setup: (t) => {
      const c = writeTree(t);
      const handle = addon.openChild(c.root, 'file', false);
      c.identity = addon.stat(handle);
      addon.close(handle);
      return c;
    },
    args: (c) => [c.root, 'file', c.sub, 'moved', c.identity],
    absorbs: absorbsAttributeDenial,
    value: (v) => v,
    after: (c, outcome) => assert.deepEqual(
      [fs.existsSync(path.join(c.dir, 'file')), fs.existsSync(path.join(c.dir, 'sub', 'moved'))],
      'error' in outcome ? [true, false] : [false, true], 'the entry is under exactly one of its names') },
];

// One row per function of the module: a fresh fixture, the one call under
// test, and its result in a comparable form (taken with nothing injected).
const FUNCTIONS = [
  { name: 'openRoot', errors: [['Cannot open native directory', OS], ['Unsafe native directory', 'EINVAL']],
    setup: fileTree, args: (c) => [c.dir], value: identityOfHandle },
  { name: 'openChild', errors: OPEN_CHILD,
    setup: fileTree, args: (c) => [c.root, 'sub', true], value: identityOfHandle },
  { name: 'openOutputChild', errors: OPEN_CHILD,
    setup: fileTree, args: (c) => [c.root, 'file', false], value: identityOfHandle },
  { name: 'openEntry', errors: OPEN_CHILD,
    setup: fileTree, args: (c) => [c.root, 'file'], value: identityOfHandle },
  { name: 'stat', errors: [['Cannot inspect native resource', OS]],
    setup: fileTree, args: (c) => [c.file], value: (v) => v },
  { name: 'entries', errors: [['Native directory listing failed', OS]],
    // A fresh handle each time: Wine repeats a restarted listing's first snapshot.
    setup: (t) => {
      const c = fileTree(t);
      c.listed = addon.openRoot(c.dir);
      t.after(() => addon.close(c.listed));
      return c;
    },
    args: (c) => [c.listed], value: (v) => [...v].sort() },
  { name: 'read', errors: [['Unsafe native read', 'EINVAL'], ...READ_ERRORS],
    setup: fileTree, args: (c) => [c.file, 100], value: (v) => v.toString('latin1') },
  { name: 'readChunk', errors: [['Unsafe native chunk read', 'EINVAL'], ...READ_ERRORS],
    setup: fileTree, args: (c) => [c.file, 3, 5], value: (v) => v.toString('latin1') },
  ...[['file', false, 'victim'], ['directory', true, 'empty']].map(([kind, isDirectory, name]) => ({
    name: 'remove', kind, errors: [...OPEN_CHILD, ['Prepared native entry changed', 'ESTALE'],
      ['Native relative deletion failed', OS]],
    setup: (t) => {
      const c = fileTree(t);
      // No other handle on the entry, so that the classic disposition too
      // takes the name away when remove closes its handle.
      if (isDirectory) fs.mkdirSync(path.join(c.dir, name));
      else fs.writeFileSync(path.join(c.dir, name), 'to be removed');
      const handle = addon.openChild(c.root, name, isDirectory);
      c.identity = addon.stat(handle);
      addon.close(handle);
      c.path = path.join(c.dir, name);
      return c;
    },
    args: (c) => [c.root, name, isDirectory, c.identity],
    value: (v) => v,
    // A refused removal deleted nothing; a successful one left no name.
    after: (c, outcome) => assert.equal(fs.existsSync(c.path), 'error' in outcome,
      `${kind} ${'error' in outcome ? 'deleted by a refused' : 'kept by a successful'} removal`),
    absorbs: (callName, error, calls, at) => callName === 'SetFileInformationByHandle' && RETRIED.has(error) &&
      calls.slice(0, at - 1).filter((call) => call === 'SetFileInformationByHandle').length === 0,
  })),
  ...WRITING_ROWS,
  { name: 'close', errors: [],
    setup: (t) => {
      const c = fileTree(t);
      c.spare = addon.openChild(c.root, 'file', false);
      return c;
    },
    args: (c) => [c.spare],
    value: (v) => v,
    // The handle that the call itself releases.
    releases: 1,
    after: (c) => expectError(() => addon.stat(c.spare), 'Native resource is unavailable', 'EINVAL') },
  { name: 'jobMember', errors: [['Cannot inspect managed process', OS], ['Cannot inspect job membership', OS]],
    setup: (t) => {
      const job = addon.createJob(jobName());
      t.after(() => addon.close(job));
      return { job };
    },
    windowsMembership: true,
    args: (c) => [c.job, process.pid], value: (v) => v },
  { name: 'createJob', errors: [['Cannot create managed job', OS], ['Cannot constrain managed job', OS]],
    setup: () => ({ name: jobName() }),
    args: (c) => [c.name],
    value: (job) => {
      const active = addon.jobCount(job);
      addon.close(job);
      return active;
    } },
  { name: 'jobCount', errors: [['Cannot query managed job', OS]],
    setup: (t) => {
      const job = addon.createJob(jobName());
      t.after(() => addon.close(job));
      return { job };
    },
    args: (c) => [c.job], value: (v) => v },
  { name: 'terminateJob', errors: [['Cannot stop managed job', OS]],
    setup: (t) => {
      const job = addon.createJob(jobName());
      t.after(() => addon.close(job));
      return { job };
    },
    args: (c) => [c.job], value: (v) => v },
];

// Each function also as its promise form, whose rule runs on the thread
// pool: the injector then counts the calls of every thread, and the one call
// in flight is awaited before the next. promises.writeFile makes its four
// calls of the pool one after another, so its sweep covers publish's
// promise form as well.
for (const row of [...FUNCTIONS]) {
  FUNCTIONS.push({ ...row, later: true, call: (c) => addon.promises[row.name](...row.args(c)) });
  row.call = (c) => addon[row.name](...row.args(c));
}

// Runs the call once under plan and returns what happened: the outcome, the
// calls counted, how many more handles the process holds after it than before
// (with every handle the call returned closed again), and the module's closes
// of a handle it did not hold. The count is taken twice: in the system's
// handle table, of the kinds of object the module opens (which also sees a
// handle made by a path the hooks would miss), and in the injector's ledger
// of the module's own opens and closes (which sees a double close, whatever
// object the value named by then). Neither counts what Wine and the runtime
// open and close on their own threads meanwhile (win_faults_module.cc).
async function runOnce(row, t, plan) {
  const context = row.setup(t);
  // What earlier tests left to the event loop (a child's handles, the pool's
  // first threads) settles before the count.
  if (row.later) for (let turn = 0; turn < 3; turn++) await new Promise((resolve) => setImmediate(resolve));
  const before = faults.handleCount();
  const ledgerBefore = faults.ledger();
  faults.plan({ windowsMembership: row.windowsMembership === true, allThreads: row.later === true, ...plan });
  let outcome;
  try {
    outcome = { result: await row.call(context) };
  } catch (error) {
    outcome = { error };
  }
  const report = faults.report();
  faults.plan({ windowsMembership: row.windowsMembership === true, allThreads: row.later === true });
  if ('result' in outcome) outcome.value = row.value(outcome.result);
  const after = faults.handleCount();
  const ledgerAfter = faults.ledger();
  if (row.after) {
    const injected = plan.at || plan.name ? { name: plan.name || report.calls[plan.at - 1] } : undefined;
    row.after(context, outcome, injected);
  }
  const released = row.releases || 0;
  return { outcome, report, leaked: after - before + released,
    ownedLeaked: ledgerAfter.open - ledgerBefore.open + released,
    foreignCloses: ledgerAfter.foreignCloses - ledgerBefore.foreignCloses,
    foreignValues: ledgerAfter.foreign.slice(ledgerBefore.foreignCloses) };
}

// Asserts one coded error from the function's set, carrying the injected
// error where the message says that a call failed, or the clean result.
function checkOutcome(row, run, expected, injected) {
  const where = injected ? `${injected.name} (call ${injected.at}) failing with ${injected.error}` : 'no fault';
  assert.equal(run.leaked, 0, `${row.name}: ${run.leaked} handles leaked, ${where}`);
  assert.equal(run.ownedLeaked, 0, `${row.name}: ${run.ownedLeaked} of the module's own handles leaked, ${where}`);
  assert.equal(run.foreignCloses, 0,
    `${row.name}: closed handles it did not hold (${run.foreignValues.join(', ')}), ${where}`);
  const { outcome } = run;
  if ('error' in outcome) {
    const { error } = outcome;
    assert.ok(error instanceof Error && Object.prototype.hasOwnProperty.call(error, 'code'),
      `${row.name}: uncoded error ${error && error.stack}, ${where}`);
    const allowed = row.errors.find(([message]) => message === error.message);
    assert.ok(allowed, `${row.name}: unexpected error "${error.message}" (${error.code}), ${where}`);
    if (allowed[1] === OS) {
      assert.ok(injected, `${row.name}: "${error.message}" without a failing call`);
      assert.equal(error.code, codeOf(reportedError(injected.name, injected.error)),
        `${row.name}: "${error.message}" carries another error than the failing call's, ${where}`);
    } else {
      assert.equal(error.code, allowed[1], `${row.name}: "${error.message}", ${where}`);
    }
    return false;
  }
  assert.deepEqual(outcome.value, expected, `${row.name}: a success with a wrong result, ${where}`);
  return true;
}

const sweepCounts = [];

test('the injector holds every kernel32 import of the module and counts the process\'s handles', { skip: NO_INJECTOR }, (t) => {
  assert.deepEqual([...patched].sort(), [...KERNEL32_CALLS].sort());
  // A Windows call the injector did not know would escape the sweep.
  assert.deepEqual(faults.kernel32Imports(addonPath).filter((name) => !KERNEL32_CALLS.includes(name)).sort(),
    RUNTIME_IMPORTS);
  // The suite's Wine is the one the runner says it is.
  assert.equal(faults.wineVersion().split('.')[0], process.env.CORVANE_WINE_MAJOR || '8');
  // The leak checks can see one handle, in the system's table and in the
  // ledger of the module's own.
  const dir = tempDir(t);
  const before = faults.handleCount();
  const ledger = faults.ledger();
  const root = addon.openRoot(dir);
  assert.equal(faults.handleCount(), before + 1, 'an open root is one handle');
  assert.equal(faults.ledger().open, ledger.open + 1, 'the ledger holds the open root');
  addon.close(root);
  assert.equal(faults.handleCount(), before, 'closing it releases it');
  assert.deepEqual(faults.ledger(), ledger, 'the ledger lets it go, and it was the module\'s own');
});

// Why the counts leave out what the runtime and Wine hold: Wine's wait-queue
// thread, which the runtime's first wait for a child process starts, closes
// its Event about 5 s after the last child went, on its own thread. A promise
// form's run, during which the event loop turns, that spans that moment saw
// one handle fewer than before in a count of every handle (the "-1" of an
// earlier sweep), with none of the module's closed.
test('an Event that Wine closes on its own thread changes neither count', { skip: NO_INJECTOR, timeout: 60000 }, async () => {
  const events = () => faults.handles().filter((line) => line.split(' ')[1] === 'Event');
  const child = spawn(process.execPath, ['-e', '0'], { stdio: 'ignore' });
  const made = events();
  await new Promise((resolve) => child.once('exit', resolve));
  for (let turn = 0; turn < 3; turn++) await new Promise((resolve) => setImmediate(resolve));
  const before = faults.handleCount();
  const ledger = faults.ledger();
  let gone = [];
  for (let poll = 0; poll < 100 && gone.length === 0; poll++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = events();
    gone = made.filter((line) => !now.includes(line));
  }
  assert.notDeepEqual(gone, [], 'an Event of the wait for the child went within 10 s');
  assert.equal(faults.handleCount(), before, 'the count of the module\'s kinds of object stays');
  assert.deepEqual(faults.ledger(), ledger);
});

// Wine refuses IsProcessInJob for a PROCESS_QUERY_LIMITED_INFORMATION handle,
// which Windows accepts; the injector asks Wine again through a handle with
// full query access, so that jobMember's answers come from the DLL's path.
test('with Windows\'s answer to a limited process handle, jobMember tells members from others', { skip: NO_INJECTOR, timeout: 120000 }, async (t) => {
  const name = jobName();
  const job = addon.createJob(name);
  t.after(() => addon.close(job));
  const backend = spawn(process.execPath, [path.join(__dirname, '..', 'fixtures', 'job-backend.js'), name],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  // Gone before the next test, so that its process handle is not released
  // in the middle of a counted run.
  t.after(() => new Promise((resolve) => {
    if (backend.exitCode !== null || backend.signalCode !== null) return resolve();
    backend.once('exit', resolve);
    backend.kill();
  }));
  const pids = await new Promise((resolve, reject) => {
    readline.createInterface({ input: backend.stdout }).once('line', (line) => resolve(JSON.parse(line)));
    backend.once('exit', (code) => reject(new Error(`the backend ended (${code}) before reporting`)));
  });
  assert.equal(pids.error, undefined, `the backend joined: ${pids.error}`);
  expectError(() => addon.jobMember(job, pids.backend), 'Cannot inspect job membership', 'EACCES');
  const before = faults.handleCount();
  faults.plan({ windowsMembership: true });
  try {
    assert.equal(addon.jobMember(job, pids.backend), true);
    assert.equal(addon.jobMember(job, pids.grandchild), true);
    assert.equal(addon.jobMember(job, process.pid), false);
  } finally {
    faults.plan({});
  }
  assert.equal(faults.handleCount(), before);
});

for (const row of FUNCTIONS) {
  const title = `${row.later ? 'promises.' : ''}${row.kind ? `${row.name} of a ${row.kind}` : row.name}`;
  test(`${title}: each failing Windows call gives one coded error or the right result, and leaks no handle`,
    { skip: NO_INJECTOR || row.skip }, async (t) => {
      // The first run binds what the module binds on first use.
      await runOnce(row, t, {});
      const clean = await runOnce(row, t, {});
      assert.ok('result' in clean.outcome, `${title} fails without a fault: ${clean.outcome.error}`);
      checkOutcome(row, clean, clean.outcome.value, null);
      const calls = clean.report.calls;
      const perCall = {};
      let runs = 0;
      let absorbed = 0;
      for (const [index, name] of calls.entries()) {
        if (NEVER_FAILED.has(name)) continue;
        const at = index + 1;
        for (const error of ERRORS[name]) {
          const run = await runOnce(row, t, { at, error, poison: poisonFor(error) });
          assert.equal(run.report.injected, at, `${title}: call ${at} (${name}) was not reached`);
          assert.deepEqual(run.report.calls.slice(0, at), calls.slice(0, at), `${title}: another path before call ${at}`);
          const succeeded = checkOutcome(row, run, clean.outcome.value, { name, at, error });
          const absorbs = row.absorbs ? row.absorbs(name, error, calls, at) : false;
          assert.equal(succeeded, absorbs, `${title}: ${name} (call ${at}) failing with ${error} ${succeeded ? 'was ignored' : 'was not absorbed'}`);
          runs++;
          if (succeeded) absorbed++;
          perCall[name] = (perCall[name] || 0) + 1;
        }
      }
      // A lasting condition: every call of one function fails.
      for (const name of new Set(calls.filter((call) => !NEVER_FAILED.has(call)))) {
        const error = ERRORS[name][0];
        const run = await runOnce(row, t, { name, every: true, error, poison: poisonFor(error) });
        assert.equal(checkOutcome(row, run, clean.outcome.value, { name, at: run.report.injected, error }), false,
          `${title}: every ${name} failing was ignored`);
        runs++;
      }
      sweepCounts.push(`${title}: ${calls.length} calls (${calls.join(', ')}), ${runs} failing runs, ${absorbed} retried to success`);
      t.diagnostic(sweepCounts[sweepCounts.length - 1]);
    });
}

test('remove retries an unknown POSIX-semantics request with the classic class, and nothing else', { skip: NO_INJECTOR }, async (t) => {
  const row = FUNCTIONS.find((candidate) => candidate.name === 'remove' && candidate.kind === 'file');
  for (const error of ERRORS.SetFileInformationByHandle) {
    const run = await runOnce(row, t, { name: 'SetFileInformationByHandle', error, poison: poisonFor(error) });
    const requests = run.report.calls.filter((call) => call === 'SetFileInformationByHandle').length;
    if (RETRIED.has(error)) {
      assert.ok(!('error' in run.outcome), `refused after ${error}: ${run.outcome.error}`);
      assert.equal(requests, 2, `${error}: asked once more with the classic class`);
    } else {
      const [message, code] = error === 1006 ? ['Prepared native entry changed', 'ESTALE']
        : ['Native relative deletion failed', codeOf(error)];
      assert.deepEqual([run.outcome.error.message, run.outcome.error.code], [message, code]);
      assert.equal(requests, 1, `${error} is not asked again`);
    }
    assert.deepEqual([run.leaked, run.ownedLeaked, run.foreignCloses], [0, 0, 0]);
  }
  // The classic request failing as well: its own error is the one reported.
  const run = await runOnce(row, t, { name: 'SetFileInformationByHandle', every: true, error: 87, poison: 5 });
  assert.deepEqual([run.outcome.error.message, run.outcome.error.code], ['Native relative deletion failed', 'EIO']);
  assert.equal(run.report.calls.filter((call) => call === 'SetFileInformationByHandle').length, 2);
});

// Where a handle is closed between the failing call and the throw, the close
// leaves the poison as the last error: a code read after it would be the
// poison's. (joinJob's sweep above meets the same order in its own process.)
test('the error is captured at the failing call, before the calls that release what it took', { skip: NO_INJECTOR }, async (t) => {
  const cases = [['createJob', 'SetInformationJobObject', 'Cannot constrain managed job'],
    ['jobMember', 'IsProcessInJob', 'Cannot inspect job membership']];
  for (const [rowName, call, message] of cases) {
    const row = FUNCTIONS.find((candidate) => candidate.name === rowName);
    for (const [error, poison] of [[5, 2], [2, 5], [87, 5]]) {
      const run = await runOnce(row, t, { name: call, error, poison });
      const { calls, injected } = run.report;
      assert.equal(calls[injected - 1], call);
      assert.ok(calls.slice(injected).includes('CloseHandle'), `${rowName}: a handle is closed after ${call} fails`);
      assert.deepEqual([run.outcome.error.message, run.outcome.error.code], [message, codeOf(error)],
        `${rowName}: ${call} failing with ${error} under poison ${poison}`);
      assert.deepEqual([run.leaked, run.ownedLeaked, run.foreignCloses], [0, 0, 0]);
    }
  }
});

// Wine makes no reparse points; the injector reports FILE_ATTRIBUTE_REPARSE_POINT
// for one object, so that the DLL's refusals run.
test('an object that reports the reparse attribute is refused as a file, a directory and a root', { skip: NO_INJECTOR }, (t) => {
  const c = fileTree(t);
  const sub = addon.openChild(c.root, 'sub', true);
  const subIdentity = addon.stat(sub);
  addon.close(sub);
  const rootIdentity = addon.stat(c.root);
  const UNSUPPORTED = ['Unsupported native child', 'EINVAL'];
  const cases = [
    ['openChild of a file', c.fileIdentity, () => addon.openChild(c.root, 'file', false), UNSUPPORTED],
    ['openOutputChild of a file', c.fileIdentity, () => addon.openOutputChild(c.root, 'file', false), UNSUPPORTED],
    ['openEntry of a file', c.fileIdentity, () => addon.openEntry(c.root, 'file'), UNSUPPORTED],
    ['remove of a file', c.fileIdentity, () => addon.remove(c.root, 'file', false, c.fileIdentity), UNSUPPORTED],
    ['openChild of a directory', subIdentity, () => addon.openChild(c.root, 'sub', true), UNSUPPORTED],
    ['openEntry of a directory', subIdentity, () => addon.openEntry(c.root, 'sub'), UNSUPPORTED],
    ['remove of a directory', subIdentity, () => addon.remove(c.root, 'sub', true, subIdentity), UNSUPPORTED],
    ['openRoot', rootIdentity, () => addon.openRoot(c.dir), ['Unsafe native directory', 'EINVAL']],
    // The entry turns into a reparse point after remove's open checked it.
    ['remove of a file that became one', c.fileIdentity,
      () => addon.remove(c.root, 'file', false, c.fileIdentity), ['Prepared native entry changed', 'ESTALE'], 2],
    ['remove of a directory that became one', subIdentity,
      () => addon.remove(c.root, 'sub', true, subIdentity), ['Prepared native entry changed', 'ESTALE'], 2],
    // A handle opened before: every later call looks again.
    ['read of an open file', c.fileIdentity, () => addon.read(c.file, 100), ['Unsafe native read', 'EINVAL']],
    ['stat of an open file', c.fileIdentity, () => addon.stat(c.file), ['Cannot inspect native resource', 'EIO']],
  ];
  for (const [what, identity, call, [message, code], from = 1] of cases) {
    const before = faults.handleCount();
    faults.plan({ reparseIndex: identity.ino, reparseFrom: from });
    try {
      expectError(call, message, code);
    } finally {
      faults.plan({});
    }
    assert.equal(faults.handleCount(), before, `${what}: handles leaked`);
  }
  // Nothing refused was deleted, and without the attribute all is as before.
  assert.deepEqual(fs.readdirSync(c.dir).sort(), ['file', 'sub']);
  assert.equal(addon.read(c.file, 100).toString(), 'ten bytes!');
});

// joinJob places the calling process in the job, so its sweep runs in
// processes of its own: one clean run, then every failing run in a second
// process, where none may join.
for (const later of [false, true]) {
test(`${later ? 'promises.' : ''}joinJob: each failing Windows call gives one coded error and leaks no handle`, { skip: NO_INJECTOR, timeout: 120000 }, (t) => {
  const name = jobName();
  const job = addon.createJob(name);
  t.after(() => addon.close(job));
  const runner = path.join(__dirname, '..', 'fixtures', 'dll-fault-join.js');
  const runAll = (plans) => {
    const child = spawnSync(process.execPath, [runner, injectorPath, addonPath, name, JSON.stringify(plans), later ? 'later' : 'now'],
      { encoding: 'utf8', timeout: 60000 });
    assert.equal(child.status, 0, `the join runner failed: ${child.stderr}`);
    return JSON.parse(child.stdout);
  };
  const [clean] = runAll([{}]);
  assert.equal(clean.error, undefined, `joinJob fails without a fault: ${clean.error && clean.error.message}`);
  assert.deepEqual([clean.leaked, clean.ownedLeaked, clean.foreignCloses], [0, 0, 0]);
  const calls = clean.calls;
  const plans = [];
  calls.forEach((call, index) => {
    if (NEVER_FAILED.has(call)) return;
    for (const error of ERRORS[call]) plans.push({ at: index + 1, error, poison: poisonFor(error), call });
  });
  for (const call of new Set(calls.filter((each) => !NEVER_FAILED.has(each)))) {
    plans.push({ name: call, every: true, error: ERRORS[call][0], poison: poisonFor(ERRORS[call][0]), call });
  }
  const row = { name: 'joinJob', errors: [['Cannot open managed job', OS],
    ['Cannot join managed job before backend startup', OS]] };
  const results = runAll(plans);
  assert.equal(results.length, plans.length);
  results.forEach((result, index) => {
    const plan = plans[index];
    const error = result.error && Object.assign(new Error(result.error.message), { code: result.error.code });
    if (result.error && !result.error.coded) delete error.code;
    checkOutcome(row, { ...result, outcome: error ? { error } : { value: undefined } }, null,
      { name: plan.call, at: result.injected, error: plan.error });
  });
  sweepCounts.push(`${later ? 'promises.' : ''}joinJob: ${calls.length} calls (${calls.join(', ')}), ${plans.length} failing runs, 0 retried to success`);
  t.diagnostic(sweepCounts[sweepCounts.length - 1]);
});
}

test('sweep counts', { skip: NO_INJECTOR }, (t) => {
  for (const line of sweepCounts) t.diagnostic(line);
  // The fifteen and the writing extensions (publish swept inside
  // writeFile), each also as its promise form.
  assert.equal(new Set(sweepCounts.map((line) => line.split(':')[0].split(' ')[0])).size, 2 * (15 + 7),
    'every function of the module was swept, and the promise form of each');
});

// removeTree's own Windows paths, which Wine cannot make happen: a file held
// open without shared deletion (Wine deletes it anyway), and a deletion
// reported done that never took effect (Wine's deferred deletion of a
// directory holding a dangling link it does not list).
function treeFixture(t) {
  const dir = tempDir(t, 'corvane-dll-tree-');
  fs.mkdirSync(path.join(dir, 'tree', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'tree', 'held'), 'held');
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const handle = addon.openChild(root, 'tree', true);
  const identity = addon.stat(handle);
  addon.close(handle);
  return { dir, root, identity };
}

function removeTreeUnder(c, plan) {
  faults.plan(plan);
  try {
    addon.removeTree(c.root, 'tree', c.identity);
    return { report: faults.report() };
  } catch (error) {
    return { error, report: faults.report() };
  } finally {
    faults.plan({});
  }
}

test('removeTree retries an entry held without shared deletion, about a second in all, then names it with EBUSY', { skip: NO_INJECTOR, timeout: 120000 }, (t) => {
  // The tree's own two opens come first (the first tells a directory, the
  // second opens it to be listed); each entry's open is the one held.
  const SHARING_VIOLATION = 0xC0000043;
  const twice = treeFixture(t);
  const retried = removeTreeUnder(twice, { name: 'NtCreateFile', skip: 2, times: 2, error: SHARING_VIOLATION });
  assert.equal(retried.error, undefined, retried.error && retried.error.stack);
  assert.equal(retried.report.injections, 2);
  assert.equal(retried.report.sleptMs, 10 + 20, 'two growing pauses');
  assert.deepEqual(fs.readdirSync(twice.dir), [], 'the tree is gone');
  // The tree's own entry is retried alike.
  const own = treeFixture(t);
  const ownRetried = removeTreeUnder(own, { name: 'NtCreateFile', times: 2, error: SHARING_VIOLATION });
  assert.equal(ownRetried.error, undefined, ownRetried.error && ownRetried.error.stack);
  assert.equal(ownRetried.report.sleptMs, 10 + 20);
  assert.deepEqual(fs.readdirSync(own.dir), []);

  const always = treeFixture(t);
  const before = faults.handleCount();
  const held = removeTreeUnder(always, { name: 'NtCreateFile', skip: 2, every: true, error: SHARING_VIOLATION });
  assert.equal(faults.handleCount(), before, 'no handle left open');
  assert.ok(held.error, 'the removal failed');
  assert.equal(held.error.message, 'Native tree entry is busy');
  assert.equal(held.error.code, 'EBUSY');
  assert.equal(held.error.path.length, 1);
  assert.ok(['held', 'sub'].includes(held.error.path[0]), `named ${held.error.path}`);
  // One first attempt and seven retries, with pauses of about a second in all.
  assert.equal(held.report.injections, 8);
  assert.equal(held.report.sleptMs, 1000);
  assert.equal(held.report.calls.filter((call) => call === 'Sleep').length, 7);
  assert.ok(fs.existsSync(path.join(always.dir, 'tree', held.error.path[0])), 'the held entry stays');
});

test('removeTree reports the entry whose deletion was reported done but did not happen', { skip: NO_INJECTOR }, (t) => {
  const c = treeFixture(t);
  fs.rmSync(path.join(c.dir, 'tree', 'held'));
  // The one deletion request of the empty directory 'sub' says it was made.
  const outcome = removeTreeUnder(c, { name: 'SetFileInformationByHandle', times: 1, pretend: true });
  assert.ok(outcome.error, 'a removal that did not happen is no success');
  assert.equal(outcome.error.message, 'Native tree removal failed');
  assert.equal(outcome.error.code, 'EIO');
  assert.deepEqual(outcome.error.path, ['sub']);
  assert.ok(fs.existsSync(path.join(c.dir, 'tree', 'sub')));
  // Nothing pretended: the same call removes what is left.
  addon.removeTree(c.root, 'tree', c.identity);
  assert.deepEqual(fs.readdirSync(c.dir), []);
});

// With the classic disposition (Wine 8's only, as on FAT32), a read-only file
// is deleted by clearing its attribute through the compared handle first;
// should the deletion then still fail, the attribute is put back.
test('removeTree clears a read-only attribute for the classic disposition and puts it back when the deletion fails', { skip: NO_INJECTOR || (wineMajor !== 8 && 'shown under Wine 8, where only the classic disposition works') }, (t) => {
  const dir = tempDir(t, 'corvane-dll-tree-');
  const file = path.join(dir, 'locked');
  fs.writeFileSync(file, 'read-only');
  fs.chmodSync(file, 0o444);
  const root = addon.openRoot(dir);
  t.after(() => addon.close(root));
  const handle = addon.openChild(root, 'locked', false);
  const identity = addon.stat(handle);
  addon.close(handle);
  // The requests in turn: POSIX semantics (refused as unknown), the classic
  // one (refused: read-only), the attribute cleared, the classic one again
  // (failed here), the attribute put back.
  faults.plan({ name: 'SetFileInformationByHandle', skip: 3, times: 1, error: 5 });
  let thrown = null;
  try {
    addon.removeTree(root, 'locked', identity);
  } catch (error) {
    thrown = error;
  } finally {
    faults.plan({});
  }
  assert.ok(thrown, 'the failed deletion is reported');
  assert.equal(thrown.message, 'Native tree removal failed');
  assert.equal(thrown.code, 'EACCES');
  assert.equal(fs.statSync(file).mode & 0o222, 0, 'read-only again');
  addon.removeTree(root, 'locked', identity);
  assert.ok(!fs.existsSync(file));
});
