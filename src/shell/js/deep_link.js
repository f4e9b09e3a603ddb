// The deep-link plugin's page functions; its commands are not granted to pages.
(function () {
  "use strict";
  const api = window.__QUORVEX__;
  if (!api || api.deepLink) return;
  api.deepLink = {
    getCurrent: () => api.core.invoke("plugin:deep-link|get_current"),
    onOpenUrl: (handler) =>
      api.event.listen("deep-link://new-url", (e) => handler(e.payload)),
  };
})();
