'use strict';
// Job objects with real processes: a backend fixture joins the job by name and
// starts a grandchild; the test process, or an owner fixture, holds the job.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const os = require('node:os');
const { spawn, spawnSync } = require('node:child_process');
const {
  addon, addonPath, isWindows, isLinux, expectError, tempDir, assertNoDescriptorLeak, failing,
  WINE_NO_LIMITED_MEMBERSHIP, LINUX_ONLY,
} = require('./helpers');
const { fixtureCommand } = require('../fixtures/job-spawn');

const FIXTURES = path.join(__dirname, '..', 'fixtures');
// Every wait on another process ends by this bound; Wine starts processes slowly.
const WAIT_LIMIT_MS = 30000;
// A PID that no process has, on Windows or on Linux.
const ABSENT_PID = 0xFFFFFFFC;

let jobCounter = 0;
function jobName(label) {
  jobCounter += 1;
  return `corvane-test-${process.pid}-${jobCounter}-${label}`;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Whether a process is still running. A zombie has ended: Linux keeps it only
// until its parent reaps it.
function isAlive(pid) {
  if (isLinux) {
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return false;
    }
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  }
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

async function waitUntil(condition, what) {
  const deadline = Date.now() + WAIT_LIMIT_MS;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`gave up waiting: ${what}`);
    await sleep(50);
  }
}

// A promise's value, or a failure once the wait has lasted too long.
function within(promise, what) {
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`gave up waiting: ${what}`)), WAIT_LIMIT_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function waitGone(pids) {
  return waitUntil(() => pids.every((pid) => !isAlive(pid)), `processes ${pids.join(', ')} to end`);
}

// Ends a process the test started, directly or through a fixture, if it still runs.
function endLater(t, pid) {
  t.after(() => {
    if (pid && isAlive(pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  });
}

// Starts a fixture with the runtime that runs the tests (the Windows node.exe
// under Wine, Bun or Deno in their legs) and returns it with a promise of the
// first line it prints, parsed.
function startFixture(t, script, args,
  { nodeOptions = [], fixtures = FIXTURES, reportLimit = WAIT_LIMIT_MS, ...spawnOptions } = {}) {
  const child = spawn(...fixtureCommand(path.join(fixtures, script), args, nodeOptions), {
    stdio: ['ignore', 'pipe', 'pipe'],
    ...spawnOptions,
  });
  endLater(t, child.pid);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const reported = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${script} reported nothing: ${stderr}`)),
      reportLimit);
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
    // 'close' comes after the output has been read, unlike 'exit'.
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${script} ended (${code ?? signal}) before reporting: ${stderr}`));
    });
  });
  // Reported PIDs are ended by the cleanup as well.
  reported.then((pids) => {
    for (const key of ['backend', 'grandchild', 'owner']) endLater(t, pids[key]);
  }, () => {});
  return { child, reported, exited };
}

async function startBackend(t, name, mode) {
  const backend = startFixture(t, 'job-backend.js', mode ? [name, mode] : [name]);
  const pids = await backend.reported;
  assert.equal(pids.error, undefined, `the backend joined: ${pids.error} ${pids.code}`);
  return { ...backend, pids };
}

function startIdle(t) {
  const idle = spawn(...fixtureCommand('job-idle.js'), { stdio: 'ignore' });
  endLater(t, idle.pid);
  return idle;
}

function createJob(t, name) {
  const job = addon.createJob(name);
  t.after(() => addon.close(job));
  return job;
}

