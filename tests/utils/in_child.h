// Runs a piece of the library in a forked child with a private /tmp, capturing its output.
#ifndef OPZZ_TESTS_IN_CHILD_H
#define OPZZ_TESTS_IN_CHILD_H

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Forks; the child gets a private mount namespace with scratch.tmp() bound on /tmp (unless
// privateTmp is false), standard output and error into files, and runs body. Whatever the
// body returns is handed back; a body that calls exit() is seen through the exit status.
inline ChildResult InChild(const Scratch &scratch, const std::function<int()> &body,
                           bool privateTmp = true) {
  ChildResult r;
  std::string outPath = scratch / ".out", errPath = scratch / ".err", resPath = scratch / ".res";
  ::unlink(resPath.c_str());
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (privateTmp) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(scratch.tmp().c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
        fprintf(stderr, "private /tmp: %s\n", strerror(errno));
        _exit(120);
      }
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    umask(022);
    int result = body();
    fflush(nullptr);
    if (FILE *f = fopen(resPath.c_str(), "w")) {
      fprintf(f, "%d", result);
      fclose(f);
    }
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = opzz::test::ReadFile(outPath);
  r.err = opzz::test::ReadFile(errPath);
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
