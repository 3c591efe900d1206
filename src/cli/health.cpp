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

Status checkConfig(const Context&) {
  if (common::settings::global().get_string("database.url").empty()) {
    return make_error("database.url not configured");
  }
  return {};
}

Status checkDatabase(const Context& ctx) {
  auto client = database::NewClient();
  if (!client.ok()) return std::move(client).error().wrap("connection failed");
  auto st = (*client)->Ping(ctx);
  (void)(*client)->Close();  // a failure to close is not part of the verdict
  if (!st.ok()) return std::move(st).error().wrap("ping failed");
  return {};
}

struct HealthCheck {
  const char* name;
  Status (*check)(const Context&);
};

constexpr HealthCheck kChecks[] = {
    {"config", &checkConfig},
    {"database", &checkDatabase},
};

Status runHealth(Command& cmd, common::Duration timeout) {
  // One time limit for both checks, counted from here; signals end the process as usual.
  const Context ctx = Context::background().with_timeout(timeout);
  auto& out = cmd.out();
  bool failed = false;
  for (const auto& c : kChecks) {
    const auto start = std::chrono::steady_clock::now();
    const Status st = c.check(ctx);
    const auto elapsed = common::format_duration_ms(std::chrono::steady_clock::now() - start);
    if (!st.ok()) {
      failed = true;
      out << fmt::format("FAIL  {} ({}): {}\n", common::pad_right(c.name, 12), elapsed,
                         st.error().message());
    } else {
      out << fmt::format("OK    {} ({})\n", common::pad_right(c.name, 12), elapsed);
    }
  }
  if (failed) {
    setExitStatus(1);
    return {};
  }
  out << "\nAll health checks passed\n";
  return {};
}

}  // namespace

void addHealthCommand(Command& root) {
  auto& cmd = root.add_command("health", "Check system health");
  cmd.long_desc = "Verify database connectivity and configuration";
  auto& timeout =
      cmd.flags().add_duration("timeout", 0, std::chrono::seconds(10), "Health check timeout");
  cmd.run = [&timeout](Command& self, const std::vector<std::string>&) -> Status {
    return runHealth(self, timeout.as_duration());
  };
}

}  // namespace dv::cli
