// The registry. Windows uses the real one; Linux keeps a small persistent
// emulation in a JSON file so the registry features work and can be tested.
#ifndef ZUVO_PLATFORM_REGISTRY_H_
#define ZUVO_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::platform {

enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };

// The registry's own type numbers.
enum class RegType : uint32_t {
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};

// REG_SZ/REG_EXPAND_SZ: text; REG_DWORD/REG_QWORD: integer; REG_MULTI_SZ: list
// of texts; REG_BINARY: bytes.
using RegData = std::variant<std::string, uint64_t, std::vector<std::string>, std::vector<uint8_t>>;

struct RegValue {
  RegType type = RegType::kSz;
  RegData data;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // An empty name reads the key's default value.
  virtual std::optional<RegValue> Read(RegRoot root, const std::string& key,
                                       const std::string& name) = 0;
  // Creates missing keys along the path. Without a name the key's default
  // value is set, which takes REG_SZ only.
  virtual bool Write(RegRoot root, const std::string& key, const std::optional<std::string>& name,
                     const RegValue& value) = 0;
  // Without a name deletes the key, which fails while it has subkeys.
  virtual bool Delete(RegRoot root, const std::string& key,
                      const std::optional<std::string>& name) = 0;
  virtual std::vector<std::string> SubKeys(RegRoot root, const std::string& key) = 0;
  virtual std::vector<std::string> ValueNames(RegRoot root, const std::string& key) = 0;
};

// The system's registry. `state_folder` is where the Linux emulation keeps
// its file; Windows ignores it.
std::unique_ptr<Registry> OpenSystemRegistry(const std::string& state_folder);

// An emulation kept in `file` (created on first write). Used on Linux and in
// tests on any system.
std::unique_ptr<Registry> OpenFileRegistry(const std::string& file);

const char* RegRootName(RegRoot root);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_REGISTRY_H_