test('the five functions refuse bad argument counts and types', (t) => {
  const job = createJob(t, jobName('arguments'));
  const closed = addon.createJob(jobName('closed'));
  addon.close(closed);
  const root = addon.openRoot(tempDir(t));
  t.after(() => addon.close(root));
  const name = jobName('unused');
  const cases = [
    [() => addon.createJob(), 'Invalid native arguments', 'EINVAL'],
    [() => addon.createJob(name, name), 'Invalid native arguments', 'EINVAL'],
    [() => addon.joinJob(), 'Invalid native arguments', 'EINVAL'],
    [() => addon.joinJob(name, name), 'Invalid native arguments', 'EINVAL'],
    [() => addon.jobMember(job), 'Invalid native arguments', 'EINVAL'],
    [() => addon.jobMember(job, process.pid, 1), 'Invalid native arguments', 'EINVAL'],
    [() => addon.jobCount(), 'Invalid native arguments', 'EINVAL'],
    [() => addon.jobCount(job, 1), 'Invalid native arguments', 'EINVAL'],
    [() => addon.terminateJob(), 'Invalid native arguments', 'EINVAL'],
    [() => addon.terminateJob(job, 1), 'Invalid native arguments', 'EINVAL'],
    ...[42, undefined, null, {}, job, 'a\u0000b', 'a'.repeat(32769)].flatMap((value) => [
      [() => addon.createJob(value), 'Invalid native string', 'EINVAL'],
      [() => addon.joinJob(value), 'Invalid native string', 'EINVAL'],
    ]),
    // The job is unwrapped before the PID is looked at.
    [() => addon.jobMember(root, 'not a pid'), 'Native resource is unavailable', 'EINVAL'],
    [() => addon.jobMember(closed, 'not a pid'), 'Native resource is unavailable', 'EINVAL'],
    [() => addon.jobMember(42, process.pid), 'Native resource is unavailable', 'EINVAL'],
    // Not numbers, and numbers that are not finite, negative, or beyond 32
    // bits, which would otherwise wrap to another process's PID.
    ...['1', 'x', undefined, null, {}, true, 1n, NaN, Infinity, -Infinity, -1, -1.5, 2 ** 32,
      2 ** 32 + process.pid, 2 ** 53, -(2 ** 32) + process.pid].map((pid) =>
      [() => addon.jobMember(job, pid), 'Invalid managed PID', 'EINVAL']),
    ...[root, closed, 42, {}, 'job'].flatMap((value) => [
      [() => addon.jobCount(value), 'Native resource is unavailable', 'EINVAL'],
      [() => addon.terminateJob(value), 'Native resource is unavailable', 'EINVAL'],
    ]),
  ];
  for (const [call, message, code] of cases) expectError(call, message, code);
  // None of the refusals touched the job.
  assert.equal(addon.jobCount(job), 0);
});

test('createJob refuses a name a job holds, and the name goes with the last handle', (t) => {
  const name = jobName('twice');
  const first = addon.createJob(name);
  expectError(() => addon.createJob(name), 'Managed job already exists', 'EEXIST');
  assert.equal(addon.jobCount(first), 0);
  assert.equal(addon.terminateJob(first), undefined);
  addon.close(first);
  expectError(() => addon.joinJob(name), 'Cannot open managed job', 'ENOENT');
  const again = createJob(t, name);
  assert.equal(addon.jobCount(again), 0);
});

// A creator of the same user that stops while it holds the job directory's
// lock must not hang the tool: createJob gives up after a bounded wait.
test('a held job directory lock makes createJob fail, never hang', { skip: LINUX_ONLY }, (t) => {
  const runtimeDir = tempDir(t, 'corvane-runtime-');
  fs.chmodSync(runtimeDir, 0o700);
  const [command, args] = fixtureCommand('job-lock-held.js', [addonPath, jobName('locked')]);
  const result = spawnSync(command, args, {
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir }, encoding: 'utf8', timeout: WAIT_LIMIT_MS,
  });
  assert.equal(result.status, 0, result.stderr);
  const { first, whileHeld, afterwards } = JSON.parse(result.stdout);
  assert.equal(first.ok, true, JSON.stringify(first));
  assert.deepEqual([whileHeld.message, whileHeld.code], ['Cannot create managed job', 'EIO']);
  assert.equal(afterwards.ok, true, JSON.stringify(afterwards));
});

test('job names are taken whole, long and non-ASCII ones included', (t) => {
  // Longer than a Linux abstract socket name can hold, differing only at the end.
  const long = jobName('long').padEnd(200, 'x');
  const names = [`${long}a`, `${long}b`, jobName('\u00e9t\u00e9-\u2713-\u{1F680}')];
  for (const name of names) createJob(t, name);
  for (const name of names) {
    expectError(() => addon.createJob(name), 'Managed job already exists', 'EEXIST');
  }
});

