'use strict';
// Prints the reasons for which the JS suite skips cases in the runtime that
// runs this script, one a line, for the summary line of the Bun and Deno legs,
// whose test reports carry no reasons (scripts/test.sh): the limits that
// test/js/helpers.js declares for this runtime, and the reasons that a test
// file gives beside a test of the runtime it runs in.
const fs = require('fs');
const path = require('path');
const { RUNTIME_LIMITS, isBun, isDeno } = require('./js/helpers');

const reasons = [...RUNTIME_LIMITS];
const mentions = isBun ? /\bisBun\b|versions\.bun\b|\bBun\b/ : isDeno ? /\bisDeno\b|versions\.deno\b|\bDeno\b/ : null;
if (mentions) {
  const dir = path.join(__dirname, 'js');
  for (const file of fs.readdirSync(dir).filter((name) => name.endsWith('.test.js'))) {
    // Each statement that tests for the runtime, up to its end: the string
    // after its && is the reason.
    const source = fs.readFileSync(path.join(dir, file), 'utf8').replace(/^\s*\/\/.*$/gm, '');
    for (const statement of source.split(';')) {
      if (!mentions.test(statement)) continue;
      const quoted = statement.match(/(?:isBun|versions\.bun|isDeno|versions\.deno)[\s\S]*?&&\s*'([^']+)'/);
      if (quoted) reasons.push(quoted[1]);
    }
  }
}
for (const reason of new Set(reasons)) console.log(reason);
