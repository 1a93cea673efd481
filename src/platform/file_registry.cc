// A registry kept as one JSON object: folded key path -> {name, values}.
// Key paths compare without regard to case, as on Windows.
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "platform/registry.h"

namespace zuvo::platform {
namespace {

using Json = nlohmann::ordered_json;

// Strips backslashes from both ends and keeps the inner ones, so "\Software\Zuvo\" becomes
// "Software\Zuvo". When the key has nothing else, b is npos and substr would throw, so an empty
// string is returned.
std::string TrimSlashes(const std::string& key) {
  size_t b = key.find_first_not_of('\\');
  size_t e = key.find_last_not_of('\\');
  return b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
}

Json ToJson(const RegValue& v) {
  Json data;
  if (auto* s = std::get_if<std::string>(&v.data)) data = *s;
  if (auto* n = std::get_if<uint64_t>(&v.data)) data = *n;
  if (auto* l = std::get_if<std::vector<std::string>>(&v.data)) data = *l;
  // Binary data sits in an object under "bytes"; FromJson unwraps it the same way, so the two must
  // change together.
  if (auto* b = std::get_if<std::vector<uint8_t>>(&v.data)) data = Json{{"bytes", *b}};
  return Json{{"type", static_cast<uint32_t>(v.type)}, {"data", data}};
}

std::optional<RegValue> FromJson(const Json& j) {
  if (!j.is_object() || !j.contains("type") || !j.contains("data")) return std::nullopt;
  RegValue v;
  v.type = static_cast<RegType>(j["type"].get<uint32_t>());
  const Json& d = j["data"];
  switch (v.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      v.data = d.get<std::string>();
      break;
    case RegType::kDword:
    case RegType::kQword:
      v.data = d.get<uint64_t>();
      break;
    case RegType::kMultiSz:
      v.data = d.get<std::vector<std::string>>();
      break;
    // Type numbers without a case of their own are read as bytes too. A wrong shape makes at() or
    // get() throw, which Read catches.
    default:
      v.data = d.at("bytes").get<std::vector<uint8_t>>();
      break;
  }
  return v;
}

// Guards Write: FromJson picks the data's form from the type alone, so a mismatched pair would be
// saved but could not be read back. Types not listed are refused.
bool TypeMatches(const RegValue& v) {
  switch (v.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return std::holds_alternative<std::string>(v.data);
    case RegType::kDword:
    case RegType::kQword:
      return std::holds_alternative<uint64_t>(v.data);
    case RegType::kMultiSz:
      return std::holds_alternative<std::vector<std::string>>(v.data);
    case RegType::kBinary:
      return std::holds_alternative<std::vector<uint8_t>>(v.data);
  }
  return false;
}

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::string file) : file_(std::move(file)) {
    if (auto text = ReadFileText(file_)) {
      // With exceptions off, broken JSON gives a discarded value that is not an object, so the
      // registry starts empty, as it does when the file cannot be read.
      Json parsed = Json::parse(*text, nullptr, false);
      if (parsed.is_object()) keys_ = std::move(parsed);
    }
    if (!keys_.is_object()) keys_ = Json::object();
  }

  std::optional<RegValue> Read(RegRoot root, const std::string& key,
                               const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(Id(root, key));
    if (it == keys_.end()) return std::nullopt;
    auto& values = (*it)["values"];
    auto v = values.find(AsciiLower(name));
    if (v == values.end()) return std::nullopt;
    // get() throws when the stored JSON has another type than expected; such a value counts as
    // absent.
    try {
      return FromJson(*v);
    } catch (...) {
      return std::nullopt;
    }
  }

