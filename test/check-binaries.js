'use strict';
// Checks the export and import tables of both modules: exactly the two module
// symbols are exported; the Node-API functions the module uses are exactly the
// ones it imports, from the running host (undefined symbols on Linux, delay-load
// imports from "node.exe" on Windows), and nothing else but system libraries.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const [linuxModule, windowsModule] = process.argv.slice(2);
const MODULE_EXPORTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];
// Exactly these Node-API functions, each of Node-API 8 or earlier, so that the
// module loads on every runtime it declares; the import table of the Windows
// build is generated from node_api_imports.def, which must list the same.
const NODE_API_IMPORTS = [
  'napi_check_object_type_tag', // 8
  'napi_create_array',
  'napi_create_array_with_length',
  'napi_create_buffer',
  'napi_create_error',
  'napi_create_external',
  'napi_create_function',
  'napi_create_object',
  'napi_create_string_latin1',
  'napi_create_string_utf16',
  'napi_create_string_utf8',
  'napi_create_uint32',
  'napi_define_properties',
  'napi_get_boolean',
  'napi_get_cb_info',
  'napi_get_named_property',
  'napi_get_typedarray_info',
  'napi_get_undefined',
  'napi_get_value_bool',
  'napi_get_value_double',
  'napi_get_value_external',
  'napi_get_value_string_utf16',
  'napi_is_typedarray',
  'napi_get_version',
  'napi_set_element',
  'napi_set_named_property',
  'napi_throw',
  'napi_type_tag_object', // 8
  'napi_typeof',
  // The promise forms: the queued calls, their promises, the clean-up hooks of
  // an ending environment, and the helpers of a removal in flight.
  'napi_add_env_cleanup_hook', // 3
  'napi_create_async_work',
  'napi_create_double',
  'napi_create_promise',
  'napi_create_reference',
  'napi_delete_reference',
  'napi_get_reference_value',
  'napi_delete_async_work',
  'napi_get_and_clear_last_exception',
  'napi_queue_async_work',
  'napi_reject_deferred',
  'napi_remove_env_cleanup_hook', // 3
  'napi_resolve_deferred',
  // The arrays of directories and names promises.walk opens in one call.
  'napi_get_array_length',
  'napi_get_element',
  'napi_is_array',
].sort();
const DEF_IMPORTS = fs
  .readFileSync(path.join(__dirname, '..', 'native', 'module', 'node_api_imports.def'), 'utf8')
  .split('\n')
  .map((line) => line.trim())
  .filter((line) => line.startsWith('napi_'))
  .sort();
// advapi32 comes with the stack protector of mingw-w64's libssp, which seeds its
// canary with CryptGenRandom; node.exe itself imports it, so it is always loaded.
const WINDOWS_SYSTEM_DLLS = /^(kernel32|advapi32|msvcrt|ntdll|api-ms-win-[a-z0-9-]+)\.dll$/i;

function sorted(list) {
  return [...new Set(list)].sort();
}

