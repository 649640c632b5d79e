// The page's terminal: an 80 x 25 screen whose text is in the document
// (xterm.js's DOM renderer and its screen-reader mode), joined to a node of
// lordsim serve by a WebSocket to the port the page came from. The server
// sends the game's screen as UTF-8 bytes; the page sends keys as text,
// Enter as CR and Backspace as DEL, as a telnet client types them.
(function () {
  "use strict";
  // Keys sent at once, a pasted text among them, are cut to this many
  // characters: the game takes keys one at a time, and the server refuses
  // a message far longer than any typing.
  const kMostKeys = 1024;
  const status = document.getElementById("status");

  function Start() {
    const term = new Terminal({
      cols: 80,
      rows: 25,
      fontFamily: '"Deedcroft Mono", "DejaVu Sans Mono", monospace',
      fontSize: 16,
      scrollback: 0,
      screenReaderMode: true,
      cursorBlink: false,
      theme: { background: "#000000", foreground: "#aaaaaa" },
    });
    term.open(document.getElementById("terminal"));
    window.deedcroftTerminal = term;

    const url = new URL("/play", window.location.href);
    url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(url.href, "deedcroft");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () {
      status.textContent = "Connected.";
      term.focus();
    };
    socket.onmessage = function (event) {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    };
    socket.onclose = function () {
      status.textContent = "The connection is closed.";
      term.write("\r\n\x1b[0m[The connection is closed.]");
    };
    term.onData(function (keys) {
      if (socket.readyState !== WebSocket.OPEN) return;
      socket.send(Array.from(keys).slice(0, kMostKeys).join(""));
    });
  }

  // The font's measures decide the cell size, so it is loaded first.
  document.fonts.load('16px "Deedcroft Mono"').then(Start, Start);
})();