  bool Write(RegRoot root, const std::string& key, const std::optional<std::string>& name,
             const RegValue& value) override {
    // A missing name means the key's default value, which must be a string here. It is stored
    // under the empty name, so Read finds it with "".
    if (!name && value.type != RegType::kSz) return false;
    if (!TypeMatches(value)) return false;
    std::lock_guard lock(mutex_);
    // Create every key along the path, as RegCreateKeyEx does.
    std::string path = TrimSlashes(key);
    size_t pos = 0;
    // For "Software\Zuvo" the first pass handles "Software" and the second the whole path. An
    // existing key is left alone, so it keeps its values and the spelling it was first created
    // with.
    for (;;) {
      size_t next = path.find('\\', pos);
      std::string prefix = next == std::string::npos ? path : path.substr(0, next);
      std::string id = Id(root, prefix);
      if (!keys_.contains(id)) keys_[id] = Json{{"name", prefix}, {"values", Json::object()}};
      if (next == std::string::npos) break;
      pos = next + 1;
    }
    Json entry = ToJson(value);
    // Values are found by lowercased name, so the original spelling is kept inside the entry for
    // ValueNames. Writing again with other capitals replaces both value and spelling.
    entry["name"] = name.value_or("");
    keys_[Id(root, key)]["values"][AsciiLower(name.value_or(""))] = entry;
    return Save();
  }

  bool Delete(RegRoot root, const std::string& key,
              const std::optional<std::string>& name) override {
    std::lock_guard lock(mutex_);
    std::string id = Id(root, key);
    auto it = keys_.find(id);
    if (it == keys_.end()) return false;
    if (name) {
      auto& values = (*it)["values"];
      if (values.erase(AsciiLower(*name)) == 0) return false;
      return Save();
    }
    // A key with subkeys stays, since removing it would leave their entries without a parent. A
    // key without any goes together with its values.
    if (!ChildIds(id).empty()) return false;
    keys_.erase(id);
    return Save();
  }

  std::vector<std::string> SubKeys(RegRoot root, const std::string& key) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const std::string& child : ChildIds(Id(root, key))) {
      std::string full = keys_[child]["name"].get<std::string>();
      // The stored name is the whole path below the root: "Software\Zuvo" gives "Zuvo". With no
      // backslash, npos + 1 wraps to 0 and the full name is taken.
      names.push_back(full.substr(full.find_last_of('\\') + 1));
    }
    return names;
  }

  std::vector<std::string> ValueNames(RegRoot root, const std::string& key) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    auto it = keys_.find(Id(root, key));
    if (it == keys_.end()) return names;
    for (auto& [_, v] : (*it)["values"].items()) names.push_back(v.value("name", ""));
    return names;
  }

 private:
  // Builds the lookup key: kCurrentUser with "\Software\Zuvo\" gives
  // "hkey_current_user\software\zuvo". Lookups must go through here, or differences in case and
  // outer slashes would miss.
  static std::string Id(RegRoot root, const std::string& key) {
    return AsciiLower(std::string(RegRootName(root)) + "\\" + TrimSlashes(key));
  }

  // Finds direct children by scanning all keys, in the order they were created. The backslash
  // added to the prefix keeps "software2" from matching "software", and a further backslash after
  // the prefix marks a deeper descendant. Call with mutex_ held.
  std::vector<std::string> ChildIds(const std::string& id) {
    std::vector<std::string> out;
    std::string prefix = id + "\\";
    for (auto& [k, _] : keys_.items()) {
      if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0 &&
          k.find('\\', prefix.size()) == std::string::npos) {
        out.push_back(k);
      }
    }
    return out;
  }

  // Rewrites the entire registry after each change. The caller must already hold mutex_, which is
  // not recursive, so this must not lock it again.
  bool Save() {
    std::string folder = PosixPathRules::Parent(file_);
    if (!folder.empty()) CreateDirectories(folder);
    return WriteFileAtomic(file_, keys_.dump(4));
  }

  std::mutex mutex_;
  std::string file_;
  Json keys_;
};

}  // namespace

// These names begin the ids saved in the file; changing one would make existing entries under that
// root unreachable.
const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kUsers:
      return "HKEY_USERS";
    case RegRoot::kCurrentConfig:
      return "HKEY_CURRENT_CONFIG";
  }
  return "";
}

std::unique_ptr<Registry> OpenFileRegistry(const std::string& file) {
  return std::make_unique<FileRegistry>(file);
}

}  // namespace zuvo::platform
