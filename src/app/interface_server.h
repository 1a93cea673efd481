// The local interface server: 127.0.0.1 on a port the system picks, serving
// the Interface folder with no-cache headers on every response.
#ifndef ZUVO_APP_INTERFACE_SERVER_H_
#define ZUVO_APP_INTERFACE_SERVER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace zuvo {

class InterfaceServer {
 public:
  explicit InterfaceServer(std::string document_root);
  InterfaceServer(const InterfaceServer&) = delete;
  InterfaceServer& operator=(const InterfaceServer&) = delete;
  ~InterfaceServer();

  // Starts serving on a thread of its own and waits at most `wait` for the
  // bound port; nothing when the server did not come up in time.
  std::optional<int> Start(std::chrono::milliseconds wait = std::chrono::seconds(5));

  httplib::Server& server() { return *server_; }
  const std::string& document_root() const { return root_; }

 private:
  void Configure();

  std::string root_;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace zuvo

#endif  // ZUVO_APP_INTERFACE_SERVER_H_
