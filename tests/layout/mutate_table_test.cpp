// The mutation run (scripts/mutate) keeps a table of the test programs that cover each
// folder; it must name every test program tests/CMakeLists.txt makes and cover every source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using opzz::test::ProcResult;
using opzz::test::RunProgram;
using opzz::test::SourceFile;

ProcResult CheckTable(const std::string &root) {
  return RunProgram({"/usr/bin/python3", SourceFile("scripts/mutate.py"), "--root", root, "--check-table"});
}

TEST(MutationTable, MatchesTheTestProgramsAndSources) {
  ProcResult r = CheckTable(OPZZ_SOURCE_DIR);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A small tree laid out like the project (its real CMake files, one source per folder and one
// test file per test program), changed one way at a time: the check names what drifted.
TEST(MutationTable, NamesWhatDrifted) {
  struct Case {
    const char *what;
    std::vector<std::string> add, remove;
    std::string expected;
  } cases[] = {
      {"in step", {}, {}, ""},
      {"a new test program",
       {"tests/journal/a_test.cpp"},
       {},
       "mutate: test_journal: made by tests/CMakeLists.txt but neither in COVERING_TESTS nor in NOT_RUN\n"},
      {"a test program gone",
       {},
       {"tests/List"},
       "mutate: test_List: in the table but tests/CMakeLists.txt makes no such program\n"},
      {"a new tool", {"tools/newtool.cpp"}, {}, "mutate: tools/newtool.cpp: no key of COVERING_TESTS covers it\n"},
      {"a tool gone", {}, {"tools/odb.cpp"}, "mutate: tools/odb.cpp: a key of COVERING_TESTS that does not exist\n"},
      {"folders the test CMake file leaves out", {"tests/support/more.cpp", "tests/fuzz/more.cpp"}, {}, ""},
  };
  const std::vector<std::string> sources = {
      "setup/main.cpp",       "utils/tokens.cpp",     "SysCmd/runner.cpp",      "MemMgr/MemMgr.cpp",
      "Dbm/records.cpp",      "List/List.cpp",        "NlsUtils/catalogue.cpp", "TextMenu/loop.cpp",
      "html/parser.cpp",      "HelpTty/menu.cpp",     "tools/odb.cpp",          "tools/nlscomp.cpp",
      "tools/htmlhelp.cpp",   "tools/pkgcheck.cpp",   "tools/queuemenu/q.cpp",  "tools/printqueue/main.cpp",
      "tools/upgradepkg/main.cpp"};
  const std::vector<std::string> tests = {"setup",    "install",  "utils",   "SysCmd", "MemMgr",
                                          "Dbm",      "List",     "NlsUtils", "TextMenu", "html",
                                          "HelpTty",  "layout",   "sandbox", "fleet",  "docs"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    opzz::test::TempDir root("mutate-table");
    opzz::test::WriteFile(root / "CMakeLists.txt", opzz::test::ReadFile(SourceFile("CMakeLists.txt")));
    opzz::test::WriteFile(root / "tests/CMakeLists.txt", opzz::test::ReadFile(SourceFile("tests/CMakeLists.txt")));
    for (const std::string &s : sources) opzz::test::WriteFile(root / s, "int x;\n");
    for (const std::string &t : tests) opzz::test::WriteFile(root / ("tests/" + t + "/t_test.cpp"), "\n");
    for (const std::string &a : c.add) opzz::test::WriteFile(root / a, "\n");
    for (const std::string &r : c.remove) opzz::test::RemoveTree(root / r);
    ProcResult r = CheckTable(root.path());
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.status, c.expected.empty() ? 0 : 1);
  }
}

}  // namespace
