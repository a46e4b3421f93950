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

}  // namespace
