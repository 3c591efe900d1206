/*
 * Computes path forms on the text; only Abs asks the system, for the working directory. Clean does
 * the main work: Dir, Join and Abs hand their text to it, which gives the single spelling that
 * IsInside needs because it compares characters. Base only cuts the text and resolves no dot
 * elements.
 */
#include "common/fsutil/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fsutil/sys_error.h"

namespace dv::common::fsutil {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const std::string_view el = path.substr(start, i - start);
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A kept ".." must not be popped by the next one. "a/../../b" pushes a, pops it, keeps the
      // second ".." and ends as "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);  // a relative path may climb above its start
      }
      continue;  // ".." at the root stays the root
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut so that "/b" gives "/"; an empty text would clean to ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

Result<std::string> Abs(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Clean(path);
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return PathError("getwd", "", errno);
    buf.resize(buf.size() * 2);
  }
  return Join(buf.data(), path);
}

bool IsInside(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (dir == "/") return !path.empty() && path.front() == '/';
  // The separator check keeps "/a/bc" from counting as inside "/a/b".
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

}  // namespace dv::common::fsutil
