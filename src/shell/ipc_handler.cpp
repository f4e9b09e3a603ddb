#include "shell/ipc_handler.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "common/error_texts.h"
#include "common/glib_handle.h"
#include "context/app/app_context.h"
#include "shell/compat.h"
#include "shell/main_thread.h"
#include "shell/page_events.h"
#include "shell/schemes.h"

namespace quorvex {
namespace {

// The name a command is checked by: the event channel is opened under the listen grant.
std::string_view checked_name(std::string_view command) {
  return command == kEventChannelCommand ? kListenCommand : command;
}

}  // namespace

IpcHandler::IpcHandler(const AccessAuthority& access, std::string local_origin, PageEvents& events,
                       Dispatch dispatch)
    : access_(access),
      local_origin_(std::move(local_origin)),
      events_(events),
      dispatch_(std::move(dispatch)) {}

IpcReply make_reply(WebKitURISchemeRequest* request, std::string origin) {
  // Holds the request until it is answered; answering happens on the main thread whichever
  // thread replies. An unanswered call is answered with an error when the last copy goes.
  struct Pending {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string origin;
    std::atomic<bool> answered{false};
    ~Pending() {
      if (answered.load()) return;
      auto* req = request.release();
      std::string o = origin;
      post_to_main([req, o] {
        auto owned = GObjectPtr<WebKitURISchemeRequest>::adopt(req);
        IpcOutcome out = IpcOutcome::error(error_text::kEndedWithoutAnswer);
        respond(owned.get(), 500, "Internal Server Error", out.json, "application/json",
                {{"Access-Control-Allow-Origin", o}});
      });
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  pending->origin = std::move(origin);
  return [pending](IpcOutcome outcome) {
    if (pending->answered.exchange(true)) return;
    auto* req = pending->request.release();
    std::string o = pending->origin;
    post_to_main([req, o, outcome = std::move(outcome)] {
      auto owned = GObjectPtr<WebKitURISchemeRequest>::adopt(req);
      respond(owned.get(), outcome.ok ? 200 : 400, outcome.ok ? "OK" : "Bad Request", outcome.json,
              "application/json", {{"Access-Control-Allow-Origin", o}});
    });
  };
}

void IpcHandler::handle(WebKitURISchemeRequest* request, const std::string& window_label) {
  QUORVEX_ASSERT_MAIN_THREAD();
  SoupMessageHeaders* headers = compat::request_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = compat::request_method(request);
  std::string origin = origin_header ? origin_header : "";
  const bool post = method != nullptr && std::string_view(method) == "POST";
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> command = path ? command_from_ipc_path(path) : std::nullopt;
  // Calls are checked by the Origin the engine set. Frames of about:srcdoc, about:blank and blob:
  // carry their parent's origin there, so they are checked as their parent: nothing the shell
  // sees tells such a frame from its parent without trusting the page.
  if (post && origin == "null" && command) {
    // A sandboxed or data: frame: refused, with an answer that frame may read (it holds no data).
    respond(request, 403, "Forbidden", IpcOutcome::error(access_.denied_message(checked_name(*command))).json,
            "application/json", {{"Access-Control-Allow-Origin", "null"}});
    return;
  }
  // Without an engine-set origin there is no caller to check: no-cors fetches, navigations.
  // Refused before the body is touched.
  if (!is_acceptable_origin(origin) || !post) {
    respond(request, 403, "Forbidden", IpcOutcome::error(error_text::kIpcCallRefused).json,
            "application/json", {});
    return;
  }
  IpcCall call;
  call.origin = origin;
  call.local = origin == local_origin_;
  call.window_label = window_label;
  if (command) call.command = std::move(*command);
  // The arguments travel in the query. The body is never read: the engine can hand over a body
  // (a Blob, say) whose reading takes the whole process down.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> args = uri ? ipc_args_from_uri(uri) : std::nullopt;
  if (args) call.args = std::move(*args);
  if (command && call.command == kEventChannelCommand) {
    events_.open_channel(request, call);
    return;
  }

  IpcReply reply = make_reply(request, origin);
  if (!command) {
    reply(IpcOutcome::error(error_text::kInvalidIpcRequest));
    return;
  }
  if (!access_.allows(call.command, call.window_label, call.local, call.origin)) {
    reply(IpcOutcome::error(access_.denied_message(call.command)));
    return;
  }
  if (!args) {
    reply(IpcOutcome::error(error_text::kInvalidIpcRequest));
    return;
  }

  // The shell's own commands; of them this shell has the event commands only.
  if (call.command.starts_with("plugin:")) {
    if (call.command.starts_with("plugin:event|")) return events_.answer(call, reply);
    return reply(IpcOutcome::error(error_text::shell_command_not_found(call.command)));
  }
  bool known = false;
  if (dispatch_) {
    try {
      known = dispatch_(call, reply);
    } catch (const std::exception& e) {
      reply(IpcOutcome::error(e.what()));
      return;
    }
  }
  if (!known) reply(IpcOutcome::error(error_text::shell_command_not_found(call.command)));
}

}  // namespace quorvex
