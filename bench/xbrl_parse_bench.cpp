// Inline-XBRL parser throughput on synthetic annual reports of about 50 KB, 500 KB and 2 MB,
// beside the bare HTML5 tree build of the same text (gumbo with its default options, tree
// freed; the floor any parse of the document pays). One core; the contenders take turns, each
// round of each contender in a fresh child process, so that its peak memory is its own.
//
//   xbrl_parse_bench [--rounds N] [--seconds S] [--sizes 50,500,2000]   (sizes in KB)
//
// Prints per size and contender: median documents/s and MB/s, the spread of the rounds
// (lowest..highest documents/s), the highest peak memory of its rounds and the ratio of its
// median to the reference's. Not a test: ctest never runs it (bench/run_xbrl_bench.sh builds
// it in Release and runs it).
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "arsredovisning/parser.h"
#include "arsredovisning/tree_arena.h"
#include "common/error.h"
#include "support/harness.h"

namespace ar = dv::arsredovisning;

namespace {

// A report shaped like the filed ones: a head with the authoring software, a hidden header
// with contexts and units, then pages of text notes and tables of figures for two years.
std::string SyntheticReport(std::size_t target_bytes) {
  static const char* const kElements[] = {"se-gen-base:Nettoomsattning",
                                          "se-gen-base:OvrigaExternaKostnader",
                                          "se-gen-base:Personalkostnader",
                                          "se-gen-base:Rorelseresultat",
                                          "se-gen-base:ResultatEfterFinansiellaPoster",
                                          "se-gen-base:AretsResultat",
                                          "se-gen-base:KassaBank",
                                          "se-gen-base:Tillgangar",
                                          "se-gen-base:EgetKapital",
                                          "se-gen-base:KortfristigaSkulder",
                                          "se-gen-base:NagotUtanforTabellerna"};
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:ix=\"http://www.xbrl.org/2013/"
      "inlineXBRL\" xmlns:xbrli=\"http://www.xbrl.org/2003/instance\">\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
      "<meta name=\"programvara\" content=\"Bokslutsverktyget\" />\n"
      "<meta name=\"programversion\" content=\"4.2.1\" />\n"
      "<title>556677-8899 Exempelbolaget AB - \xC3\x85rsredovisning 2023</title>\n"
      "<style type=\"text/css\">.a{font-family:Arial;font-size:9pt} .b{text-align:right}"
      "</style>\n</head>\n<body>\n<div style=\"display:none\"><ix:header><ix:hidden>\n"
      "<ix:nonNumeric name=\"se-cd-base:Redovisningsvaluta\" contextRef=\"period0\">SEK"
      "</ix:nonNumeric>\n</ix:hidden><ix:resources>\n";
  for (const char* id : {"period0", "period1", "balans0", "balans1"}) {
    out += fmt::format(
        "<xbrli:context id=\"{}\"><xbrli:entity><xbrli:identifier scheme=\"http://www."
        "bolagsverket.se\">5566778899</xbrli:identifier></xbrli:entity><xbrli:period>"
        "<xbrli:startDate>2023-01-01</xbrli:startDate><xbrli:endDate>2023-12-31</xbrli:endDate>"
        "</xbrli:period></xbrli:context>\n",
        id);
  }
  out +=
      "<xbrli:unit id=\"SEK\"><xbrli:measure>iso4217:SEK</xbrli:measure></xbrli:unit>\n"
      "</ix:resources></ix:header></div>\n<div class=\"page\"><p class=\"a\">"
      "<ix:nonNumeric name=\"se-cd-base:ForetagetsNamn\" contextRef=\"period0\">Exempelbolaget"
      " AB</ix:nonNumeric></p><p><ix:nonNumeric name=\"se-cd-base:Organisationsnummer\" "
      "contextRef=\"period0\">556677-8899</ix:nonNumeric></p></div>\n";
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % 10000000;
  };
  for (int page = 0; out.size() < target_bytes; ++page) {
    out += fmt::format(
        "<div class=\"page\" style=\"page-break-after:always\">\n<h2 class=\"a\">Not {}</h2>\n"
        "<ix:nonNumeric name=\"se-gen-base:RedovisningsVarderingsprinciper\" contextRef=\""
        "period0\"><p class=\"a\">Årsredovisningen har upprättats i enlighet med "
        "årsredovisningslagen och BFNAR 2016:10. Intäkter redovisas till verkligt värde av "
        "vad som erhållits eller kommer att erhållas.</p> <p class=\"a\">Fordringar har "
        "upptagits till de belopp varmed de beräknas inflyta.</p></ix:nonNumeric>\n"
        "<table class=\"a\" style=\"width:100%;border-collapse:collapse\">\n"
        "<tr><th class=\"a\"></th><th class=\"b\">2023</th><th class=\"b\">2022</th></tr>\n",
        page);
    for (const char* element : kElements) {
      out += fmt::format(
          "<tr><td class=\"a\" style=\"padding-left:4pt\"><span>Post {}</span></td>"
          "<td class=\"b\"><ix:nonFraction name=\"{}\" contextRef=\"period0\" unitRef=\"SEK\" "
          "format=\"ixt:numspacecomma\" decimals=\"INF\" scale=\"0\">{} {:03}</ix:nonFraction>"
          "</td><td class=\"b\"><ix:nonFraction name=\"{}\" contextRef=\"period1\" "
          "unitRef=\"SEK\" format=\"ixt:numspacecomma\" decimals=\"INF\" scale=\"0\" "
          "sign=\"-\">{} {:03}</ix:nonFraction></td></tr>\n",
          element, element, next() / 1000, next() % 1000, element, next() / 1000, next() % 1000);
    }
    out += "</table>\n</div>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

struct Contender {
  std::string name;
  std::function<void(const std::string&)> run;  // one document
};

// Runs the contender in a child process for at least `seconds` (and 3 documents): its
// documents per second and peak memory.
dv::bench::Figures RunRound(const Contender& c, const std::string& doc, double seconds) {
  auto f = dv::bench::RunChildTimed([&]() -> dv::Result<dv::bench::Figures> {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
      c.run(doc);
      ++n;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds || n < 3);
    return dv::bench::Figures{.seconds = elapsed, .records = n};
  });
  if (!f.ok()) {
    std::fprintf(stderr, "%s: %s\n", c.name.c_str(), f.error().Message().c_str());
    std::exit(1);
  }
  return *f;
}

std::vector<std::size_t> ParseSizes(const std::string& text) {
  std::vector<std::size_t> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoul(item) * 1000);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double seconds = 1.0;
  std::vector<std::size_t> sizes = {50'000, 500'000, 2'000'000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(3, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes = ParseSizes(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] [--sizes 50,500,2000]\n", argv[0]);
      return 2;
    }
  }