test('Local\\ and Global\\ select namespaces, and other backslashes are refused, as on Windows', (t) => {
  const name = jobName('namespace');
  createJob(t, `Local\\${name}`);
  // "Local\" is the session's own namespace, the default one.
  for (const same of [name, `Local\\Local\\${name}`]) {
    expectError(() => addon.createJob(same), 'Managed job already exists', 'EEXIST');
  }
  // "Global\" is another namespace, which stays chosen through "Local\".
  createJob(t, `Global\\${name}`);
  for (const same of [`Global\\Local\\${name}`, `Local\\Global\\${name}`]) {
    expectError(() => addon.createJob(same), 'Managed job already exists', 'EEXIST');
  }
  // A backslash after anything else names a directory that does not exist;
  // the selectors are case-sensitive. An empty component, or a selector named
  // alone, is no job name.
  for (const [refused, code] of [
    ['a\\b', 'ENOENT'], [`local\\${name}`, 'ENOENT'], [`Local\\a\\${name}`, 'ENOENT'],
    ['\\a', 'EIO'], ['Local\\', 'EIO'], ['Local', 'EIO'], ['Global', 'EIO'],
  ]) {
    expectError(() => addon.createJob(refused), 'Cannot create managed job', code);
    expectError(() => addon.joinJob(refused), 'Cannot open managed job', code);
  }
});

test('names that differ only in unpaired surrogates name different jobs', (t) => {
  const name = jobName('surrogates');
  createJob(t, `${name}\uFFFD`);
  for (const lone of [`${name}\uDCFF`, `${name}\uD800`, `${name}\uDC00x`]) {
    let job;
    try {
      job = addon.createJob(lone);
    } catch (error) {
      // A platform that cannot take the units exactly refuses the name.
      assert.deepEqual([error.message, error.code], ['Invalid native string', 'EINVAL']);
      continue;
    }
    t.after(() => addon.close(job));
    expectError(() => addon.createJob(lone), 'Managed job already exists', 'EEXIST');
  }
});

test('an empty name makes an unnamed job, which no process can join', (t) => {
  const first = createJob(t, '');
  const second = createJob(t, '');
  assert.equal(addon.jobCount(first), 0);
  assert.equal(addon.jobCount(second), 0);
  expectError(() => addon.joinJob(''), 'Cannot open managed job', 'EIO');
});

test('joinJob under a name that no job holds fails with ENOENT', async (t) => {
  const name = jobName('absent');
  expectError(() => addon.joinJob(name), 'Cannot open managed job', 'ENOENT');
  // A backend started for it reports the same and runs outside any job.
  const backend = startFixture(t, 'job-backend.js', [name]);
  assert.deepEqual(await backend.reported, { error: 'Cannot open managed job', code: 'ENOENT' });
  assert.equal((await within(backend.exited, 'the backend to exit')).code, 3);
});

test('jobCount counts the backend and its grandchild; a second createJob leaves them be', async (t) => {
  const name = jobName('count');
  const job = createJob(t, name);
  assert.equal(addon.jobCount(job), 0);
  const { pids } = await startBackend(t, name);
  assert.ok(addon.jobCount(job) >= 2, `${addon.jobCount(job)} processes counted`);
  expectError(() => addon.createJob(name), 'Managed job already exists', 'EEXIST');
  assert.ok(isAlive(pids.backend) && isAlive(pids.grandchild));
  assert.ok(addon.jobCount(job) >= 2);
  for (const pid of [0, ABSENT_PID]) {
    expectError(() => addon.jobMember(job, pid), 'Cannot inspect managed process', 'EIO');
  }
});

test('jobMember is true for the backend and its grandchild only', { skip: WINE_NO_LIMITED_MEMBERSHIP },
  async (t) => {
    const name = jobName('member');
    const job = createJob(t, name);
    const outsider = startIdle(t);
    assert.equal(addon.jobMember(job, outsider.pid), false);
    const { pids } = await startBackend(t, name);
    assert.equal(addon.jobMember(job, pids.backend), true);
    assert.equal(addon.jobMember(job, pids.grandchild), true);
    // A fraction is cut toward zero.
    assert.equal(addon.jobMember(job, pids.backend + 0.75), true);
    assert.equal(addon.jobMember(job, process.pid), false);
    assert.equal(addon.jobMember(job, outsider.pid), false);
    // A member of one job is no member of another.
    const other = createJob(t, jobName('other'));
    assert.equal(addon.jobMember(other, pids.backend), false);
  });

