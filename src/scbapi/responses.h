// Saved API responses, a debugging aid: every successful response body can be written to
// disk, and a later run can be served those files instead of calling the API.
//
// Layout: <dir>/<endpoint>/batch_%03d.json, numbered per endpoint from 1 in the order the
// responses arrive (three digits with leading zeros up to 999, all digits from 1000 on). The
// endpoint is the last element of the request path ("RaknaForetag", "HamtaForetag", ...).
// Replay serves an endpoint's files in ascending number, starting at the lowest number from
// 1 to 1000 that exists.
//
// The bodies hold personal data (names, addresses, telephone numbers), so directories are
// created 0700 and files 0600, and neither a directory nor a file is reached through a
// symbolic link at its last element.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"

namespace dv::scbapi {

// The endpoint name of a request path: its last element; "unknown" for an empty path and for
// one whose last element is ".", ".." or the root.
std::string EndpointName(std::string_view path);

// "batch_%03d.json" of n.
std::string BatchFileName(int n);

// Creates <root>/<endpoint> with every missing level (0700) and returns its path. Refuses a
// root or endpoint directory that is a symbolic link.
Result<std::string> PrepareResponseDir(const std::string& root, const std::string& endpoint);

// Writes the body as batch_NNN.json of n in dir (0600), replacing a file of that name; returns
// the file's path.
Result<std::string> WriteResponseFile(const std::string& dir, int n, std::string_view body);

// The numbering of saved and served responses, one counter per endpoint shared by both.
class ResponseCounters {
 public:
  // Adds 1 to the endpoint's counter and returns the new value.
  int Next(const std::string& endpoint);

  // The next saved body of the endpoint under root: on the first call for an endpoint the
  // lowest of the numbers 1 to 1000 that exists, then one number up each time. At most
  // max_bytes are read; a longer file fails.
  struct Replayed {
    int number = 0;
    std::string path;
    std::string body;
  };
  Result<Replayed> Replay(const std::string& root, const std::string& endpoint,
                          std::size_t max_bytes);

 private:
  std::mutex mu_;
  std::map<std::string, int> counters_;
};

}  // namespace dv::scbapi
