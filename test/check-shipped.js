'use strict';
// Checks the binaries that the package ships (prebuilds/, made by
// scripts/prebuild.sh) for what a user's system relies on:
//   - the Linux modules (x64 and arm64): built for their machine, exactly the
//     two module symbols exported, no libnode and nothing but the C library
//     needed, no glibc symbol version above 2.17, the distributions' hardening
//     (stack protector, _FORTIFY_SOURCE's checked functions, RELRO with every
//     symbol bound at load, a stack that is not executable), and stripped;
//   - the Windows DLL: DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT, the stack
//     protector linked in (seen in the unstripped build, since the shipped DLL
//     has no symbols left), and stripped.
// test/check-binaries.js checks the import tables of the builds in detail.
//   node test/check-shipped.js [repo]
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const repo = path.resolve(process.argv[2] || path.join(__dirname, '..'));
const MODULE_EXPORTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
const GLIBC_FLOOR = [2, 17];
// The libraries of glibc itself; anything else (libstdc++, libgcc_s, libnode)
// would be one more thing the user's system must have in the right version.
const GLIBC_LIBRARIES = /^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-(x86-64|aarch64)\.so\.[12])$/;

function readelf(args, file) {
  return execFileSync('readelf', ['-W', ...args, file], { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 });
}

function versionAbove(version, floor) {
  const parts = version.split('.').map(Number);
  for (let i = 0; i < Math.max(parts.length, floor.length); i++) {
    const a = parts[i] || 0;
    const b = floor[i] || 0;
    if (a !== b) return a > b;
  }
  return false;
}

function checkLinux(file, machine) {
  const header = readelf(['-h'], file);
  assert.match(header, new RegExp(`Machine:\\s+${machine}`), `built for ${machine}`);

  const symbols = readelf(['--dyn-syms'], file).split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((cells) => cells.length >= 8 && /^\d+:$/.test(cells[0]) && cells[4] !== 'LOCAL')
    .map((cells) => ({ defined: cells[6] !== 'UND', name: cells[7].replace(/@.*$/, '') }));
  const exported = symbols.filter((s) => s.defined).map((s) => s.name).sort();
  assert.deepEqual(exported, MODULE_EXPORTS, 'exactly the two module symbols are exported');
  const imported = symbols.filter((s) => !s.defined).map((s) => s.name);

  const dynamic = readelf(['-d'], file);
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  assert.ok(!needed.some((lib) => /node/i.test(lib)), `no libnode is needed (${needed.join(', ')})`);
  assert.deepEqual(needed.filter((lib) => !GLIBC_LIBRARIES.test(lib)), [], 'only the C library is needed');

  const versions = [...new Set([...readelf(['-V'], file).matchAll(/Name: ([A-Z]+_[0-9.]+)/g)].map((m) => m[1]))];
  const tooNew = versions.filter((v) => !v.startsWith('GLIBC_') || versionAbove(v.slice(6), GLIBC_FLOOR));
  assert.deepEqual(tooNew, [], `no symbol version above GLIBC_${GLIBC_FLOOR.join('.')}`);

  assert.ok(imported.includes('__stack_chk_fail'), 'built with the stack protector (__stack_chk_fail)');
  assert.ok(imported.some((name) => /^__\w+_chk$/.test(name) && name !== '__stack_chk_fail'),
    'built with _FORTIFY_SOURCE (checked functions such as __snprintf_chk)');
  assert.match(dynamic, /\(FLAGS\)\s+.*BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b/, 'linked with -z now');
  const segments = readelf(['-l'], file);
  assert.match(segments, /^\s*GNU_RELRO\s/m, 'linked with -z relro');
  const stack = segments.split('\n').find((line) => /^\s*GNU_STACK\s/.test(line));
  assert.ok(stack && !/\bRWE\b/.test(stack), 'the stack is not executable');

  const sections = readelf(['-S'], file);
  assert.doesNotMatch(sections, /\s\.symtab\s/, 'stripped: no symbol table');
  assert.doesNotMatch(sections, /\s\.debug_\w+\s/, 'stripped: no debug information');
  const newest = versions.reduce((a, b) => (versionAbove(b.slice(6), a.slice(6).split('.').map(Number)) ? b : a));
  return `${newest} at most, hardened, stripped, ${fs.statSync(file).size} bytes`;
}

// DllCharacteristics of the PE optional header, and the COFF symbol table.
const DYNAMIC_BASE = 0x0040;
const HIGH_ENTROPY_VA = 0x0020;
const NX_COMPAT = 0x0100;

function checkWindows(file, unstripped) {
  const image = fs.readFileSync(file);
  const pe = image.readUInt32LE(0x3c);
  assert.equal(image.toString('latin1', pe, pe + 4), 'PE\0\0');
  assert.equal(image.readUInt16LE(pe + 4), 0x8664, 'built for x64');
  const symbolTable = image.readUInt32LE(pe + 12);
  const symbolCount = image.readUInt32LE(pe + 16);
  const optional = pe + 24;
  const characteristics = image.readUInt16LE(optional + 70);
  for (const [flag, name] of [[DYNAMIC_BASE, 'DYNAMIC_BASE'], [HIGH_ENTROPY_VA, 'HIGH_ENTROPY_VA'],
    [NX_COMPAT, 'NX_COMPAT']]) {
    assert.ok(characteristics & flag, `${name} is set`);
  }
  assert.equal(symbolTable, 0, 'stripped: no COFF symbol table');
  assert.equal(symbolCount, 0, 'stripped: no COFF symbols');
  const sectionCount = image.readUInt16LE(pe + 6);
  const sectionsAt = optional + image.readUInt16LE(pe + 20);
  const names = [];
  for (let i = 0; i < sectionCount; i++) {
    names.push(image.toString('latin1', sectionsAt + i * 40, sectionsAt + i * 40 + 8).replace(/\0+$/, ''));
  }
  assert.deepEqual(names.filter((name) => /^\.debug|^\/\d+$/.test(name)), [], 'stripped: no debug sections');
  assert.ok(names.includes('.reloc'), 'base relocations are kept, so that DYNAMIC_BASE can relocate');

  const symbols = execFileSync('x86_64-w64-mingw32-nm', [unstripped], { encoding: 'utf8' });
  assert.match(symbols, /\sT __stack_chk_fail$/m, 'built with the stack protector (libssp linked in)');
  return `DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, stack protector, stripped, ${image.length} bytes`;
}

const prebuilt = (target) => path.join(repo, 'prebuilds', target, 'corvane.node');
const checks = [
  ['linux-x64', () => checkLinux(prebuilt('linux-x64'), 'Advanced Micro Devices X86-64')],
  ['linux-arm64', () => checkLinux(prebuilt('linux-arm64'), 'AArch64')],
  ['win32-x64', () => checkWindows(prebuilt('win32-x64'), path.join(repo, 'build', 'win32', 'corvane.node'))],
];
let failures = 0;
for (const [label, check] of checks) {
  try {
    console.log(`ok ${label}: ${check()}`);
  } catch (error) {
    failures++;
    console.log(`not ok ${label}: ${error.message}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
