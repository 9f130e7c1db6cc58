'use strict';
// Prints whether the running runtime type-tags externals, as the foreign
// add-on given as the argument measures it: one line of JSON.
const path = require('path');
const foreign = require(path.resolve(process.argv[2]));
const probe = foreign.tagProbe();
const tags = probe.version >= 8 && probe.tagStatus === 0 && probe.checkStatus === 0 &&
  probe.matches === true && probe.otherStatus === 0 && probe.otherMatches === false;
const runtime = typeof Deno !== 'undefined' ? `deno ${Deno.version.deno}`
  : process.versions.bun ? `bun ${process.versions.bun}` : `node ${process.version}`;
console.log(JSON.stringify({ runtime, platform: process.platform, tagsExternals: tags, ...probe }));