function checkLinux(file) {
  const symbols = (flag) =>
    execFileSync('nm', ['-D', flag, file], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map((line) => line.trim().split(/\s+/).pop().replace(/@.*$/, ''));
  assert.deepEqual(sorted(symbols('--defined-only')), MODULE_EXPORTS, 'Linux exports');
  const undefinedSymbols = symbols('--undefined-only');
  assert.deepEqual(sorted(undefinedSymbols.filter((s) => s.startsWith('napi_'))), NODE_API_IMPORTS,
    'Linux Node-API imports');
  // Everything else must come from the C and C++ runtimes, never from our own
  // layer left unprovided.
  const strays = undefinedSymbols.filter((s) => !s.startsWith('napi_') && /^_Z/.test(s) &&
    !/^_Z(NSt|St|dl|nw|da|n[wa])/.test(s));
  assert.deepEqual(strays, [], 'unresolved C++ symbols of our own');
  const dynamic = execFileSync('readelf', ['-d', file], { encoding: 'utf8' });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  assert.ok(!needed.some((lib) => /node/i.test(lib)), `no libnode is needed (${needed.join(', ')})`);
}

// A minimal PE reader: sections, RVA to file offset, and the three tables.
function readPe(file) {
  const image = fs.readFileSync(file);
  const peOffset = image.readUInt32LE(0x3c);
  assert.equal(image.toString('latin1', peOffset, peOffset + 4), 'PE\0\0');
  const sectionCount = image.readUInt16LE(peOffset + 6);
  const optionalSize = image.readUInt16LE(peOffset + 20);
  const optional = peOffset + 24;
  assert.equal(image.readUInt16LE(optional), 0x20b, 'PE32+ image');
  const directories = optional + 112;
  const sections = [];
  for (let i = 0; i < sectionCount; i++) {
    const at = optional + optionalSize + i * 40;
    sections.push({
      virtualAddress: image.readUInt32LE(at + 12),
      virtualSize: image.readUInt32LE(at + 8),
      rawSize: image.readUInt32LE(at + 16),
      rawOffset: image.readUInt32LE(at + 20),
    });
  }
  const offsetOf = (rva) => {
    for (const s of sections) {
      if (rva >= s.virtualAddress && rva < s.virtualAddress + Math.max(s.virtualSize, s.rawSize)) {
        return rva - s.virtualAddress + s.rawOffset;
      }
    }
    return -1;
  };
  const cString = (rva) => {
    const at = offsetOf(rva);
    return image.toString('latin1', at, image.indexOf(0, at));
  };
  const directory = (index) => ({
    rva: image.readUInt32LE(directories + index * 8),
    size: image.readUInt32LE(directories + index * 8 + 4),
  });
  return { image, sections, offsetOf, cString, directory };
}

function thunkNames(pe, rva) {
  const names = [];
  for (let at = pe.offsetOf(rva); ; at += 8) {
    const thunk = pe.image.readBigUInt64LE(at);
    if (thunk === 0n) break;
    assert.equal(thunk >> 63n, 0n, 'imported by name, not by ordinal');
    names.push(pe.cString(Number(thunk) + 2));
  }
  return names;
}

function checkWindows(file) {
  const pe = readPe(file);
  const exportDirectory = pe.directory(0);
  const exportAt = pe.offsetOf(exportDirectory.rva);
  const nameCount = pe.image.readUInt32LE(exportAt + 24);
  const namesAt = pe.offsetOf(pe.image.readUInt32LE(exportAt + 32));
  const exported = [];
  for (let i = 0; i < nameCount; i++) exported.push(pe.cString(pe.image.readUInt32LE(namesAt + i * 4)));
  assert.deepEqual(sorted(exported), MODULE_EXPORTS, 'Windows exports');

  const importDirectory = pe.directory(1);
  const dlls = [];
  const normalImports = [];
  for (let at = pe.offsetOf(importDirectory.rva); ; at += 20) {
    const lookup = pe.image.readUInt32LE(at);
    const nameRva = pe.image.readUInt32LE(at + 12);
    if (lookup === 0 && nameRva === 0) break;
    dlls.push(pe.cString(nameRva));
    normalImports.push(...thunkNames(pe, lookup || pe.image.readUInt32LE(at + 16)));
  }
  for (const dll of dlls) assert.match(dll, WINDOWS_SYSTEM_DLLS, `normal import ${dll} is a system DLL`);
  assert.deepEqual(normalImports.filter((n) => n.startsWith('napi_')), [], 'no Node-API import is bound at load');

  // GNU ld leaves the delay-import data directory at 0, so the descriptor is
  // found by its DLL name: attributes 1, then the RVA of "node.exe".
  let delayed = null;
  for (const s of pe.sections) {
    const start = s.rawOffset;
    const end = s.rawOffset + s.rawSize - 32;
    for (let at = start; at <= end; at += 4) {
      if (pe.image.readUInt32LE(at) !== 1) continue;
      const nameRva = pe.image.readUInt32LE(at + 4);
      if (pe.offsetOf(nameRva) < 0 || pe.cString(nameRva).toLowerCase() !== 'node.exe') continue;
      delayed = { name: pe.cString(nameRva), names: thunkNames(pe, pe.image.readUInt32LE(at + 16)) };
      break;
    }
    if (delayed) break;
  }
  assert.ok(delayed, 'a delay-import descriptor for node.exe');
  assert.deepEqual(sorted(delayed.names), NODE_API_IMPORTS, 'delay imports from node.exe');
}

let failures = 0;
try {
  assert.deepEqual(DEF_IMPORTS, NODE_API_IMPORTS, 'node_api_imports.def');
} catch (error) {
  failures++;
  console.log(`not ok def: ${error.message}`);
}
for (const [label, file, check] of [['linux', linuxModule, checkLinux], ['win32', windowsModule, checkWindows]]) {
  try {
    check(file);
    console.log(`ok ${label}: ${path.basename(file)} exports ${MODULE_EXPORTS.join(', ')}; imports ${NODE_API_IMPORTS.length} Node-API functions from the host`);
  } catch (error) {
    failures++;
    console.log(`not ok ${label}: ${error.message}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
