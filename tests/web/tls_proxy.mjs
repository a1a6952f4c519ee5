// A TLS proxy in front of plain TCP services on 127.0.0.1, as an operator puts one in front of
// tanks-server and the game servers so that a page served over https:// can open wss://:
// stunnel (Debian package stunnel4) with a throwaway certificate for 127.0.0.1 made by openssl
// in the test's folder. A browser accepts exactly that certificate through
// `--ignore-certificate-errors-spki-list` with its key's hash (`spki`), nothing else.
import {spawn, execFileSync} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

function stunnelBinary() {
  for (const name of ['stunnel4', 'stunnel']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
    } catch (e) { /* next name */ }
  }
  throw new Error('no stunnel on PATH: run scripts/setup (Debian package stunnel4)');
}

// A self-signed certificate for IP 127.0.0.1, valid for a day, and its key's SHA-256 (base64).
export function throwawayCertificate(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                           '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1',
                           '-addext', 'subjectAltName=IP:127.0.0.1'], {stdio: 'ignore'});
  const publicKey = execFileSync('openssl', ['x509', '-in', cert, '-pubkey', '-noout']);
  const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], {input: publicKey});
  const spki = execFileSync('openssl', ['dgst', '-sha256', '-binary'], {input: der}).toString('base64');
  return {cert, key, spki};
}

async function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// A free TCP port of 127.0.0.1 below the system's ephemeral range, so that no socket bound to
// port 0 elsewhere takes it between this pick and the proxy binding it.
export async function freePort() {
  for (let i = 0; i < 200; i++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if (await portIsFree(port)) return port;
  }
  throw new Error('no free TCP port on 127.0.0.1 between 20000 and 32000');
}

async function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Starts stunnel taking TLS on each route's `listen` port and forwarding the plain bytes to its
// `to` port (both on 127.0.0.1); resolves once every `listen` port accepts.
export async function startTlsProxy(dir, certificate, routes) {
  const config = path.join(dir, 'stunnel.conf');
  const lines = ['foreground = yes', 'pid =', 'debug = notice'];
  routes.forEach((route, i) => {
    lines.push(`[route${i}]`, `accept = 127.0.0.1:${route.listen}`, `connect = 127.0.0.1:${route.to}`,
               `cert = ${certificate.cert}`, `key = ${certificate.key}`);
  });
  fs.writeFileSync(config, lines.join('\n') + '\n');
  const logFile = path.join(dir, 'stunnel.log');
  const log = fs.openSync(logFile, 'a');
  const child = spawn(stunnelBinary(), [config], {stdio: ['ignore', log, log]});
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const until = Date.now() + 10000;
  for (const route of routes) {
    while (!(await accepts(route.listen))) {
      if (child.exitCode !== null || Date.now() > until) {
        child.kill('SIGKILL');
        throw new Error('stunnel did not start: ' + fs.readFileSync(logFile, 'utf8'));
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  return {
    log: () => fs.readFileSync(logFile, 'utf8'),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      fs.closeSync(log);
    },
  };
}
