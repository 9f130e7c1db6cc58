'use strict';
// The pages a user reads: the README and docs/. Every relative link reaches a
// file and, where it names one, a heading of that file; every message that the
// module throws is in the API reference, and in the errors page with its
// situations and remedy.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { repo } = require('./helpers');

const pages = ['README.md', ...fs.readdirSync(path.join(repo, 'docs')).filter((file) => file.endsWith('.md'))
  .map((file) => path.join('docs', file))];
const read = (file) => fs.readFileSync(path.join(repo, file), 'utf8').replace(/\r/g, '');

// The anchors a Markdown renderer makes of a page's headings: lower case,
// punctuation dropped, spaces as hyphens.
function anchors(file) {
  const text = read(file).replace(/```[\s\S]*?```/g, '');
  return new Set([...text.matchAll(/^#{1,6} (.+)$/gm)].map(([, heading]) =>
    heading.trim().toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-')));
}

test('every relative link of the README and docs/ reaches a file and a heading', () => {
  let checked = 0;
  for (const page of pages) {
    const text = read(page).replace(/```[\s\S]*?```/g, '');
    for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
      if (/^[a-z]+:/.test(target)) continue;
      const [file, anchor] = target.split('#');
      const resolved = file === '' ? page : path.normalize(path.join(path.dirname(page), file));
      assert.ok(fs.existsSync(path.join(repo, resolved)), `${page}: ${target} names no file`);
      if (anchor !== undefined) {
        assert.ok(resolved.endsWith('.md'), `${page}: ${target} has an anchor into a file that is not a page`);
        assert.ok(anchors(resolved).has(anchor), `${page}: ${target} names no heading of ${resolved}`);
      }
      checked++;
    }
  }
  assert.ok(checked >= 20, `the pages link to each other (${checked} links)`);
});

test('every message the module throws is in the API reference, with its situations in the errors page', () => {
  const reference = read(path.join('docs', 'api.md'));
  const errors = read(path.join('docs', 'errors.md'));
  // A message is a quoted sentence of capitalized words, in a table or in the
  // conventions that every function shares.
  const messages = new Set([...reference.replace(/\n {2}/g, ' ').matchAll(/"([A-Z][a-z]+(?: [A-Za-z]+)+)"/g)]
    .map(([, message]) => message));
  assert.ok(messages.size >= 35, `the reference lists the messages (${messages.size}: ${[...messages].join(', ')})`);
  // The messages the native sources throw, wherever the build keeps them.
  const sources = fs.readdirSync(path.join(repo, 'native'), { recursive: true })
    .filter((file) => /\.(cc|h)$/.test(file)).map((file) => read(path.join('native', file))).join('\n');
  for (const [, message] of sources.matchAll(/"((?:Cannot|Invalid|Unsafe|Native|Unsupported|Prepared|Managed) [A-Za-z ]+)"/g)) {
    assert.ok(messages.has(message), `docs/api.md lists "${message}", which the module throws`);
  }
  for (const message of messages) {
    assert.match(errors, new RegExp(`^\\| [^|]*"${message}"`, 'm'), `docs/errors.md: "${message}"`);
  }
});
