// `arsredovisning prune` and `move-storage`: maintenance of the storage tree through the
// downloader's Prune and MoveStorage. Neither opens the database.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "arsredovisning/storage.h"
#include "cli/arsredovisning.h"
#include "cli/root.h"
#include "common/text.h"

namespace dv::cli {

namespace ar = arsredovisning;

namespace {

// Turns command-line flags into calls on ar::Downloader and the results into a printed summary.
// Both handlers build a downloader on the command's storage root, pass the global dry-run setting
// on and word the summary by it, with the numbers taken from the same result fields either way.
// RunArPrune first checks its flags, using ParseAgeDuration for the age, so a malformed or
// ambiguous request ends before Prune is called. AddArStorageCommands registers the two commands
// and keeps their flag values in shared storage that the handlers read when they run.
constexpr auto kPruneTimeout = std::chrono::minutes(5);
constexpr auto kMoveTimeout = std::chrono::minutes(30);

constexpr const char* kPruneLong =
    "Remove annual report files based on age or count criteria.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth arsredovisning prune --older-than 365d   # Delete files older than 1 year\n"
    "  dorvelanth arsredovisning prune --keep-years 2      # Keep only last 2 years\n"
    "  dorvelanth arsredovisning prune --year 2020         # Delete specific year\n"
    "  dorvelanth arsredovisning prune --dry-run           # Preview what would be deleted";

constexpr const char* kMoveLong =
    "Relocate all annual report files to a new directory.\n"
    "\n"
    "Examples:\n"
    "  dorvelanth arsredovisning move-storage /new/path       # Move files\n"
    "  dorvelanth arsredovisning move-storage /new/path --dry-run  # Preview\n"
    "  dorvelanth arsredovisning move-storage /new/path --config-only  # Just update config";

// The defaults stand for "not given": RunArPrune does not count an empty string or a keep_years of
// 0 as a criterion.
struct PruneFlags {
  std::string older_than;
  int keep_years = 0;
  std::string year;
  bool purge_db = false;
};

Status RunArPrune(Command& cmd, const PruneFlags& flags) {
  const Context ctx = Context().WithTimeout(kPruneTimeout);
  ar::Downloader d = ar::NewDownloader(ArDownloaderOptions(
      {ar::WithStorageDir(ArStorageRoot(cmd)), ar::WithVerbose(GetGlobals().verbose)}));
  // Stays zero without --older-than; zero means "no age criterion" in the count below and is what
  // Prune then receives.
  common::Duration age{0};
  if (!flags.older_than.empty()) {
    DV_ASSIGN_WRAP(age, ParseAgeDuration(flags.older_than), "invalid --older-than value");
  }
  // Counts effective values, not the presence of flags. --older-than 0d yields a zero age, so
  // alone it is refused as no criterion, and beside --year 2020 it leaves the count at 1.
  const int criteria = (flags.year.empty() ? 0 : 1) + (age > common::Duration::zero() ? 1 : 0) +
                       (flags.keep_years > 0 ? 1 : 0);
  if (criteria == 0) {
    return Errorf(ErrorKind::kValidation,
                  "must specify one of: --year, --older-than, or --keep-years");
  }
  // Combined criteria are refused instead of being ranked: --year 2020 with --keep-years 2 counts
  // 2 and stops here, before anything is deleted.
  if (criteria > 1) {
    return Errorf(ErrorKind::kValidation,
                  "can only specify one of: --year, --older-than, or --keep-years");
  }
  // A global setting read through GetGlobals, which is why neither command registers a --dry-run
  // flag of its own.
  const bool dry_run = GetGlobals().dry_run;
  DV_ASSIGN_WRAP(const ar::PruneResult r,
                 d.Prune(ctx, age, flags.keep_years, flags.year, dry_run, flags.purge_db),
                 "pruning");
  std::string out = "\nPrune Summary\n=============\n";
  if (dry_run) {
    out += fmt::format("  Would delete: {} files\n", r.files_deleted);
    out += fmt::format("  Would free:   {}\n", ar::FormatBytes(r.bytes_freed));
  } else {
    out += fmt::format("  Deleted: {} files\n", r.files_deleted);
    out += fmt::format("  Freed:   {}\n", ar::FormatBytes(r.bytes_freed));
  }
  if (flags.purge_db) {
    // Stored rows are not tied to year directories, so nothing is taken from the database.
    out += "  Database records: none removed (--purge-db removes no records)\n";
  }
  // Errors collected in the result do not fail the command: they are listed after the totals and
  // the returned status is still ok. When Prune itself returns an error, the function has already
  // left without a summary.
  if (!r.errors.empty()) {
    out += "\nErrors:\n";
    for (const std::string& e : r.errors) out += fmt::format("  - {}\n", e);
  }
  std::cout << out << std::flush;
  return {};
}

// dry_run is tested before config_only when the summary is worded, so with both set the user sees
// the preview text.
Status RunArMoveStorage(Command& cmd, const std::string& new_path, bool config_only) {
  const Context ctx = Context().WithTimeout(kMoveTimeout);
  ar::Downloader d = ar::NewDownloader(ArDownloaderOptions(
      {ar::WithStorageDir(ArStorageRoot(cmd)), ar::WithVerbose(GetGlobals().verbose)}));
  // Flushed before the move begins, because the move may run for many minutes and the user should
  // see both paths first.
  std::cout << fmt::format("Moving storage from {} to {}...\n", d.GetStorageDir(), new_path)
            << std::flush;
  const bool dry_run = GetGlobals().dry_run;
  DV_ASSIGN_WRAP(const ar::MoveStorageResult r, d.MoveStorage(ctx, new_path, dry_run, config_only),
                 "moving storage");
  std::string out = "\nMove Summary\n============\n";
  if (dry_run) {
    out += fmt::format("  Would move: {} files ({})\n", r.files_moved,
                       ar::FormatBytes(r.bytes_moved));
  } else if (config_only) {
    // The program has no writer for its configuration: say what to set instead of claiming
    // it was done.
    out += "  No files moved and no configuration written.\n";
    out += fmt::format(
        "  To use {} as the storage root, set arsredovisning.storage_dir (or pass "
        "--storage-dir).\n",
        new_path);
  } else {
    out += fmt::format("  Moved: {} files ({})\n", r.files_moved, ar::FormatBytes(r.bytes_moved));
    out += fmt::format("  New location: {}\n", new_path);
  }
  std::cout << out << std::flush;
  return {};
}

}  // namespace

// Reads a number followed by one unit letter: "365d" splits into "365" and 'd' and gives 8760
// hours. The number is judged before the unit, so "xh" is reported as an invalid number and "10h"
// as an unknown unit. Zero is accepted here; RunArPrune decides what it means.
Result<common::Duration> ParseAgeDuration(std::string_view text) {
  if (text.size() < 2) return MakeError("invalid duration format", ErrorKind::kValidation);
  const char unit = text.back();
  const std::string number(text.substr(0, text.size() - 1));
  // Leading blanks, an optional sign, digits; whatever follows the digits is ignored.
  std::size_t i = 0;
  while (i < number.size() && (number[i] == ' ' || number[i] == '\t' || number[i] == '\n' ||
                               number[i] == '\v' || number[i] == '\f' || number[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
  const std::size_t digits_from = i;
  unsigned long long n = 0;
  bool overflow = false;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    const unsigned d = static_cast<unsigned>(number[i] - '0');
    // Checks before multiplying whether n * 10 + d would pass INT64_MAX. The flag stays set once
    // raised; n may wrap after that, which is defined for unsigned types, and the value is then
    // discarded.
    if (n > (static_cast<unsigned long long>(INT64_MAX) - d) / 10) overflow = true;
    n = n * 10 + d;
  }
  // i still equals digits_from when no digit was read, as for "xd" or "+d".
  if (i == digits_from || overflow) {
    return Errorf(ErrorKind::kValidation, "invalid number: {}", number);
  }
  // "-0d" passes as zero, "-5d" does not.
  if (negative && n > 0) return MakeError("duration cannot be negative", ErrorKind::kValidation);
  using std::chrono::hours;
  struct Unit {
    char letter;
    hours length;
    unsigned long long max;
    const char* name;
  };
  // Months and years are fixed spans of 30 and 365 days, not calendar units, so 12m is 360 days
  // while 1y is 365. The limits hold each unit to 36500 days or less: 5200 weeks are 36400 days,
  // 1200 months 36000. That is about 3.15e18 nanoseconds, which still fits a signed 64-bit count.
  static constexpr Unit kUnits[] = {{'d', hours(24), 36500, "days"},
                                    {'w', hours(24 * 7), 5200, "weeks"},
                                    {'m', hours(24 * 30), 1200, "months"},
                                    {'y', hours(24 * 365), 100, "years"}};
  for (const Unit& u : kUnits) {
    if (u.letter != unit) continue;
    if (n > u.max) {
      return Errorf(ErrorKind::kValidation, "duration too large: max {} {}", u.max, u.name);
    }
    return std::chrono::duration_cast<common::Duration>(u.length * static_cast<long long>(n));
  }
  return Errorf(ErrorKind::kValidation, "unknown unit: {} (use d, w, m, or y)",
                common::EscapeControls(std::string(1, unit)));
}

void AddArStorageCommands(Command& group) {
  auto& prune = group.AddCommand("prune", "Delete old annual report files from storage");
  prune.long_desc = kPruneLong;
  prune.args = common::cmdline::ArbitraryArgs();
  // Shared ownership keeps the struct alive for the handler after this function returns; the flags
  // below write into its fields through raw pointers.
  auto pf = std::make_shared<PruneFlags>();
  prune.Flags().AddString("older-than", 0, "", "Delete files older than duration (e.g., 365d, 2y)",
                          &pf->older_than);
  prune.Flags().AddInt("keep-years", 0, 0, "Keep only the last N years", &pf->keep_years);
  prune.Flags().AddString("year", 0, "", "Delete a specific year", &pf->year);
  prune.Flags().AddBool("purge-db", 0, false, "Also remove database records", &pf->purge_db);
  prune.run = [pf](Command& self, const std::vector<std::string>&) -> Status {
    return RunArPrune(self, *pf);
  };

  auto& move = group.AddCommand("move-storage [new-path]",
                                "Move annual report storage to a new location");
  move.long_desc = kMoveLong;
  // The handler reads args.at(0), so this requirement of exactly one argument must stay in step
  // with it.
  move.args = common::cmdline::ExactArgs(1);
  auto config_only = std::make_shared<bool>(false);
  move.Flags().AddBool("config-only", 0, false, "Only update config, don't move files",
                       config_only.get());
  move.run = [config_only](Command& self, const std::vector<std::string>& args) -> Status {
    return RunArMoveStorage(self, args.at(0), *config_only);
  };
}

}  // namespace dv::cli
