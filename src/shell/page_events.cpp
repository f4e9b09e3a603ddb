/*
 * Serves the channels pages open to hear events, and the event commands that act on them.
 * `open_channel` checks the listen grant, registers the key in `channels_` and answers with an
 * `EventStream` body kept in `streams_` under the same key. `answer` parses command arguments and
 * either records listeners or calls `emit`. `emit` writes one line per listener that is still
 * allowed, then closes channels whose stream is missing or failing. `close_channel` and
 * `close_window` keep the two maps in step.
 */
#include "shell/page_events.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/app_handle.h"
#include "common/error_texts.h"
#include "context/app/app_context.h"
#include "shell/main_thread.h"
#include "shell/schemes.h"

namespace quorvex {

PageEvents::PageEvents(const AccessAuthority& access, std::string local_origin, TopDocument top_document)
    : access_(access), local_origin_(std::move(local_origin)), top_document_(std::move(top_document)) {}

void PageEvents::open_channel(WebKitURISchemeRequest* request, const IpcCall& call) {
  // Every answer, error or stream, names the caller's origin as allowed, so the page's
  // cross-scheme fetch can read it.
  const Headers allow_origin = {{"Access-Control-Allow-Origin", call.origin}};
  auto fail = [&](const std::string& message) {
    respond(request, 400, "Bad Request", IpcOutcome::error(message).json, "application/json", allow_origin);
  };
  if (!access_.allows(kListenCommand, call.window_label, call.local, call.origin)) {
    return fail(access_.denied_message(kListenCommand));
  }
  // Parsed without exceptions; malformed text gives a discarded value that is not an object. `key`
  // then stays empty and fails the validity check.
  nlohmann::ordered_json args = nlohmann::ordered_json::parse(call.args, nullptr, false);
  std::string key;
  if (args.is_object() && args.contains("channel") && args["channel"].is_string()) key = args["channel"];
  if (!is_valid_channel_key(key)) {
    return fail(error_text::invalid_shell_args(call.command, "channel", error_text::kExpectedChannelKey));
  }
  // A false result is answered as the key being taken. No stream is made then.
  if (!channels_.open(key, call.window_label, call.origin, call.local)) {
    return fail(error_text::invalid_shell_args(call.command, "channel", error_text::kChannelTaken));
  }
  // The close callback captures `this` and the key, and removes the channel from both maps.
  auto stream = EventStream::open([this, key] { close_channel(key); });
  if (!stream) {
    // Undoes the registration so a failed stream leaves no listener entry without a stream.
    channels_.close(key);
    return fail(stream.error().message);
  }
  // The readable end goes to the response below, while the writing side is kept in `streams_`.
  GObjectPtr<GInputStream> body = (*stream)->take_body();
  // The engine answers the page's fetch once the body's first bytes are read: a bare line break,
  // which the page script skips.
  (*stream)->write("\n");
  streams_[key] = std::move(*stream);
  Headers headers = allow_origin;
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Size -1: the body ends only when the stream does, so the fetch stays open for events.
  respond_with_stream(request, 200, "OK", body.get(), -1, "application/x-ndjson", headers);
}

void PageEvents::close_channel(const std::string& key) {
  channels_.close(key);
  streams_.erase(key);
}

void PageEvents::close_window(const std::string& label) {
  for (const std::string& key : channels_.close_window(label)) streams_.erase(key);
}

// A frame hears events only while the page on top of its window may listen as well: a page of
// an admitted origin framed by a foreign one is the foreign page's to drive.
bool PageEvents::top_page_may_listen(const std::string& window_label) const {
  // Empty means no such window or nothing committed, so nothing there may hear events.
  const std::string top_uri = top_document_(window_label);
  if (top_uri.empty()) return false;
  // The trailing slash keeps an address that merely starts with the same characters as the local
  // origin from counting as local.
  bool local = top_uri.starts_with(local_origin_ + "/");
  return access_.allows(kListenCommand, window_label, local, top_uri);
}

void PageEvents::answer(const IpcCall& call, const IpcReply& reply) {
  // Same non-throwing parse. A non-object makes every helper below return its empty value.
  nlohmann::ordered_json args = nlohmann::ordered_json::parse(call.args, nullptr, false);
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto event_arg = [&]() -> std::optional<std::string> {
    auto name = text_arg("event");
    if (!name || !is_valid_event_name(*name)) return std::nullopt;
    return name;
  };
  // An absent payload becomes the text "null". A present one is re-serialized, so any JSON value
  // passes through.
  auto payload_arg = [&]() -> std::string {
    if (!args.is_object()) return "null";
    auto it = args.find("payload");
    return it == args.end() ? "null" : it->dump();
  };
  // Only JSON integers are accepted; 1.5 or "1" are refused.
  auto id_arg = [&](const char* key) -> std::optional<std::int64_t> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const std::string& cmd = call.command;
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    auto event = event_arg();
    if (!event)
      return reply(
          IpcOutcome::error(error_text::invalid_shell_args(cmd, "event", error_text::kInvalidEventName)));
    // listen identifies the listener by its handler id, unlisten by eventId.
    const char* id_key = cmd == kListenCommand ? "handler" : "eventId";
    auto id = id_arg(id_key);
    if (!id)
      return reply(
          IpcOutcome::error(error_text::invalid_shell_args(cmd, id_key, error_text::kExpectedInteger)));
    // A missing or non-string channel is passed as the empty key.
    std::string key = text_arg("channel").value_or("");
    // The call's window and origin go along with the key. A false result is answered as the
    // channel not belonging to this frame.
    bool known = cmd == kListenCommand ? channels_.listen(key, call.window_label, call.origin, *event, *id)
                                       : channels_.unlisten(key, call.window_label, call.origin, *event, *id);
    if (!known) {
      return reply(
          IpcOutcome::error(error_text::invalid_shell_args(cmd, "channel", error_text::kNoChannelOfFrame)));
    }
    // listen echoes the handler id back; unlisten answers null.
    return reply(cmd == kListenCommand ? IpcOutcome::value(*id) : IpcOutcome::value(nullptr));
  }
  if (cmd == "plugin:event|emit") {
    auto event = event_arg();
    if (!event)
      return reply(
          IpcOutcome::error(error_text::invalid_shell_args(cmd, "event", error_text::kInvalidEventName)));
    // An emit without a target goes to the main window.
    emit(std::string(kMainWindowLabel), *event, payload_arg());
    return reply(IpcOutcome::value(nullptr));
  }
  if (cmd == "plugin:event|emit_to") {
    auto event = event_arg();
    if (!event)
      return reply(
          IpcOutcome::error(error_text::invalid_shell_args(cmd, "event", error_text::kInvalidEventName)));
    std::optional<std::string> target = text_arg("target");
    // The target may be a plain label or an object with a string label:
    // {"target":{"label":"main"}} gives "main".
    if (!target && args.is_object() && args.contains("target") && args["target"].is_object()) {
      const auto& t = args["target"];
      if (t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
    }
    if (!target)
      return reply(
          IpcOutcome::error(error_text::invalid_shell_args(cmd, "target", error_text::kExpectedLabel)));
    emit(*target, *event, payload_arg());
    return reply(IpcOutcome::value(nullptr));
  }
  reply(IpcOutcome::error(error_text::shell_command_not_found(cmd)));
}

void PageEvents::emit(const std::string& label, const std::string& name, const std::string& payload) {
  QUORVEX_ASSERT_MAIN_THREAD();
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(payload, nullptr, false);
  // The payload must parse so it can be embedded as JSON. Text that is not JSON drops the event
  // silently.
  if (parsed.is_discarded() || !top_page_may_listen(label)) return;
  // Each listener's own channel, and only while its frame's origin may listen.
  std::vector<std::string> broken;
  for (const auto& l : channels_.listeners(label, name)) {
    // The grant is checked again at send time for each listener's own origin, so a grant withdrawn
    // after listen stops delivery.
    if (!access_.allows(kListenCommand, label, l.local, l.origin)) continue;
    auto stream = streams_.find(l.channel);
    // Closing waits until after the loop, because `close_channel` erases from `streams_` while
    // entries are still being looked up.
    if (stream == streams_.end() || !stream->second->write(event_line(l.id, name, parsed))) {
      broken.push_back(l.channel);
    }
  }
  for (const std::string& key : broken) close_channel(key);
}

}  // namespace quorvex
