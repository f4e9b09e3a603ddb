// Page events: the channels documents open to hear events, the shell's event commands
// (`plugin:event|listen`, `unlisten`, `emit`, `emit_to`) and the sending of events down the
// channels. Main thread only, like every member.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/event_stream.h"
#include "shell/ipc.h"

using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;

namespace quorvex {

struct AccessAuthority;

class PageEvents {
 public:
  // The address of the document on top of a window as it was committed; "" when the window does
  // not exist or has committed none.
  using TopDocument = std::function<std::string(const std::string& window_label)>;

  // `access` must outlive this; `local_origin` is the origin of the shell's local content.
  PageEvents(const AccessAuthority& access, std::string local_origin, TopDocument top_document);

  // Answers the channel request of a document (`kEventChannelCommand`), checked under the listen
  // grant: the channel's stream, or 400 with an error value.
  void open_channel(WebKitURISchemeRequest* request, const IpcCall& call);
  // Answers an event command (`plugin:event|…`); an unknown one gets the "not found" error.
  void answer(const IpcCall& call, const IpcReply& reply);
  // Sends event `name` with a JSON payload (as text) to the listeners in window `label`; nothing
  // when the payload is not JSON or the window's top document may not listen.
  void emit(const std::string& label, const std::string& name, const std::string& payload);
  // Closes every channel of the window.
  void close_window(const std::string& label);
  std::size_t channel_count() const { return channels_.size(); }

 private:
  void close_channel(const std::string& key);
  bool top_page_may_listen(const std::string& window_label) const;

  const AccessAuthority& access_;
  const std::string local_origin_;
  TopDocument top_document_;
  EventChannels channels_;
  std::map<std::string, std::unique_ptr<EventStream>> streams_;  // by channel key
};

}  // namespace quorvex
