/*
 * Builds two P-256 key pairs and two certificates in memory with OpenSSL, then writes three of the
 * results as PEM files. MakeCert serves both roles: without an issuer it makes a self-signed
 * authority, with one a server certificate signed by that authority. The authority's private key
 * is never written, so nothing more can be signed once MakeTestCa returns. Each failure that Check
 * sees becomes a std::runtime_error.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zuvo::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// Values such as "hash" and "keyid" are worked out from the certificates in the context, so the
// subject's public key must be set before this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Cert MakeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial is a positive DER integer that needs no extra leading zero
  // byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past keeps a slightly slow clock from rejecting the certificate as not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copied from the authority's subject key identifier, which is why the authority must be
    // complete first.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // The signature covers all the fields above, so it comes last; X509_sign returns the signature's
  // size, or 0 on failure.
  Check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

template <typename Write>
void WritePem(const std::string& path, Write write) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "open a PEM file");
  bool ok = write(f);
  // Closed before the check, which may throw.
  std::fclose(f);
  Check(ok, "write a PEM file");
}

}  // namespace

TestCa MakeTestCa(const std::string& folder, const std::string& prefix) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  Check(ca_key && server_key, "key generation");
  Cert ca = MakeCert(ca_key.get(), "ZUVO Test Authority", nullptr, nullptr);
  Cert server = MakeCert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());
  TestCa out{folder + "/" + prefix + "-ca.pem", folder + "/" + prefix + "-server.pem",
             folder + "/" + prefix + "-server-key.pem"};
  WritePem(out.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
  WritePem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; });
  WritePem(out.key_file, [&](FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return out;
}

}  // namespace zuvo::testing
