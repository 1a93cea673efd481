#ifndef ZUVO_CORE_CLOCK_H_
#define ZUVO_CORE_CLOCK_H_

#include <string>

namespace zuvo {

// Seconds since the Unix epoch, with fraction.
double NowSeconds();
// The moment in local time, "%Y-%m-%d %H:%M:%S".
std::string LocalTimeText(double epoch_seconds);

}  // namespace zuvo

#endif  // ZUVO_CORE_CLOCK_H_
