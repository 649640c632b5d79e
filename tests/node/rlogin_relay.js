// The rlogin client Linux BBSes use (ENiGMA½'s door modules are built on
// it), between a terminal and a door server: the terminal's keys go to the
// server, the server's bytes to the terminal, until the server hangs up.
//   node rlogin_relay.js PORT PASSWORD USER TERMINAL [ROWS COLUMNS]
// With ROWS and COLUMNS the client sends its window-size message at once.
// Exit code 0 when the server ended the call, 1 when it refused it.
'use strict';
const { execFileSync } = require('child_process');
const RLogin = require('rlogin');

const [port, password, user, terminal, rows, columns] = process.argv.slice(2);
if (process.stdin.isTTY) execFileSync('stty', ['raw', '-echo'], { stdio: ['inherit', 'ignore', 'inherit'] });

const client = new RLogin({
  clientUsername: password,
  serverUsername: user,
  host: '127.0.0.1',
  port: Number(port),
  terminalType: terminal,
  terminalSpeed: 38400,
});
let refused = false;
client.on('error', (err) => process.stderr.write(`rlogin: ${err}\n`));
client.on('connect', (ok) => {
  if (!ok) {
    refused = true;
    return;
  }
  if (rows && columns) {
    client.rows = Number(rows);
    client.columns = Number(columns);
    client.sendWCCS();
  }
  process.stdin.on('data', (keys) => client.send(keys));
});
client.on('data', (bytes) => process.stdout.write(bytes));
client.on('disconnect', () => process.stdout.write('', () => process.exit(refused ? 1 : 0)));
client.connect();
