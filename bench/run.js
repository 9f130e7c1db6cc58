'use strict';
// npm run bench: each corvane call against its nearest `fs` equivalent, in one
// process, on the same fixtures. Rounds interleave the two sides (and swap
// which goes first), each side's time per operation is the median over the
// rounds, and before any timing both sides run once and must have done the
// same work (the same names, identities, bytes or tree). It prints a table of
// medians and ratios and asserts nothing about time.
//
//   node bench/run.js [--quick] [--rounds N] [--only WORD]
//
// --quick makes small fixtures and few rounds, so that npm test can run it to
// keep it working; its figures mean little. CORVANE_ADDON picks the module.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The test and bench scripts say when they run the Windows build under Wine.
const isWine = process.platform === 'win32' && process.env.CORVANE_WINE === '1';
const isWindows = process.platform === 'win32';

const options = { quick: false, rounds: 0, only: null };
for (let at = 2; at < process.argv.length; at++) {
  const argument = process.argv[at];
  if (argument === '--quick') options.quick = true;
  else if (argument === '--rounds') options.rounds = Number(process.argv[++at]);
  else if (argument === '--only') options.only = process.argv[++at];
  else throw new Error(`unknown argument ${argument}`);
}
const rounds = options.rounds > 0 ? options.rounds : options.quick ? 3 : isWine ? 7 : 21;
// The time one side of one round should take, so that the clock's resolution
// and the loop around the calls do not count.
const batchNanoseconds = options.quick ? 2e6 : 25e6;

const corvane = require(process.env.CORVANE_ADDON || path.join(__dirname, '..'));
// The extensions over whichever module was picked: list and walk, and the
// promise forms, and the writing functions with writeFile.
const trees = require(path.join(__dirname, '..', 'async.js'))(
  require(path.join(__dirname, '..', 'writing.js'))(require(path.join(__dirname, '..', 'trees.js'))(corvane)));
// CORVANE_BENCH_BEFORE names an earlier version of the module: its
// synchronous rows then run as a third side in the same rounds, on fixtures of
// their own, so that a change's cost to them shows in one run. It names either
// a built checkout of that version, whose own trees.js then extends its own
// module (an older module lacks calls that today's trees.js makes), or that
// version's corvane.node alone, extended by this checkout's trees.js.
function loadBefore(where) {
  if (!where) return { module: null, trees: null };
  if (fs.statSync(where).isDirectory()) {
    const module = require(path.join(where, 'build', isWindows ? 'win32' : 'linux', 'corvane.node'));
    return { module, trees: require(path.join(where, 'trees.js'))(module) };
  }
  const module = require(where);
  return { module, trees: require(path.join(__dirname, '..', 'trees.js'))(module) };
}
const { module: before, trees: beforeTrees } = loadBefore(process.env.CORVANE_BENCH_BEFORE);
// The extractor of the example (over the module CORVANE_ADDON names, as the
// benchmark's own), and its plain fs twin.
const { extract } = require(path.join(__dirname, '..', 'examples', 'extract.js'));
const { plainExtract } = require(path.join(__dirname, '..', 'test', 'fixtures', 'plain-extract.js'));

// The C floor of each row (bench/floor.c, bench/floor_win.c for Windows,
// built by bench.sh): the same calls in C alone.
const floorProgram = process.env.CORVANE_FLOOR ||
  path.join(__dirname, '..', 'build', 'bench', process.platform === 'win32' ? 'floor.exe' : 'floor');
const hasFloor = fs.existsSync(floorProgram);

// Under Wine every snapshot pays for a volume query that real Windows does not
// make, and making a file costs more the more the directory holds, so the
// full run there uses a smaller listing and tree to finish in minutes.
const scale = options.quick
  ? { bigListing: 2000, smallListing: 200, walkTop: 2, walkSub: 5, walkFiles: 20, removals: 20, packages: 20, treeRounds: 3 }
  : isWine
    ? { bigListing: 10000, smallListing: 1000, walkTop: 2, walkSub: 10, walkFiles: 100, removals: 100, packages: 60, treeRounds: 3 }
    : { bigListing: 100000, smallListing: 1000, walkTop: 20, walkSub: 10, walkFiles: 100, removals: 500, packages: 1807, treeRounds: 5 };
// The archive of the extraction row: directories of 100 small files each.
const extractFiles = options.quick ? 200 : isWine ? 1000 : 10000;

// The type of the file system that holds dir, as the kernel names its mount
// (the mount in /proc/self/mountinfo with the longest mount point above dir;
// the last of those stacked on one point is the one seen), or null where that
// cannot be told. A row names the file system it measured by it.
function fileSystemOf(dir) {
  if (process.platform !== 'linux') return null;
  let table;
  try {
    table = fs.readFileSync('/proc/self/mountinfo', 'utf8');
  } catch {
    return null;
  }
  // A mount point writes a space, tab, newline or backslash as \ooo.
  const unescape = (text) => text.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
  let found = null;
  for (const line of table.split('\n')) {
    const fields = line.split(' ');
    // Optional fields come after the sixth; a lone '-' ends them, and the
    // type follows it.
    const end = fields.indexOf('-', 6);
    if (end < 0 || end + 1 >= fields.length) continue;
    const point = unescape(fields[4]);
    const above = point === '/' || dir === point || dir.startsWith(`${point}/`);
    if (above && (found === null || point.length >= found.point.length)) found = { point, type: fields[end + 1] };
  }
  return found === null ? null : found.type;
}

// The bench's own temporary directory, on the file system of os.tmpdir()
// (a disk, as a rule), and the place of the tree rows: tmpfs on Linux
// (/dev/shm), or wherever CORVANE_BENCH_TMPFS names, which may be a disk too.
// Each place is labelled by the file system actually there.
const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-')));
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));
const tmpfs = process.env.CORVANE_BENCH_TMPFS || (process.platform === 'linux' ? '/dev/shm' : '');
const treeBase = tmpfs !== '' && fs.existsSync(tmpfs)
  ? fs.realpathSync(fs.mkdtempSync(path.join(tmpfs, 'corvane-bench-')))
  : base;
