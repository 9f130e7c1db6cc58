'use strict';
// The package as its users meet it: the loader behind the "require" entry, the
// ES-module entry behind "import", the typings of both, and the tarball that
// npm pack makes in a clean copy of the checkout, installed without network or
// compiler and loaded on Linux x64, on Linux arm64 under qemu-user and with the
// Windows Node.js under Wine.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { isWine, isLinux, tempDir, repo, PACKED_ON_LINUX_LEG } = require('./helpers');

const FUNCTIONS = [
  'openRoot', 'openChild', 'stat', 'openEntry', 'remove', 'close', 'entries', 'read',
  'readChunk', 'openOutputChild', 'jobMember', 'createJob', 'joinJob', 'jobCount', 'terminateJob',
  // corvane's own extensions, after the fifteen: two of the add-on, walk of trees.js.
  'list', 'removeTree', 'walk',
];
const TARGETS = ['linux-x64', 'linux-arm64', 'win32-x64'];
const target = `${process.platform}-${process.arch}`;
const NEEDS_NPM = isWine &&
  'npm and tsc are not part of the Windows Node.js runtime; the Linux leg runs these checks, ' +
  'the installed tarball included under Wine';
const runtimes = JSON.parse(fs.readFileSync(path.join(repo, 'scripts', 'runtimes.json'), 'utf8'));
// Where scripts/fetch-runtime.sh caches a pinned runtime's executable.
function runtimePath(name) {
  const { package: pkg, version, executable } = runtimes[name];
  return path.join(repo, '.cache', `${pkg.replace(/^@/, '').replace(/\//g, '-')}-${version}`,
    path.basename(executable));
}
const windowsNode = runtimePath('wine');
const arm64Node = runtimePath('arm64');
const NO_WINDOWS_NODE = !fs.existsSync(windowsNode) &&
  'the pinned Windows Node.js is not fetched (scripts/fetch-runtime.sh wine; npm test fetches it)';
const NO_ARM64_NODE = !fs.existsSync(arm64Node) &&
  'the pinned arm64 Node.js is not fetched (scripts/fetch-runtime.sh arm64; npm test fetches it)';

// The tools this file runs are ordinary programs: the sanitizer runtime that
// the ASan leg preloads into node must not reach them.
function toolEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  delete env.LD_PRELOAD;
  delete env.ASAN_OPTIONS;
  delete env.UBSAN_OPTIONS;
  delete env.CORVANE_ADDON;
  return env;
}

function run(file, args, options = {}) {
  const result = spawnSync(file, args, {
    encoding: 'utf8',
    timeout: 600000,
    maxBuffer: 64 * 1024 * 1024,
    ...options,
    env: toolEnv(options.env),
  });
  if (result.error) throw result.error;
  return result;
}

function runOk(file, args, options) {
  const result = run(file, args, options);
  assert.equal(result.status, 0, `${path.basename(file)} ${args.join(' ')} failed:\n${result.stdout}\n${result.stderr}`);
  return result;
}

// The system Node.js and its npm: the tools of the package test are run by
// them whatever runtime runs the suite.
function systemNode() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, 'node');
    if (dir && fs.existsSync(file)) return fs.realpathSync(file);
  }
  throw new Error('node is not on PATH');
}

function findNpmCli(node) {
  const beside = path.join(path.dirname(node), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js');
  if (fs.existsSync(beside)) return beside;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, 'npm');
    if (dir && fs.existsSync(file)) return fs.realpathSync(file);
  }
  throw new Error('npm is not installed');
}

function npm(args, options) {
  const node = systemNode();
  return runOk(node, [findNpmCli(node), ...args], options);
}

// The typings check needs the pinned TypeScript of devDependencies; a fresh
// clone gets it from the lockfile.
function tscPath() {
  const tsc = path.join(repo, 'node_modules', 'typescript', 'bin', 'tsc');
  const types = path.join(repo, 'node_modules', '@types', 'node', 'package.json');
  if (!fs.existsSync(tsc) || !fs.existsSync(types)) {
    npm(['ci', '--no-audit', '--no-fund'], { cwd: repo });
  }
  return tsc;
}

