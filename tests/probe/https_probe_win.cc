// zuvo_https_probe untrusted|trusted CA_PEM URL: fetches URL with the
// program's HTTP client. "untrusted" expects the fetch to fail; "trusted"
// adds the authority to the current user's trusted roots, expects status
// 200, and takes the authority out again. The two are separate processes:
// a process reads the trusted roots once, on its first check. Prints what it
// got; exit 0 when the fetch behaved, 1 otherwise.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace {

std::vector<BYTE> PemToDer(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                            nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

bool Fetch(const std::string& url, std::string* out) {
  zuvo::platform::HttpSession session({});
  std::string error;
  auto response = session.Send({.url = url}, &error);
  if (!response) {
    *out = "failed: " + error;
    return false;
  }
  *out = std::to_string(response->status) + " " + response->body;
  return response->status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zuvo_https_probe untrusted|trusted CA_PEM URL\n");
    return 2;
  }
  const std::string mode = argv[1], url = argv[3];
  if (mode == "untrusted") {
    std::string got;
    bool fetched = Fetch(url, &got);
    std::printf("untrusted: %s\n", got.c_str());
    return fetched ? 1 : 0;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  std::vector<BYTE> der = PemToDer(pem.str());
  if (der.empty()) {
    std::fprintf(stderr, "zuvo_https_probe: no certificate in %s\n", argv[2]);
    return 2;
  }

  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  PCCERT_CONTEXT added = nullptr;
  if (!root || !CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    std::fprintf(stderr, "zuvo_https_probe: cannot add to the Root store (%lu)\n", GetLastError());
    return 2;
  }
  std::string after;
  bool trusted = Fetch(url, &after);
  std::printf("trusted: %s\n", after.c_str());
  CertDeleteCertificateFromStore(added);  // frees `added` too
  CertCloseStore(root, 0);
  return trusted ? 0 : 1;
}
