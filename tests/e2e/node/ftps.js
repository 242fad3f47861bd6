// basic-ftp over explicit TLS (secure: true), the certificate trusted from a file:
//   node ftps.js PORT USER PASS CAFILE LOCAL
// uploads LOCAL as up.bin, lists the folder, downloads it to LOCAL.back and resumes a download of
// from byte 1000 onto LOCAL.part (which holds the first 1000 bytes); prints the listing's names, one a line.
'use strict';
const fs = require('fs');
const ftp = require('basic-ftp');

const [port, user, password, caFile, local] = process.argv.slice(2);

(async () => {
  const client = new ftp.Client(30000);
  try {
    await client.access({
      host: '127.0.0.1', port: Number(port), user, password, secure: true,
      secureOptions: { ca: fs.readFileSync(caFile) },
    });
    await client.uploadFrom(local, 'up.bin');
    for (const f of await client.list()) console.log(f.name);
    await client.downloadTo(local + '.back', 'up.bin');
    await client.downloadTo(local + '.part', 'up.bin', 1000);
  } finally {
    client.close();
  }
})().catch((err) => {
  console.error(String(err && err.message || err));
  process.exit(1);
});
