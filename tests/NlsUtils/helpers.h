// Helpers of the catalogue tests: catalogues compiled by nlscomp, child processes.
#ifndef OPZZ_TESTS_NLSUTILS_HELPERS_H
#define OPZZ_TESTS_NLSUTILS_HELPERS_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/support.h"

namespace nlstest {

inline std::string Nlscomp() { return opzz::test::BuiltProgram("nlscomp"); }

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
// choice needs a process of its own.
inline std::string InChild(const std::function<std::string()> &fn) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = fn();
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0)
        _exit(3);
      done += static_cast<size_t>(n);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

} // namespace nlstest

#endif // OPZZ_TESTS_NLSUTILS_HELPERS_H
