// An independent tus 1.0.0 server for the upload tests: @tus/server with
// @tus/file-store behind Node's HTTPS server, on 127.0.0.1 only.
//
//   node server.js --cert leaf.pem --key leaf-key.pem --dir STORE [--port N]
//                  [--path /files] [--expire-ms N] [--relative-location]
//                  [--cut-every N]
//
// --port 0 (the default) lets the system choose. Standard output carries one
// JSON object a line: first {"event":"listening","port":N}, then one
// {"event":"request",...} per finished request (method, url, the
// Upload-Offset sent, the Content-Length sent, the status, the body bytes
// that arrived, whether the connection was cut on purpose and the
// Upload-Offset of the reply). Each connection is announced too: one
// {"event":"connection"} when it is accepted and one {"event":"closed"} after
// it has closed and every request on it was reported, so that a client can
// tell when the report is complete.
//
// --cut-every N drops the connection of every Nth PATCH part-way through its
// body, at a point that moves between 10 % and 90 % of the body from one cut
// to the next. The server keeps what arrived, as after a real network fault.
//
// The server ends by itself when the process that started it goes away.

import fs from 'node:fs';
import https from 'node:https';
import { FileStore } from '@tus/file-store';
import { Server } from '@tus/server';

function parseArgs(argv) {
  const args = {
    port: 0,
    path: '/files',
    expireMs: 0,
    relativeLocation: false,
    cutEvery: 0,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') args.port = Number.parseInt(value(), 10);
    else if (a === '--cert') args.cert = value();
    else if (a === '--key') args.key = value();
    else if (a === '--dir') args.dir = value();
    else if (a === '--path') args.path = value();
    else if (a === '--expire-ms') args.expireMs = Number.parseInt(value(), 10);
    else if (a === '--relative-location') args.relativeLocation = true;
    else if (a === '--cut-every') args.cutEvery = Number.parseInt(value(), 10);
    else throw new Error(`unknown argument ${a}`);
  }
  for (const name of ['cert', 'key', 'dir']) {
    if (!args[name]) throw new Error(`--${name} is required`);
  }
  return args;
}

function say(record) {
  process.stdout.write(`${JSON.stringify(record)}\n`);
}

const args = parseArgs(process.argv.slice(2));
fs.mkdirSync(args.dir, { recursive: true });

const tus = new Server({
  path: args.path,
  datastore: new FileStore({ directory: args.dir, expirationPeriodInMilliseconds: args.expireMs }),
  relativeLocation: args.relativeLocation,
  // Served over TLS, so the addresses it hands out are https ones, built
  // from the Host header as usual.
  generateUrl: args.relativeLocation
    ? undefined
    : (_req, { host, path, id }) => `https://${host}${path}/${id}`,
});

let patches = 0;
let cuts = 0;

// The value of header `name` in whatever form writeHead was given headers.
function headerValue(headers, name) {
  if (!headers || typeof headers !== 'object') return undefined;
  if (Array.isArray(headers)) {
    if (headers.length > 0 && Array.isArray(headers[0])) {
      for (const [k, v] of headers) if (String(k).toLowerCase() === name) return String(v);
    } else {
      for (let i = 0; i + 1 < headers.length; i += 2) {
        if (String(headers[i]).toLowerCase() === name) return String(headers[i + 1]);
      }
    }
    return undefined;
  }
  if (typeof headers.get === 'function') return headers.get(name) ?? undefined;
  for (const k of Object.keys(headers)) if (k.toLowerCase() === name) return String(headers[k]);
  return undefined;
}

// Notes the "Upload-Offset" that the reply to `res` carries.
function watchReply(res, seen) {
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, ...rest) => {
    for (const part of rest) seen.held ??= headerValue(part, 'upload-offset');
    return writeHead(status, ...rest);
  };
}

// Counts the body bytes of `req` as the HTTP parser hands them over and, when
// `cutAt` is given, destroys the connection once that many have arrived.
function watchBody(req, cutAt, seen) {
  const push = req.push.bind(req);
  req.push = (chunk, encoding) => {
    if (chunk) seen.received += chunk.length;
    const more = push(chunk, encoding);
    if (cutAt !== undefined && !seen.cut && seen.received >= cutAt) {
      seen.cut = true;
      req.socket.destroy();
    }
    return more;
  };
}

const server = https.createServer(
  {
    cert: fs.readFileSync(args.cert),
    key: fs.readFileSync(args.key),
    requestTimeout: 10 * 60 * 1000,
  },
  (req, res) => {
    const seen = { received: 0, cut: false, held: undefined };
    let cutAt;
    if (req.method === 'PATCH') {
      patches++;
      const length = Number.parseInt(req.headers['content-length'] ?? '0', 10);
      if (args.cutEvery > 0 && patches % args.cutEvery === 0 && length > 1) {
        const fraction = 0.1 + ((cuts * 0.37) % 0.8);
        cuts++;
        cutAt = Math.max(1, Math.floor(length * fraction));
      }
    }
    watchBody(req, cutAt, seen);
    watchReply(res, seen);
    res.once('close', () => {
      say({
        event: 'request',
        method: req.method,
        url: req.url,
        offset: req.headers['upload-offset'] ?? null,
        length: req.headers['content-length'] ?? null,
        status: seen.cut ? 0 : res.statusCode,
        received: seen.received,
        cut: seen.cut,
        held: seen.cut ? null : (seen.held ?? res.getHeader('upload-offset') ?? null),
      });
    });
    tus.handle(req, res).catch((err) => {
      if (!res.headersSent) {
        res.statusCode = 500;
        res.end(String(err));
      }
    });
  },
);
server.on('clientError', (_err, socket) => socket.destroy());
// A TLS connection is accepted before any request can come over it; its
// "closed" follows the reports of its requests ("close" of a reply is
// reported from the same turn of the event loop at the latest).
server.on('connection', (socket) => {
  say({ event: 'connection' });
  socket.once('close', () => setImmediate(() => say({ event: 'closed' })));
});

server.listen(args.port, '127.0.0.1', () => {
  say({ event: 'listening', port: server.address().port });
});

const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();