function tsc(args, options = {}) {
  return run(systemNode(), [
    tscPath(), '--strict', '--target', 'es2020', '--types', 'node',
    '--typeRoots', path.join(repo, 'node_modules', '@types'), ...args,
  ], { cwd: repo, ...options });
}

const typeCheck = (file) => tsc(['--noEmit', '--module', 'commonjs', file]);

test('the loader returns the add-on\'s own exports object: the fifteen functions, then the extensions', () => {
  const exported = require(repo);
  assert.deepEqual(Object.keys(exported), FUNCTIONS);
  for (const name of FUNCTIONS) assert.equal(typeof exported[name], 'function', name);
  const candidates = [
    path.join(repo, 'prebuilds', target, 'corvane.node'),
    ...(target === 'linux-arm64' ? [path.join(repo, 'build', 'linux-arm64', 'corvane.node')] : []),
    path.join(repo, 'build', process.platform === 'win32' ? 'win32' : 'linux', 'corvane.node'),
  ];
  const found = candidates.find((file) => fs.existsSync(file));
  assert.equal(exported, require(found), 'the very object the module registered, from the first binary found');
  const packageJson = JSON.parse(fs.readFileSync(path.join(repo, 'package.json'), 'utf8'));
  assert.equal(require.resolve(repo), path.join(repo, packageJson.main));
  assert.equal(require.resolve('corvane'), path.join(repo, packageJson.exports['.'].require.default),
    'the "require" entry of the exports map is the loader');
});

test('the ES-module entry gives every function by name and the loader\'s object as default', async () => {
  const { corvane, named } = await import('../types/entry.mjs');
  const viaRequire = require(repo);
  assert.equal(corvane, viaRequire, 'the default export is the add-on\'s own exports object');
  assert.deepEqual(Object.keys(named), FUNCTIONS);
  for (const name of FUNCTIONS) assert.equal(named[name], viaRequire[name], name);
  const namespace = await import('corvane');
  assert.deepEqual(Object.keys(namespace).sort(), [...FUNCTIONS, 'default'].sort(),
    'the module namespace holds the functions and the default, nothing else');
});

test('with no binary for the platform the loader names the platform and how to build one', (t) => {
  const dir = tempDir(t);
  fs.copyFileSync(path.join(repo, 'index.js'), path.join(dir, 'index.js'));
  let thrown = null;
  try {
    require(path.join(dir, 'index.js'));
  } catch (error) {
    thrown = error;
  }
  assert.ok(thrown instanceof Error, 'an Error is thrown');
  assert.match(thrown.message, new RegExp(`no native module for ${target}\\b`));
  assert.match(thrown.message, /npm run prebuild/);
  assert.match(thrown.message, /scripts\/build\.sh/);
});

test('the typings describe every function and refuse a job handle where a file handle belongs',
  { skip: NEEDS_NPM, timeout: 300000 }, (t) => {
    const usage = path.join(repo, 'test', 'types', 'usage.ts');
    const source = fs.readFileSync(usage, 'utf8');
    for (const name of FUNCTIONS) assert.match(source, new RegExp(`corvane\\.${name}\\(`), `usage.ts calls ${name}`);

    const accepted = typeCheck(usage);
    assert.equal(accepted.status, 0, `usage.ts does not type-check:\n${accepted.stdout}${accepted.stderr}`);

    // The same example without the expectation marker must fail, on the marked
    // line and for the handle type: so the marker is not merely tolerated.
    const lines = source.split('\n');
    const marker = lines.findIndex((line) => line.trim() === '// @ts-expect-error');
    assert.ok(marker >= 0, 'usage.ts holds one line that must fail');
    lines.splice(marker, 1);
    const variant = path.join(tempDir(t), 'usage-unmarked.ts');
    fs.writeFileSync(variant, lines.join('\n').replaceAll("from '../..'", `from ${JSON.stringify(repo)}`));
    const refused = typeCheck(variant);
    assert.notEqual(refused.status, 0, 'the unmarked example type-checks, so the marked line was not an error');
    const errors = refused.stdout.split('\n').filter((line) => /error TS\d+/.test(line));
    assert.equal(errors.length, 1, refused.stdout);
    assert.match(errors[0], new RegExp(`\\(${marker + 1},\\d+\\): error TS2345: .*JobHandle.*FsHandle`));
  });

