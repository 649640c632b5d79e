// lordsim serve's web front in Debian's headless Chromium, driven through
// puppeteer-core: the page loads (from this machine only), a long paste is
// cut short, a player is chosen and a whole visit played with keys typed
// into the page, the
// screen's text (in the document, as a screen reader reads it) shows the
// board's frame and the token as Unicode; a screenshot is written. A second
// page closed in the middle of a visit ends its node within seconds, the
// visit saved in DCR.DAT and the node free again. WebSocket clients that
// must be refused (another origin, a bad upgrade, a 1 MB frame, one that
// never reads) are, while the page plays on.
//   node browser_test.mjs BUILD_DIR SCREENSHOT.png
// Exit 0 when all is well, 1 on a fault, 77 (skipped) where Chromium cannot
// start.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const [buildDir, screenshotPath] = process.argv.slice(2);
const kSim = path.join(buildDir, "lordsim");
const kSkipped = 77;

let failures = 0;
function Check(ok, what) {
  if (!ok) {
    failures++;
    console.log("FAIL: " + what);
  }
  return ok;
}
function Sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
async function Until(test, ms, step = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value || Date.now() >= end) return value;
    await Sleep(step);
  }
}

// --- lordsim serve, its log read as it comes

class Serve {
  constructor(dir, args) {
    this.log = "";
    this.child = spawn(kSim, ["serve", dir, ...args], { stdio: ["ignore", "pipe", "pipe"] });
    for (const stream of [this.child.stdout, this.child.stderr]) stream.on("data", (d) => (this.log += d.toString()));
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
  }
  Shows(text, ms = 20000, from = 0) {
    return Until(() => this.log.indexOf(text, from) >= 0, ms);
  }
  async Stop() {
    this.child.kill("SIGTERM");
    return Promise.race([this.exited, Sleep(15000).then(() => "still running")]);
  }
}

// --- the page

// What a screen reader reads: xterm.js's accessibility tree, row by row,
// and what the DOM renderer shows. Both must hold the screen's text.
function ScreenText(page) {
  return page.evaluate(() => {
    const rows = (selector) =>
      Array.from(document.querySelectorAll(selector), (row) => row.textContent.replace(/\u00a0/g, " ")).join("\n");
    return { reader: rows(".xterm-accessibility-tree > div"), shown: rows(".xterm-rows > div") };
  });
}

async function ScreenShows(page, text, ms = 20000) {
  return Until(async () => {
    const screen = await ScreenText(page);
    return screen.reader.includes(text) && screen.shown.includes(text);
  }, ms, 100);
}

// The texts the game waits for a key at, and the key; the latest one to
// come wins (as the scripted caller of the C++ tests answers them).
const kPrompts = [
  ["< Tap a Key >", " "],
  ["SEE THE RULES", "n"],
  ["Throw the Dice", "t"],
  ["for card", "\r"],
  ["Are you interested", "n"],
  ["buy this property", "n"],
  ["What would you like to do", "x"],
  ["Do you wish to purchase", "n"],
  ["CHOICE", "r"],
  ["you [", "a"],
  ["Try again later...", " "],
  ["be escorted to jail", " "],
  ["Press", " "],
  ["PRESS", " "],
  ["< Press a key>", " "],
  ["< Continue >", "\r"],
  ["<More>", " "],
  ["How much do you want", "0\r"],
];

