#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/bpf/connect_guard_event.h"
#include "platform/connect_guard.h"
#include "platform/scoped_fd_linux.h"

// The compiled BPF object, embedded at build time.
extern const unsigned char kConnectGuardObject[];
extern const size_t kConnectGuardObjectSize;

namespace zuvo::platform {
namespace {

constexpr const char* kPrograms[] = {"guard_connect4", "guard_connect6", "guard_sendmsg4",
                                     "guard_sendmsg6"};

// libbpf's own chatter would go to stderr; its failures reach us as errors.
int QuietLibbpf(enum libbpf_print_level, const char*, va_list) {
  return 0;
}

struct Key {
  bool v4 = false;
  uint32_t ip4 = 0;
  zuvo_guard_ip6 ip6{};
};

std::optional<Key> ParseAddress(const std::string& text) {
  Key key;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    key.v4 = true;
    key.ip4 = a4.s_addr;
    return key;
  }
  if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {  // the kernel side judges these as IPv4
    key.v4 = true;
    std::memcpy(&key.ip4, a6.s6_addr + 12, 4);
    return key;
  }
  std::memcpy(key.ip6.addr, a6.s6_addr, 16);
  return key;
}

std::string AddressText(const zuvo_guard_event& e) {
  char text[INET6_ADDRSTRLEN] = {};
  if (e.family == 4) {
    inet_ntop(AF_INET, &e.addr[0], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, e.addr, text, sizeof text);
  }
  return text;
}

class LinuxConnectGuard final : public ConnectGuard {
 public:
  ~LinuxConnectGuard() override {
    if (ring_) ring_buffer__free(ring_);
    for (bpf_link* link : links_) bpf_link__destroy(link);  // detaches
    if (object_) bpf_object__close(object_);
  }

  bool Setup(const std::string& cgroup, std::string* error) {
    auto fail = [&](const std::string& what, int err) {
      if (error) *error = what + ": " + std::strerror(err < 0 ? -err : err);
      return false;
    };
    libbpf_set_print(QuietLibbpf);
    ScopedFd cgroup_fd(::open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cgroup_fd) return fail("cannot open the cgroup " + cgroup, errno);
    LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = "zuvo_connect_guard");
    object_ = bpf_object__open_mem(kConnectGuardObject, kConnectGuardObjectSize, &opts);
    if (!object_) {
      int err = errno;
      return fail("cannot open the BPF object", err);
    }
    if (int err = bpf_object__load(object_); err) {
      return fail("cannot load the BPF programs", err);
    }
    for (const char* name : kPrograms) {
      bpf_program* program = bpf_object__find_program_by_name(object_, name);
      bpf_link* link = program ? bpf_program__attach_cgroup(program, cgroup_fd.get()) : nullptr;
      if (!link) {
        int err = program ? errno : ENOENT;
        return fail(std::string("cannot attach ") + name + " to " + cgroup, err);
      }
      links_.push_back(link);
    }
    cgroup_fd.reset();  // the links keep the attachment
    map4_ = bpf_object__find_map_fd_by_name(object_, "blocked4");
    map6_ = bpf_object__find_map_fd_by_name(object_, "blocked6");
    int events = bpf_object__find_map_fd_by_name(object_, "events");
    if (map4_ < 0 || map6_ < 0 || events < 0) return fail("the BPF object lacks its maps", ENOENT);
    ring_ = ring_buffer__new(events, &LinuxConnectGuard::OnEvent, this, nullptr);
    if (!ring_) return fail("cannot read the refusals", errno);
    return true;
  }

  bool Block(const std::string& address) override {
    auto key = ParseAddress(address);
    if (!key) return false;
    const uint8_t one = 1;
    return key->v4 ? bpf_map_update_elem(map4_, &key->ip4, &one, BPF_ANY) == 0
                   : bpf_map_update_elem(map6_, &key->ip6, &one, BPF_ANY) == 0;
  }

  bool Unblock(const std::string& address) override {
    auto key = ParseAddress(address);
    if (!key) return false;
    int rc =
        key->v4 ? bpf_map_delete_elem(map4_, &key->ip4) : bpf_map_delete_elem(map6_, &key->ip6);
    return rc == 0 || errno == ENOENT;
  }

  int WaitForRefusals(std::chrono::milliseconds timeout,
                      const std::function<void(const Refusal&)>& on_refusal) override {
    on_refusal_ = &on_refusal;
    int n = ring_buffer__poll(ring_, static_cast<int>(timeout.count()));
    on_refusal_ = nullptr;
    if (n == -EINTR) return 0;
    return n < 0 ? -1 : n;
  }

 private:
  static int OnEvent(void* self, void* data, size_t size) {
    if (size < sizeof(zuvo_guard_event)) return 0;
    zuvo_guard_event e;
    std::memcpy(&e, data, sizeof e);
    auto* guard = static_cast<LinuxConnectGuard*>(self);
    if (guard->on_refusal_) {
      (*guard->on_refusal_)(Refusal{.pid = e.tgid,
                                    .thread = e.tid,
                                    .address = AddressText(e),
                                    .port = static_cast<uint16_t>(e.port),
                                    .send = e.kind == ZUVO_GUARD_SEND});
    }
    return 0;
  }

  bpf_object* object_ = nullptr;
  std::vector<bpf_link*> links_;
  int map4_ = -1;
  int map6_ = -1;
  ring_buffer* ring_ = nullptr;
  const std::function<void(const Refusal&)>* on_refusal_ = nullptr;
};

// mountinfo escapes blanks and backslashes as octal (\040).
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<ConnectGuard> ConnectGuard::Attach(const std::string& cgroup, std::string* error) {
  auto guard = std::make_unique<LinuxConnectGuard>();
  if (!guard->Setup(cgroup, error)) return nullptr;
  return guard;
}

std::optional<std::string> UnifiedCgroupRoot(const std::string& private_mount) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent dev root mount-point options [optional...] - type source ...
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    size_t dash = 0;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 < f.size() && f[dash + 1] == "cgroup2" && f.size() > 4 && f[3] == "/") {
      return Unescape(f[4]);
    }
  }
  if (private_mount.empty()) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(private_mount, ignored);
  if (::mount("none", private_mount.c_str(), "cgroup2", 0, nullptr) != 0) return std::nullopt;
  return private_mount;
}

}  // namespace zuvo::platform
