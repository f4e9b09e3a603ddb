// IPC requests of the pages: the checks every call passes (method, engine-set Origin, access
// grant, arguments), the reply that answers the request from any thread, and the hand-over to the
// shell's event commands or to the application's commands. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "shell/ipc.h"

using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;

namespace quorvex {

struct AccessAuthority;
class PageEvents;

class IpcHandler {
 public:
  // The application's commands: answers false for a command it does not know; may throw, which
  // answers the call with the exception's text. Empty: every such command is unknown.
  using Dispatch = std::function<bool(const IpcCall&, IpcReply)>;

  // `access` and `events` must outlive this; `local_origin` is the origin of local content.
  IpcHandler(const AccessAuthority& access, std::string local_origin, PageEvents& events, Dispatch dispatch);

  // Answers one request of the IPC scheme from a web view of window `window_label`.
  void handle(WebKitURISchemeRequest* request, const std::string& window_label);

 private:
  const AccessAuthority& access_;
  const std::string local_origin_;
  PageEvents& events_;
  Dispatch dispatch_;
};

// A reply that finishes `request` on the main thread whichever thread calls it, with
// "Access-Control-Allow-Origin: <origin>"; an unanswered call is answered with an error when the
// last copy of the reply goes.
IpcReply make_reply(WebKitURISchemeRequest* request, std::string origin);

}  // namespace quorvex
