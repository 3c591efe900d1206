// The demo land-survey catalogue of tools/lmsample: sample GeoPackages generated into a folder
// and published by serve.py on a loopback port, as the README's sample run uses them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace dv::testsupport {

class LmDemoCatalogue {
 public:
  // Generates the data with generate.py (the given arguments, --zip) into dir/data and serves
  // it with user "demo" and password "s3cret" (and the given serve.py arguments).
  LmDemoCatalogue(const std::filesystem::path& dir, const std::vector<std::string>& generate_args,
                  const std::vector<std::string>& serve_args = {});

  // The generator's run; the server runs only when it succeeded.
  const RunResult& Generated() const { return generated_; }
  // Empty when the server did not come up.
  const std::string& Port() const { return port_; }

  // A clean environment in dir that syncs from the catalogue into dir/cache with the password.
  RunOptions Options(const std::filesystem::path& dir,
                     const std::string& password = "s3cret") const;

 private:
  RunResult generated_;
  std::unique_ptr<Child> server_;
  std::string port_;
};

}  // namespace dv::testsupport