if (treeBase !== base) process.on('exit', () => fs.rmSync(treeBase, { recursive: true, force: true }));
// Where the two places share a file system, the rows measured on both are
// measured once, on the first.
const treesApart = treeBase !== base && fs.statSync(treeBase).dev !== fs.statSync(base).dev;
const placeName = (dir) => {
  const type = fileSystemOf(dir);
  if (type !== null) return ` on ${type}`;
  return dir === base ? '' : ' in CORVANE_BENCH_TMPFS';
};
const baseWhere = placeName(base);
const treeWhere = placeName(treeBase);

function makeDirectory(base, name, count) {
  const dir = path.join(base, name);
  fs.mkdirSync(dir);
  for (let index = 0; index < count; index++) fs.writeFileSync(path.join(dir, `entry-${index}`), '');
  return dir;
}

function makeFile(base, name, size) {
  const file = path.join(base, name);
  const data = Buffer.alloc(size);
  for (let index = 0; index < size; index += 4096) data[index] = index & 0xff;
  fs.writeFileSync(file, data);
  return file;
}

// A tree of walkTop directories holding walkSub directories each, every one of
// those holding walkFiles small files.
function makeTree(base) {
  const tree = path.join(base, 'tree');
  fs.mkdirSync(tree);
  let number = 0;
  for (let top = 0; top < scale.walkTop; top++) {
    for (let sub = 0; sub < scale.walkSub; sub++) {
      const dir = path.join(tree, `d${top}`, `s${sub}`);
      fs.mkdirSync(dir, { recursive: true });
      for (let file = 0; file < scale.walkFiles; file++) {
        fs.writeFileSync(path.join(dir, `f${file}`), 'x'.repeat(number++ % 64));
      }
    }
  }
  return tree;
}

// A tree of the shape of a real node_modules (1807 packages made 73854
// entries with 102 links): per package a few top files, lib/ with a nested
// directory, dist/ and types/; every seventh package scoped, every
// seventeenth with a .bin link (not under Wine, which makes no links).
function makeNodeModules(parent, name, packages) {
  const top = path.join(parent, name);
  const modules = path.join(top, 'node_modules');
  fs.mkdirSync(path.join(modules, '.bin'), { recursive: true });
  const text = (size) => 'x'.repeat(size);
  for (let index = 0; index < packages; index++) {
    const packageName = index % 7 === 0 ? `@scope${index % 13}/pkg${index}` : `pkg${index}`;
    const dir = path.join(modules, packageName);
    fs.mkdirSync(path.join(dir, 'lib', 'sub'), { recursive: true });
    fs.mkdirSync(path.join(dir, 'dist'));
    fs.mkdirSync(path.join(dir, 'types'));
    fs.writeFileSync(path.join(dir, 'package.json'), text(200 + index % 300));
    fs.writeFileSync(path.join(dir, 'README.md'), text(1000 + index % 3000));
    fs.writeFileSync(path.join(dir, 'LICENSE'), text(1070));
    fs.writeFileSync(path.join(dir, 'index.js'), text(300));
    for (let file = 0; file < 12; file++) fs.writeFileSync(path.join(dir, 'lib', `m${file}.js`), text(500 + file * 40));
    for (let file = 0; file < 6; file++) fs.writeFileSync(path.join(dir, 'lib', 'sub', `s${file}.js`), text(200 + file));
    for (let file = 0; file < 10; file++) fs.writeFileSync(path.join(dir, 'dist', `d${file}.js`), text(900 + file));
    for (let file = 0; file < 4; file++) fs.writeFileSync(path.join(dir, 'types', `t${file}.d.ts`), text(100 + file));
    if (index % 17 === 0 && !isWindows) {
      fs.symlinkSync(path.join('..', packageName, 'index.js'), path.join(modules, '.bin', `bin${index}`));
    }
  }
  return top;
}

// The walk over list and openChild, and fs's: readdirSync with types, then
// lstatSync (bigint, as corvane's identities are exact) of every entry.
function walkTrees(trees, root, totals) {
  for (const entry of trees.walk(root)) {
    totals[entry.kind]++;
    totals.bytes += Number(entry.identity.size);
  }
  return totals;
}

function walkFsTyped(dir, totals) {
  for (const dirent of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, dirent.name);
    const status = fs.lstatSync(full, { bigint: true });
    if (dirent.isDirectory()) {
      totals.directory++;
      walkFsTyped(full, totals);
    } else {
      totals[dirent.isSymbolicLink() ? 'link' : dirent.isFile() ? 'file' : 'other']++;
    }
    totals.bytes += Number(status.size);
  }
  return totals;
}

const freshTotals = () => ({ directory: 0, file: 0, link: 0, other: 0, bytes: 0 });

// The floor of a single-call row, from floor.c or floor_win.c; the walk of
// entries, openEntry and stat has its floor on Linux only.
const WINDOWS_ROW_FLOORS = new Set(['entries', 'stat', 'open-root', 'open-entry', 'read', 'chunk']);
function rowFloor(args) {
  return isWindows && !WINDOWS_ROW_FLOORS.has(args[0]) ? undefined : () => runFloor([...args, String(rounds)]);
}

function runFloor(args) {
  const result = require('node:child_process').spawnSync(floorProgram, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`the C floor failed: ${result.status} ${result.stderr}`);
  return Number(result.stdout.trim());
}

// Both walks count files and directories and add up the file sizes.
function walkCorvane(corvane, dir, totals) {
  for (const name of corvane.entries(dir)) {
    const handle = corvane.openEntry(dir, name);
    const identity = corvane.stat(handle);
    if (identity.kind === 'directory') {
      totals.directories++;
      walkCorvane(corvane, handle, totals);
    } else {
      totals.files++;
      totals.bytes += Number(identity.size);
    }
    corvane.close(handle);
  }
  return totals;
}

function walkFs(dir, totals) {
  for (const name of fs.readdirSync(dir)) {
    const full = path.join(dir, name);
    const status = fs.lstatSync(full);
    if (status.isDirectory()) {
      totals.directories++;
      walkFs(full, totals);
    } else {
      totals.files++;
      totals.bytes += status.size;
    }
  }
  return totals;
}

