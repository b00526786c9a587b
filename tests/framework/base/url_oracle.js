// Reference answers for the URL tests: reads a JSON request file and prints what Node's URL and
// URLSearchParams make of each entry.
'use strict';
const fs = require('fs');

const request = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

const urls = (request.urls || []).map(({ input, base }) => {
  try {
    const url = base === null || base === undefined ? new URL(input) : new URL(input, base);
    return {
      href: url.href,
      protocol: url.protocol,
      username: url.username,
      password: url.password,
      host: url.host,
      hostname: url.hostname,
      port: url.port,
      pathname: url.pathname,
      search: url.search,
      hash: url.hash,
      origin: url.origin,
    };
  } catch (error) {
    return { failure: true };
  }
});

const encode = (request.encode || []).map((pairs) => new URLSearchParams(pairs).toString());
// A leading "&" only adds an empty sequence, and keeps a leading "?" from being dropped.
const decode = (request.decode || []).map((text) => [...new URLSearchParams('&' + text)]);

process.stdout.write(JSON.stringify({ urls, encode, decode }));
