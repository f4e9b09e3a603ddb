#include "common/log.h"

#include <memory>
#include <utility>

#include "common/thread_annotations.h"

namespace quorvex {
namespace {

struct SinkSlot {
  Mutex mutex;
  std::shared_ptr<LogSink> sink GUARDED_BY(mutex);
};

// Built on first use, so that a record logged during static initialisation finds it.
SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void set_log_sink(LogSink sink) {
  auto next = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  SinkSlot& slot = sink_slot();
  MutexLock lock(slot.mutex);
  slot.sink = std::move(next);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<LogSink> sink;
  {
    SinkSlot& slot = sink_slot();
    MutexLock lock(slot.mutex);
    sink = slot.sink;
  }
  if (sink) (*sink)(level, target, message);
}

}  // namespace quorvex
