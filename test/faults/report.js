'use strict';
// Reading the report that the fault injector (corvane_faults.c) appends as the
// module makes its calls: one line per counted call, its function's name, and
// "injected <k> <name>" after each call that it failed.

// The name of the first call that the report shows failed, or '' when none
// was (the run made fewer calls than the one to fail).
function injectedCall(report) {
  const line = report.split('\n').find((text) => text.startsWith('injected '));
  return line === undefined ? '' : line.replace(/^injected \d+ /, '');
}

module.exports = { injectedCall };
