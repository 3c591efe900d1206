/*
 * Runs the openssl program to fill one directory with keys and certificates, then returns their
 * paths. MakeTestPki creates the CA before the leaves, because MakeLeaf signs with the files
 * ca.pem and ca.key in that directory.
 */
#include "support/certs.h"

#include <fstream>
#include <stdexcept>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace dv::testsupport {
namespace {

// Runs in dir, so the callers can pass bare file names. A non-zero exit throws with the program's
// error output.
void Openssl(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = dir;
  auto r = RunProcess(argv, o);
  if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.err);
}

// Makes a self-signed certificate that is valid for two days, with an unencrypted key that can be
// loaded without a passphrase.
void MakeCa(const std::string& dir, const std::string& name, const std::string& cn) {
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
           name + ".pem", "-days", "2", "-subj", "/CN=" + cn},
          dir);
}

void MakeLeaf(const std::string& dir, const std::string& name, const std::string& cn,
               const std::string& ext) {
  // The extensions are written and closed before the signing step below reads them.
  std::ofstream(dir + "/" + name + ".ext") << ext;
  Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
           name + ".csr", "-subj", "/CN=" + cn},
          dir);
  Openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
          dir);
}

}  // namespace

TestPki MakeTestPki(const std::string& dir) {
  MakeCa(dir, "ca", "dorvelanth test CA");
  MakeCa(dir, "other-ca", "unrelated test CA");
  MakeLeaf(dir, "server", "127.0.0.1",
            "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
            "extendedKeyUsage=serverAuth\n");
  MakeLeaf(dir, "client", "dorvelanth-test-client", "extendedKeyUsage=clientAuth\n");
  // This key is generated on its own and never used in a request, so it fits no certificate here.
  Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
           "mismatched.key"},
          dir);
  std::ofstream(dir + "/not-pem.txt") << "this is not a certificate\n";
  TestPki p;
  p.ca_cert = dir + "/ca.pem";
  p.ca_key = dir + "/ca.key";
  p.server_cert = dir + "/server.pem";
  p.server_key = dir + "/server.key";
  p.client_cert = dir + "/client.pem";
  p.client_key = dir + "/client.key";
  p.other_ca_cert = dir + "/other-ca.pem";
  p.mismatched_key = dir + "/mismatched.key";
  p.not_pem = dir + "/not-pem.txt";
  return p;
}

const TestPki& SharedTestPki() {
  // The directory must be declared before the files: it has to exist when they are made, and
  // statics are destroyed in reverse order.
  static TempDir dir;
  static const TestPki kPki = MakeTestPki(dir.Str());
  return kPki;
}

}  // namespace dv::testsupport
