'use strict';
// require('corvane/promises'): the package's "promises" object itself.
module.exports = require('../index.js').promises;
