'use strict';
// Prints the reasons for which the JS suite skips cases in the runtime that
// runs this script, one a line, for the summary line of the Bun and Deno legs,
// whose test reports carry no reasons (scripts/test.sh).
const { RUNTIME_LIMITS } = require('./js/helpers');

for (const reason of RUNTIME_LIMITS) console.log(reason);
