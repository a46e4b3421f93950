// Runs a piece of the library in a forked child with a private /tmp, capturing its output
// and what it returned.
#ifndef OPZZ_TESTS_IN_CHILD_H
#define OPZZ_TESTS_IN_CHILD_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/support.h"

namespace syscore_test {

// A scratch tree in the build directory (outside /tmp, so the child still sees it after its
// own /tmp is mounted); its "tmp" subdirectory becomes the child's /tmp.
class Scratch {
 public:
  Scratch() {
    std::string base = std::string(OPZZ_BINARY_DIR) + "/scratch";
    ::mkdir(base.c_str(), 0755);
    std::string tmpl = base + "/t.XXXXXX";
    char *made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
    ::chmod(path_.c_str(), 0755);
    ::mkdir(tmp().c_str(), 01777);
    ::chmod(tmp().c_str(), 01777);
  }
  ~Scratch() {
    if (!path_.empty()) opzz::test::RemoveTree(path_);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  std::string tmp() const { return path_ + "/tmp"; }

 private:
  std::string path_;
};

struct ChildResult {
  int status = -1;       // exit status, 128 + signal when killed
  int result = 0;        // what the body returned (when it returned)
  bool returned = false; // the body returned instead of ending the process
  std::string out, err;
};

// Runs body in a child (RunInChild of the shared support) with scratch.tmp() bound on /tmp
// unless privateTmp is false, standard input empty and umask 022. Whatever the body returns
// is handed back; a body that calls exit() is seen through the exit status.
inline ChildResult InChild(const Scratch &scratch, const std::function<int()> &body,
                           bool privateTmp = true) {
  const std::string resPath = scratch / ".res";
  ::unlink(resPath.c_str());
  opzz::test::ChildOptions options;
  if (privateTmp) options.privateTmp = scratch.tmp();
  options.timeoutSeconds = 0;
  opzz::test::ChildResult child = opzz::test::RunInChild("", [&] {
    umask(022);
    int result = body();
    fflush(nullptr);
    if (FILE *f = fopen(resPath.c_str(), "w")) {
      fprintf(f, "%d", result);
      fclose(f);
    }
    return 0;
  }, options);
  ChildResult r;
  r.status = child.status;
  r.out = child.out;
  r.err = child.err;
  if (opzz::test::FileExists(resPath)) {
    r.returned = true;
    r.result = atoi(opzz::test::ReadFile(resPath).c_str());
  }
  return r;
}

// Skips the test when the child cannot get a private /tmp here.
#define REQUIRE_PRIVATE_TMP()                                                        \
  do {                                                                               \
    if (!::opzz::test::CanUseSandbox())                                              \
      GTEST_SKIP() << "needs root and mount namespaces for a private /tmp";          \
  } while (0)

}  // namespace syscore_test

#endif  // OPZZ_TESTS_IN_CHILD_H
