// Small register files as the two publishers deliver them, for the tests that run `import`
// and `sync` end to end: the statistics office's enterprise file (tab-separated ISO 8859-1)
// and the company registration office's company file (semicolon-separated UTF-8).
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

namespace dv::testsupport {

// One enterprise of the statistics office's file.
struct ScbLine {
  std::string key;   // PeOrgNr
  std::string namn;  // ISO 8859-1
  std::string gata = "Storgatan 1";
};

inline std::string ScbFile(const std::vector<ScbLine>& lines) {
  std::string out =
      "PeOrgNr\tNamn\tForetagsnamn\tJurForm\tFtgStat\tJEStat\tNg1\tGatuadress\tPostNr\tPostOrt\t"
      "RegDatKtid\r\n";
  for (const auto& l : lines) {
    out += l.key + "\t" + l.namn + "\t\t49\t1\t1\t62010\t" + l.gata + "\t41301\tG\xF6teborg\t" +
           "20010203\r\n";
  }
  return out;
}

// Enterprises 165560000001.. named "<name> <i> AB" with an "ö" in the name.
inline std::vector<ScbLine> ScbEnterprises(int n, const std::string& gata = "Storgatan 1") {
  std::vector<ScbLine> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({fmt::format("16556000{:04}", i), fmt::format("Sj\xF6{} AB", i), gata});
  }
  return out;
}

// One company of the company registration office's file.
struct CompanyLine {
  std::string org;  // "556000-0001"
  std::string name;
  std::string description = "Konsult";
  std::string town = "STOCKHOLM";
};

inline std::string CompanyFile(const std::vector<CompanyLine>& lines) {
  std::string out =
      "organisationsidentitet;namnskyddslopnummer;registreringsland;organisationsnamn;"
      "organisationsform;avregistreringsdatum;avregistreringsorsak;"
      "pagandeAvvecklingsEllerOmstruktureringsforfarande;registreringsdatum;"
      "verksamhetsbeskrivning;postadress\n";
  for (const auto& l : lines) {
    out += fmt::format(
        "{}$ORGNR-IDORG;;SE-LAND;{}$FORETAGSNAMN-ORGNAM$2001-02-03;AB-ORGFO;;;;2001-02-03;{};"
        "Gatan 1$$114 55${}$SE-LAND\n",
        l.org, l.name, l.description, l.town);
  }
  return out;
}

// Companies 556000-0001.. named "Bolag <i> AB" ("Bolag" with a "å" in UTF-8).
inline std::vector<CompanyLine> Companies(int n, const std::string& description = "Konsult") {
  std::vector<CompanyLine> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({fmt::format("556000-{:04}", i), fmt::format("B\xC3\xA5lag {} AB", i),
                   description});
  }
  return out;
}

// The output of an import or sync command with the time of each "Processing time:" line
// replaced by "T", so a summary can be compared whole.
std::string MaskProcessingTime(const std::string& out);

// A summary block as those commands print it (time masked): a blank line, the title, an
// underline of `underline` equals signs, then the counts.
std::string SummaryBlock(const std::string& title, int underline, int total, int inserted,
                         int updated, int unchanged, int errors);

}  // namespace dv::testsupport
