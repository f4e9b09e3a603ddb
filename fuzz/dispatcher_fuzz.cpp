// The IPC dispatcher with arbitrary argument text for any of the 19 commands, over a real store.
// Input: the command name, a line feed, the JSON argument text. Every call answers exactly once,
// with JSON text (a JSON string when it fails); nothing is thrown.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/task_pool.h"
#include "bridge/bridge_state.h"
#include "commands/deep_link.h"
#include "commands/dispatcher.h"
#include "common/day_key.h"
#include "fuzz_support.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace {

using namespace quorvex;
using nlohmann::json;

// A store with a few hours of activity, so that the draft and status commands have work to do.
CommandState make_state() {
  auto opened = open_store(fuzz::scratch_dir());
  FUZZ_CHECK(opened.ok(), "the scratch store opens");
  Store& store = **opened;
  const Timestamp start = fuzz::kFuzzNow - 4 * 3600000;
  const std::string day = day_key(start);
  store.insert_span(day, "code", "main.cpp", "code::main.cpp", start, start + 1800000);
  store.insert_span(day, "web", "Docs", "web::docs.example.org", start + 1800000, start + 3600000);
  store.insert_span(day, "term", "", "term", start + 3600000, start + 3700000);
  store.insert_span(day, "code", "main.cpp", "code::main.cpp", start + 7200000, start + 9000000);
  store.insert_presence(day, start, start + 3700000);
  store.insert_presence(day, start + 7200000, start + 9000000);
  CommandState state;
  state.store = *opened;
  state.watcher = std::make_shared<Watcher>();
  state.bridge = std::make_shared<BridgeState>();
  state.pending = std::make_shared<PendingDeepLink>();
  state.app = std::make_shared<fuzz::QuietApp>();
  state.clock = std::make_shared<fuzz::FixedClock>();
  state.pool = std::make_shared<TaskPool>(1, 4);
  return state;
}

// `open_external` starts a program for an address it accepts; only its refusals are fuzzed.
bool would_start_a_program(std::string_view name, std::string_view args) {
  if (name != "open_external") return false;
  const json parsed = json::parse(args, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("url") || !parsed["url"].is_string()) return false;
  const std::string& url = parsed["url"].get_ref<const std::string&>();
  return url.starts_with("https://") || url.starts_with("http://localhost");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The environment must not decide what `app_url` answers, and no opener can be found.
  ::unsetenv("QUORVEX_APP_URL");
  ::setenv("PATH", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CommandState state = make_state();
  const auto [name, args] = fuzz::split_first_line(fuzz::as_text(data, size));
  if (would_start_a_program(name, args)) return 0;

  auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = answered->get_future();
  auto calls = std::make_shared<int>(0);
  dispatch_command(name, args, state, [answered, calls](JsonReply reply) {
    FUZZ_CHECK(++*calls == 1, "a call answers once");
    answered->set_value({reply.ok, std::move(reply.json)});
  });
  FUZZ_CHECK(future.wait_for(std::chrono::seconds(30)) == std::future_status::ready, "a call answers");
  const auto [ok, text] = future.get();
  const nlohmann::json reply = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!reply.is_discarded(), "the answer is JSON text");
  FUZZ_CHECK(ok || reply.is_string(), "a failure is a JSON string");
  return 0;
}