// A tab of the browser on the web front. The bytes its WebSocket brings
// are followed through the DevTools protocol (the page is not touched), so
// that the prompts are answered in order; keys are typed on the keyboard.
class Tab {
  static async Open(browser, url) {
    const tab = new Tab();
    tab.page = await browser.newPage();
    tab.stream = "";
    tab.requests = [];
    tab.closed = false;
    tab.page.on("request", (r) => tab.requests.push(r.url()));
    const cdp = await tab.page.createCDPSession();
    await cdp.send("Network.enable");
    cdp.on("Network.webSocketFrameReceived", (e) => {
      if (e.response.opcode === 2) tab.stream += Buffer.from(e.response.payloadData, "base64").toString("utf8");
    });
    cdp.on("Network.webSocketClosed", () => (tab.closed = true));
    await tab.page.setViewport({ width: 820, height: 600 });
    await tab.page.goto(url, { waitUntil: "load" });
    return tab;
  }
  async Type(keys) {
    for (const key of keys) {
      if (key === "\r") await this.page.keyboard.press("Enter");
      else await this.page.keyboard.type(key);
    }
  }
  Waits(text, ms = 20000, from = 0) {
    return Until(() => this.stream.indexOf(text, from) >= 0, ms);
  }
  // Answers each prompt as it comes until `stopAt` is the one waited at
  // (true), or the line closes (the visit is over: false).
  async Play(ms, stopAt) {
    let seen = 0;
    const end = Date.now() + ms;
    while (Date.now() < end) {
      let best = -1;
      let which = null;
      for (const prompt of kPrompts) {
        const at = this.stream.lastIndexOf(prompt[0]);
        if (at >= seen && at > best) [best, which] = [at, prompt];
      }
      if (which && which[0] === stopAt) return true;
      if (which) {
        seen = this.stream.length;
        await this.Type(which[1]);
        continue;
      }
      if (this.closed) return false;
      await Sleep(50);
    }
    throw new Error("the visit did not end in time; it showed:\n" + this.stream.slice(-600));
  }
}

// --- WebSocket clients that must be turned away

function Upgrade(port, lines) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    let reply = "";
    socket.on("connect", () => socket.write(lines.join("\r\n") + "\r\n\r\n"));
    socket.on("data", (d) => (reply += d.toString("latin1")));
    socket.on("error", () => {});
    socket.on("close", () => resolve({ reply, closed: true }));
    setTimeout(() => {
      socket.destroy();
      resolve({ reply, closed: false });
    }, 15000);
  });
}

function Handshake(port, origin, extra = []) {
  const lines = [
    "GET /play HTTP/1.1",
    `Host: 127.0.0.1:${port}`,
    "Upgrade: websocket",
    "Connection: Upgrade",
    "Sec-WebSocket-Protocol: deedcroft",
    ...extra,
  ];
  if (origin) lines.push(`Origin: ${origin}`);
  return lines;
}

async function WsClient(WebSocket, port, origin) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/play`, "deedcroft", { origin });
  ws.text = "";
  ws.closeCode = null;
  ws.on("message", (d) => (ws.text += d.toString()));
  ws.closedPromise = new Promise((resolve) =>
    ws.on("close", (code) => {
      ws.closeCode = code;
      resolve(code);
    }),
  );
  ws.on("error", () => {});
  await new Promise((resolve) => {
    ws.on("open", resolve);
    ws.on("close", resolve);
  });
  return ws;
}

async function RefusedClients(WebSocket, serve, port) {
  const page = `http://127.0.0.1:${port}`;
  const key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
  const cases = [
    { name: "another origin", lines: Handshake(port, "http://elsewhere.example", [key, "Sec-WebSocket-Version: 13"]) },
    { name: "no origin", lines: Handshake(port, null, [key, "Sec-WebSocket-Version: 13"]) },
    { name: "another port's origin", lines: Handshake(port, "http://127.0.0.1:1", [key, "Sec-WebSocket-Version: 13"]) },
    { name: "no key", lines: Handshake(port, page, ["Sec-WebSocket-Version: 13"]) },
    { name: "an old draft's version", lines: Handshake(port, page, [key, "Sec-WebSocket-Version: 8"]) },
    { name: "an unknown version", lines: Handshake(port, page, [key, "Sec-WebSocket-Version: 99"]) },
    { name: "another path", lines: Handshake(port, page, [key, "Sec-WebSocket-Version: 13"]).map((l) => l.replace("/play", "/")) },
    { name: "garbage for a request", lines: ["\x16\x03\x01 not HTTP at all", "Upgrade: websocket"] },
  ];
  for (const c of cases) {
    const r = await Upgrade(port, c.lines);
    Check(!/^HTTP\/1\.1 101/.test(r.reply), `${c.name}: the upgrade was taken: ${JSON.stringify(r.reply.slice(0, 80))}`);
    Check(r.closed, `${c.name}: the connection stays open`);
  }
  // The page's own origin is taken: the same request as the first with it.
  const good = await Upgrade(port, Handshake(port, page, [key, "Sec-WebSocket-Version: 13"]).concat(["Connection: close"]));
  Check(/^HTTP\/1\.1 101/.test(good.reply), `the page's origin was refused: ${JSON.stringify(good.reply.slice(0, 80))}`);

  // A frame of 1 MB ends that caller's call.
  const big = await WsClient(WebSocket, port, page);
  Check(await Until(() => big.text.includes("Q to hang up)? "), 15000), "a WebSocket client is not welcomed");
  big.send(Buffer.alloc(1 << 20, 0x41));
  const code = await Promise.race([big.closedPromise, Sleep(15000).then(() => "open")]);
  Check(code === 1009, `a 1 MB frame: the connection ended with ${code}, not 1009 (too big)`);

  // A client that types and never reads is hung up, as a telnet caller who
  // reads nothing is.
  const deaf = await WsClient(WebSocket, port, page);
  Check(await Until(() => deaf.text.includes("Q to hang up)? "), 15000), "the deaf client is not welcomed");
  deaf._socket.pause();
  const from = serve.log.length;
  let sent = 0;
  while (sent < 4000 && deaf.readyState === WebSocket.OPEN && !serve.log.includes("reads nothing", from)) {
    deaf.send("x\r".repeat(500));
    sent++;
    if (sent % 50 === 0) await Sleep(20);
  }
  Check(await serve.Shows("reads nothing; hanging up", 30000, from), `a client that reads nothing is not hung up (${sent} messages sent)`);
  deaf.terminate();
}

