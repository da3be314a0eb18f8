// A stand-in page until the real one is embedded: the bridge's native contract and nothing more.
const listeners = new Map();
window.__fennow = {
  dispatch(name, payload) {
    for (const handler of listeners.get(name) ?? []) handler(payload);
  },
};

function call(cmd, args = {}) {
  const handler = window.webkit?.messageHandlers?.fennow;
  if (!handler) return Promise.reject('Not running inside Fennow');
  return handler.postMessage(JSON.stringify({ cmd, args })).then((envelope) =>
    envelope.ok ? envelope.value : Promise.reject(envelope.error));
}

function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(handler);
  return () => listeners.get(name).delete(handler);
}

function log(level, message) {
  call('page_log', { level, message: String(message) }).catch(() => {});
}
window.addEventListener('error', (event) => log('error', event.message));
document.addEventListener('securitypolicyviolation', (event) =>
  log('warn', `blocked ${event.violatedDirective} ${event.blockedURI}`));

const drop = document.getElementById('drop');
const list = document.getElementById('paths');
function showPaths(paths) {
  for (const path of paths) {
    const item = document.createElement('li');
    item.textContent = path;
    list.append(item);
  }
}
listen('drag-drop', ({ kind, paths }) => {
  drop.classList.toggle('dragging', kind === 'over');
  if (kind === 'drop') showPaths(paths);
});
listen('open-paths', showPaths);

call('app_info').then((info) => {
  document.getElementById('version').textContent = `Version ${info.version}`;
}).catch((error) => log('error', error));
call('startup_paths').then(showPaths).catch(() => {});

requestAnimationFrame(() => requestAnimationFrame(() => {
  call('page_ready', { firstPaintMs: performance.now() }).catch(() => {});
}));
