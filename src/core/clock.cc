/*
 * Reads the system clock as fractional seconds and formats such a value as local time text.
 */
#include "core/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace zuvo {

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string LocalTimeText(double epoch_seconds) {
  static std::mutex mutex;  // std::localtime shares one buffer
  std::time_t t = static_cast<std::time_t>(epoch_seconds);
  char buffer[32] = {};
  std::lock_guard lock(mutex);
  // If the time cannot be converted, the zeroed buffer gives an empty text.
  if (const std::tm* tm = std::localtime(&t))
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", tm);
  return buffer;
}

}  // namespace zuvo
