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
  // corvane's own extensions, after the fifteen: two of the add-on, walk of
  // trees.js, readInto and listBatch of the add-on, then openPath of trees.js,
  // then the seven writing functions of the add-on and writeFile of writing.js.
  'list', 'removeTree', 'walk', 'readInto', 'listBatch', 'openPath',
  'createDirectory', 'createFile', 'createTemporary', 'write', 'sync', 'publish', 'rename', 'writeFile',
];
// What the package exports: the functions, then "promises" (async.js), which
// holds each function's promise form under its name.
const EXPORTS = [...FUNCTIONS, 'promises'];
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

// The development tools of devDependencies, pinned by the lockfile, which a
// fresh clone installs here: both TypeScript compilers, @types/node, esbuild
// and the Node-API headers.
const packageJson = JSON.parse(fs.readFileSync(path.join(repo, 'package.json'), 'utf8'));
function devTool(name, ...file) {
  const home = path.join(repo, 'node_modules', name);
  const needed = ['typescript', 'typescript-7', '@types/node', 'esbuild', 'node-api-headers']
    .map((tool) => path.join(repo, 'node_modules', tool, 'package.json'));
  if (!needed.every((tool) => fs.existsSync(tool))) npm(['ci', '--no-audit', '--no-fund'], { cwd: repo });
  return path.join(home, ...file);
}

// A user's `npm install typescript` gives 7.x, and many projects stay on 5.9:
// the typings are checked with both. TypeScript 7 reports a missing brand
// property under its own code where 5.9 reports the argument.
const COMPILERS = [
  { name: 'TypeScript 5.9', tool: 'typescript', major: '5.9.', handleError: 'TS2345' },
  { name: 'TypeScript 7', tool: 'typescript-7', major: '7.', handleError: 'TS2741' },
];

function tsc(compiler, args, options = {}) {
  return run(systemNode(), [
    devTool(compiler.tool, 'bin', 'tsc'), '--strict', '--target', 'es2020', '--types', 'node',
    '--typeRoots', path.join(repo, 'node_modules', '@types'), ...args,
  ], { cwd: repo, ...options });
}

const typeCheck = (compiler, file) => tsc(compiler, ['--noEmit', '--module', 'commonjs', file]);

test('the loader returns the add-on\'s own exports object: the fifteen functions, then the extensions', () => {
  const exported = require(repo);
  assert.deepEqual(Object.keys(exported), EXPORTS);
  for (const name of FUNCTIONS) assert.equal(typeof exported[name], 'function', name);
  assert.deepEqual(Object.keys(exported.promises), FUNCTIONS);
  for (const name of FUNCTIONS) assert.equal(typeof exported.promises[name], 'function', name);
  assert.equal(require('corvane/promises'), exported.promises, 'the subpath is the same object');
  const candidates = [
    path.join(repo, 'prebuilds', target, 'corvane.node'),
    ...(target === 'linux-arm64' ? [path.join(repo, 'build', 'linux-arm64', 'corvane.node')] : []),
    path.join(repo, 'build', process.platform === 'win32' ? 'win32' : 'linux', 'corvane.node'),
  ];
  const found = candidates.find((file) => fs.existsSync(file));
  assert.equal(exported, require(found), 'the very object the module registered, from the first binary found');
  assert.equal(require.resolve(repo), path.join(repo, packageJson.main));
  assert.equal(require.resolve('corvane'), path.join(repo, packageJson.exports['.'].require.default),
    'the "require" entry of the exports map is the loader');
});

