// Times Node's built-in URL on a set of URLs, one round each time a line arrives on standard
// input, so that a benchmark can alternate these rounds with its own.
// Usage: node node_url_rounds.js URLS.json REPEATS; prints nanoseconds per URL for each round.
'use strict';
const fs = require('fs');

const urls = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const repeats = Number(process.argv[3]);

let sink = 0;
function round() {
  const start = process.hrtime.bigint();
  for (let r = 0; r < repeats; ++r) {
    for (const text of urls) {
      sink += new URL(text).href.length;
    }
  }
  return Number(process.hrtime.bigint() - start) / (repeats * urls.length);
}

const line = Buffer.alloc(64);
for (;;) {
  let read = 0;
  try {
    read = fs.readSync(0, line, 0, line.length, null);
  } catch (error) {
    if (error.code === 'EAGAIN') continue;
    throw error;
  }
  if (read === 0) break;
  process.stdout.write(`${round()}\n`);
}
if (sink === 0) process.exitCode = 1;