// A job is a row of the table. Each side has run(context), one operation that
// returns what it found, and may have prepare(count), which makes the context
// for count operations outside the timed part (fresh files for removal). check
// compares what the two sides returned for the same operation.
function jobs(corvane, trees, base, tag) {
  fs.mkdirSync(base);
  const list = [];
  const sorted = (names) => [...names].sort();

  for (const [label, count] of [['big', scale.bigListing], ['small', scale.smallListing]]) {
    const dir = makeDirectory(base, `listing-${label}`, count);
    const handle = corvane.openRoot(dir);
    list.push({
      name: `entries, ${count} names vs readdirSync`,
      corvane: { run: () => corvane.entries(handle) },
      fs: { run: () => fs.readdirSync(dir) },
      check: (mine, theirs) => {
        assert.equal(mine.length, count);
        assert.deepEqual(sorted(mine), sorted(theirs));
      },
      floor: rowFloor(['entries', dir]),
      done: () => corvane.close(handle),
    });
  }

  const small = makeFile(base, 'small', 4096);
  const statHandle = corvane.openRoot(base);
  const statFile = corvane.openEntry(statHandle, 'small');
  const statFd = fs.openSync(small, 'r');
  list.push({
    name: 'stat vs fstatSync(fd, {bigint: true})',
    corvane: { run: () => corvane.stat(statFile) },
    fs: { run: () => fs.fstatSync(statFd, { bigint: true }) },
    check: (mine, theirs) => {
      assert.equal(mine.ino, String(theirs.ino));
      assert.equal(mine.size, String(theirs.size));
      assert.equal(mine.kind, 'file');
    },
    floor: rowFloor(['stat', small]),
  });
  list.push({
    name: 'openRoot + close vs openSync + closeSync',
    corvane: {
      run: () => {
        const handle = corvane.openRoot(base);
        corvane.close(handle);
        return handle;
      },
    },
    fs: {
      run: () => {
        const fd = fs.openSync(base, 'r');
        fs.closeSync(fd);
        return fd;
      },
    },
    check: () => {},
    floor: rowFloor(['open-root', base]),
  });
  list.push({
    name: 'openEntry + stat + close vs openSync + fstatSync + closeSync',
    corvane: {
      run: () => {
        const handle = corvane.openEntry(statHandle, 'small');
        const identity = corvane.stat(handle);
        corvane.close(handle);
        return identity;
      },
    },
    fs: {
      run: () => {
        const fd = fs.openSync(small, 'r');
        const status = fs.fstatSync(fd, { bigint: true });
        fs.closeSync(fd);
        return status;
      },
    },
    check: (mine, theirs) => assert.equal(mine.ino, String(theirs.ino)),
    floor: rowFloor(['open-entry', base, 'small']),
  });

  for (const [label, size] of [['4 KiB', 4096], ['1 MiB', 1 << 20], ['64 MiB', 64 << 20]]) {
    const file = makeFile(base, `read-${size}`, size);
    const handle = corvane.openEntry(statHandle, `read-${size}`);
    const fd = fs.openSync(file, 'r');
    list.push({
      name: `read ${label} vs fstatSync + readSync from 0`,
      corvane: { run: () => corvane.read(handle, size) },
      // What readFileSync(fd) does, but from the start of the file each time:
      // readFileSync(fd) reads on from the descriptor's position.
      fs: {
        run: () => {
          const length = fs.fstatSync(fd).size;
          const buffer = Buffer.allocUnsafe(length);
          assert.equal(fs.readSync(fd, buffer, 0, length, 0), length);
          return buffer;
        },
      },
      check: (mine, theirs) => assert.ok(mine.length === size && mine.equals(theirs)),
      floor: rowFloor(['read', file]),
      done: () => {
        corvane.close(handle);
        fs.closeSync(fd);
      },
    });
  }

  const chunkFile = makeFile(base, 'chunked', 1 << 20);
  const chunkHandle = corvane.openEntry(statHandle, 'chunked');
  const chunkFd = fs.openSync(chunkFile, 'r');
  let chunkAt = 0;
  let chunkFsAt = 0;
  list.push({
    name: 'readChunk 64 KiB vs Buffer.allocUnsafe + readSync',
    corvane: {
      run: () => {
        chunkAt = (chunkAt + 65536) % (1 << 20);
        return corvane.readChunk(chunkHandle, chunkAt, 65536);
      },
    },
    fs: {
      run: () => {
        chunkFsAt = (chunkFsAt + 65536) % (1 << 20);
        const buffer = Buffer.allocUnsafe(65536);
        assert.equal(fs.readSync(chunkFd, buffer, 0, 65536, chunkFsAt), 65536);
        return buffer;
      },
    },
    check: (mine, theirs) => assert.ok(mine.length === 65536 && mine.equals(theirs)),
    floor: rowFloor(['chunk', chunkFile]),
    done: () => {
      corvane.close(chunkHandle);
      fs.closeSync(chunkFd);
    },
  });

  const intoHandle = corvane.openEntry(statHandle, 'chunked');
  const intoFd = fs.openSync(chunkFile, 'r');
  const intoBuffer = Buffer.alloc(65536);
  const intoFsBuffer = Buffer.alloc(65536);
  let intoAt = 0;
  let intoFsAt = 0;
  if (typeof corvane.readInto === 'function') {
    list.push({
      name: 'readInto 64 KiB vs readSync into a reused buffer',
      corvane: {
        run: () => {
          intoAt = (intoAt + 65536) % (1 << 20);
          assert.equal(corvane.readInto(intoHandle, intoBuffer, intoAt), 65536);
          return intoBuffer;
        },
      },
      fs: {
        run: () => {
          intoFsAt = (intoFsAt + 65536) % (1 << 20);
          assert.equal(fs.readSync(intoFd, intoFsBuffer, 0, 65536, intoFsAt), 65536);
          return intoFsBuffer;
        },
      },
      check: (mine, theirs) => assert.ok(mine.equals(theirs)),
      floor: rowFloor(['chunk', chunkFile]),
      done: () => {
        corvane.close(intoHandle);
        fs.closeSync(intoFd);
      },
    });
  }

  const tree = makeTree(base);
  const expectedFiles = scale.walkTop * scale.walkSub * scale.walkFiles;
  list.push({
    name: `walk of ${expectedFiles} files vs readdirSync + lstatSync`,
    corvane: {
      run: () => {
        const root = corvane.openRoot(tree);
        const totals = walkCorvane(corvane, root, { files: 0, directories: 0, bytes: 0 });
        corvane.close(root);
        return totals;
      },
    },
    fs: { run: () => walkFs(tree, { files: 0, directories: 0, bytes: 0 }) },
    check: (mine, theirs) => {
      assert.equal(mine.files, expectedFiles);
      assert.deepEqual(mine, theirs);
    },
    floor: rowFloor(['walk-entries', tree]),
  });

  // Removal needs a fresh file per operation; making the files and taking
  // corvane's identities happen outside the timed part. Both sides remove
  // through one held directory, on the temporary directory's file system and
  // on that of the tree rows where it is another.
  const removalPlaces = [[baseWhere, base]];
  if (treesApart) removalPlaces.push([treeWhere, treeBase]);
  for (const [where, parent] of removalPlaces) {
    const removals = fs.mkdtempSync(path.join(parent, 'removals-'));
    const removalRoot = corvane.openRoot(removals);
    let serial = 0;
    const freshFiles = (count) => {
      const names = [];
      for (let index = 0; index < count; index++) {
        const name = `r${serial++}`;
        fs.writeFileSync(path.join(removals, name), '');
        names.push(name);
      }
      return names;
    };
    list.push({
      name: `remove${where} vs unlinkSync`,
      corvane: {
        prepare: (count) =>
          freshFiles(count).map((name) => {
            const handle = corvane.openEntry(removalRoot, name);
            const identity = corvane.stat(handle);
            corvane.close(handle);
            return { name, identity };
          }),
        run: (prepared) => {
          const { name, identity } = prepared.pop();
          corvane.remove(removalRoot, name, false, identity);
          return name;
        },
      },
      fs: {
        prepare: (count) => freshFiles(count),
        run: (prepared) => {
          const name = prepared.pop();
          fs.unlinkSync(path.join(removals, name));
          return name;
        },
      },
      check: (mine, theirs) => {
        assert.ok(!fs.existsSync(path.join(removals, mine)));
        assert.ok(!fs.existsSync(path.join(removals, theirs)));
      },
      floor: () => runFloor(['remove', fs.mkdtempSync(path.join(parent, 'floor-removals-')), String(scale.removals)]),
      done: () => corvane.close(removalRoot),
    });
  }

  for (const [label, count] of [['small', scale.smallListing], ['big', scale.bigListing]]) {
    const dir = path.join(base, `listing-${label}`);
    const handle = corvane.openRoot(dir);
    list.push({
      name: `list, ${count} names vs readdirSync + lstatSync each`,
      corvane: { run: () => trees.list(handle) },
      fs: { run: () => fs.readdirSync(dir).map((name) => fs.lstatSync(path.join(dir, name), { bigint: true })) },
      check: (mine, theirs) => {
        assert.equal(mine.length, count);
        assert.deepEqual(mine.map((entry) => entry.identity.ino).sort(), theirs.map((status) => String(status.ino)).sort());
      },
      // The Windows floor lists a directory as one step of its walk.
      floor: () => runFloor([isWindows ? 'walk' : 'list', dir, String(rounds)]),
      done: () => corvane.close(handle),
    });
  }

  const shaped = makeNodeModules(base, 'shaped', scale.packages);
  list.push({
    name: `walk of a node_modules of ${scale.packages} packages vs readdirSync(withFileTypes) + lstatSync`,
    rounds: scale.treeRounds * 2 + 1,
    corvane: {
      run: () => {
        const root = corvane.openRoot(shaped);
        const totals = walkTrees(trees, root, freshTotals());
        corvane.close(root);
        return totals;
      },
    },
    fs: { run: () => walkFsTyped(shaped, freshTotals()) },
    check: (mine, theirs) => {
      assert.ok(mine.file > scale.packages * 30);
      assert.deepEqual(mine, theirs);
    },
    floor: () => runFloor(['walk', shaped, String(scale.treeRounds * 2 + 1)]),
  });

  // Each removal needs a tree of its own, made outside the timed part. On
  // Linux the trees are made on tmpfs where there is one (/dev/shm), since the
  // goal for this row is set there; CORVANE_BENCH_TMPFS names another place,
  // and the row names the file system it found there.
  const treeParent = path.join(treeBase, `trees${tag}`);
  fs.mkdirSync(treeParent);
  const treeParentHandle = corvane.openRoot(treeParent);
  let treeSerial = 0;
  const freshTrees = (count) => {
    const names = [];
    for (let index = 0; index < count; index++) {
      const name = `t${treeSerial++}`;
      makeNodeModules(treeParent, name, scale.packages);
      names.push(name);
    }
    return names;
  };
  list.push({
    name: `removeTree of a node_modules of ${scale.packages} packages${treeWhere} vs rmSync(recursive)`,
    rounds: scale.treeRounds,
    corvane: {
      prepare: (count) => freshTrees(count).map((name) => {
        const handle = corvane.openChild(treeParentHandle, name, true);
        const identity = corvane.stat(handle);
        corvane.close(handle);
        return { name, identity };
      }),
      run: (prepared) => {
        const { name, identity } = prepared.pop();
        corvane.removeTree(treeParentHandle, name, identity);
        return name;
      },
    },
    fs: {
      prepare: (count) => freshTrees(count),
      run: (prepared) => {
        const name = prepared.pop();
        fs.rmSync(path.join(treeParent, name), { recursive: true, force: true });
        return name;
      },
    },
    check: (mine, theirs) => {
      assert.ok(!fs.existsSync(path.join(treeParent, mine)));
      assert.ok(!fs.existsSync(path.join(treeParent, theirs)));
    },
    floor: () => runFloor(['rmtree', treeParent, ...freshTrees(scale.treeRounds)]),
    done: () => corvane.close(treeParentHandle),
  });

  // An earlier module may have no writing functions.
  if (typeof trees.createFile === 'function') list.push(...writingJobs(corvane, trees, tag));

  list.push({
    name: null,
    done: () => {
      corvane.close(statFile);
      corvane.close(statHandle);
      fs.closeSync(statFd);
    },
  });
  return list;
}

