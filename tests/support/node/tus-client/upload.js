// Uploads one file with tus-js-client, as a reference for the upload
// benchmark, and prints {"ms": upload time, "url": upload address}.
//
//   node upload.js --endpoint https://uploads.torvan.com:PORT/files --file F
//                  --ca ca.pem --chunk-size BYTES
//
// The endpoint's host name is resolved to 127.0.0.1; only the given
// certificate authority is trusted.

import fs from 'node:fs';
import tus from 'tus-js-client';

const { Upload } = tus;

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i];
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`${key} needs a value`);
    if (key === '--endpoint') args.endpoint = value;
    else if (key === '--file') args.file = value;
    else if (key === '--ca') args.ca = value;
    else if (key === '--chunk-size') args.chunkSize = Number.parseInt(value, 10);
    else throw new Error(`unknown argument ${key}`);
  }
  for (const name of ['endpoint', 'file', 'ca', 'chunkSize']) {
    if (!args[name]) throw new Error(`--${name} is required`);
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const loopback = (_host, options, callback) => {
  if (options?.all) callback(null, [{ address: '127.0.0.1', family: 4 }]);
  else callback(null, '127.0.0.1', 4);
};
const size = fs.statSync(args.file).size;
const start = process.hrtime.bigint();
const upload = new Upload(fs.createReadStream(args.file), {
  endpoint: args.endpoint,
  chunkSize: args.chunkSize,
  uploadSize: size,
  retryDelays: [],
  metadata: { filename: 'bench.mp4', filetype: 'video/mp4' },
  storeFingerprintForResuming: false,
  httpStack: new tus.DefaultHttpStack({ ca: fs.readFileSync(args.ca), lookup: loopback }),
  onError: (err) => {
    process.stderr.write(`upload failed: ${err}\n`);
    process.exit(1);
  },
  onSuccess: () => {
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    process.stdout.write(`${JSON.stringify({ ms, url: upload.url })}\n`);
  },
});
upload.start();
