// A time-stamping server on the loopback interface for the Authenticode test: each POST body
// (an RFC 3161 query) is answered with `openssl ts -reply` of the throwaway authority in DIR.
// Prints the port it listens on; ends when its standard input closes.
// Usage: node timestamp_server.mjs DIR
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';

const [dir] = process.argv.slice(2);
const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    try {
      writeFileSync(`${dir}/query.tsq`, Buffer.concat(chunks));
      execFileSync('openssl', ['ts', '-reply', '-config', `${dir}/tsa.cnf`,
                               '-queryfile', `${dir}/query.tsq`, '-out', `${dir}/reply.tsr`],
                   { stdio: 'ignore' });
      response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' });
      response.end(readFileSync(`${dir}/reply.tsr`));
    } catch {
      response.writeHead(500);
      response.end();
    }
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => server.close(() => process.exit(0)));
process.stdin.resume();
