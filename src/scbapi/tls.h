// The TLS material of the API client, checked when the client is made rather than at its
// first request: the client certificate and its key must load and belong together, and a CA
// bundle must hold at least one certificate. The files themselves are handed to the HTTP
// layer, which reads them again for every connection.
#pragma once

#include <string>

#include "common/error.h"

namespace dv::scbapi {

struct TLSFiles {
  std::string cert_file;  // client certificate, PEM (empty: none)
  std::string key_file;   // its private key, PEM (empty: none)
  std::string ca_file;    // authorities that replace the system's roots (empty: system roots)
};

// Checks the files. A certificate without its key (or a key without its certificate) is
// refused: a client that silently offered no certificate would only meet an opaque refusal
// from the server.
Status CheckTLSFiles(const TLSFiles& files);

}  // namespace dv::scbapi