test('jobMember of a reaped child fails with EIO', { skip: LINUX_ONLY }, async (t) => {
  const job = createJob(t, jobName('gone'));
  // Linux hands out PIDs in order, so a reaped child's PID stays free for now.
  const child = startIdle(t);
  child.kill('SIGKILL');
  await within(new Promise((resolve) => child.once('exit', resolve)), 'the child to end');
  expectError(() => addon.jobMember(job, child.pid), 'Cannot inspect managed process', 'EIO');
});

test('terminateJob ends the backend and its grandchild and leaves the handle usable', async (t) => {
  const name = jobName('terminate');
  const job = createJob(t, name);
  const { pids, exited } = await startBackend(t, name);
  assert.equal(addon.terminateJob(job), undefined);
  const { code, signal } = await within(exited, 'the backend to end');
  // Windows ends members with exit code 1; Linux can only kill them.
  if (isWindows) {
    assert.equal(code, 1);
  } else {
    assert.equal(signal, 'SIGKILL');
  }
  await waitGone([pids.backend, pids.grandchild]);
  await waitUntil(() => addon.jobCount(job) === 0, 'the job to be empty');
  assert.equal(addon.terminateJob(job), undefined);
  if (!WINE_NO_LIMITED_MEMBERSHIP) assert.equal(addon.jobMember(job, process.pid), false);
  // The emptied job still takes members.
  const later = await startBackend(t, name);
  assert.ok(addon.jobCount(job) >= 2);
  addon.terminateJob(job);
  await waitGone([later.pids.backend, later.pids.grandchild]);
});

test('closing the job handle ends the backend and its grandchild', async (t) => {
  const name = jobName('close');
  const job = addon.createJob(name);
  t.after(() => addon.close(job));
  // Nothing is asked of the job before it closes, so the backend is still
  // waiting in its queue when the handle goes.
  const { pids, exited } = await startBackend(t, name);
  assert.ok(isAlive(pids.backend) && isAlive(pids.grandchild));
  addon.close(job);
  await within(exited, 'the backend to end');
  await waitGone([pids.backend, pids.grandchild]);
  expectError(() => addon.jobCount(job), 'Native resource is unavailable', 'EINVAL');
  expectError(() => addon.jobMember(job, pids.backend), 'Native resource is unavailable', 'EINVAL');
  expectError(() => addon.terminateJob(job), 'Native resource is unavailable', 'EINVAL');
});

test('a grandchild left alone by its backend is still held and ended by the job', async (t) => {
  const name = jobName('orphan');
  const job = addon.createJob(name);
  t.after(() => addon.close(job));
  const { pids, exited } = await startBackend(t, name, 'exit');
  assert.equal((await within(exited, 'the backend to exit')).code, 0);
  await waitGone([pids.backend]);
  assert.ok(isAlive(pids.grandchild));
  assert.ok(addon.jobCount(job) >= 1);
  if (!WINE_NO_LIMITED_MEMBERSHIP) assert.equal(addon.jobMember(job, pids.grandchild), true);
  addon.close(job);
  await waitGone([pids.grandchild]);
});

// Two limits of jobs made of process groups, shown where they hold: on Linux
// a process is in one group, and so in one job, at a time.
test('a descendant that joins a second job leaves the first on Linux, and stays in both on Windows',
  { skip: WINE_NO_LIMITED_MEMBERSHIP }, async (t) => {
    const outerName = jobName('outer');
    const innerName = jobName('inner');
    const outer = addon.createJob(outerName);
    t.after(() => addon.close(outer));
    const inner = createJob(t, innerName);
    const { pids } = await startBackend(t, outerName, `nest:${innerName}`);
    await waitUntil(() => addon.jobMember(inner, pids.grandchild), 'the nested backend to join');
    assert.equal(addon.jobMember(outer, pids.backend), true);
    assert.equal(addon.jobMember(outer, pids.grandchild), isWindows);
    // Closing the outer job ends the nested backend only where it stayed in it.
    addon.close(outer);
    await waitGone([pids.backend]);
    if (isWindows) {
      await waitGone([pids.grandchild]);
    } else {
      assert.ok(isAlive(pids.grandchild));
      addon.terminateJob(inner);
      await waitGone([pids.grandchild]);
    }
  });

