/*
 * Runs two Python scripts in sequence: the generator to completion, then the server as a child
 * that lives as long as the object. The server's port comes back through a file, and Options()
 * puts it into the environment of the program under test. Failures are not thrown: callers check
 * Generated() and Port() first.
 */
#include "support/lm_demo.h"

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace dv::testsupport {
namespace {

const std::string kTools = std::string(DV_TEST_SOURCE_DIR) + "/tools/lmsample/";

// Waits for the server to write its port file.
std::string WaitForPort(const std::filesystem::path& file) {
  // 400 tries 25 ms apart, so about 10 seconds before giving up.
  for (int i = 0; i < 400; ++i) {
    const std::string text = ReadFile(file);
    // The final newline marks a complete file: "8123\n" gives "8123", while a half-written "81" is
    // read again.
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "";
}

}  // namespace

LmDemoCatalogue::LmDemoCatalogue(const std::filesystem::path& dir,
                                 const std::vector<std::string>& generate_args,
                                 const std::vector<std::string>& serve_args) {
  std::vector<std::string> gen = {"python3", kTools + "generate.py", "--out",
                                  (dir / "data").string(), "--zip"};
  gen.insert(gen.end(), generate_args.begin(), generate_args.end());
  generated_ = RunProcess(gen);
  // server_ stays null and port_ empty here, and the exit code remains readable through
  // Generated().
  if (generated_.exit_code != 0) return;
  std::vector<std::string> serve = {
      "python3", kTools + "serve.py", "--data", (dir / "data").string(), "--username",
      "demo",    "--password",        "s3cret", "--port-file",           (dir / "port").string()};
  serve.insert(serve.end(), serve_args.begin(), serve_args.end());
  server_ = std::make_unique<Child>(serve);
  port_ = WaitForPort(dir / "port");
}

RunOptions LmDemoCatalogue::Options(const std::filesystem::path& dir,
                                    const std::string& password) const {
  RunOptions o;
  // This dir may differ from the constructor's; it only sets the working directory and the
  // download cache.
  o.cwd = dir.string();
  o.clean_env = true;
  o.env["DORVELANTH_LANTMATERIET_STAC_URL"] = "http://127.0.0.1:" + port_ + "/stac-vektor/v1";
  o.env["DORVELANTH_LANTMATERIET_DOWNLOAD_DIR"] = (dir / "cache").string();
  o.env["DORVELANTH_LANTMATERIET_USERNAME"] = "demo";
  o.env["DORVELANTH_LANTMATERIET_PASSWORD"] = password;
  return o;
}

}  // namespace dv::testsupport
