// The page's way into the back end: operations called by name with a JSON
// array of positional arguments. The table in bridge.cc is the single place
// that says what the page may call.
#ifndef ZUVO_APP_BRIDGE_H_
#define ZUVO_APP_BRIDGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_args.h"
#include "core/json.h"

namespace zuvo {

class WindowAPI;

// Every page-callable operation, by name.
const std::vector<BridgeRow>& BridgeTable();

// An HTTP status and a JSON body: the operation's result (null when it gives
// nothing), or {"error": ...} for a refused or failed call.
struct BridgeReply {
  int status = 200;
  Json body;
};

class Bridge {
 public:
  explicit Bridge(WindowAPI& app) : app_(app) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // 404 for a name that is not in the table; 400 when the body is not a JSON
  // array or the arguments do not fit (the operation is not run). An
  // operation that threw is logged as its own WARN entry and answers its
  // row's fallback, or 500.
  BridgeReply Call(std::string_view operation, std::string_view body) const;

  static std::vector<std::string> Names();

 private:
  WindowAPI& app_;
};

}  // namespace zuvo

#endif  // ZUVO_APP_BRIDGE_H_