// One ustar archive of count files of 64 bytes, 100 to a directory.
function tarOf(count) {
  const blocks = [];
  const header = (name, type, size) => {
    const block = Buffer.alloc(512);
    block.write(name, 0, 100);
    block.write('0000644\0', 100);
    block.write(`${size.toString(8).padStart(11, '0')}\0`, 124);
    block.write('00000000000\0', 136);
    block.write(type, 156);
    block.write('ustar\0', 257);
    block.write('00', 263);
    block.fill(32, 148, 156);
    let sum = 0;
    for (const byte of block) sum += byte;
    block.write(`${sum.toString(8).padStart(6, '0')}\0 `, 148);
    return block;
  };
  const data = Buffer.alloc(512, 'x');
  for (let index = 0; index < count; index++) {
    if (index % 100 === 0) blocks.push(header(`d${index / 100}/`, '5', 0));
    blocks.push(header(`d${Math.floor(index / 100)}/f${index}`, '0', 64), data);
  }
  blocks.push(Buffer.alloc(1024));
  return Buffer.concat(blocks);
}

// The rows of the writing extensions. Each operation makes a fresh name, in a
// directory of each side's own, so that neither side meets the other's
// entries; a rename and an extraction get what they work on from prepare.
function writingJobs(corvane, trees, tag) {
  const list = [];
  const place = path.join(treeBase, `writing${tag}`);
  fs.mkdirSync(place);
  const sideDir = (name) => {
    const dir = path.join(place, name);
    fs.mkdirSync(dir);
    return dir;
  };
  const page = Buffer.alloc(4096, 'w');
  const floorIn = (mode, extra = []) => () => runFloor([mode, sideDir(`floor-${mode}`), String(rounds), ...extra]);

  const createDir = sideDir('create-corvane');
  const createFs = sideDir('create-fs');
  const createHandle = corvane.openRoot(createDir);
  let created = 0;
  list.push({
    name: 'createFile + write 4 KiB + close vs openSync(wx) + writeSync + closeSync',
    corvane: {
      run: () => {
        const name = `c${created++}`;
        const file = trees.createFile(createHandle, name);
        trees.write(file, page, 0);
        corvane.close(file);
        return name;
      },
    },
    fs: {
      run: () => {
        const name = `c${created++}`;
        const fd = fs.openSync(path.join(createFs, name), 'wx');
        fs.writeSync(fd, page, 0, page.length, 0);
        fs.closeSync(fd);
        return name;
      },
    },
    check: (mine, theirs) => {
      assert.equal(fs.statSync(path.join(createDir, mine)).size, 4096);
      assert.equal(fs.statSync(path.join(createFs, theirs)).size, 4096);
    },
    floor: floorIn('create'),
    done: () => corvane.close(createHandle),
  });

  const publishDir = sideDir('publish-corvane');
  const publishFs = sideDir('publish-fs');
  const publishHandle = corvane.openRoot(publishDir);
  let published = 0;
  list.push({
    name: 'writeFile 4 KiB without sync (createTemporary + write + publish) vs writeFileSync(tmp) + renameSync',
    corvane: {
      run: () => {
        const name = `p${published++}`;
        const file = trees.createTemporary(publishHandle);
        try {
          trees.write(file, page, 0);
          trees.publish(file, publishHandle, name, null);
        } finally {
          corvane.close(file);
        }
        return name;
      },
    },
    fs: {
      run: () => {
        const name = `p${published++}`;
        const temporary = path.join(publishFs, `.${name}.tmp`);
        fs.writeFileSync(temporary, page);
        fs.renameSync(temporary, path.join(publishFs, name));
        return name;
      },
    },
    check: (mine, theirs) => {
      assert.equal(fs.readFileSync(path.join(publishDir, mine)).equals(page), true);
      assert.equal(fs.readFileSync(path.join(publishFs, theirs)).equals(page), true);
    },
    floor: floorIn('publish'),
    done: () => corvane.close(publishHandle),
  });

  // The same over one name, each replacing the last: the identity of the new
  // file is taken through its handle before it is closed, for the next round.
  const replaceDir = sideDir('replace-corvane');
  const replaceFs = sideDir('replace-fs');
  fs.writeFileSync(path.join(replaceDir, 'target'), page);
  fs.writeFileSync(path.join(replaceFs, 'target'), page);
  const replaceHandle = corvane.openRoot(replaceDir);
  let current = trees.list(replaceHandle).find((entry) => entry.name === 'target').identity;
  list.push({
    name: 'writeFile 4 KiB without sync, replacing a compared file vs writeFileSync(tmp) + renameSync over it',
    corvane: {
      run: () => {
        const file = trees.createTemporary(replaceHandle);
        try {
          trees.write(file, page, 0);
          trees.publish(file, replaceHandle, 'target', current);
          current = corvane.stat(file);
        } finally {
          corvane.close(file);
        }
        return current;
      },
    },
    fs: {
      run: () => {
        const temporary = path.join(replaceFs, '.target.tmp');
        fs.writeFileSync(temporary, page);
        fs.renameSync(temporary, path.join(replaceFs, 'target'));
        return temporary;
      },
    },
    // The held root keeps an empty private directory for the deletions.
    check: () => assert.equal(fs.readdirSync(replaceDir).filter((name) => !name.startsWith('.corvane-delete-')).join(), 'target'),
    skipWhen: (error) => isWine && error.code === 'EACCES' &&
      'limited by Wine 10: no POSIX-semantics rename over an open file',
    done: () => corvane.close(replaceHandle),
  });

  const mkdirDir = sideDir('mkdir-corvane');
  const mkdirFs = sideDir('mkdir-fs');
  const mkdirHandle = corvane.openRoot(mkdirDir);
  let madeDirs = 0;
  list.push({
    name: 'createDirectory + close vs mkdirSync',
    corvane: {
      run: () => {
        const name = `m${madeDirs++}`;
        corvane.close(trees.createDirectory(mkdirHandle, name));
        return name;
      },
    },
    fs: {
      run: () => {
        const name = `m${madeDirs++}`;
        fs.mkdirSync(path.join(mkdirFs, name));
        return name;
      },
    },
    check: (mine, theirs) => {
      assert.ok(fs.statSync(path.join(mkdirDir, mine)).isDirectory());
      assert.ok(fs.statSync(path.join(mkdirFs, theirs)).isDirectory());
    },
    floor: floorIn('mkdir'),
    done: () => corvane.close(mkdirHandle),
  });

  // Each rename moves a fresh file to a fresh name; the files and corvane's
  // identities are made outside the timed part.
  const renameDir = sideDir('rename-corvane');
  const renameFs = sideDir('rename-fs');
  const renameHandle = corvane.openRoot(renameDir);
  let renamed = 0;
  const freshIn = (dir, count) => {
    const names = [];
    for (let index = 0; index < count; index++) {
      const name = `n${renamed++}`;
      fs.writeFileSync(path.join(dir, name), '');
      names.push(name);
    }
    return names;
  };
  list.push({
    name: 'rename vs renameSync',
    corvane: {
      prepare: (count) => freshIn(renameDir, count).map((name) => {
        const handle = corvane.openEntry(renameHandle, name);
        const identity = corvane.stat(handle);
        corvane.close(handle);
        return { name, identity };
      }),
      run: (prepared) => {
        const { name, identity } = prepared.pop();
        trees.rename(renameHandle, name, renameHandle, `${name}.moved`, identity);
        return name;
      },
    },
    fs: {
      prepare: (count) => freshIn(renameFs, count),
      run: (prepared) => {
        const name = prepared.pop();
        fs.renameSync(path.join(renameFs, name), path.join(renameFs, `${name}.moved`));
        return name;
      },
    },
    check: (mine, theirs) => {
      assert.ok(fs.existsSync(path.join(renameDir, `${mine}.moved`)));
      assert.ok(fs.existsSync(path.join(renameFs, `${theirs}.moved`)));
    },
    floor: floorIn('rename'),
    done: () => corvane.close(renameHandle),
  });

  // The example's extractor is over this checkout's module, so an earlier
  // version has no side in its row.
  if (tag !== 'now') return list;
  const archive = tarOf(extractFiles);
  const extractParent = sideDir('extract');
  let extracted = 0;
  const freshTargets = (count) => {
    const targets = [];
    for (let index = 0; index < count; index++) {
      const target = path.join(extractParent, `x${extracted++}`);
      fs.mkdirSync(target);
      targets.push(target);
    }
    return targets;
  };
  list.push({
    name: `extracting ${extractFiles} files (examples/extract.js) vs a plain fs-based extractor`,
    rounds: scale.treeRounds,
    corvane: {
      prepare: freshTargets,
      run: (targets) => {
        const target = targets.pop();
        const { refused } = extract(archive, target);
        assert.equal(refused.length, 0);
        return target;
      },
    },
    fs: {
      prepare: freshTargets,
      run: (targets) => {
        const target = targets.pop();
        assert.deepEqual(plainExtract(archive, target), []);
        return target;
      },
    },
    check: (mine, theirs) => {
      assert.equal(fs.readdirSync(mine).length, Math.ceil(extractFiles / 100));
      assert.equal(fs.readdirSync(theirs).length, Math.ceil(extractFiles / 100));
    },
    floor: () => runFloor(['extract', sideDir('floor-extract'), String(scale.treeRounds), String(extractFiles)]),
  });
  return list;
}

