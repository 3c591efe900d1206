// Synthetic inline-XBRL reports for the annual-report parse: annual reports with chosen key
// figures and auditor's reports with chosen signature fields, and a storage tree of them laid
// out as the downloader unpacks archives (YEAR/reports/PREFIX/ORGNR_DATE/NAME.xhtml).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dv::testsupport {

struct AnnualReportSpec {
  std::string org_nr = "5566778899";  // written as 556677-8899
  std::string company = "Exempelbolaget AB";
  std::string fiscal_start = "2023-01-01";
  std::string fiscal_end = "2023-12-31";
  std::optional<std::int64_t> revenue = 2300000;
  std::optional<std::int64_t> profit_after_tax = 120000;
  std::optional<std::int64_t> total_assets = 900000;
  std::optional<std::int64_t> equity = 400000;
  std::optional<int> employees = 4;
  int extra_facts = 0;  // further numeric facts, to make a report larger
};
std::string AnnualReport(const AnnualReportSpec& spec);

struct AuditReportSpec {
  std::string org_nr = "5566778899";
  std::string title = "Revisionsberättelse";
  std::string first_name = "Anna";
  std::string last_name = "Revisorsson";
  std::string auditor_title = "Auktoriserad revisor";
  std::string date = "2024-03-15";
  std::string location = "Stockholm";
  std::string software = "Revisionsverktyget";
  std::string version = "2.0";
  std::string fiscal_end = "2023-12-31";
};
std::string AuditReport(const AuditReportSpec& spec);

// The ten-digit organisation number of report i of a generated tree.
std::string TreeOrgNr(int i);
// Writes `annual` annual reports and `audit` auditor's reports under root/YEAR/reports/...,
// each report file named by a report id of its own; returns the paths in creation order.
std::vector<std::string> WriteReportTree(const std::string& root, int annual, int audit,
                                         const std::string& year = "2024",
                                         int extra_facts = 0);

}  // namespace dv::testsupport