// A copy of the checkout as a fresh clone has it: the files git tracks or
// would track, without build output, prebuilt binaries or installed tools.
function cleanCopy(into) {
  const listed = runOk('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'], { cwd: repo });
  for (const file of listed.stdout.split('\0').filter(Boolean)) {
    const from = path.join(repo, file);
    const to = path.join(into, file);
    let status;
    try {
      status = fs.lstatSync(from);
    } catch {
      continue; // deleted in the working tree
    }
    fs.mkdirSync(path.dirname(to), { recursive: true });
    if (status.isSymbolicLink()) {
      fs.symlinkSync(fs.readlinkSync(from), to);
    } else {
      fs.copyFileSync(from, to);
      fs.chmodSync(to, status.mode & 0o777);
    }
  }
}

// Runs a command with only the given programs on PATH.
function onlyOnPath(dir, programs) {
  fs.mkdirSync(dir);
  for (const [name, file] of Object.entries(programs)) fs.symlinkSync(file, path.join(dir, name));
  return dir;
}

test('npm pack in a clean checkout builds and carries every prebuilt binary; the tarball installs offline ' +
  'without a compiler and loads through both entries', { skip: NEEDS_NPM || PACKED_ON_LINUX_LEG, timeout: 1800000 },
async (t) => {
  const work = tempDir(t, 'corvane-pack-');
  const clone = path.join(work, 'clone');
  cleanCopy(clone);
  for (const dir of ['build', 'prebuilds', 'node_modules']) assert.ok(!fs.existsSync(path.join(clone, dir)), dir);

  await t.test('without its compilers npm pack fails and names what is missing', () => {
    const which = (name) => runOk('bash', ['-c', `command -v ${name}`]).stdout.trim();
    const bin = onlyOnPath(path.join(work, 'bare-bin'), {
      node: systemNode(), sh: which('sh'), bash: which('bash'), dirname: which('dirname'), uname: which('uname'),
    });
    const result = run(systemNode(), [findNpmCli(systemNode()), 'pack', '--pack-destination', work],
      { cwd: clone, env: { PATH: bin, npm_config_cache: path.join(work, 'npm-cache') } });
    assert.notEqual(result.status, 0, 'npm pack went through without compilers');
    assert.match(result.stderr, /cannot build the prebuilt binaries that the package must carry; missing: .*\bcmake\b.*\baarch64-linux-gnu-g\+\+/);
    assert.equal(fs.readdirSync(work).filter((file) => file.endsWith('.tgz')).length, 0, 'no tarball was made');
  });

  const packed = JSON.parse(npm(['pack', '--json', '--pack-destination', work], { cwd: clone }).stdout);
  const files = packed[0].files.map((file) => file.path).sort();
  assert.deepEqual(files, ['LICENSE', 'README.md', 'index.d.mts', 'index.d.ts', 'index.js', 'index.mjs', 'package.json',
    'trees.js', ...TARGETS.map((dir) => `prebuilds/${dir}/corvane.node`)].sort());
  // The binaries that npm pack built in the clean copy hold the same checks as
  // those of the checkout: glibc floor, hardening, stripped.
  const shipped = run(systemNode(), [path.join(repo, 'test', 'check-shipped.js'), clone]);
  assert.equal(shipped.status, 0, shipped.stdout + shipped.stderr);
  const tarball = path.join(work, packed[0].filename);

  const project = path.join(work, 'consumer');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'),
    JSON.stringify({ name: 'corvane-consumer', version: '1.0.0', private: true }, null, 2));
  // Only node itself is on PATH, so the install could not run a compiler, a
  // shell or a build tool even if it tried.
  const bin = onlyOnPath(path.join(work, 'bin'), { node: systemNode() });
  npm(['install', '--offline', '--no-audit', '--no-fund', tarball], {
    cwd: project,
    env: { PATH: bin, npm_config_cache: path.join(work, 'npm-cache') },
  });
  const installed = path.join(project, 'node_modules', 'corvane');
  assert.ok(!fs.existsSync(path.join(installed, 'build')), 'no local build output is installed');

  fs.writeFileSync(path.join(project, 'check.js'), `'use strict';
const path = require('path');
const corvane = require('corvane');
const home = path.dirname(require.resolve('corvane/package.json'));
const binary = require(path.join(home, 'prebuilds', process.platform + '-' + process.arch, 'corvane.node'));
const root = corvane.openRoot(__dirname);
const kind = corvane.stat(root).kind;
const names = corvane.entries(root).sort();
corvane.close(root);
import('corvane').then((esm) => {
  process.stdout.write(JSON.stringify({
    target: process.platform + '-' + process.arch,
    keys: Object.keys(corvane),
    functions: Object.values(corvane).every((value) => typeof value === 'function'),
    same: corvane === binary,
    esmDefault: esm.default === corvane,
    esmNamed: Object.keys(corvane).every((name) => esm[name] === corvane[name]),
    kind,
    names,
  }));
});
`);
  const expected = (where) => ({
    target: where,
    keys: FUNCTIONS,
    functions: true,
    same: true,
    esmDefault: true,
    esmNamed: true,
    kind: 'directory',
    names: ['check.js', 'node_modules', 'package-lock.json', 'package.json'],
  });

  await t.test('natively on Linux x64', { skip: !isLinux && 'the host is not Linux' }, () => {
    const result = runOk(systemNode(), ['check.js'], { cwd: project });
    assert.deepEqual(JSON.parse(result.stdout), expected('linux-x64'));
  });

  await t.test('on Linux arm64 under qemu-user with the arm64 Node.js', { skip: NO_ARM64_NODE }, () => {
    const result = runOk(path.join(repo, 'scripts', 'qemu-run.sh'), [arm64Node, 'check.js'], { cwd: project });
    assert.deepEqual(JSON.parse(result.stdout), expected('linux-arm64'));
  });

  await t.test('under Wine with the Windows Node.js', { skip: NO_WINDOWS_NODE }, () => {
    const out = path.join(work, 'wine-check.out');
    // The Windows node.exe writes its stdout to a file: under Wine a pipe
    // fails at the first write.
    const script = `source scripts/lib.sh
prefix=$(wine_prefix_new)
(cd "$1" && wine_env && WINEPREFIX="$prefix" wine "$windows_node" check.js >"$2" 2>"$2.err" </dev/null)
status=$?
wine_prefix_remove "$prefix"
exit $status`;
    const result = run('bash', ['-c', script, 'wine-check', project, out], { cwd: repo });
    const stderr = fs.existsSync(`${out}.err`) ? fs.readFileSync(`${out}.err`, 'utf8') : '';
    assert.equal(result.status, 0, `${result.stderr}\n${stderr}`);
    assert.deepEqual(JSON.parse(fs.readFileSync(out, 'utf8')), expected('win32-x64'));
  });

  await t.test('an ES-module tool in TypeScript, compiled with --module nodenext, runs against it', () => {
    const source = path.join(project, 'src');
    fs.mkdirSync(source);
    fs.copyFileSync(path.join(repo, 'test', 'types', 'usage.mts'), path.join(source, 'usage.mts'));
    const compiled = tsc(['--module', 'nodenext', '--moduleResolution', 'nodenext', '--outDir',
      path.join(project, 'out'), path.join(source, 'usage.mts')], { cwd: project });
    assert.equal(compiled.status, 0, `usage.mts does not compile:\n${compiled.stdout}${compiled.stderr}`);
    const result = runOk(systemNode(), [path.join(project, 'out', 'usage.mjs'), project], { cwd: project });
    assert.deepEqual(JSON.parse(result.stdout), {
      listed: ['check.js file', 'node_modules directory', 'out directory', 'package-lock.json file', 'package.json file',
        'src directory'],
      sameObject: true,
    });
  });
});
