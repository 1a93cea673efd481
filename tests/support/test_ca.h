// A certificate authority made at test time, and a server certificate it
// signed for 127.0.0.1 and localhost. Everything is written as PEM files into
// a folder the caller owns.
#ifndef ZUVO_TESTS_SUPPORT_TEST_CA_H_
#define ZUVO_TESTS_SUPPORT_TEST_CA_H_

#include <string>

namespace zuvo::testing {

struct TestCa {
  std::string ca_file;    // the authority's certificate: what a client trusts
  std::string cert_file;  // the server's certificate
  std::string key_file;   // the server's private key
};

// Makes a fresh authority and server certificate under `folder`, with file
// names starting with `prefix`. Throws std::runtime_error on failure.
TestCa MakeTestCa(const std::string& folder, const std::string& prefix);

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_TEST_CA_H_
