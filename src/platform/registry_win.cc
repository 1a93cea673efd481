#include <windows.h>

#include "platform/registry.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

HKEY RootHandle(RegRoot root) {
  switch (root) {
    case RegRoot::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegRoot::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RegRoot::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::kUsers:
      return HKEY_USERS;
    case RegRoot::kCurrentConfig:
      return HKEY_CURRENT_CONFIG;
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return HKEY_CURRENT_USER;
}

using KeyHandle = ScopedRegistryKey;

// Cuts a REG_MULTI_SZ block at its NULs and stops at the first empty string, which marks the end
// of the list. In "ab\0c\0\0" pieces start at 0 and 3, and the empty one at 5 ends the loop,
// giving "ab" and "c". If the final NULs are absent, the last piece runs to the end of the block.
std::vector<std::string> SplitMulti(const std::wstring& block) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find(L'\0', start);
    if (end == std::wstring::npos) end = block.size();
    if (end == start) break;
    out.push_back(Narrow(block.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

class WindowsRegistry final : public Registry {
 public:
  std::optional<RegValue> Read(RegRoot root, const std::string& key,
                               const std::string& name) override {
    KeyHandle k;
    if (RegOpenKeyExW(RootHandle(root), Widen(key).c_str(), 0, KEY_READ, k.receive()) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring wname = Widen(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<uint8_t> buffer(size + 4, 0);
    if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, buffer.data(), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    buffer.resize(size);
    RegValue v;
    v.type = static_cast<RegType>(type);
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        std::wstring text(reinterpret_cast<const wchar_t*>(buffer.data()), size / 2);
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        v.data = Narrow(text);
        break;
      }
      case REG_DWORD: {
        uint32_t n = 0;
        memcpy(&n, buffer.data(), buffer.size() < 4 ? buffer.size() : 4);
        v.data = static_cast<uint64_t>(n);
        break;
      }
      case REG_QWORD: {
        uint64_t n = 0;
        memcpy(&n, buffer.data(), buffer.size() < 8 ? buffer.size() : 8);
        v.data = n;
        break;
      }
      case REG_MULTI_SZ:
        v.data =
            SplitMulti(std::wstring(reinterpret_cast<const wchar_t*>(buffer.data()), size / 2));
        break;
      default:
        v.type = RegType::kBinary;
        v.data = buffer;
        break;
    }
    return v;
  }

  bool Write(RegRoot root, const std::string& key, const std::optional<std::string>& name,
             const RegValue& value) override {
    if (!name && value.type != RegType::kSz) return false;
    KeyHandle k;
    if (RegCreateKeyExW(RootHandle(root), Widen(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        k.receive(), nullptr) != ERROR_SUCCESS) {
      return false;
    }
    std::vector<uint8_t> bytes;
    switch (value.type) {
      case RegType::kSz:
      case RegType::kExpandSz: {
        auto* s = std::get_if<std::string>(&value.data);
        if (!s) return false;
        std::wstring w = Widen(*s);
        bytes.assign(reinterpret_cast<const uint8_t*>(w.c_str()),
                     reinterpret_cast<const uint8_t*>(w.c_str() + w.size() + 1));
        break;
      }
      case RegType::kDword: {
        auto* n = std::get_if<uint64_t>(&value.data);
        if (!n) return false;
        uint32_t d = static_cast<uint32_t>(*n);
        bytes.assign(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 4);
        break;
      }
      case RegType::kQword: {
        auto* n = std::get_if<uint64_t>(&value.data);
        if (!n) return false;
        uint64_t q = *n;
        bytes.assign(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + 8);
        break;
      }
      case RegType::kMultiSz: {
        auto* l = std::get_if<std::vector<std::string>>(&value.data);
        if (!l) return false;
        std::wstring block;
        for (const std::string& s : *l) {
          block += Widen(s);
          block += L'\0';
        }
        block += L'\0';
        bytes.assign(reinterpret_cast<const uint8_t*>(block.data()),
                     reinterpret_cast<const uint8_t*>(block.data() + block.size()));
        break;
      }
      case RegType::kBinary: {
        auto* b = std::get_if<std::vector<uint8_t>>(&value.data);
        if (!b) return false;
        bytes = *b;
        break;
      }
    }
    std::wstring wname = name ? Widen(*name) : std::wstring();
    return RegSetValueExW(k.get(), name ? wname.c_str() : nullptr, 0,
                          static_cast<DWORD>(value.type), bytes.data(),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  }

  bool Delete(RegRoot root, const std::string& key,
              const std::optional<std::string>& name) override {
    if (!name) return RegDeleteKeyW(RootHandle(root), Widen(key).c_str()) == ERROR_SUCCESS;
    KeyHandle k;
    if (RegOpenKeyExW(RootHandle(root), Widen(key).c_str(), 0, KEY_SET_VALUE | KEY_WRITE,
                      k.receive()) != ERROR_SUCCESS) {
      return false;
    }
    return RegDeleteValueW(k.get(), Widen(*name).c_str()) == ERROR_SUCCESS;
  }

  std::vector<std::string> SubKeys(RegRoot root, const std::string& key) override {
    std::vector<std::string> out;
    KeyHandle k;
    if (RegOpenKeyExW(RootHandle(root), Widen(key).c_str(), 0, KEY_READ, k.receive()) !=
        ERROR_SUCCESS) {
      return out;
    }
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD size = 256;
      if (RegEnumKeyExW(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      out.push_back(Narrow(std::wstring_view(name, size)));
    }
    return out;
  }

  std::vector<std::string> ValueNames(RegRoot root, const std::string& key) override {
    std::vector<std::string> out;
    KeyHandle k;
    if (RegOpenKeyExW(RootHandle(root), Widen(key).c_str(), 0, KEY_READ, k.receive()) !=
        ERROR_SUCCESS) {
      return out;
    }
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
      DWORD size = 16384;
      if (RegEnumValueW(k.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      out.push_back(Narrow(std::wstring_view(name, size)));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Registry> OpenSystemRegistry(const std::string&) {
  return std::make_unique<WindowsRegistry>();
}

}  // namespace zuvo::platform
