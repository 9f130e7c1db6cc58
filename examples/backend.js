'use strict';
// The backend of the demo's process tree. It joins the job named on its command
// line before it does anything else, then starts a worker, which belongs to the
// job as well since it is started afterwards, and writes both process IDs to
// the status file for the demo. Both stop by themselves after a minute, so that
// a job that failed to end them leaves nothing behind for long.
//   node backend.js <job name> <status file>
//   node backend.js --worker
const { spawn } = require('child_process');
const fs = require('fs');

const LIFETIME_MS = 60000;

if (process.argv[2] === '--worker') {
  setTimeout(() => {}, LIFETIME_MS);
} else {
  const [name, statusFile] = process.argv.slice(2);
  // Written whole under a temporary name and then renamed, so that the demo
  // never reads half a file.
  const report = (status) => {
    fs.writeFileSync(`${statusFile}.tmp`, JSON.stringify(status));
    fs.renameSync(`${statusFile}.tmp`, statusFile);
  };
  const corvane = require('./addon');
  try {
    corvane.joinJob(name);
  } catch (error) {
    report({ error: `${error.message} (${error.code})` });
    process.exit(3);
  }
  const worker = spawn(process.execPath, [__filename, '--worker'], { stdio: 'ignore' });
  report({ backend: process.pid, worker: worker.pid });
  setTimeout(() => process.exit(0), LIFETIME_MS);
}
