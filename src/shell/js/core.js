// The page-global script API, injected at document start into every frame of the window.
// Calls go to the shell as fetch POSTs on its IPC scheme: the engine sets the Origin header, so
// the shell learns the calling frame's origin from the request itself, never from the page.
// The arguments travel percent-encoded in the query.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUORVEX__")) return;

  const IPC_BASE = "quorvex-ipc://localhost/";
  // Taken now, before any page script can replace them.
  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const handlers = new Map();
  let nextHandlerId = 1;

  function invoke(command, args) {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (typeof body !== "string") body = "{}";
    // The arguments go in the query; the body is a string the shell never reads.
    return fetchFn(IPC_BASE + encodeURIComponent(String(command)) + "?" + encodeURIComponent(body), {
      method: "POST",
      body: "",
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
      cache: "no-store",
      credentials: "omit",
    }).then(
      (response) =>
        response.text().then((text) => {
          let value;
          try {
            value = parse(text);
          } catch (_) {
            value = text;
          }
          if (response.ok) return value;
          throw value;
        }),
      (error) => {
        throw String(error);
      },
    );
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    const id = nextHandlerId++;
    handlers.set(id, { event: String(event), handler: handler });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      () => () => {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
      },
      (error) => {
        handlers.delete(id);
        throw error;
      },
    );
  }

  // Called by the shell for each listener of an event it sends.
  function deliver(id, event, payload) {
    const entry = handlers.get(id);
    if (!entry || entry.event !== event) return;
    try {
      entry.handler({ event: event, id: id, payload: payload });
    } catch (e) {
      setTimeout(() => {
        throw e;
      });
    }
  }

  const api = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      emit: (event, payload) => invoke("plugin:event|emit", { event: String(event), payload: payload }),
      emitTo: (target, event, payload) =>
        invoke("plugin:event|emit_to", { target: target, event: String(event), payload: payload }),
    },
  };
  Object.defineProperty(api, "__deliver", { value: deliver, enumerable: false });
  Object.defineProperty(window, "__QUORVEX__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
