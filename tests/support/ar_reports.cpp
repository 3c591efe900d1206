/*
 * Builds inline-XBRL documents by string formatting and writes trees of them to disk. Both report
 * builders start with Head, append Contexts, add their facts and then close body and html
 * themselves, so the pieces form a document only in that order. The facts point at the context ids
 * that Contexts defines, which ties the names in the two places together. WriteReportTree runs
 * both builders over a series of numbers from TreeOrgNr and stores each result in a directory of
 * its own.
 */
#include "support/ar_reports.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace dv::testsupport {

namespace {

// Puts a dash after the sixth digit, so 5566778899 becomes 556677-8899. Text of any other length,
// the empty string included, passes through unchanged.
std::string Dashed(const std::string& org) {
  return org.size() == 10 ? org.substr(0, 6) + "-" + org.substr(6) : org;
}

std::string Head(const std::string& title, const std::string& software,
                 const std::string& version) {
  // The placeholders take software, version and title in that order, which differs from the order
  // of the parameters. The body element is left open for the caller.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:ix=\"http://www.xbrl.org/2013/"
      "inlineXBRL\" xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" "
      "xmlns:se-gen-base=\"http://www.taxonomier.se/se/fr/gen-base/2021-10-31\" "
      "xmlns:se-cd-base=\"http://www.taxonomier.se/se/fr/cd-base/2021-10-31\" "
      "xmlns:se-ar-base=\"http://www.taxonomier.se/se/ar/base/2020-12-01\">\n<head>\n"
      "<meta name=\"programvara\" content=\"{}\" />\n"
      "<meta name=\"programversion\" content=\"{}\" />\n<title>{}</title>\n</head>\n<body>\n",
      software, version, title);
}

// Defines the period context period0, from start to end, and the instant context balans0, which
// reuses end: a year ending 2023-12-31 has its balance on that same day. The identifier is written
// as given, without the dash that the visible fact gets.
std::string Contexts(const std::string& org, const std::string& start, const std::string& end) {
  return fmt::format(
      "<div style=\"display:none\"><ix:header><ix:resources>\n"
      "<xbrli:context id=\"period0\"><xbrli:entity><xbrli:identifier "
      "scheme=\"http://www.bolagsverket.se\">{0}</xbrli:identifier></xbrli:entity><xbrli:period>"
      "<xbrli:startDate>{1}</xbrli:startDate><xbrli:endDate>{2}</xbrli:endDate></xbrli:period>"
      "</xbrli:context>\n"
      "<xbrli:context id=\"balans0\"><xbrli:entity><xbrli:identifier "
      "scheme=\"http://www.bolagsverket.se\">{0}</xbrli:identifier></xbrli:entity><xbrli:period>"
      "<xbrli:instant>{2}</xbrli:instant></xbrli:period></xbrli:context>\n"
      "<xbrli:unit id=\"SEK\"><xbrli:measure>iso4217:SEK</xbrli:measure></xbrli:unit>\n"
      "</ix:resources></ix:header></div>\n",
      org, start, end);
}

// The amount is written without a minus, and the sign goes in an attribute: -5000 becomes sign="-"
// with the text 5000, while 0 gets no sign. The smallest 64-bit value must not be passed, since it
// cannot be negated.
std::string Figure(const char* element, const char* context, std::int64_t v) {
  return fmt::format(
      "<p><ix:nonFraction name=\"se-gen-base:{}\" contextRef=\"{}\" unitRef=\"SEK\" "
      "decimals=\"0\"{}>{}</ix:nonFraction></p>\n",
      element, context, v < 0 ? " sign=\"-\"" : "", v < 0 ? -v : v);
}

}  // namespace

