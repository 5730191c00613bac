// The page's side of the shell bridge. The shell wraps this function in a
// call with the window's label and the launch's invoke key, and injects it
// only into documents of the app's own scheme, before any page script runs.
//
// window.__VELMORA__ = {
//   label,                          the window's label
//   invoke(cmd, args) -> Promise    resolves with the JSON reply, rejects with the error text
//   listen(event, cb) -> unlisten   cb({event, payload})
//   emitTo(label, event, payload) -> Promise
//   window: { setSize(w, h), startDragging(), hide(), show(),
//             ready()                          the page shows what it should: a window
//                                              waiting to be shown may appear now
//             refreshPointer()                 look again at what is under the pointer
//                                              (a tooltip of a page that is gone goes)
//             clear()                          a see-through window drops what it drew
//                                              and draws the page afresh
//             onFocusChanged(cb) -> unlisten   cb(focused: boolean)
//             onMoved(cb) -> unlisten          cb({x, y}) outer position, physical pixels }
// }
(function (label, key) {
  'use strict';
  if (location.protocol !== 'velmora:' || window.__VELMORA__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmora;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    let msg;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      msg = { cmd: String(cmd), key: key, bytes: true, data: Array.from(view) };
    } else {
      msg = { cmd: String(cmd), key: key, args: args === undefined ? {} : args };
    }
    let sent;
    try {
      sent = post(msg);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return Promise.resolve(sent).then(
      (text) => (typeof text === 'string' ? JSON.parse(text) : text),
      (e) => { throw errorText(e); });
  }

  const listeners = new Map();
  function listen(event, cb) {
    if (typeof cb !== 'function') throw new TypeError('listen needs a callback');
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { cb: cb };
    set.add(entry);
    return function unlisten() {
      set.delete(entry);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    };
  }

  function dispatch(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    for (const entry of Array.from(set)) {
      try {
        entry.cb({ event: event, payload: payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  const win = Object.freeze({
    setSize: (w, h) => invoke('plugin:window|set_size', { width: w, height: h }),
    startDragging: () => invoke('plugin:window|start_dragging', {}),
    onFocusChanged: (cb) => listen('velmora://focus', (e) => cb(e.payload)),
    onMoved: (cb) => listen('velmora://moved', (e) => cb(e.payload)),
    hide: () => invoke('plugin:window|hide', {}),
    show: () => invoke('plugin:window|show', {}),
    ready: () => invoke('plugin:window|ready', {}),
    refreshPointer: () => invoke('plugin:window|refresh_pointer', {}),
    clear: () => invoke('plugin:window|clear', {}),
  });

  const api = {
    label: label,
    invoke: invoke,
    listen: listen,
    emitTo: (target, event, payload) =>
      invoke('plugin:event|emit_to', { target: target, event: event, payload: payload === undefined ? null : payload }),
    window: win,
  };
  Object.defineProperty(api, '_dispatch', { value: dispatch });
  Object.defineProperty(window, '__VELMORA__', { value: Object.freeze(api), writable: false, configurable: false });
})
