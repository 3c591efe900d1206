// Response bodies that test servers send in the ways real servers do: in chunks without a
// Content-Length, or announced whole and cut short.
#pragma once

#include <httplib.h>

#include <string>

namespace dv::testsupport {

// The body in chunks of 4096 bytes, without a Content-Length.
void SetChunkedBody(httplib::Response& res, std::string body, const std::string& type);

// Announces the whole body, sends its first half and drops the connection.
void SetCutShortBody(httplib::Response& res, std::string body, const std::string& type);

}  // namespace dv::testsupport
