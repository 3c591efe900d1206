// `health`: checks that a database URL is configured and that the database answers, prints one
// line per check and sets the exit status itself (1 after a failed check, with no error line).
#include <chrono>
#include <ostream>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/root.h"
#include "common/context.h"
#include "common/duration.h"
#include "common/settings/store.h"
#include "common/text.h"
#include "database/client.h"

namespace dv::cli {
namespace {

Status CheckConfig(const Context&) {
  if (common::settings::Global().GetString("database.url").empty()) {
    return MakeError("database.url not configured");
  }
  return {};
}

Status CheckDatabase(const Context& ctx) {
  auto client = database::NewClient();
  if (!client.ok()) return std::move(client).error().Wrap("connection failed");
  auto st = (*client)->Ping(ctx);
  (void)(*client)->Close();  // a failure to close is not part of the verdict
  if (!st.ok()) return std::move(st).error().Wrap("ping failed");
  return {};
}

struct HealthCheck {
  const char* name;
  Status (*check)(const Context&);
};

constexpr HealthCheck kChecks[] = {
    {"config", &CheckConfig},
    {"database", &CheckDatabase},
};

Status RunHealth(Command& cmd, common::Duration timeout) {
  // One time limit for both checks, counted from here; signals end the process as usual.
  const Context ctx = Context::Background().WithTimeout(timeout);
  auto& out = cmd.Out();
  bool failed = false;
  for (const auto& c : kChecks) {
    const auto start = std::chrono::steady_clock::now();
    const Status st = c.check(ctx);
    const auto elapsed = common::FormatDurationMs(std::chrono::steady_clock::now() - start);
    if (!st.ok()) {
      failed = true;
      out << fmt::format("FAIL  {} ({}): {}\n", common::PadRight(c.name, 12), elapsed,
                         st.error().Message());
    } else {
      out << fmt::format("OK    {} ({})\n", common::PadRight(c.name, 12), elapsed);
    }
  }
  if (failed) {
    SetExitStatus(1);
    return {};
  }
  out << "\nAll health checks passed\n";
  return {};
}

}  // namespace

void AddHealthCommand(Command& root) {
  auto& cmd = root.AddCommand("health", "Check system health");
  cmd.long_desc = "Verify database connectivity and configuration";
  auto& timeout =
      cmd.Flags().AddDuration("timeout", 0, std::chrono::seconds(10), "Health check timeout");
  cmd.run = [&timeout](Command& self, const std::vector<std::string>&) -> Status {
    return RunHealth(self, timeout.AsDuration());
  };
}

}  // namespace dv::cli