std::string AnnualReport(const AnnualReportSpec& s) {
  std::string out = Head(fmt::format("{} {} - Årsredovisning", Dashed(s.org_nr), s.company),
                         "Bokslutsverktyget", "4.2.1");
  out += Contexts(s.org_nr, s.fiscal_start, s.fiscal_end);
  out += fmt::format(
      "<p><ix:nonNumeric name=\"se-cd-base:ForetagetsNamn\" contextRef=\"period0\">{}"
      "</ix:nonNumeric></p>\n",
      s.company);
  // An empty number drops this fact entirely, but the contexts still carry an empty identifier.
  if (!s.org_nr.empty()) {
    out += fmt::format(
        "<p><ix:nonNumeric name=\"se-cd-base:Organisationsnummer\" contextRef=\"period0\">{}"
        "</ix:nonNumeric></p>\n",
        Dashed(s.org_nr));
  }
  out += fmt::format(
      "<p><ix:nonNumeric name=\"se-cd-base:RakenskapsarForstaDag\" contextRef=\"period0\">{}"
      "</ix:nonNumeric> - <ix:nonNumeric name=\"se-cd-base:RakenskapsarSistaDag\" "
      "contextRef=\"period0\">{}</ix:nonNumeric></p>\n",
      s.fiscal_start, s.fiscal_end);
  // An unset figure leaves its element out, whereas a figure of 0 is written as 0. Revenue and
  // profit belong to the period, assets and equity to the closing instant.
  if (s.revenue) out += Figure("Nettoomsattning", "period0", *s.revenue);
  if (s.profit_after_tax) out += Figure("AretsResultat", "period0", *s.profit_after_tax);
  if (s.total_assets) out += Figure("Tillgangar", "balans0", *s.total_assets);
  if (s.equity) out += Figure("EgetKapital", "balans0", *s.equity);
  if (s.employees) {
    out += fmt::format(
        "<p><ix:nonFraction name=\"se-gen-base:MedelantaletAnstallda\" contextRef=\"period0\" "
        "unitRef=\"antal-anstallda\" decimals=\"0\">{}</ix:nonFraction></p>\n",
        *s.employees);
  }
  // Each extra fact has its own element name and value: Ovrigt0 is 1000, Ovrigt1 is 1007, Ovrigt2
  // is 1014.
  for (int i = 0; i < s.extra_facts; ++i) {
    out += fmt::format(
        "<tr><td>Post {0}</td><td><ix:nonFraction name=\"se-gen-base:Ovrigt{0}\" "
        "contextRef=\"period0\" unitRef=\"SEK\" decimals=\"0\">{1}</ix:nonFraction></td></tr>\n",
        i, 1000 + i * 7);
  }
  out += "</body>\n</html>\n";
  return out;
}

std::string AuditReport(const AuditReportSpec& s) {
  std::string out = Head(s.title, s.software, s.version);
  // The period's start is fixed; only its end follows the spec.
  out += Contexts(s.org_nr, "2023-01-01", s.fiscal_end);
  // An empty value yields no element at all, so blanking a field of the spec makes a report that
  // lacks it.
  auto text = [](const char* element, const std::string& v) {
    return v.empty() ? std::string()
                     : fmt::format(
                           "<p><ix:nonNumeric name=\"se-ar-base:{}\" contextRef=\"period0\">{}"
                           "</ix:nonNumeric></p>\n",
                           element, v);
  };
  out += text("Organisationsnummer", Dashed(s.org_nr));
  out += fmt::format(
      "<p><ix:nonNumeric name=\"se-cd-base:RakenskapsarSistaDag\" contextRef=\"period0\">{}"
      "</ix:nonNumeric></p>\n",
      s.fiscal_end);
  out += text("UttalandeText", "Enligt vår uppfattning har årsredovisningen upprättats.");
  out += text("RevisionAvslutandeEtableringsort", s.location);
  out += text("RevisionAvslutandeDatum", s.date);
  out += text("UnderskriftRevisionsberattelseRevisorTilltalsnamn", s.first_name);
  out += text("UnderskriftRevisionsberattelseRevisorEfternamn", s.last_name);
  out += text("UnderskriftRevisionsberattelseRevisorTitel", s.auditor_title);
  out += "</body>\n</html>\n";
  return out;
}

// Pads i to eight digits after the prefix, so 7 gives 5500000007. The result has ten digits for i
// from 0 to 99999999.
std::string TreeOrgNr(int i) { return fmt::format("55{:08d}", i); }

std::vector<std::string> WriteReportTree(const std::string& root, int annual, int audit,
                                         const std::string& year, int extra_facts) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  // For i = 3 and year 2024 the path ends in
  // 2024/reports/550000/5500000003_2023-12-31/00000003-aaaa-4000-8000-000000000003.xhtml. The year
  // must start with a number, or std::stoi throws.
  auto write = [&](int i, const std::string& body, const char* kind) {
    const std::string org = TreeOrgNr(i);
    const std::string dir =
        fmt::format("{}/{}/reports/{}/{}_{}-12-31", root, year, org.substr(0, 6), org,
                    std::stoi(year) - 1);
    fs::create_directories(dir);
    const std::string path =
        fmt::format("{}/{:08x}-{}-4000-8000-{:012d}.xhtml", dir, i, kind, i);
    // The temporary stream closes at the end of the statement, so the text is flushed before the
    // path is recorded.
    std::ofstream(path, std::ios::binary) << body;
    paths.push_back(path);
  };
  for (int i = 0; i < annual; ++i) {
    AnnualReportSpec spec;
    spec.org_nr = TreeOrgNr(i);
    // The revenue differs from report to report, so a parsed figure can be traced back to its
    // file.
    spec.revenue = 1000000 + i;
    spec.extra_facts = extra_facts;
    write(i, AnnualReport(spec), "aaaa");
  }
  for (int i = 0; i < audit; ++i) {
    AuditReportSpec spec;
    // Numbering goes on where the annual reports stopped: with three of those, the first auditor's
    // report is number 3, and no organisation gets both kinds.
    spec.org_nr = TreeOrgNr(annual + i);
    write(annual + i, AuditReport(spec), "bbbb");
  }
  return paths;
}

}  // namespace dv::testsupport
