// What a catch-all caught, told the same way everywhere: a catch that goes
// on after a failure reports it through here (or through
// EventLog::WarnCaught, which takes its text from here), so no failure is
// swallowed without a trace.
//
// Threading: any thread. The sink is set once by the application when its
// log exists and cleared before the log goes.
#ifndef ZUVO_PLATFORM_CAUGHT_H_
#define ZUVO_PLATFORM_CAUGHT_H_

#include <functional>
#include <string>
#include <string_view>

namespace zuvo::platform {

// The exception being handled: its what() for a std::exception, else
// "unknown error". Only inside a catch block.
std::string CaughtText();

// Reports the exception being handled as a failure of `where` (an operation
// name): to the sink when one is set, else to standard error. Only inside a
// catch block; never throws.
void ReportCaught(std::string_view where);

// Where ReportCaught sends its reports; nullptr: standard error. The sink
// must not throw, and must not report through ReportCaught itself.
using CaughtSink = std::function<void(std::string_view where, const std::string& what)>;
void SetCaughtSink(CaughtSink sink);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_CAUGHT_H_