// Nanoseconds for count operations of one side, preparation not counted.
function timeSide(side, count) {
  const context = side.prepare ? side.prepare(count) : null;
  let result = null;
  const start = process.hrtime.bigint();
  for (let index = 0; index < count; index++) result = side.run(context);
  const elapsed = Number(process.hrtime.bigint() - start);
  if (result === null) throw new Error('a side returned nothing');
  return elapsed;
}

function median(values) {
  const ordered = [...values].sort((a, b) => a - b);
  const middle = ordered.length >> 1;
  return ordered.length % 2 ? ordered[middle] : (ordered[middle - 1] + ordered[middle]) / 2;
}

function formatTime(nanoseconds) {
  if (nanoseconds >= 1e6) return `${(nanoseconds / 1e6).toFixed(2)} ms`;
  if (nanoseconds >= 1e3) return `${(nanoseconds / 1e3).toFixed(2)} µs`;
  return `${nanoseconds.toFixed(0)} ns`;
}

function measure(job) {
  const one = (side) => side.run(side.prepare ? side.prepare(1) : null);
  let mine;
  try {
    mine = one(job.corvane);
  } catch (error) {
    const reason = job.skipWhen && job.skipWhen(error);
    if (!reason) throw error;
    return { name: job.name, skipped: reason };
  }
  const theirs = one(job.fs);
  job.check(mine, theirs);
  if (job.before) job.before.check(one(job.before.corvane), one(job.before.fs));
  const sides = job.before ? ['corvane', 'fs', 'before'] : ['corvane', 'fs'];
  const sideOf = (name) => (name === 'before' ? job.before.corvane : job[name]);
  // A few untimed operations warm every side up, and the slowest one sets a
  // count that every side then uses in every round.
  const probes = options.quick ? 1 : 3;
  const probe = Math.max(...sides.map((name) => timeSide(sideOf(name), probes))) / probes;
  const count = Math.max(1, Math.min(100000, Math.round(batchNanoseconds / Math.max(probe, 1))));
  const times = { corvane: [], fs: [], before: [] };
  const jobRounds = job.rounds || rounds;
  for (let round = 0; round < jobRounds; round++) {
    const order = round % 2 === 0 ? sides : [...sides].reverse();
    for (const side of order) times[side].push(timeSide(sideOf(side), count) / count);
  }
  const floor = job.floor && hasFloor ? job.floor() : null;
  return {
    name: job.name, corvane: median(times.corvane), fs: median(times.fs), count, floor,
    before: job.before ? median(times.before) : null,
  };
}

