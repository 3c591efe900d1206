// A small certificate authority for tests: a CA, a server certificate for the loopback
// addresses and "localhost", and a client certificate, made with the openssl program.
#pragma once

#include <string>

namespace dv::testsupport {

struct TestPki {
  std::string ca_cert;      // PEM files
  std::string ca_key;
  std::string server_cert;  // SAN: IP 127.0.0.1, IP 127.0.0.2, DNS localhost
  std::string server_key;
  std::string client_cert;  // CN "dorvelanth-test-client"
  std::string client_key;
  std::string other_ca_cert;  // an unrelated CA (for "untrusted" cases)
  std::string mismatched_key;  // a valid private key that belongs to none of the certificates
  std::string not_pem;         // a file without any PEM block
};

// Creates the files in dir; throws std::runtime_error when openssl fails.
TestPki MakeTestPki(const std::string& dir);

// One set of files for the whole test program, made on first use in a directory removed at
// exit; for tests that only read the files.
const TestPki& SharedTestPki();

}  // namespace dv::testsupport
