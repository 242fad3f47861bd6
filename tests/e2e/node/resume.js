// Resumes one transfer with the npm `ftp` client the way its users write it: restart(offset)
// first, then get() or put(), so REST reaches the server before PASV.
//   node resume.js PORT USER PASS get REMOTE LOCAL   appends REMOTE from LOCAL's size on
//   node resume.js PORT USER PASS put REMOTE LOCAL   sends LOCAL from REMOTE's size on
'use strict';
const fs = require('fs');
const Client = require('ftp');

const [port, user, password, verb, remote, local] = process.argv.slice(2);
const c = new Client();

function fail(err) {
  console.error(String(err && err.message || err));
  process.exit(1);
}

function download() {
  const offset = fs.statSync(local).size;
  c.restart(offset, (err) => {
    if (err) return fail(err);
    c.get(remote, (err, stream) => {
      if (err) return fail(err);
      stream.pipe(fs.createWriteStream(local, { flags: 'a' }));
      stream.once('close', () => c.end());
    });
  });
}

function upload() {
  c.size(remote, (err, offset) => {
    if (err) return fail(err);
    c.restart(offset, (err) => {
      if (err) return fail(err);
      c.put(fs.createReadStream(local, { start: offset }), remote, (err) => {
        if (err) return fail(err);
        c.end();
      });
    });
  });
}

c.on('ready', verb === 'get' ? download : upload);
c.on('error', fail);
c.on('end', () => console.log('done'));
c.connect({ host: '127.0.0.1', port: Number(port), user, password, connTimeout: 10000, pasvTimeout: 10000 });