  const ar::XBRLParser parser = ar::NewXBRLParser();
  const std::vector<Contender> contenders = {
      {"gumbo tree (reference)",
       [](const std::string& doc) {
         GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, doc.data(), doc.size());
         gumbo_destroy_output(&kGumboDefaultOptions, out);
       }},
      {"gumbo tree in the arena",
       [](const std::string& doc) {
         ar::TreeArena arena;
         GumboOptions options = kGumboDefaultOptions;
         options.allocator = &ar::TreeArena::AllocateFor;
         options.deallocator = &ar::TreeArena::DeallocateFor;
         options.userdata = &arena;
         options.max_errors = 0;
         (void)gumbo_parse_with_options(&options, doc.data(), doc.size());
       }},
      {"XBRLParser::Parse",
       [&parser](const std::string& doc) {
         auto r = parser.Parse(std::string_view(doc));
         if (!r.ok() || r->facts.empty()) std::abort();
       }},
  };

  std::printf("one core; %d rounds of >= %.1f s per contender and size, contenders in turn\n",
              rounds, seconds);
  for (std::size_t size : sizes) {
    const std::string doc = SyntheticReport(size);
    // Counted in the text, not parsed here: memory this process touched would be reused by
    // the children and hide their peaks.
    std::size_t facts = 0;
    for (std::size_t at = 0; (at = doc.find("<ix:non", at)) != std::string::npos; ++at) ++facts;
    std::printf("\n== report of %.0f KB: %zu facts\n", static_cast<double>(doc.size()) / 1000,
                facts);
    std::vector<std::vector<double>> rates(contenders.size());
    std::vector<double> peaks(contenders.size(), 0);
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t k = 0; k < contenders.size(); ++k) {
        const std::size_t c = dv::bench::Turn(round, k, contenders.size());
        const dv::bench::Figures r = RunRound(contenders[c], doc, seconds);
        rates[c].push_back(static_cast<double>(r.records) / r.seconds);
        peaks[c] = std::max(peaks[c], r.peak_mb);
      }
    }
    const Contender idle{"idle", [](const std::string&) {}};
    const double idle_mb = RunRound(idle, doc, 0).peak_mb;
    std::printf("(peak MB includes %.1f MB that an idle child of the same process holds)\n",
                idle_mb);
    const double reference = dv::bench::Median(rates[0]);
    std::printf("%-26s %12s %9s %22s %10s %9s\n", "contender", "docs/s", "MB/s", "spread docs/s",
                "peak MB", "vs ref");
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      const dv::bench::Summary s = dv::bench::Summarize(rates[c]);
      std::printf("%-26s %12.1f %9.1f %22s %10.1f %8.0f%%\n", contenders[c].name.c_str(), s.median,
                  s.median * static_cast<double>(doc.size()) / 1e6,
                  fmt::format("{:.1f}..{:.1f}", s.lo, s.hi).c_str(), peaks[c],
                  100 * s.median / reference);
    }
  }
  return 0;
}