test('a backend that leads its own group brings in what it started before joining on Linux',
  { skip: WINE_NO_LIMITED_MEMBERSHIP || (isWindows && 'a Windows job holds only what is started after joining') },
  async (t) => {
    const name = jobName('leader');
    const job = createJob(t, name);
    // detached: the backend leads a session and group of its own.
    const backend = startFixture(t, 'job-backend.js', [name, 'early'], { detached: true });
    const pids = await backend.reported;
    assert.equal(pids.error, undefined);
    assert.equal(addon.jobMember(job, pids.backend), true);
    assert.equal(addon.jobMember(job, pids.grandchild), true, 'started before joining, yet a member');
    addon.terminateJob(job);
    await waitGone([pids.backend, pids.grandchild]);
  });

test('a job handle value dropped and collected ends the members', async (t) => {
  const owner = startFixture(t, 'job-owner.js', [jobName('collected'), 'drop'],
    { nodeOptions: ['--expose-gc'] });
  const pids = await owner.reported;
  assert.equal(pids.error, undefined, `the backend joined: ${pids.error} ${pids.code}`);
  await waitGone([pids.backend, pids.grandchild]);
  // The owner still runs: its finalizer closed the job, not its exit.
  assert.ok(isAlive(pids.owner));
});

test('the owner killed outright takes the members with it, and on Linux its name is free again', async (t) => {
  const name = jobName('killed');
  const owner = startFixture(t, 'job-owner.js', [name, 'hold']);
  const pids = await owner.reported;
  assert.equal(pids.error, undefined, `the backend joined: ${pids.error} ${pids.code}`);
  assert.ok(isAlive(pids.backend) && isAlive(pids.grandchild));
  // SIGKILL on Linux; TerminateProcess on Windows.
  owner.child.kill('SIGKILL');
  await within(owner.exited, 'the owner to end');
  await waitGone([pids.backend, pids.grandchild]);
  // The owner had no chance to remove its socket file, and the name is free
  // all the same. (Windows frees it once the last reference to the job object
  // goes, at a moment a test cannot pin down.)
  if (isLinux) {
    const again = createJob(t, name);
    assert.equal(addon.jobCount(again), 0);
  }
});

// Starting a process as another user needs root.
const OTHER_USER = !(isLinux && process.getuid() === 0) && 'needs root on Linux to start a process of another user';
const NOBODY = 65534;

// The other user runs copies of the module and the fixtures in a directory it
// can reach, wherever the clone sits. Null with the reason when it cannot.
function reachableCopy(t) {
  const dir = tempDir(t, 'corvane-other-user-');
  fs.chmodSync(dir, 0o755);
  for (const folder of ['fixtures', 'js']) fs.mkdirSync(path.join(dir, folder));
  for (const script of ['job-owner.js', 'job-backend.js', 'job-idle.js', 'job-spawn.js']) {
    fs.copyFileSync(path.join(FIXTURES, script), path.join(dir, 'fixtures', script));
  }
  fs.copyFileSync(path.join(__dirname, 'helpers.js'), path.join(dir, 'js', 'helpers.js'));
  fs.copyFileSync(addonPath, path.join(dir, 'corvane.node'));
  // Deno keeps a cache of its own, which the other user cannot make in this
  // user's home.
  const env = { ...process.env, CORVANE_ADDON: path.join(dir, 'corvane.node'), DENO_DIR: path.join(dir, 'deno') };
  const probe = path.join(dir, 'fixtures', 'load-module.js');
  fs.writeFileSync(probe, "'use strict';\nrequire(process.env.CORVANE_ADDON);\n");
  const loaded = spawnSync(...fixtureCommand(probe), { uid: NOBODY, gid: NOBODY, env, stdio: 'ignore' });
  if (loaded.status !== 0) {
    return { reason: `uid ${NOBODY} cannot run ${process.execPath} with a copy of the module in ${os.tmpdir()}` };
  }
  return { fixtures: path.join(dir, 'fixtures'), env };
}

test('each user has jobs of its own, even under one name', { skip: OTHER_USER }, async (t) => {
  const copy = reachableCopy(t);
  if (copy.reason) {
    t.skip(copy.reason);
    return;
  }
  const name = jobName('per-user');
  const owner = startFixture(t, 'job-owner.js', [name, 'hold'],
    { uid: NOBODY, gid: NOBODY, fixtures: copy.fixtures, env: copy.env });
  const foreign = await owner.reported;
  assert.equal(foreign.error, undefined);
  // The other user's job can be neither joined nor collided with.
  const intruder = startFixture(t, 'job-backend.js', [name]);
  assert.deepEqual(await intruder.reported, { error: 'Cannot open managed job', code: 'ENOENT' });
  const job = createJob(t, name);
  const { pids } = await startBackend(t, name);
  assert.equal(addon.jobMember(job, pids.backend), true);
  assert.equal(addon.jobMember(job, foreign.backend), false);
  assert.equal(addon.jobMember(job, foreign.grandchild), false);
});

