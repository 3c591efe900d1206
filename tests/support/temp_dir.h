// A temporary directory removed with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dv::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }
  // path()/name
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path Write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Everything below `dir` as paths relative to it ("a", "a/b.txt"), sorted; links not followed.
std::vector<std::string> ListTree(const std::filesystem::path& dir);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);

}  // namespace dv::testsupport