async function Main() {
  let puppeteer;
  let WebSocket;
  try {
    puppeteer = (await import("puppeteer-core")).default;
    WebSocket = (await import("ws")).default;
  } catch (e) {
    console.log("FAIL: the npm packages of tests/node are not installed (tools/deps.sh test): " + e.message);
    return 1;
  }
  const chromium = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
  if (!chromium) {
    console.log("FAIL: chromium is not on PATH (tools/deps.sh test installs it)");
    return 1;
  }

  const work = fs.mkdtempSync(path.join(os.tmpdir(), "deedcroft-browser-"));
  const lord = path.join(work, "lord");
  const profile = path.join(work, "profile");
  fs.mkdirSync(profile);
  const init = spawnSync(kSim, ["init", lord], { encoding: "utf8" });
  if (init.status !== 0) {
    console.log("FAIL: lordsim init: " + init.stderr);
    return 1;
  }

  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid() === 0) args.push("--no-sandbox");  // Chromium's sandbox refuses root
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: chromium, ignoreDefaultArgs: true, args, pipe: true });
  } catch (e) {
    console.log("SKIPPED: Chromium cannot start here: " + e.message.split("\n")[0]);
    fs.rmSync(work, { recursive: true, force: true });
    return kSkipped;
  }

  const serve = new Serve(lord, ["--port", "0", "--web-port", "0", "--nodes", "2"]);
  try {
    if (!Check(await serve.Shows("nodes 1 to"), "serve did not start: " + serve.log)) return 1;
    const found = /web on http:\/\/127\.0\.0\.1:(\d+)\//.exec(serve.log);
    if (!Check(found, "the start line names no web address: " + serve.log)) return 1;
    const port = Number(found[1]);
    const url = `http://127.0.0.1:${port}/`;

    // The page, its terminal and the player list; nothing from elsewhere.
    const tab = await Tab.Open(browser, url);
    Check(await ScreenShows(tab.page, "Q to hang up)?"), "the page shows no player prompt");
    Check(await tab.page.evaluate(() => document.characterSet === "UTF-8"), "the page is not UTF-8");
    const font = await tab.page.evaluate(async () => {
      await document.fonts.ready;
      return document.fonts.check('16px "Deedcroft Mono"');
    });
    Check(font, "the page's font (DejaVu Sans Mono from this machine) did not load");
    const foreign = tab.requests.filter((u) => !u.startsWith(`http://127.0.0.1:${port}/`) && !u.startsWith(`ws://127.0.0.1:${port}/`));
    Check(foreign.length === 0, "the page loaded from elsewhere: " + foreign.join(" "));
    Check((await ScreenText(tab.page)).reader.includes("Odile Marrowby"), "the player list is not in the document");

    // A long paste is cut to what the page sends at once: the call goes on
    // (sent whole, it would be a message the server refuses).
    await tab.page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      const paste = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
      document.querySelector(".xterm-helper-textarea").dispatchEvent(paste);
    }, "x".repeat(20000));
    await tab.Type("\r");
    Check(await tab.Waits("There is no such player."), "a long paste ended the call: " + tab.stream.slice(-300));
    Check(!tab.closed, "the WebSocket closed after a long paste");

    // A player chosen by typing into the page, with a correction.
    await tab.Type("9");
    await tab.page.keyboard.press("Backspace");
    await tab.Type("0\r");
    Check(await tab.Waits("< Tap a Key >"), "player 0 did not start: " + tab.stream.slice(-400));
    Check(await serve.Shows("node 1: player 0 "), "the log does not show player 0 on node 1");

    // On to the board: box art and the token as Unicode in the document.
    Check(await tab.Play(60000, "Throw the Dice"), "the board did not come");
    Check(await ScreenShows(tab.page, "Throw the Dice"), "the board's prompt is not on the screen");
    const board = await ScreenText(tab.page);
    for (const glyph of ["╔", "═", "║", "☻"]) {
      Check(board.reader.includes(glyph) && board.shown.includes(glyph), `the board shows no ${glyph}: ${board.shown}`);
    }
    fs.mkdirSync(path.dirname(screenshotPath), { recursive: true });
    await tab.page.screenshot({ path: screenshotPath });
    Check(fs.statSync(screenshotPath).size > 10000, "the screenshot is nearly empty");

    // Clients that are turned away while this caller plays on.
    await RefusedClients(WebSocket, serve, port);

    // The rest of the visit, to the end.
    const visitEnd = serve.log.length;
    Check((await tab.Play(120000, null)) === false, "the visit did not end");
    Check(await serve.Shows("node 1: deedcr exit code 0", 20000, visitEnd), "node 1's visit did not end well: " + serve.log);
    Check(await ScreenShows(tab.page, "The visit is over. Goodbye!", 10000), "the page does not show the goodbye");
    Check(await Until(() => tab.page.evaluate(() => document.getElementById("status").textContent.includes("closed")), 10000),
      "the page does not say the connection is closed");
    await tab.page.close();

    // A tab closed in the middle of a visit: the node hangs up at once, the
    // visit is saved, the node is free again.
    const second = await Tab.Open(browser, url);
    Check(await ScreenShows(second.page, "Q to hang up)?"), "a second page shows no prompt");
    await second.Type("1\r");
    Check(await second.Play(60000, "Throw the Dice"), "the second page's board did not come");
    const nodeLine = /node (\d): player 1 /.exec(serve.log);
    const node = nodeLine ? nodeLine[1] : "?";
    const closedAt = Date.now();
    const mark = serve.log.length;
    await second.page.close();
    Check(await serve.Shows(`node ${node}: caller hung up`, 10000, mark), "closing the tab did not hang the node up");
    Check(await serve.Shows(`node ${node}: deedcr exit code 0`, 10000, mark), "the node's module did not end: " + serve.log.slice(mark));
    const seconds = (Date.now() - closedAt) / 1000;
    Check(seconds < 10, `the closed tab's node took ${seconds} s to end`);
    console.log(`a closed tab's node ended ${seconds.toFixed(1)} s after the close`);
    const daily = fs.readFileSync(path.join(lord, "DCR.DAT")).toString("latin1");
    for (const name of ["Odile Marrowby", "Brannoc Heathway"]) Check(daily.includes(name), `DCR.DAT does not hold ${name}'s visit`);
    const again = await WsClient(WebSocket, port, `http://127.0.0.1:${port}`);
    Check(await Until(() => again.text.includes(`node ${node}`), 15000), `node ${node} is not free again: ${again.text}`);

    // Serve stopping says goodbye and closes the WebSocket as it should.
    const code = await serve.Stop();
    Check(code === 0, `serve stopped with ${code}`);
    await Promise.race([again.closedPromise, Sleep(10000)]);
    Check(again.text.includes("The BBS is going down now. Goodbye."), "no goodbye when serve stops: " + again.text.slice(-200));
    Check(again.closeCode === 1000, `serve stopping closed the WebSocket with ${again.closeCode}, not 1000`);
  } catch (e) {
    Check(false, e.stack || String(e));
  } finally {
    await browser.close();
    if (serve.child.exitCode === null) await serve.Stop();
    if (failures) console.log("serve's log:\n" + serve.log);
    fs.rmSync(work, { recursive: true, force: true });
  }
  if (failures === 0) console.log("browser: a whole visit played in Chromium; closed tab and refused clients handled");
  return failures ? 1 : 0;
}

process.exit(await Main());
