'use strict';
// A smoke test for runtimes too old for node:test (Node.js 12 to 16): it calls
// all fifteen functions, the tree extensions and the writing extensions once on a real temporary tree
// and a real backend process, and loads the package through both entries. Written for Node.js
// 12.22: no optional chaining, no fs.rmSync. The JS suite shows the details
// on the newer runtimes; this shows that the module loads and works here.
//   node test/runtime-smoke.js      (CORVANE_ADDON names the build under test)
const assert = require('assert').strict;
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const addonPath = process.env.CORVANE_ADDON || path.join(__dirname, '..', 'build', 'linux', 'corvane.node');
const FUNCTIONS = [
  'openRoot', 'openChild', 'stat', 'openEntry', 'remove', 'close', 'entries', 'read',
  'readChunk', 'openOutputChild', 'jobMember', 'createJob', 'joinJob', 'jobCount', 'terminateJob',
];
// corvane's own extensions after the fifteen: the module's trees, readInto,
// listBatch and writing functions, and walk, openPath and writeFile, which the
// package's loader adds (walk after list and removeTree, openPath after the
// module's own readers, writeFile after the writing functions), and "promises",
// each function as a promise.
const TREES = ['list', 'removeTree'];
const WRITING = ['createDirectory', 'createFile', 'createTemporary', 'write', 'sync', 'publish', 'rename'];
const MODULE_EXTENSIONS = TREES.concat(['readInto', 'listBatch'], WRITING);
const PACKAGE_FUNCTIONS = FUNCTIONS.concat(TREES, ['walk', 'readInto', 'listBatch', 'openPath'], WRITING, ['writeFile']);
const PACKAGE_EXPORTS = PACKAGE_FUNCTIONS.concat(['promises']);
const WAIT_MS = 30000;

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push(true);
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push(false);
    console.log(`not ok - ${name}: ${error && error.stack ? error.stack : error}`);
  }
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitFor(condition) {
  const deadline = Date.now() + WAIT_MS;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`not within ${WAIT_MS} ms`);
    await delay(20);
  }
}

