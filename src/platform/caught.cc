#include "platform/caught.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace zuvo::platform {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared, so a report in progress keeps the sink it took even while another
// thread clears it.
std::shared_ptr<const CaughtSink>& Sink() {
  static std::shared_ptr<const CaughtSink> sink;
  return sink;
}

}  // namespace

std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void ReportCaught(std::string_view where) {
  try {
    std::string what = CaughtText();
    std::shared_ptr<const CaughtSink> sink;
    {
      std::lock_guard lock(SinkMutex());
      sink = Sink();
    }
    if (sink && *sink) {
      (*sink)(where, what);
      return;
    }
    std::fprintf(stderr, "zuvo: %.*s: %s\n", static_cast<int>(where.size()), where.data(),
                 what.c_str());
  } catch (...) {
    std::fputs("zuvo: a failure could not be reported\n", stderr);
  }
}

void SetCaughtSink(CaughtSink sink) {
  auto shared = sink ? std::make_shared<const CaughtSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(shared);
}

}  // namespace zuvo::platform