test('job calls leave no descriptor open and make only close-on-exec ones', { skip: LINUX_ONLY },
  async (t) => {
    const name = jobName('descriptors');
    assertNoDescriptorLeak(() => addon.close(addon.createJob(jobName('leak'))));
    const job = createJob(t, name);
    assertNoDescriptorLeak(failing(() => addon.createJob(name)));
    assertNoDescriptorLeak(failing(() => addon.joinJob(jobName('nowhere'))));
    assertNoDescriptorLeak(failing(() => addon.jobMember(job, ABSENT_PID)));
    const before = new Set(fs.readdirSync('/proc/self/fd'));
    await startBackend(t, name);
    assertNoDescriptorLeak(() => {
      addon.jobCount(job);
      addon.jobMember(job, process.pid);
    });
    // The job's own descriptors (its socket, each member's connection and
    // pidfd) must not reach a process this one starts.
    const made = fs.readdirSync('/proc/self/fd').filter((fd) => !before.has(fd));
    for (const fd of made) {
      let flags;
      try {
        flags = fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8').match(/^flags:\s+(\d+)/m)[1];
      } catch {
        continue;
      }
      assert.ok((parseInt(flags, 8) & 0o2000000) !== 0, `descriptor ${fd} is close-on-exec`);
    }
  });

// The fault injector is built with the tests, next to the module.
const FAULT_INJECTOR = path.join(path.dirname(addonPath), 'corvane_faults.so');
const NO_INJECTOR = LINUX_ONLY ||
  (!fs.existsSync(FAULT_INJECTOR) && 'the fault injector is built with the unit tests, and this build has none') ||
  ((process.versions.bun || process.versions.deno) && 'the fault injector is preloaded into Node.js only') ||
  (process.env.CORVANE_QEMU === '1' &&
    'limited by qemu-user: the emulator needs descriptors of its own in the process, so at the descriptor limit ' +
    'its members die where native Linux keeps them');

test('every call a job call makes on Linux, failed in turn or at the descriptor limit, gives the right answer or the coded error',
  { skip: NO_INJECTOR }, async (t) => {
    const logs = tempDir(t, 'corvane-faults-');
    const driver = startFixture(t, 'job-faults.js', [jobName('faults'), logs], {
      // The injector comes before the libraries the suite runs under (the
      // sanitizers'), so that it sees the module's calls before they do.
      env: {
        ...process.env,
        LD_PRELOAD: [FAULT_INJECTOR, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':'),
        ASAN_OPTIONS: process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '',
        CORVANE_ADDON: addonPath,
      },
      // The sweep starts a process for many of its runs.
      reportLimit: 10 * WAIT_LIMIT_MS,
    });
    const { report, violations } = await driver.reported;
    assert.deepEqual(violations, []);
    // Every job call was failed at each of its steps, and the sweep reached
    // the steps that the faults of the Linux layer came from.
    const calls = new Set();
    for (const op of ['jobCount', 'jobMember of a member', 'jobMember of an outsider', 'createJob of a name in use',
      'createJob of a free name', 'createJob in a new runtime directory', 'joinJob', 'terminateJob',
      'jobCount at the descriptor limit',
      'jobMember of a member at the descriptor limit', 'createJob of a free name at the descriptor limit',
      'joinJob at the descriptor limit']) {
      assert.ok(report[op] && report[op].faults > 0, `${op} was failed`);
      for (const call of report[op].calls) calls.add(call);
    }
    for (const call of ['opendir', 'readdir', 'openat', 'read', 'poll', 'getsockopt SO_PEERCRED', 'realloc',
      'accept4', 'bind', 'listen', 'connect', 'sendmsg', 'setpgid', 'getpgid', 'fcntl', 'pidfd_open',
      'pidfd_send_signal', 'mkdirat', 'flock', 'fstat', 'fstatat', 'fchmodat', 'unlinkat', 'calloc']) {
      assert.ok(calls.has(call), `${call} was failed`);
    }
  });
