'use strict';
// Loads the add-on built for this platform and hands back its own exports
// object: the fifteen functions first, in their order, then corvane's own
// extensions (list, removeTree and walk; trees.js). A packed release
// carries prebuilt binaries in the prebuildify layout
// (prebuilds/<platform>-<arch>/corvane.node); a checkout falls back to what
// scripts/build.sh left in build/. The ES-module entry (index.mjs) loads the
// add-on through this file, so both entries give the same object.
const fs = require('fs');
const path = require('path');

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

function locate() {
  const tried = candidates();
  for (const file of tried) {
    if (fs.existsSync(file)) return file;
  }
  const error = new Error(
    `corvane has no native module for ${target} (looked for ${tried.join(', ')}). ` +
      'Build one from a checkout of the package with `npm run prebuild` ' +
      '(prebuilds for linux-x64, linux-arm64 and win32-x64) or `scripts/build.sh linux`.');
  error.code = 'MODULE_NOT_FOUND';
  throw error;
}

// The binary is found first, so that a missing one is the error reported.
const addon = require(locate());
module.exports = require('./trees.js')(addon);
