// Helpers of the catalogue tests: catalogues compiled by nlscomp, child processes.
#ifndef OPZZ_TESTS_NLSUTILS_HELPERS_H
#define OPZZ_TESTS_NLSUTILS_HELPERS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/support.h"

namespace nlstest {

inline std::string Nlscomp() { return opzz::test::BuiltProgram("nlscomp"); }
// Its test build, whose ten database tries come a millisecond apart instead of a second.
inline std::string NlscompTestClock() { return opzz::test::BuiltProgram("tests/nlscomp_testclock"); }

// Compiles source text into <toolDir>/db/<lang>/<name>.odb with nlscomp.
inline void CompileCatalogue(const std::string &toolDir, const std::string &lang,
                             const std::string &name, const std::string &source) {
  std::string src = toolDir + "/" + lang + "-" + name + ".txt";
  opzz::test::WriteFile(src, source);
  opzz::test::ProcResult r = opzz::test::RunProgram({Nlscomp(), "compile", toolDir, lang, name, src});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Runs fn in a forked child and gives what it returned. The catalogue keeps
// its language and language table for the whole process, so every language
// choice needs a process of its own. What the child prints is passed on.
inline std::string InChild(const std::function<std::string()> &fn) {
  opzz::test::TempDir dir("nls-child");
  const std::string answer = dir / "answer";
  opzz::test::ChildOptions options;
  options.timeoutSeconds = 0;
  opzz::test::ChildResult r = opzz::test::RunInChild("", [&] {
    opzz::test::WriteFile(answer, fn());
    return 0;
  }, options);
  std::fputs(r.out.c_str(), stdout);
  std::fputs(r.err.c_str(), stderr);
  EXPECT_EQ(r.status, 0) << "child status";
  return opzz::test::ReadFile(answer);
}

} // namespace nlstest

#endif // OPZZ_TESTS_NLSUTILS_HELPERS_H
