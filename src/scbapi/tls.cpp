/*
 * Loads the files named in a TLSFiles through OpenSSL and keeps only the verdict: every parsed
 * object is freed again. CheckTLSFiles refuses half a pair before it opens anything, then has
 * LoadPair and LoadAuthorities read what was given, and the first failure ends the check. Each
 * OpenSSL failure path empties the thread's error queue, so a later message cannot pick up a stale
 * reason.
 */
#include "scbapi/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "common/fsutil/sys_error.h"
#include "common/text.h"

namespace dv::scbapi {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Never prompts for a pass phrase on the terminal: an encrypted key simply fails to load.
int NoPassphrase(char*, int, int, void*) { return -1; }

Result<File> OpenFile(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return common::fsutil::PathError("open", path, errno);
  return f;
}

// The reason of OpenSSL's last failure, and the library's error queue emptied.
std::string OpenSSLReason(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  // Null when OpenSSL has no text for the code; the fallback then stands in.
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? common::ToLowerAscii(reason) : std::string(fallback);
}

Status LoadPair(const std::string& cert_file, const std::string& key_file) {
  DV_ASSIGN(File cf, OpenFile(cert_file));
  X509Ptr cert(PEM_read_X509(cf.get(), nullptr, &NoPassphrase, nullptr), &X509_free);
  if (!cert) {
    return Errorf("no PEM certificate in {}: {}", cert_file, OpenSSLReason("no certificate"));
  }
  DV_ASSIGN(File kf, OpenFile(key_file));
  KeyPtr key(PEM_read_PrivateKey(kf.get(), nullptr, &NoPassphrase, nullptr), &EVP_PKEY_free);
  if (!key) {
    return Errorf("no usable PEM private key in {}: {}", key_file, OpenSSLReason("no key"));
  }
  // Both files may parse and still not belong together; this compares the certificate's public key
  // with the private key's public part.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return MakeError("private key does not match public key");
  }
  return {};
}

Status LoadAuthorities(const std::string& ca_file) {
  DV_ASSIGN_WRAP(File f, OpenFile(ca_file), "reading CA file");
  int count = 0;
  // Each call continues where the last one stopped in the file, so the loop counts the
  // certificates of a bundle.
  while (X509* c = PEM_read_X509(f.get(), nullptr, &NoPassphrase, nullptr)) {
    X509_free(c);
    ++count;
  }
  ERR_clear_error();  // the end of the file reads as a failure too
  if (count == 0) return MakeError("failed to parse CA certificate");
  return {};
}

}  // namespace

Status CheckTLSFiles(const TLSFiles& files) {
  // True when exactly one of the two is given; both or neither pass.
  if (files.cert_file.empty() != files.key_file.empty()) {
    return MakeError(files.key_file.empty() ? "client certificate given without its private key"
                                            : "client private key given without its certificate",
                     ErrorKind::kValidation);
  }
  if (!files.cert_file.empty()) {
    DV_TRY_WRAP(LoadPair(files.cert_file, files.key_file), "loading client certificate");
  }
  if (!files.ca_file.empty()) DV_TRY(LoadAuthorities(files.ca_file));
  return {};
}

}  // namespace dv::scbapi
