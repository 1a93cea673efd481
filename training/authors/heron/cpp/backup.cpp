// heron-backup: copies a folder into one archive file, each entry sealed
// with AES-GCM under a key derived from a passphrase.
#include "heron.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kUsage[] = L"usage: heron-backup SOURCE ARCHIVE --passphrase TEXT [--exclude EXT]...\n";

class sealer {
 public:
  explicit sealer(const std::string& passphrase) {
    BCRYPT_ALG_HANDLE kdf = nullptr;
    std::array<UCHAR, 32> key{};
    static constexpr UCHAR salt[] = "heron-backup-v1";
    BCryptOpenAlgorithmProvider(&kdf, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    BCryptDeriveKeyPBKDF2(kdf, reinterpret_cast<PUCHAR>(const_cast<char*>(passphrase.data())), ULONG(passphrase.size()),
                          const_cast<PUCHAR>(salt), sizeof(salt), 200000, key.data(), ULONG(key.size()), 0);
    BCryptCloseAlgorithmProvider(kdf, 0);
    BCryptOpenAlgorithmProvider(&aes_, BCRYPT_AES_ALGORITHM, nullptr, 0);
    BCryptSetProperty(aes_, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                      sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    ok_ = BCryptGenerateSymmetricKey(aes_, &key_, nullptr, 0, key.data(), ULONG(key.size()), 0) >= 0;
    SecureZeroMemory(key.data(), key.size());
  }
  ~sealer() {
    if (key_) BCryptDestroyKey(key_);
    if (aes_) BCryptCloseAlgorithmProvider(aes_, 0);
  }
  bool ok() const { return ok_; }

  // nonce(12) | tag(16) | ciphertext
  std::vector<UCHAR> seal(std::vector<UCHAR> plain) {
    std::vector<UCHAR> out(28 + plain.size());
    BCryptGenRandom(nullptr, out.data(), 12, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = out.data();
    info.cbNonce = 12;
    info.pbTag = out.data() + 12;
    info.cbTag = 16;
    ULONG done = 0;
    if (BCryptEncrypt(key_, plain.data(), ULONG(plain.size()), &info, nullptr, 0, out.data() + 28,
                      ULONG(plain.size()), &done, 0) < 0)
      out.clear();
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE aes_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  bool ok_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return fputws(kUsage, stderr), 2;
  const fs::path source = argv[1], archive = argv[2];
  std::string passphrase;
  std::vector<std::wstring> excluded;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::wstring flag = argv[i], value = argv[i + 1];
    if (flag == L"--passphrase") passphrase.assign(value.begin(), value.end());
    else if (flag == L"--exclude") excluded.push_back(value);
    else return fputws(kUsage, stderr), 2;
  }
  if (passphrase.size() < 8) return fputws(L"passphrase too short (8 characters at least)\n", stderr), 2;
  sealer box(passphrase);
  if (!box.ok()) return heron::fail(L"key setup");
  std::ofstream out(archive, std::ios::binary);
  if (!out) return fwprintf(stderr, L"cannot create %ls\n", archive.c_str()), 1;
  out.write("HBK1", 4);
  size_t files = 0, bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto ext = it->path().extension().wstring();
    if (std::find(excluded.begin(), excluded.end(), ext) != excluded.end()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::vector<UCHAR> plain{std::istreambuf_iterator<char>(in), {}};
    const auto name = fs::relative(it->path(), source).u8string();
    const auto sealed = box.seal(std::move(plain));
    if (sealed.empty()) return fwprintf(stderr, L"cannot seal %ls\n", it->path().c_str()), 1;
    const uint32_t name_len = uint32_t(name.size()), data_len = uint32_t(sealed.size());
    out.write(reinterpret_cast<const char*>(&name_len), 4).write(reinterpret_cast<const char*>(name.data()), name_len);
    out.write(reinterpret_cast<const char*>(&data_len), 4).write(reinterpret_cast<const char*>(sealed.data()), data_len);
    ++files;
    bytes += sealed.size();
  }
  if (ec) fwprintf(stderr, L"stopped early: %hs\n", ec.message().c_str());
  wprintf(L"%zu files, %zu bytes written to %ls\n", files, bytes, archive.c_str());
  return ec ? 1 : 0;
}