// The promise forms: a round awaits one operation of each side, in turn.
async function timeAsync(side) {
  const context = side.prepare ? side.prepare(1) : null;
  const start = process.hrtime.bigint();
  const result = await side.run(context);
  const elapsed = Number(process.hrtime.bigint() - start);
  if (result === null || result === undefined) throw new Error('a side returned nothing');
  return elapsed;
}

async function measureAsync(job) {
  if (job.skipped) return { name: job.name, skipped: job.skipped };
  const one = async (side) => side.run(side.prepare ? side.prepare(1) : null);
  job.check(await one(job.corvane), await one(job.fs));
  const times = { corvane: [], fs: [] };
  const jobRounds = job.rounds || rounds;
  for (let round = 0; round < jobRounds; round++) {
    const order = round % 2 === 0 ? ['corvane', 'fs'] : ['fs', 'corvane'];
    for (const side of order) times[side].push(await timeAsync(job[side]));
  }
  return { name: job.name, corvane: median(times.corvane), fs: median(times.fs), count: 1, floor: null, before: null };
}

// The big-directory rows: one directory of many files, each side in a process
// of its own (bench/big-directory.js), so that the growth of its peak RSS is
// that side's own. One run per side: making a million files takes longer than
// removing them.
// Under Wine making a file costs more the more the directory holds.
const bigCount = options.quick ? 2000 : isWine ? 20000 : 1000000;
function bigDirectoryRows() {
  const { spawnSync } = require('node:child_process');
  const modulePath = process.env.CORVANE_ADDON || path.join(__dirname, '..');
  const side = (mode) => {
    const run = spawnSync(process.execPath, [path.join(__dirname, 'big-directory.js'), modulePath, mode, treeBase,
      String(bigCount)], { encoding: 'utf8', maxBuffer: 1 << 20 });
    if (run.status !== 0) throw new Error(`big-directory.js ${mode}: ${run.stderr}`);
    return JSON.parse(run.stdout);
  };
  const rows = [];
  for (const [name, mine, theirs] of [['removeTree vs rmSync(recursive)', 'removeTree', 'rmSync'],
    ['walk vs readdirSync + lstatSync(bigint)', 'walk', 'readdir']]) {
    const full = `${name}, one directory of ${bigCount} files${treeWhere}`;
    if (options.only !== null && !full.includes(options.only)) continue;
    const a = side(mine);
    const b = side(theirs);
    if (mine === 'removeTree') assert.ok(a.removed && b.removed, 'both sides removed the directory');
    else assert.equal(a.seen, b.seen, 'both sides saw every file');
    rows.push({ name: full, a, b });
  }
  return rows;
}

