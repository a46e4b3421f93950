// The shipped help pages against the programs they describe.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/support.h"

namespace {
using namespace opzz::test;

TEST(ShippedHelp, DiskSpaceTableNamesTheSizeFileOfEachArea) {
  // The installer checks the target against isize and the work area against tsize (the
  // medium builder writes them so, see tools/mkmedium --help).
  ProcResult r = RunProgram({BuiltProgram("htmlhelp"), "--dump", SourceFile("data/help/setup.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("work area +tsize"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("target +isize"))) << r.out;
  ProcResult medium = RunProgram({SourceFile("tools/mkmedium"), "--help"});
  EXPECT_NE(medium.out.find("isize is what the installed package occupies, tsize what the\nwork area holds"),
            std::string::npos)
      << medium.out;
}

// The queues page says what kind of script each print system runs, as printqueue makes its
// queues: an input filter (if=) in the printcap of both lpds, a filter (not a backend) in CUPS.
TEST(ShippedHelp, PrintSystemTableNamesTheScriptPrintqueueInstalls) {
  ProcOptions o;
  o.env = {"LC_ALL=C"};
  ProcResult r = RunProgram({BuiltProgram("htmlhelp"), "--dump", SourceFile("data/help/index.html")}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *row : {R"(\| BSD +\| lpd +\| if +\|)", R"(\| LPRng +\| lpd +\| if +\|)", R"(\| CUPS +\| cupsd +\| filter +\|)"})
    EXPECT_TRUE(std::regex_search(r.out, std::regex(row))) << row << "\n" << r.out;
  ProcResult tool = RunProgram({BuiltProgram("printqueue"), "--help"});
  EXPECT_NE(tool.out.find("CUPS queues use a PPD whose filter"), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("whose input filter (if=)"), std::string::npos) << tool.out;
}

}  // namespace
