'use strict';
// Loads the add-on built for this platform and hands back its own exports
// object: the fifteen functions first, in their order, then corvane's own
// extensions (list, removeTree and walk of trees.js, then readInto; then the
// writing functions and writeFile, writing.js), then "promises", every
// function of it as a promise (async.js). A packed release
// carries prebuilt binaries in the prebuildify layout
// (prebuilds/<platform>-<arch>/corvane.node); a checkout falls back to what
// scripts/build.sh left in build/. The ES-module entry (index.mjs) loads the
// add-on through this file, so both entries give the same object.
const fs = require('fs');
const path = require('path');

// The targets that have a platform layer, and how a checkout builds each one
// (the Windows and arm64 modules are cross-built on Linux x86_64).
const BUILDS = {
  'linux-x64': 'scripts/build.sh linux',
  'linux-arm64': 'scripts/build.sh linux-arm64',
  'win32-x64': 'scripts/build.sh win32',
};
const target = `${process.platform}-${process.arch}`;

function candidates() {
  const list = [path.join(__dirname, 'prebuilds', target, 'corvane.node')];
  // scripts/build.sh makes a module for the Linux host it runs on, an arm64
  // module with the cross compiler and a 64-bit Windows module with mingw-w64.
  if (process.platform === 'linux') {
    if (process.arch === 'arm64') list.push(path.join(__dirname, 'build', 'linux-arm64', 'corvane.node'));
    list.push(path.join(__dirname, 'build', 'linux', 'corvane.node'));
  }
  if (process.platform === 'win32' && process.arch === 'x64') {
    list.push(path.join(__dirname, 'build', 'win32', 'corvane.node'));
  }
  return list;
}

// Advice the user can follow: where no platform layer exists nothing can be
// built, so the message says where the package runs instead.
function missing(tried) {
  const supported = Object.keys(BUILDS).join(', ');
  const message = BUILDS[target]
    ? `corvane has no native module for ${target} (looked for ${tried.join(', ')}). ` +
      `An installed package carries it in prebuilds/${target}: reinstall corvane from a tarball that ` +
      '`npm pack` made. A bundled tool must keep corvane external (esbuild --external:corvane) ' +
      'and install it beside the bundle. In a checkout, build it with ' +
      `\`${BUILDS[target]}\` or \`npm run prebuild\` (all three targets, on Linux x86_64).`
    : `corvane has no native module for ${target}, and none can be built for it: corvane runs on ` +
      `${supported} only (Linux with glibc 2.17 or later, Windows 10 or later). ` +
      'Run the tool on one of those, for example in a Linux container or under WSL.';
  const error = new Error(message);
  error.code = 'MODULE_NOT_FOUND';
  return error;
}

function locate() {
  const tried = candidates();
  for (const file of tried) {
    if (fs.existsSync(file)) return file;
  }
  throw missing(tried);
}

// The binary is found first, so that a missing one is the error reported.
const addon = require(locate());
module.exports = require('./async.js')(require('./writing.js')(require('./trees.js')(addon)));
