// The caller's terminal in the browser: xterm.js on a WebSocket to the door's telnet line
// (websockify carries the bytes). The door is told the window's size by telnet NAWS and
// speaks UTF-8 both ways; the page answers the few telnet options the door asks for.
(function () {
  'use strict';
  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

  const term = new Terminal({ cursorBlink: true, convertEol: false, scrollback: 1000,
                              fontFamily: 'monospace', fontSize: 16 });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('terminal'));
  fit.fit();
  window.term = term;
  const status = document.getElementById('status');

  const url = new URL('websockify', window.location.href);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(url.href, ['binary']);
  ws.binaryType = 'arraybuffer';

  let naws = false;  // the door asked for the window's size
  const send = (bytes) => { if (ws.readyState === WebSocket.OPEN) ws.send(new Uint8Array(bytes)); };
  const sendSize = () => {
    if (!naws) return;
    const out = [IAC, SB, NAWS];
    for (const n of [term.cols >> 8, term.cols & 255, term.rows >> 8, term.rows & 255]) {
      out.push(n);
      if (n === IAC) out.push(IAC);
    }
    out.push(IAC, SE);
    send(out);
  };

  // Telnet's state between messages: a command may be split across them.
  let state = 'data', verb = 0, sub = [];
  const answer = (v, opt) => {
    if (v === DO) {
      if (opt === NAWS) { send([IAC, WILL, NAWS]); naws = true; sendSize(); return; }
      if (opt === TTYPE) { send([IAC, WILL, TTYPE]); return; }
      if (opt === SGA) { send([IAC, WILL, SGA]); return; }
      send([IAC, WONT, opt]);
    } else if (v === WILL) {
      send([IAC, (opt === ECHO || opt === SGA) ? DO : DONT, opt]);
    } else if (v === DONT && opt === NAWS) {
      naws = false;
    }
  };
  const subnegotiation = (bytes) => {
    // TTYPE SEND: the terminal's type.
    if (bytes[0] === TTYPE && bytes[1] === 1) {
      const name = Array.from(new TextEncoder().encode('xterm-256color'));
      send([IAC, SB, TTYPE, 0, ...name, IAC, SE]);
    }
  };
  const received = (data) => {
    const bytes = new Uint8Array(data);
    const text = [];
    for (const b of bytes) {
      if (state === 'data') {
        if (b === IAC) state = 'iac'; else text.push(b);
      } else if (state === 'iac') {
        if (b === IAC) { text.push(IAC); state = 'data'; }
        else if (b >= WILL && b <= DONT) { verb = b; state = 'option'; }
        else if (b === SB) { sub = []; state = 'sub'; }
        else state = 'data';
      } else if (state === 'option') {
        answer(verb, b);
        state = 'data';
      } else if (state === 'sub') {
        if (b === IAC) state = 'subiac'; else sub.push(b);
      } else if (state === 'subiac') {
        if (b === SE) { subnegotiation(sub); state = 'data'; }
        else { sub.push(b); state = 'sub'; }
      }
    }
    if (text.length) term.write(new Uint8Array(text));
  };

  ws.onopen = () => { status.textContent = ''; term.focus(); };
  ws.onmessage = (e) => received(e.data);
  ws.onclose = () => { status.textContent = 'The call has ended.'; };
  ws.onerror = () => { status.textContent = 'The door cannot be reached.'; };

  const encoder = new TextEncoder();
  term.onData((s) => {
    const out = [];
    for (const b of encoder.encode(s)) {
      out.push(b);
      if (b === IAC) out.push(IAC);
      if (b === 13) out.push(0);  // a carriage return alone is CR NUL on a telnet line
    }
    send(out);
  });
  term.onResize(sendSize);
  window.addEventListener('resize', () => fit.fit());
})();
