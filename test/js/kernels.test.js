'use strict';
// Old kernels and containers on Linux: each system call newer than the
// oldest supported kernel is taken away in turn by a seccomp filter, answered
// as such a kernel answers (ENOSYS) and as an older container runtime answers
// calls it does not know (EPERM), and every operation must still give the
// answer it gives with the call. Without /proc, the job calls that need it
// fail with EIO, which no missing job gives.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addon, addonPath, tempDir, isQemu, LINUX_ONLY } = require('./helpers');

const LAUNCHER = path.join(path.dirname(addonPath), 'seccomp_run');
const PROBE = path.join(__dirname, '..', 'fixtures', 'platform-probe.js');
const LAUNCHER_SKIP = LINUX_ONLY || (!fs.existsSync(LAUNCHER) && `the launcher is not built next to ${addonPath}`) ||
  (isQemu && 'limited by qemu-user: it refuses to install a seccomp filter (EINVAL)');
const NO_PROC_SKIP = LINUX_ONLY ||
  (process.versions.deno && 'limited by Deno: it cannot start without /proc/self/exe') ||
  (process.env.ASAN_OPTIONS && 'limited by the sanitizers: their runtime cannot start without /proc') ||
  (process.getuid() !== 0 &&
  'needs root to mount an empty file system over /proc in a mount namespace of its own') ||
  (spawnSync('unshare', ['-m', '--', 'true']).status !== 0 && 'no mount namespace can be made here');

// Runs the probe in a fresh directory, behind the given command prefix.
function probe(t, prefix) {
  const dir = tempDir(t);
  const command = [...prefix, process.execPath, PROBE, addonPath, dir];
  const run = spawnSync(command[0], command.slice(1), { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, `${command.join(' ')}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// In a mount namespace of its own, /proc is an empty tmpfs.
const WITHOUT_PROC = ['unshare', '-m', '--', 'sh', '-c', 'mount -t tmpfs -o size=4k none /proc && exec "$@"', 'sh'];

const REFUSED = [
  // faccessat2 (5.8) checks read access at open time.
  ['faccessat2', 'ENOSYS'], ['faccessat2', 'EPERM'],
  // pidfds (5.3) pin the processes asked about and signalled.
  ['pidfd_open', 'ENOSYS'], ['pidfd_open', 'EPERM'],
  ['pidfd_send_signal', 'ENOSYS'], ['pidfd_send_signal', 'EPERM'],
  // renameat2 (3.15) serves every removal.
  ['renameat2', 'ENOSYS'], ['renameat2', 'EPERM'],
];

test('every operation answers alike when a newer system call is refused as unknown', { skip: LAUNCHER_SKIP }, (t) => {
  const expected = probe(t, []);
  assert.deepEqual(expected, {
    openRoot: 'ok', read: 'ten bytes! bytes', 'read replaced': 'the held one', 'remove file': 'ok', 'file left': false, 'remove folder': 'ok', 'folder left': false,
    createJob: 'ok', joinJob: 'ok', jobMember: true, 'jobMember of self': false, jobCount: 2,
    terminateJob: 'ok', 'member ended': true, 'createJob("")': 'Invalid job name / EINVAL',
  });
  for (const [call, error] of REFUSED) {
    assert.deepEqual(probe(t, [LAUNCHER, call, error]), expected, `${call} answered with ${error}`);
  }
});

// getrandom (3.17) names every private directory. Node.js itself cannot run
// without it, so it is taken from the module alone, by the fault library.
const FAULTS = path.join(path.dirname(addonPath), 'corvane_faults.so');
test('removal names its private directory without getrandom too', { skip: LINUX_ONLY || (!fs.existsSync(FAULTS) && 'the fault library is not built') }, (t) => {
  for (const error of ['38', '1']) {
    const dir = tempDir(t);
    // A report of this run's own: a fixed name beside the temporary
    // directories would be shared with any other run on the machine.
    const report = path.join(tempDir(t), `getrandom-${error}`);
    const run = spawnSync(process.execPath, [PROBE, addonPath, dir], {
      encoding: 'utf8',
      timeout: 60000,
      env: {
        ...process.env,
        LD_PRELOAD: [FAULTS, ...(process.env.LD_PRELOAD || '').split(/[: ]/).filter(Boolean)].join(':'),
        ASAN_OPTIONS: process.env.ASAN_OPTIONS ? `${process.env.ASAN_OPTIONS}:verify_asan_link_order=0` : '',
        CORVANE_FAULT_NAME: 'getrandom', CORVANE_FAULT_ERRNO: error,
        CORVANE_FAULT_EVERY: '1', CORVANE_FAULT_REPORT: report,
      },
    });
    assert.equal(run.status, 0, run.stderr);
    const reported = fs.readFileSync(report, 'utf8');
    assert.match(reported, /^injected \d+ getrandom$/m);
    const probed = JSON.parse(run.stdout);
    assert.deepEqual([probed['remove file'], probed['file left'], probed['remove folder'], probed['folder left']],
      ['ok', false, 'ok', false], `getrandom failing with errno ${error}`);
  }
});

test('without /proc files open, read and remove, and jobs fail with EIO rather than as missing', { skip: NO_PROC_SKIP }, (t) => {
  const probed = probe(t, WITHOUT_PROC);
  assert.deepEqual(probed, {
    openRoot: 'ok', read: 'ten bytes! bytes',
    // Reopened by its name, the file must still be the held one: another
    // file put under the name after it moved away is refused, never read.
    'read replaced': 'Native read failed / EIO',
    'remove file': 'ok', 'file left': false, 'remove folder': 'ok', 'folder left': false,
    createJob: 'Cannot create managed job / EIO', 'createJob("")': 'Invalid job name / EINVAL',
  });

  // A job that exists, made outside, is not reported as missing from inside.
  const name = `corvane-no-proc-${process.pid}`;
  const job = addon.createJob(name);
  t.after(() => addon.close(job));
  const joiner = `
    const addon = require(${JSON.stringify(addonPath)});
    try { addon.joinJob(process.argv[1]); console.log('joined'); } catch (error) { console.log(error.message + ' / ' + error.code); }`;
  const run = spawnSync(WITHOUT_PROC[0], [...WITHOUT_PROC.slice(1), process.execPath, '-e', joiner, name],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout.trim(), 'Cannot open managed job / EIO');
  assert.equal(addon.jobCount(job), 0);
});