test('the ES-module entry gives every function by name and the loader\'s object as default', async () => {
  const { corvane, named } = await import('../types/entry.mjs');
  const viaRequire = require(repo);
  assert.equal(corvane, viaRequire, 'the default export is the add-on\'s own exports object');
  assert.deepEqual(Object.keys(named), EXPORTS);
  for (const name of EXPORTS) assert.equal(named[name], viaRequire[name], name);
  const namespace = await import('corvane');
  assert.deepEqual(Object.keys(namespace).sort(), [...EXPORTS, 'default'].sort(),
    'the module namespace holds the functions, "promises" and the default, nothing else');
  const subpath = await import('corvane/promises');
  assert.equal(subpath.default, viaRequire.promises);
  // Deno's test runner hands this CommonJS file the subpath's CommonJS entry,
  // whose names it cannot see; a Deno ES module gets the named exports.
  if (typeof Deno === 'undefined') {
    assert.deepEqual(Object.keys(subpath).sort(), [...FUNCTIONS, 'default'].sort());
    for (const name of FUNCTIONS) assert.equal(subpath[name], viaRequire.promises[name], name);
  }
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

// The loader's message where it finds no binary, as a platform of the given
// name would see it: the loader's own source, run for a copy in an empty
// folder with only platform and arch of process replaced.
function loaderErrorFor(dir, platform, arch) {
  const source = fs.readFileSync(path.join(repo, 'index.js'), 'utf8');
  const loaderModule = { exports: {} };
  const load = new Function('exports', 'require', 'module', '__filename', '__dirname', 'process', source);
  try {
    load(loaderModule.exports, require, loaderModule, path.join(dir, 'index.js'), dir, { platform, arch });
  } catch (error) {
    return error;
  }
  return null;
}

test('the loader\'s message tells a supported platform where the binary comes from, and any other what runs',
  (t) => {
    const dir = tempDir(t);
    const supported = [['linux', 'x64', 'linux'], ['linux', 'arm64', 'linux-arm64'], ['win32', 'x64', 'win32']];
    for (const [platform, arch, build] of supported) {
      const target = `${platform}-${arch}`;
      assert.ok(TARGETS.includes(target), target);
      assert.ok(packageJson.os.includes(platform) && packageJson.cpu.includes(arch), `package.json admits ${target}`);
      const error = loaderErrorFor(dir, platform, arch);
      assert.ok(error instanceof Error, `${target}: an Error is thrown`);
      assert.equal(error.code, 'MODULE_NOT_FOUND', target);
      assert.match(error.message, new RegExp(`^corvane has no native module for ${target} \\(looked for `), target);
      assert.ok(error.message.includes(path.join(dir, 'prebuilds', target, 'corvane.node')), `${target}: the paths tried`);
      for (const advice of [`prebuilds/${target}`, 'npm pack', '--external:corvane', `\`scripts/build.sh ${build}\``,
        'npm run prebuild']) {
        assert.ok(error.message.includes(advice), `${target}: the message says ${advice}`);
      }
    }
    const unsupported = [['darwin', 'arm64'], ['darwin', 'x64'], ['freebsd', 'x64'], ['win32', 'arm64'], ['win32', 'ia32'],
      ['linux', 'ia32'], ['linux', 's390x'], ['android', 'arm64']];
    for (const [platform, arch] of unsupported) {
      const target = `${platform}-${arch}`;
      const error = loaderErrorFor(dir, platform, arch);
      assert.ok(error instanceof Error, `${target}: an Error is thrown`);
      assert.equal(error.code, 'MODULE_NOT_FOUND', target);
      assert.equal(error.message, `corvane has no native module for ${target}, and none can be built for it: ` +
        'corvane runs on linux-x64, linux-arm64, win32-x64 only (Linux with glibc 2.17 or later, Windows 10 or ' +
        'later). Run the tool on one of those, for example in a Linux container or under WSL.');
      const admitted = packageJson.os.includes(platform) && packageJson.cpu.includes(arch);
      assert.equal(admitted, target === 'win32-arm64', `${target}: npm refuses it at install unless os and cpu ` +
        'each admit one half of it');
    }
  });

test('the Node-API functions the Windows DLL imports are exports of node.exe at Node-API 8, by the pinned headers',
  { skip: NEEDS_NPM }, () => {
    const pinned = packageJson.devDependencies['node-api-headers'];
    assert.match(pinned, /^\d+\.\d+\.\d+$/, 'node-api-headers is pinned to one version');
    const headers = JSON.parse(fs.readFileSync(devTool('node-api-headers', 'package.json'), 'utf8'));
    assert.equal(headers.version, pinned, 'the installed headers are the pinned ones');
    const lines = (file) => fs.readFileSync(file, 'utf8').split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
    const [library, exportsLine, ...imports] = lines(path.join(repo, 'native', 'module', 'node_api_imports.def'));
    const [name, headerExportsLine, ...exported] = lines(devTool('node-api-headers', 'def', 'node_api.def'));
    assert.equal(library.toLowerCase(), 'library node.exe');
    assert.equal(name.toLowerCase(), 'name node.exe', 'the headers describe node.exe');
    assert.equal(exportsLine, 'EXPORTS');
    assert.equal(headerExportsLine, 'EXPORTS');
    assert.ok(imports.length > 0, 'the import list names functions');
    assert.equal(new Set(imports).size, imports.length, 'no function is imported twice');
    const { symbols } = require(devTool('node-api-headers', 'index.js'));
    const atVersion8 = new Set([...symbols.v8.js_native_api_symbols, ...symbols.v8.node_api_symbols]);
    for (const imported of imports) {
      assert.ok(exported.includes(imported), `node.exe exports ${imported}`);
      assert.ok(atVersion8.has(imported), `${imported} exists at Node-API 8, the version the module is built for`);
    }
  });

test('the typings describe every function and refuse a job handle where a file handle belongs',
  { skip: NEEDS_NPM, timeout: 300000 }, async (t) => {
    const usage = path.join(repo, 'test', 'types', 'usage.ts');
    const source = fs.readFileSync(usage, 'utf8');
    for (const name of FUNCTIONS) assert.match(source, new RegExp(`corvane\\.${name}\\(`), `usage.ts calls ${name}`);
    for (const name of FUNCTIONS) {
      assert.match(source, new RegExp(`corvane\\.promises\\.${name}\\(`), `usage.ts calls promises.${name}`);
    }
    // The same example without the expectation marker must fail, on the marked
    // line and for the handle type: so the marker is not merely tolerated.
    const lines = source.split('\n');
    const marker = lines.findIndex((line) => line.trim() === '// @ts-expect-error');
    assert.ok(marker >= 0, 'usage.ts holds one line that must fail');
    lines.splice(marker, 1);
    const variant = path.join(tempDir(t), 'usage-unmarked.ts');
    fs.writeFileSync(variant, lines.join('\n').replaceAll("from '../..'", `from ${JSON.stringify(repo)}`));
    // The check that docs/errors.md gives a catch block, as a user copies it.
    const errorsDoc = fs.readFileSync(path.join(repo, 'docs', 'errors.md'), 'utf8').replace(/\r/g, '');
    const [, documentedCheck] = errorsDoc.match(/```ts\n([\s\S]*?)```/) || [];
    assert.match(documentedCheck || '', /function isCorvaneError\(error: unknown\): error is CorvaneError/);
    const checkExample = path.join(tempDir(t), 'documented-check.ts');
    fs.writeFileSync(checkExample, documentedCheck.replaceAll("from 'corvane'", `from ${JSON.stringify(repo)}`));

    for (const compiler of COMPILERS) {
      await t.test(compiler.name, () => {
        const pinned = packageJson.devDependencies[compiler.tool].replace(/^npm:typescript@/, '');
        assert.ok(pinned.startsWith(compiler.major) && /^\d+\.\d+\.\d+$/.test(pinned), `${compiler.tool} is pinned: ${pinned}`);
        const version = run(systemNode(), [devTool(compiler.tool, 'bin', 'tsc'), '--version']).stdout.trim();
        assert.equal(version, `Version ${pinned}`);

        const accepted = typeCheck(compiler, usage);
        assert.equal(accepted.status, 0, `usage.ts does not type-check:\n${accepted.stdout}${accepted.stderr}`);

        const documented = typeCheck(compiler, checkExample);
        assert.equal(documented.status, 0, `the check in docs/errors.md does not type-check:\n${documented.stdout}`);

        const refused = typeCheck(compiler, variant);
        assert.notEqual(refused.status, 0, 'the unmarked example type-checks, so the marked line was not an error');
        const errors = refused.stdout.split('\n').filter((line) => /error TS\d+/.test(line));
        assert.equal(errors.length, 1, refused.stdout);
        assert.match(errors[0], new RegExp(`\\(${marker + 1},\\d+\\): error ${compiler.handleError}: .*JobHandle.*FsHandle`));
      });
    }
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
  // The docs pages ship too, so that the README's links work in an installed
  // package.
  const docs = fs.readdirSync(path.join(repo, 'docs')).map((file) => `docs/${file}`);
  assert.deepEqual(files, ['LICENSE', 'README.md', 'index.d.mts', 'index.d.ts', 'index.js', 'index.mjs', 'package.json',
    'trees.js', 'writing.js', 'async.js', 'promises/index.js', 'promises/index.mjs', 'promises/index.d.ts', 'promises/index.d.mts',
    ...docs, ...TARGETS.map((dir) => `prebuilds/${dir}/corvane.node`)].sort());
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
    functions: Object.entries(corvane).every(([name, value]) => typeof value === (name === 'promises' ? 'object' : 'function')),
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
    keys: EXPORTS,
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

  const source = path.join(project, 'src');
  fs.mkdirSync(source);
  fs.copyFileSync(path.join(repo, 'test', 'types', 'usage.mts'), path.join(source, 'usage.mts'));
  for (const compiler of COMPILERS) {
    await t.test(`an ES-module tool in TypeScript, compiled by ${compiler.name} with --module nodenext, runs against it`,
      () => {
        const out = path.join(project, 'out');
        fs.rmSync(out, { recursive: true, force: true });
        const compiled = tsc(compiler, ['--module', 'nodenext', '--moduleResolution', 'nodenext', '--outDir', out,
          '--rootDir', source, path.join(source, 'usage.mts')], { cwd: project });
        assert.equal(compiled.status, 0, `usage.mts does not compile:\n${compiled.stdout}${compiled.stderr}`);
        const result = runOk(systemNode(), [path.join(out, 'usage.mjs'), project], { cwd: project });
        assert.deepEqual(JSON.parse(result.stdout), {
          listed: ['check.js file', 'node_modules directory', 'out directory', 'package-lock.json file',
            'package.json file', 'src directory'],
          sameObject: true,
          promised: true,
        });
      });
  }

  await t.test('the README\'s ES-module example, saved as the README says, runs against it', (tt) => {
    const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8').replace(/\r/g, '');
    const blocks = [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map((match) => match[1]);
    const example = blocks.find((block) => block.startsWith("import corvane from 'corvane';"));
    assert.ok(example, 'the README holds an ES-module example');
    assert.match(readme, /Save it as `prune\.mjs` and run `node prune\.mjs <folder>`/);
    fs.writeFileSync(path.join(project, 'prune.mjs'), example);
    tt.after(() => fs.rmSync(path.join(project, 'prune.mjs')));
    const folder = tempDir(tt, 'corvane-prune-');
    fs.writeFileSync(path.join(folder, 'old.log'), 'obsolete\n');
    fs.writeFileSync(path.join(folder, 'current.log'), 'in use\n');
    fs.symlinkSync(path.join(folder, 'old.log'), path.join(folder, 'escape.log'));
    const result = runOk(systemNode(), ['prune.mjs', folder], { cwd: project });
    assert.deepEqual(result.stdout.trim().split('\n').sort(),
      ['deleted old.log', 'skipped escape.log: Unsupported native child (EINVAL)']);
    assert.deepEqual(fs.readdirSync(folder).sort(), ['current.log', 'escape.log']);
  });

  // A bundler cannot inline a native module: the documented way keeps corvane
  // external, and a bundle made without it says so at its first line.
  await t.test('an esbuild bundle that keeps corvane external runs; one that inlines it says to keep it external',
    (tt) => {
      const bundles = tempDir(tt, 'corvane-bundle-');
      const sources = {
        'tool.mjs': "import corvane, { entries } from 'corvane';\n" +
          'const root = corvane.openRoot(process.argv[2]);\n' +
          'try { console.log(JSON.stringify(entries(root).sort())); } finally { corvane.close(root); }\n',
        'tool.cjs': "const corvane = require('corvane');\n" +
          'const root = corvane.openRoot(process.argv[2]);\n' +
          'try { console.log(JSON.stringify(corvane.entries(root).sort())); } finally { corvane.close(root); }\n',
      };
      for (const [file, text] of Object.entries(sources)) fs.writeFileSync(path.join(bundles, file), text);
      const cases = [
        { entry: 'tool.mjs', format: 'esm', external: true, works: true },
        { entry: 'tool.cjs', format: 'cjs', external: true, works: true },
        { entry: 'tool.mjs', format: 'esm', external: false, refusal: /^Error: corvane was bundled into .*, but a native module cannot be inlined: mark corvane external \(esbuild --external:corvane;/m },
        // An ES-module tool bundled to CommonJS has no import.meta.url.
        { entry: 'tool.mjs', format: 'cjs', external: false, refusal: /^Error: corvane was bundled into .*, but a native module cannot be inlined: mark corvane external \(esbuild --external:corvane;/m },
        { entry: 'tool.cjs', format: 'cjs', external: false, refusal: /^Error: corvane has no native module for linux-x64 \(looked for .*\)\. .*A bundled tool must keep corvane external \(esbuild --external:corvane\)/m },
      ];
      const esbuild = devTool('esbuild', 'lib', 'main.js');
      for (const { entry, format, external, works, refusal } of cases) {
        const outfile = path.join(project, 'dist',
          `${external ? 'external' : 'inlined'}-${entry.split('.')[0]}.${format === 'esm' ? 'mjs' : 'cjs'}`);
        const options = { entryPoints: [path.join(bundles, entry)], bundle: true, platform: 'node', format, outfile,
          external: external ? ['corvane'] : [], nodePaths: [path.join(project, 'node_modules')], logLevel: 'error' };
        runOk(systemNode(), ['-e', 'require(process.argv[1]).buildSync(JSON.parse(process.argv[2]))', esbuild,
          JSON.stringify(options)]);
        const result = run(systemNode(), [outfile, bundles], { cwd: project });
        const label = `${format} bundle ${external ? 'with' : 'without'} --external:corvane`;
        if (works) {
          assert.equal(result.status, 0, `${label}: ${result.stderr}`);
          assert.deepEqual(JSON.parse(result.stdout), ['tool.cjs', 'tool.mjs'], label);
        } else {
          assert.notEqual(result.status, 0, `${label} ran`);
          assert.match(result.stderr, refusal, label);
        }
      }
      fs.rmSync(path.join(project, 'dist'), { recursive: true });
    });

  // npm reads the platform from process.platform and process.arch, which a
  // preloaded script sets here for the one npm process.
  await t.test('npm refuses the tarball where the package has no binary, from os and cpu', (tt) => {
    const fake = path.join(tempDir(tt, 'corvane-platform-'), 'platform.js');
    fs.writeFileSync(fake, "Object.defineProperty(process, 'platform', { value: process.env.CORVANE_FAKE_OS });\n" +
      "Object.defineProperty(process, 'arch', { value: process.env.CORVANE_FAKE_CPU });\n");
    const cases = [['darwin', 'arm64', false], ['darwin', 'x64', false], ['freebsd', 'x64', false], ['linux', 'ia32', false],
      ['linux', 'arm64', true]];
    for (const [os, cpu, admitted] of cases) {
      const consumer = tempDir(tt, 'corvane-consumer-');
      fs.writeFileSync(path.join(consumer, 'package.json'), JSON.stringify({ name: 'c', version: '1.0.0', private: true }));
      const result = run(systemNode(), ['-r', fake, findNpmCli(systemNode()), 'install', '--offline', '--no-audit',
        '--no-fund', tarball], { cwd: consumer, env: { CORVANE_FAKE_OS: os, CORVANE_FAKE_CPU: cpu,
        npm_config_cache: path.join(work, 'npm-cache') } });
      const label = `${os}-${cpu}`;
      if (admitted) {
        assert.equal(result.status, 0, `${label}: ${result.stderr}`);
        assert.ok(fs.existsSync(path.join(consumer, 'node_modules', 'corvane', 'prebuilds', label, 'corvane.node')), label);
      } else {
        assert.notEqual(result.status, 0, `${label} was installed`);
        assert.match(result.stderr, /EBADPLATFORM/, label);
        assert.match(result.stderr, new RegExp(`Unsupported platform for corvane@.*"os":"linux,win32","cpu":"x64,arm64".*` +
          `"os":"${os}","cpu":"${cpu}"`), label);
        assert.ok(!fs.existsSync(path.join(consumer, 'node_modules', 'corvane')), `${label}: nothing is installed`);
      }
    }
  });
});
