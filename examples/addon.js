'use strict';
// The examples use the package itself, through its loader. CORVANE_ADDON names
// another build of the module instead (the test legs point it at the build
// under test, the sanitizer build for example).
const path = require('path');

// The build is given the package's own extensions, as the loader gives them.
module.exports = process.env.CORVANE_ADDON
  ? require('../writing.js')(require('../trees.js')(require(path.resolve(process.env.CORVANE_ADDON))))
  : require('..');
