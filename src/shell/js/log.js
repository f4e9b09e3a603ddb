// The logging plugin's page functions; its commands are not granted to pages.
(function () {
  "use strict";
  const api = window.__QUORVEX__;
  if (!api || api.log) return;
  const levels = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };
  const log = {};
  for (const name of Object.keys(levels)) {
    log[name] = (message) =>
      api.core.invoke("plugin:log|log", { level: levels[name], message: String(message) });
  }
  api.log = log;
})();
