// Drives the shell from inside a page: the test sends "test:run" events naming a scenario,
// the page runs it and reports the outcome through the "report" command.
const G = window.__GLIMMORA__;
const token = Math.random().toString(36).slice(2);

// Reports go one at a time so the test sees them in the order they happened.
let chain = Promise.resolve();
function report(what, data) {
  chain = chain.then(() => G.invoke('report', { what, data })).catch(() => {});
  return chain;
}

function fnv1a(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    h ^= bytes[i];
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

function settle(promise) {
  return promise.then(
    (v) => {
      if (v instanceof ArrayBuffer) {
        return { resolved: true, arrayBuffer: true, length: v.byteLength, checksum: fnv1a(new Uint8Array(v)) };
      }
      return { resolved: true, value: v === undefined ? null : v };
    },
    (e) => ({ rejected: true, value: e instanceof Error ? 'Error: ' + e.message : e === undefined ? null : e }),
  );
}

// The byte pattern both sides compute: every value 0..255 first, then a mixed run.
function pattern(size) {
  const b = new Uint8Array(size);
  for (let i = 0; i < size; i++) b[i] = i < 256 ? i : (i * 31 + (i >> 8)) & 255;
  return b;
}

const stops = new Map();

const scenarios = {
  invoke: ({ cmd, args }) => settle(G.invoke(cmd, args)),
  invokeBytes: ({ cmd, size }) => settle(G.invoke(cmd, pattern(size))),
  rawPost: async ({ cmd }) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), { method: 'POST' });
    return { status: r.status, text: await r.text() };
  },
  window: ({ op, args }) => settle(G.window[op](...(args || []))),
  emit: ({ event, payload }) => settle(G.emit(event, payload)),
  emitTo: ({ target, event, payload }) => settle(G.emitTo(target, event, payload)),
  listenBad: ({ event }) => settle(G.listen(event, () => {})),
  unlistenThenListen: async ({ event }) => {
    const first = await G.listen(event, (e) => report('event', { by: 'removed', ...e }));
    first();
    await G.listen(event, (e) => report('event', { by: 'kept', ...e }));
    return {};
  },
  fetch: async ({ url, headers }) => {
    try {
      const r = await fetch(url, { headers: headers || {} });
      return {
        status: r.status,
        type: r.headers.get('Content-Type'),
        csp: r.headers.get('Content-Security-Policy'),
        text: await r.text(),
      };
    } catch (e) {
      return { error: String(e) };
    }
  },
  convert: ({ path }) => ({ url: G.convertFileSrc(path) }),
  state: () => ({ token, href: location.href, label: G.label, inlineRan: window.__inlineRan === true }),
  navigate: ({ url }) => {
    location.href = url;
    return {};
  },
  openWindow: ({ url }) => ({ opened: window.open(url) !== null }),
  listen: async ({ event }) => {
    const stop = await G.listen(event, (e) => report('event', e));
    stops.set(event, stop);
    return {};
  },
  unlisten: ({ event }) => {
    const stop = stops.get(event);
    stops.delete(event);
    if (stop) stop();
    return { stopped: !!stop };
  },
  onCloseRequested: async ({ prevent }) => {
    // The report is awaited: a window left to close goes once the handler is done.
    await G.window.onCloseRequested(async (request) => {
      if (prevent) request.preventDefault();
      await report('close-requested', { prevent });
    });
    return {};
  },
  rawFetch: async ({ cmd, method, mode }) => {
    try {
      const r = await realFetch('ipc://localhost/' + encodeURIComponent(cmd), { method, mode, body: method === 'POST' ? '{}' : undefined });
      return { status: r.status, type: r.type, text: await r.text() };
    } catch (e) {
      return { error: String(e) };
    }
  },
};

// Every built-in operation the page asks for, as it leaves the page (the page API fetches
// through the global fetch at call time).
const realFetch = window.fetch.bind(window);
window.fetch = (url, options) => {
  const text = String(url);
  const prefix = 'ipc://localhost/';
  if (text.startsWith(prefix)) {
    const cmd = decodeURIComponent(text.slice(prefix.length));
    if (cmd.startsWith('plugin:')) {
      report('builtin', { cmd });
      const answer = realFetch(url, options);
      // Once answered, the shell has run (or refused) the operation.
      answer.then(() => report('builtin-answered', { cmd }), () => report('builtin-answered', { cmd }));
      return answer;
    }
  }
  return realFetch(url, options);
};

async function listenOrSay(event, handler) {
  try {
    await G.listen(event, handler);
    return true;
  } catch (_) {
    return false;
  }
}

async function main() {
  // A window the grants refuse events still reports ready; the tests reach it through eval_in.
  const listening = await listenOrSay('test:run', (e) => {
    const { id, name, args } = e.payload;
    let outcome;
    try {
      outcome = Promise.resolve(scenarios[name](args || {}));
    } catch (err) {
      outcome = Promise.resolve({ error: String(err) });
    }
    outcome.then(
      (result) => report('result', { id, result }),
      (err) => report('result', { id, result: { error: String(err) } }),
    );
  });
  await listenOrSay('test:ping', (e) => report('event', e));
  document.addEventListener('mousedown', (e) => {
    report('mousedown', { id: e.target.id || '', x: e.clientX, y: e.clientY });
  });
  document.addEventListener('keydown', (e) => report('keydown', { key: e.key }));
  document.addEventListener('keyup', (e) => report('keyup', { key: e.key }));
  document.getElementById('nodrag').addEventListener('click', () => report('clicked', { id: 'nodrag' }));
  report('ready', { token, href: location.href, label: G.label, listening });
}

main();