function asyncJobs(corvane, promises, base) {
  const list = [];
  const dir = path.join(base, 'concurrent');
  fs.mkdirSync(dir);
  const names = [];
  for (let index = 0; index < 1000; index++) {
    names.push(`f${index}`);
    fs.writeFileSync(path.join(dir, `f${index}`), Buffer.alloc(4096, index % 251));
  }
  const root = corvane.openRoot(dir);
  list.push({
    name: '1000 concurrent promises.openChild + read + close of 4 KiB files vs fs.promises.readFile',
    corvane: {
      run: () => Promise.all(names.map(async (name) => {
        const handle = await promises.openChild(root, name, false);
        try {
          return await promises.read(handle, 4096);
        } finally {
          corvane.close(handle);
        }
      })),
    },
    fs: { run: () => Promise.all(names.map((name) => fs.promises.readFile(path.join(dir, name)))) },
    check: (mine, theirs) => assert.deepEqual(mine, theirs),
    done: () => corvane.close(root),
  });

  // The removal rows on the temporary directory's file system (a disk, as a
  // rule: the goal of these rows is set there), then on that of the tree rows
  // (tmpfs) where it is another.
  const places = [[baseWhere, base]];
  if (treesApart) places.push([treeWhere, treeBase]);
  for (const [where, parent] of places) list.push(...promiseRemovalJobs(corvane, promises, parent, where));
  return list;
}

// rimraf 6, the remover npm's tools use, as a third measure of the promise
// removal: from devDependencies (npm ci installs it), and only on Node.js 20
// and later, which it needs. Its row says why it is skipped otherwise.
function loadRimraf() {
  if (Number(process.versions.node.split('.')[0]) < 20) {
    return { skipped: `rimraf 6 needs Node.js 20 or later, this is ${process.version}` };
  }
  try {
    const { rimraf } = require('rimraf');
    const { version } = require('rimraf/package.json');
    return { rimraf, version };
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    return { skipped: 'rimraf is not installed (npm ci installs it from devDependencies)' };
  }
}

// promises.removeTree with four threads against rmSync, fs.promises.rm and
// rimraf's async form, each row in rounds of its own over fresh trees of the
// same shape under parent.
function promiseRemovalJobs(corvane, promises, parent, where) {
  const list = [];
  const treeParent = fs.mkdtempSync(path.join(parent, 'promise-trees-'));
  const parentHandle = corvane.openRoot(treeParent);
  let serial = 0;
  const fresh = () => {
    const name = `t${serial++}`;
    makeNodeModules(treeParent, name, scale.packages);
    return name;
  };
  const removal = (concurrency) => ({
    prepare: () => {
      const name = fresh();
      const handle = corvane.openChild(parentHandle, name, true);
      const identity = corvane.stat(handle);
      corvane.close(handle);
      return { name, identity };
    },
    run: async ({ name, identity }) => {
      await promises.removeTree(parentHandle, name, identity, { concurrency });
      return name;
    },
  });
  const removed = (mine, theirs) => {
    assert.ok(!fs.existsSync(path.join(treeParent, mine)));
    assert.ok(!fs.existsSync(path.join(treeParent, theirs)));
  };
  const row = (against, remove) => ({
    name: `promises.removeTree, concurrency 4, of a node_modules of ${scale.packages} packages${where} vs ${against}`,
    rounds: scale.treeRounds,
    corvane: removal(4),
    fs: {
      prepare: fresh,
      run: async (name) => {
        await remove(path.join(treeParent, name));
        return name;
      },
    },
    check: removed,
  });
  list.push(row('rmSync(recursive)', (full) => fs.rmSync(full, { recursive: true, force: true })));
  list.push(row('fs.promises.rm(recursive)', (full) => fs.promises.rm(full, { recursive: true, force: true })));
  const { rimraf, version, skipped } = loadRimraf();
  // rimraf's default hands the tree to fs.promises.rm on Linux (its "native"
  // way); given a signal, as a cancellable removal is, it walks the tree
  // itself (its "posix" way on Linux, "windows" on Windows).
  const rimrafRows = [[`rimraf ${version || '6'} (its default)`, {}],
    [`rimraf ${version || '6'} with a signal (its own walk)`, { signal: new AbortController().signal }]];
  for (const [against, rimrafOptions] of rimrafRows) {
    if (skipped) {
      list.push({ name: row(against).name, skipped });
      continue;
    }
    list.push(row(against, async (full) => assert.equal(await rimraf(full, rimrafOptions), true)));
  }
  list[list.length - 1].done = () => corvane.close(parentHandle);
  return list;
}

