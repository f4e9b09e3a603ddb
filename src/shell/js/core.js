// The page-global script API, injected at document start into every frame of the window.
// Calls go to the shell as fetch POSTs on its IPC scheme: the engine sets the Origin header, so
// the shell learns the calling frame's origin from the request itself, never from the page.
// The arguments travel percent-encoded in the query.
//
// Events come down this document's own channel: a call whose answer stays open and carries one
// JSON line per event, so the shell reaches exactly the frame that listened. The built-ins that
// reading the channel and finding a handler use are taken here, before any page script runs, and
// the handlers live in this closure: page code can neither reach the lookup nor redirect it.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUORVEX__")) return;

  const IPC_BASE = "quorvex-ipc://localhost/";
  const CHANNEL_COMMAND = "plugin:event|channel";
  const HEX = "0123456789abcdef";
  const apply = Reflect.apply;
  const createObject = Object.create;
  const fetchFn = window.fetch;
  const setTimeoutFn = window.setTimeout;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const randomValues = crypto.getRandomValues;
  const Bytes = Uint8Array;
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, "ok").get;
  const responseBody = Object.getOwnPropertyDescriptor(Response.prototype, "body").get;
  const responseText = Response.prototype.text;
  const getReader = ReadableStream.prototype.getReader;
  const readChunk = ReadableStreamDefaultReader.prototype.read;
  const Decoder = TextDecoder;
  const decode = TextDecoder.prototype.decode;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;

  // Listener id -> {event, handler}; no prototype, so no page-replaceable lookup.
  const handlers = createObject(null);
  let nextHandlerId = 1;
  // This document's channel: {key, ready} while open or opening.
  let channel = null;

  // The arguments go in the query; the body is a string the shell never reads.
  function post(command, args) {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(toText(e));
    }
    if (typeof body !== "string") body = "{}";
    return apply(fetchFn, window, [
      IPC_BASE + encode(toText(command)) + "?" + encode(body),
      {
        method: "POST",
        body: "",
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
        cache: "no-store",
        credentials: "omit",
      },
    ]).then(undefined, (error) => {
      throw toText(error);
    });
  }

  // The value or, for a failed call, the rejection a reply carries.
  function answer(response) {
    return apply(responseText, response, []).then((text) => {
      let value;
      try {
        value = parse(text);
      } catch (_) {
        value = text;
      }
      if (apply(responseOk, response, [])) return value;
      throw value;
    });
  }

  function invoke(command, args) {
    return post(command, args).then(answer);
  }

  function newKey() {
    const bytes = new Bytes(16);
    apply(randomValues, crypto, [bytes]);
    let key = "";
    for (let i = 0; i < 16; i++) key += HEX[bytes[i] >> 4] + HEX[bytes[i] & 15];
    return key;
  }

  function forgetAll() {
    for (const id in handlers) delete handlers[id];
  }

  function openChannel() {
    if (channel !== null) return channel.ready;
    const key = newKey();
    const current = { key: key, ready: null };
    current.ready = post(CHANNEL_COMMAND, { channel: key }).then((response) => {
      if (!apply(responseOk, response, [])) return answer(response);
      readEvents(current, apply(getReader, apply(responseBody, response, []), []));
      return key;
    });
    current.ready.then(undefined, () => {
      if (channel === current) channel = null;
    });
    channel = current;
    return current.ready;
  }

  async function readEvents(current, reader) {
    const decoder = new Decoder();
    let text = "";
    for (;;) {
      let chunk;
      try {
        chunk = await apply(readChunk, reader, []);
      } catch (_) {
        break;
      }
      if (chunk.done) break;
      text += apply(decode, decoder, [chunk.value, { stream: true }]);
      let end;
      while ((end = apply(indexOf, text, ["\n"])) >= 0) {
        const line = apply(slice, text, [0, end]);
        text = apply(slice, text, [end + 1]);
        let item;
        try {
          item = parse(line);
        } catch (_) {
          continue;
        }
        if (item !== null && typeof item === "object") deliver(item.id, item.event, item.payload);
      }
    }
    // The shell closed the channel, and its listeners with it.
    if (channel === current) {
      channel = null;
      forgetAll();
    }
  }

  function deliver(id, event, payload) {
    if (typeof id !== "number") return;
    const entry = handlers[id];
    if (entry === undefined || entry.event !== event) return;
    try {
      apply(entry.handler, undefined, [{ event: event, id: id, payload: payload }]);
    } catch (e) {
      apply(setTimeoutFn, window, [
        () => {
          throw e;
        },
      ]);
    }
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    const name = toText(event);
    const id = nextHandlerId++;
    const entry = createObject(null);
    entry.event = name;
    entry.handler = handler;
    handlers[id] = entry;
    return openChannel()
      .then((key) =>
        invoke("plugin:event|listen", { event: name, handler: id, channel: key }).then(() => () => {
          delete handlers[id];
          return invoke("plugin:event|unlisten", { event: name, eventId: id, channel: key });
        }),
      )
      .then(undefined, (error) => {
        delete handlers[id];
        throw error;
      });
  }

  const api = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      emit: (event, payload) => invoke("plugin:event|emit", { event: toText(event), payload: payload }),
      emitTo: (target, event, payload) =>
        invoke("plugin:event|emit_to", { target: target, event: toText(event), payload: payload }),
    },
  };
  Object.defineProperty(window, "__QUORVEX__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