async function main() {
  if (process.argv[2] === '--member') {
    require(addonPath).joinJob(process.argv[3]);
    process.stdout.write('joined\n');
    setTimeout(() => {}, 60000);
    return;
  }
  console.log(`runtime ${process.version} ${process.platform}-${process.arch}, module ${addonPath}`);
  const corvane = require(addonPath);
  const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-smoke-')));
  try {
    await check('the module gives the fifteen functions, then its extensions', () => {
      assert.deepEqual(Object.keys(corvane).slice(0, FUNCTIONS.length), FUNCTIONS);
      assert.deepEqual(Object.keys(corvane).slice(FUNCTIONS.length)
        .filter((name) => name !== 'walk' && name !== 'openPath' && name !== 'writeFile'), MODULE_EXTENSIONS.concat(['promises']));
    });
    // The package by its own name, as a user's code names it: require takes
    // the "require" entry of its exports map, import the "import" entry.
    await check('both package entries give the module\'s own exports object', async () => {
      const viaRequire = require('corvane');
      assert.deepEqual(Object.keys(viaRequire), PACKAGE_EXPORTS);
      assert.deepEqual(Object.keys(viaRequire.promises), PACKAGE_FUNCTIONS);
      const viaImport = await import('corvane');
      assert.equal(viaImport.default, viaRequire);
      for (const name of PACKAGE_EXPORTS) assert.equal(viaImport[name], viaRequire[name], name);
      assert.equal(require('corvane/promises'), viaRequire.promises);
    });

    fs.writeFileSync(path.join(base, 'a.txt'), 'hello corvane\n');
    fs.mkdirSync(path.join(base, 'sub'));
    await check('openRoot, entries, openChild, openOutputChild, openEntry, stat, read, readChunk, close', () => {
      const root = corvane.openRoot(base);
      assert.equal(corvane.stat(root).kind, 'directory');
      assert.deepEqual(corvane.entries(root).sort(), ['a.txt', 'sub']);
      const file = corvane.openChild(root, 'a.txt', false);
      const identity = corvane.stat(file);
      assert.equal(identity.kind, 'file');
      assert.equal(identity.size, '14');
      assert.equal(identity.ino, String(fs.statSync(path.join(base, 'a.txt')).ino));
      assert.equal(corvane.read(file, 1024).toString(), 'hello corvane\n');
      assert.equal(corvane.readChunk(file, 6, 7).toString(), 'corvane');
      const sub = corvane.openOutputChild(root, 'sub', true);
      const entry = corvane.openEntry(root, 'sub');
      assert.equal(corvane.stat(entry).ino, corvane.stat(sub).ino);
      for (const handle of [file, sub, entry, root]) corvane.close(handle);
      // Closing again does nothing.
      corvane.close(root);
    });
    await check('remove deletes only what matches its identity', () => {
      const root = corvane.openRoot(base);
      const file = corvane.openChild(root, 'a.txt', false);
      const identity = corvane.stat(file);
      corvane.close(file);
      assert.throws(() => corvane.remove(root, 'a.txt', false, Object.assign({}, identity, { ino: '1' })),
        { message: 'Prepared native entry changed', code: 'ESTALE' });
      corvane.remove(root, 'a.txt', false, identity);
      assert.equal(fs.existsSync(path.join(base, 'a.txt')), false);
      corvane.close(root);
    });
    await check('a failure is a coded error', () => {
      assert.throws(() => corvane.openRoot(path.join(base, 'missing')),
        { message: 'Cannot open native directory', code: 'ENOENT' });
    });
    await check('createDirectory, createFile, write, sync, writeFile, publish and rename', () => {
      const writing = require('corvane');
      const root = writing.openRoot(base);
      const made = writing.createDirectory(root, 'made');
      const file = writing.createFile(made, 'f');
      writing.write(file, Buffer.from('bytes'), 0);
      writing.sync(file);
      writing.close(file);
      writing.writeFile(made, 'g', Buffer.from('first'), null);
      const identity = writing.list(made).filter((entry) => entry.name === 'g')[0].identity;
      writing.writeFile(made, 'g', Buffer.from('second'), identity);
      assert.throws(() => writing.writeFile(made, 'g', Buffer.from('third'), null),
        { message: 'Native entry already exists', code: 'EEXIST' });
      writing.rename(made, 'f', root, 'moved', writing.list(made).filter((entry) => entry.name === 'f')[0].identity);
      assert.equal(fs.readFileSync(path.join(base, 'made', 'g'), 'utf8'), 'second');
      assert.equal(fs.readFileSync(path.join(base, 'moved'), 'utf8'), 'bytes');
      writing.close(made);
      writing.close(root);
      fs.unlinkSync(path.join(base, 'made', 'g'));
      fs.rmdirSync(path.join(base, 'made'));
      fs.unlinkSync(path.join(base, 'moved'));
    });
    await check('list, walk and removeTree', () => {
      const trees = require('corvane');
      fs.mkdirSync(path.join(base, 'tree', 'inner'), { recursive: true });
      fs.writeFileSync(path.join(base, 'tree', 'inner', 'f'), 'x');
      const root = trees.openRoot(base);
      const tree = trees.list(root).filter((entry) => entry.name === 'tree')[0];
      assert.equal(tree.kind, 'directory');
      const walked = [];
      for (const entry of trees.walk(root)) walked.push(entry.path.join('/'));
      assert.ok(walked.indexOf('tree/inner/f') >= 0, walked.join(' '));
      trees.removeTree(root, 'tree', tree.identity);
      trees.close(root);
      assert.ok(!fs.existsSync(path.join(base, 'tree')));
    });
    await check('the promise forms give what the synchronous forms give, on the thread pool', async () => {
      const promises = require('corvane').promises;
      fs.mkdirSync(path.join(base, 'later', 'inner'), { recursive: true });
      fs.writeFileSync(path.join(base, 'later', 'inner', 'f'), 'later\n');
      const root = await promises.openRoot(base);
      const dir = await promises.openChild(root, 'later', true);
      assert.deepEqual(await promises.entries(dir), ['inner']);
      const identity = await promises.stat(dir);
      assert.deepEqual(identity, corvane.stat(dir));
      const walked = [];
      for await (const entry of promises.walk(dir)) walked.push(entry.path.join('/'));
      assert.deepEqual(walked, ['inner', 'inner/f']);
      await promises.close(dir);
      await assert.rejects(promises.stat(dir), { message: 'Native resource is unavailable', code: 'EINVAL' });
      await assert.rejects(promises.read(root), { message: 'Invalid native arguments', code: 'EINVAL' });
      await promises.removeTree(root, 'later', identity, { concurrency: 2, onProgress() {} });
      assert.ok(!fs.existsSync(path.join(base, 'later')));
      await promises.close(root);
    });
    await check('createJob, joinJob, jobCount, jobMember, terminateJob', async () => {
      const name = `corvane-smoke-${process.pid}`;
      const job = corvane.createJob(name);
      try {
        assert.equal(corvane.jobCount(job), 0);
        assert.equal(corvane.jobMember(job, process.pid), false);
        const member = spawn(process.execPath, [__filename, '--member', name], { stdio: ['ignore', 'pipe', 'inherit'] });
        let joined = false;
        let ended = null;
        member.stdout.on('data', (data) => { joined = joined || String(data).includes('joined'); });
        member.on('exit', (code, signal) => { ended = { code, signal }; });
        await waitFor(() => joined || ended);
        assert.ok(joined, `the member joined (${JSON.stringify(ended)})`);
        assert.equal(corvane.jobCount(job), 1);
        assert.equal(corvane.jobMember(job, member.pid), true);
        corvane.terminateJob(job);
        await waitFor(() => ended);
        assert.equal(ended.signal, 'SIGKILL');
      } finally {
        corvane.close(job);
      }
    });
  } finally {
    if (fs.rmSync) fs.rmSync(base, { recursive: true, force: true });
    else fs.rmdirSync(base, { recursive: true });
  }
  const passed = results.filter(Boolean).length;
  console.log(`${passed} passed, ${results.length - passed} failed`);
  process.exitCode = passed === results.length ? 0 : 1;
}

main().catch((error) => {
  console.log(`not ok - the smoke test itself: ${error && error.stack ? error.stack : error}`);
  process.exitCode = 1;
});
