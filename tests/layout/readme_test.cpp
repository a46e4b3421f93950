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

// The options of a help text: those that begin a line of its option lists ("  -C, --tool-dir
// DIR ...", "  --yes ...") and those in brackets on its usage lines ("[--strict]").
std::set<std::string> HelpOptions(const std::string &help) {
  std::set<std::string> options;
  const std::regex listed(R"(^ +(-[A-Za-z0-9]|--[a-z][a-z-]*)(, (--[a-z][a-z-]*))?( |=|$))");
  const std::regex bracketed(R"(\[(-[A-Za-z0-9]|--[a-z][a-z-]*)[\] ])");
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, listed)) {
      options.insert(m[1]);
      if (m[3].matched) options.insert(m[3]);
    }
    if (line.find("sage:") != std::string::npos || line.rfind("       ", 0) == 0)
      for (auto it = std::sregex_iterator(line.begin(), line.end(), bracketed); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
  }
  options.erase("-h");
  options.erase("--help");
  return options;
}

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
