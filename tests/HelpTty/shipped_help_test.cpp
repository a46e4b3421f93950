// The shipped help pages against the programs they describe.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

namespace {
using namespace opzz::test;

TEST(ShippedHelp, DiskSpaceTableNamesTheSizeFileOfEachArea) {
  // The installer checks the target against isize and the work area against tsize (the
  // medium builder writes them so, see tools/mkmedium --help), in every language shipped.
  const struct {
    std::string page, target, workArea;
  } languages[] = {
      {"data/help/setup.html", "target", "work area"},
      {"data/help/fr_FR/setup.html", "cible", "zone de travail"},
  };
  for (const auto &l : languages) {
    SCOPED_TRACE(l.page);
    ProcOptions o;
    o.env = {"LC_ALL=C.UTF-8"};
    ProcResult r = RunProgram({BuiltProgram("htmlhelp"), "--dump", SourceFile(l.page)}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(l.workArea + " +tsize"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(l.target + " +isize"))) << r.out;
  }
  ProcResult medium = RunProgram({SourceFile("tools/mkmedium"), "--help"});
  EXPECT_NE(medium.out.find("isize is what the installed package occupies, tsize what the\nwork area holds"),
            std::string::npos)
      << medium.out;
}

// The queues page says what kind of script each print system runs, as printqueue makes its
// queues: an input filter (if=) in the printcap of both lpds, a filter (not a backend) in CUPS.
TEST(ShippedHelp, PrintSystemTableNamesTheScriptPrintqueueInstalls) {
  // The English page and every translation in data/help/<language>/ (the names of systems,
  // spoolers and scripts are not translated).
  std::vector<std::string> pages{SourceFile("data/help/index.html")};
  for (const auto &entry : std::filesystem::directory_iterator(SourceFile("data/help")))
    if (entry.is_directory()) pages.push_back(entry.path() / "index.html");
  ASSERT_TRUE(std::filesystem::exists(SourceFile("data/help/fr_FR/index.html")));
  for (const std::string &page : pages) {
    SCOPED_TRACE(page);
    ProcOptions o;
    o.env = {"LC_ALL=C.UTF-8"};
    ProcResult r = RunProgram({BuiltProgram("htmlhelp"), "--dump", page}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *row : {R"(\| BSD +\| lpd +\| if +\|)", R"(\| LPRng +\| lpd +\| if +\|)", R"(\| CUPS +\| cupsd +\| filter +\|)"})
      EXPECT_TRUE(std::regex_search(r.out, std::regex(row))) << row << "\n" << r.out;
  }
  ProcResult tool = RunProgram({BuiltProgram("printqueue"), "--help"});
  EXPECT_NE(tool.out.find("CUPS queues use a PPD whose filter"), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("whose input filter (if=)"), std::string::npos) << tool.out;
}

}  // namespace
