// The README against the programs: every option a program's --help lists is named there.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace opzz::test;

TEST(Readme, NamesEveryOptionOfEveryProgram) {
  const std::string readme = ReadFile(SourceFile("README.md"));
  ASSERT_FALSE(readme.empty());
  struct Program {
    std::string name;
    std::vector<std::string> help;
    std::size_t least;  // options the help lists at least (so that a change of its form shows)
  } programs[] = {
      {"setup", {BuiltProgram("setup"), "--help"}, 10},
      {"odb", {BuiltProgram("odb"), "--help"}, 4},
      {"nlscomp", {BuiltProgram("nlscomp"), "--help"}, 2},
      {"htmlhelp", {BuiltProgram("htmlhelp"), "--help"}, 1},
      {"queuemenu", {BuiltProgram("queuemenu"), "--help"}, 1},
      {"upgradepkg", {BuiltProgram("upgradepkg"), "--help"}, 0},
      {"pkgcheck", {BuiltProgram("pkgcheck"), "--help"}, 0},
      {"printqueue", {BuiltProgram("printqueue"), "--help"}, 2},
      {"tools/mkmedium", {SourceFile("tools/mkmedium"), "--help"}, 8},
      {"scripts/demo", {"bash", SourceFile("scripts/demo"), "--help"}, 1},
  };
  for (const Program &p : programs) {
    SCOPED_TRACE(p.name);
    ProcResult r = RunProgram(p.help);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readme.find("`" + p.name), std::string::npos) << "the README does not name " << p.name;
    const std::set<std::string> options = HelpOptions(r.out);
    EXPECT_GE(options.size(), p.least) << r.out;
    for (const std::string &option : options) {
      // In a code span: alone, with its value, or in a command line.
      const std::regex named("`([^`]*[ \\[])?" + option + "([ =,`/\\]])");
      EXPECT_TRUE(std::regex_search(readme, named)) << "the README does not name " << option;
    }
  }
}

}  // namespace
