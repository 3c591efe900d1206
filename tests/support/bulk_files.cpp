/*
 * Masks the one varying line of a summary and builds the expected summary with the same mask.
 */
#include "support/bulk_files.h"

#include <regex>

namespace dv::testsupport {

std::string MaskProcessingTime(const std::string& out) {
  // Hours and minutes are optional, so 850ms, 2m0.5s and 1h2m3s all match.
  static const std::regex kTime(R"(Processing time:  (\d+h)?(\d+m)?[0-9.]+(ms|s|µs|ns)\n)");
  return std::regex_replace(out, kTime, "Processing time:  T\n");
}

std::string SummaryBlock(const std::string& title, int underline, int total, int inserted,
                         int updated, int unchanged, int errors) {
  return fmt::format(
      "\n{}\n{}\n"
      "Total records:    {}\nInserted:         {}\nUpdated:          {}\n"
      "Unchanged:        {}\nErrors:           {}\nProcessing time:  T\n",
      title, std::string(underline, '='), total, inserted, updated, unchanged, errors);
}

}  // namespace dv::testsupport