// How long a 1 ms timer waits at most while a promise form works through a big
// tree: the event loop's delay, sampled every millisecond.
async function loopDelays(corvane, promises) {
  const { monitorEventLoopDelay } = require('node:perf_hooks');
  const parent = path.join(treeBase, 'delay');
  fs.mkdirSync(parent);
  // About 443 000 entries in the full run: six node_modules of the real shape.
  const copies = options.quick ? 1 : isWine ? 2 : 6;
  fs.mkdirSync(path.join(parent, 'big'));
  for (let copy = 0; copy < copies; copy++) makeNodeModules(path.join(parent, 'big'), `c${copy}`, scale.packages);
  const root = corvane.openRoot(parent);
  const big = corvane.openChild(root, 'big', true);
  const identity = corvane.stat(big);
  const results = [];
  const during = async (label, work) => {
    const histogram = monitorEventLoopDelay({ resolution: 1 });
    const ticker = setInterval(() => {}, 1);
    histogram.enable();
    const start = process.hrtime.bigint();
    const count = await work();
    const elapsed = Number(process.hrtime.bigint() - start);
    histogram.disable();
    clearInterval(ticker);
    results.push(`${label}${treeWhere}: ${count} entries in ${formatTime(elapsed)}; event loop delay max ` +
      `${(histogram.max / 1e6).toFixed(2)} ms, p99 ${(histogram.percentile(99) / 1e6).toFixed(2)} ms`);
  };
  let walked = 0;
  await during('promises.walk', async () => {
    for await (const entry of promises.walk(big)) walked += entry ? 1 : 0;
    return walked;
  });
  corvane.close(big);
  await during('promises.removeTree, concurrency 4', async () => {
    await promises.removeTree(root, 'big', identity, { concurrency: 4 });
    return walked + 1;
  });
  corvane.close(root);
  return results;
}

function printTable(title, rows) {
  console.log(title);
  const withBefore = rows.some((row) => row.before);
  // The C floor: the same calls in C alone, for the tree rows; the earlier
  // build, where one was given.
  const header = ['job', 'corvane', 'fs', 'corvane / fs', 'C floor', 'floor / fs',
    ...(withBefore ? ['before', 'corvane / before'] : [])];
  const table = rows.map((row) => (row.skipped
    ? [row.name, '-', '-', row.skipped, '-', '-', ...(withBefore ? ['-', '-'] : [])]
    : [row.name, formatTime(row.corvane), formatTime(row.fs), (row.corvane / row.fs).toFixed(2),
      row.floor ? formatTime(row.floor) : '-', row.floor ? (row.floor / row.fs).toFixed(2) : '-',
      ...(withBefore ? [row.before ? formatTime(row.before) : '-', row.before ? (row.corvane / row.before).toFixed(2) : '-'] : [])]));
  const widths = header.map((title, column) =>
    Math.max(title.length, ...table.map((cells) => cells[column].length)));
  const line = (cells) => `| ${cells.map((cell, column) => cell.padEnd(widths[column])).join(' | ')} |`;
  console.log(line(header));
  console.log(`|${widths.map((width) => '-'.repeat(width + 2)).join('|')}|`);
  for (const cells of table) console.log(line(cells));
}

function printBigDirectoryRows() {
  const big = bigDirectoryRows();
  if (big.length === 0) return;
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  const bigHeader = ['job (one run each)', 'corvane', 'fs', 'corvane / fs', 'peak RSS growth corvane', 'fs'];
  const bigTable = big.map(({ name, a, b }) => [name, formatTime(a.nanoseconds), formatTime(b.nanoseconds),
    (a.nanoseconds / b.nanoseconds).toFixed(2), mib(a.growth), mib(b.growth)]);
  const bigWidths = bigHeader.map((title, column) =>
    Math.max(title.length, ...bigTable.map((cells) => cells[column].length)));
  const bigLine = (cells) => `| ${cells.map((cell, column) => cell.padEnd(bigWidths[column])).join(' | ')} |`;
  console.log('');
  console.log(bigLine(bigHeader));
  console.log(`|${bigWidths.map((width) => '-'.repeat(width + 2)).join('|')}|`);
  for (const cells of bigTable) console.log(bigLine(cells));
}

async function main() {
  const rows = [];
  const now = jobs(corvane, trees, path.join(base, 'now'), 'now');
  const earlier = before ? jobs(before, beforeTrees, path.join(base, 'before'), 'before') : [];
  for (const job of now) {
    if (job.name !== null && (options.only === null || job.name.includes(options.only))) {
      job.before = earlier.find((other) => other.name === job.name);
      rows.push(measure(job));
    }
    if (job.done) job.done();
  }
  for (const job of earlier) if (job.done) job.done();
  const runtime = `${process.platform} ${process.arch}, Node.js ${process.version}`;
  printTable(`corvane vs fs, ${runtime}: median time per operation over ${rounds} rounds`, rows);
  printBigDirectoryRows();

  const asyncRows = [];
  const promiseBase = path.join(base, 'promises');
  fs.mkdirSync(promiseBase);
  for (const job of asyncJobs(corvane, trees.promises, promiseBase)) {
    if (options.only === null || job.name.includes(options.only)) asyncRows.push(await measureAsync(job));
    if (job.done) job.done();
  }
  if (asyncRows.length > 0) {
    console.log('');
    printTable(`the promise forms, ${runtime}: median time per operation`, asyncRows);
  }
  if (options.only === null || 'event loop'.includes(options.only)) {
    console.log('');
    for (const line of await loopDelays(corvane, trees.promises)) console.log(line);
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
