// Encrypts one file the user chooses with a key from a password (CNG PBKDF2 + AES).
#include "../wren.h"
#include <bcrypt.h>
#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) { std::fputs("usage: vaultfile FILE PASSWORD\n", stderr); return 2; }
  BCRYPT_ALG_HANDLE hmac = nullptr, aes = nullptr;
  BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0);
  UCHAR salt[16], key[32];
  BCryptGenRandom(nullptr, salt, sizeof salt, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::wstring pw = argv[2];
  BCryptDeriveKeyPBKDF2(hmac, reinterpret_cast<PUCHAR>(pw.data()), static_cast<ULONG>(pw.size() * 2), salt, sizeof salt, 200000, key, sizeof key, 0);
  BCRYPT_KEY_HANDLE k = nullptr;
  BCryptGenerateSymmetricKey(aes, &k, nullptr, 0, key, sizeof key, 0);
  wren::Handle in(CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!in) { std::fputs("cannot open the file\n", stderr); return 1; }
  LARGE_INTEGER size{};
  GetFileSizeEx(in.get(), &size);
  std::vector<UCHAR> data(static_cast<size_t>(size.QuadPart)), out(data.size() + 32);
  DWORD n = 0;
  ReadFile(in.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
  ULONG got = 0;
  BCryptEncrypt(k, data.data(), n, nullptr, nullptr, 0, out.data(), static_cast<ULONG>(out.size()), &got, BCRYPT_BLOCK_PADDING);
  wren::Handle dst(CreateFileW((std::wstring(argv[1]) + L".vault").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  WriteFile(dst.get(), salt, sizeof salt, &n, nullptr);
  WriteFile(dst.get(), out.data(), got, &n, nullptr);
  std::printf("%lu bytes written; the original is kept\n", got);
  return 0;
}
