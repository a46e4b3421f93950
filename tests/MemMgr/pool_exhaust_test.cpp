// The pool when the system refuses memory: run in a child under a data-size limit.
#include "MemMgr/MemMgr.h"
#include "MemMgr/MemMgr_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ChildResult {
  int status = -1;
  std::string err;
};

// Current data size (private writable mappings included) from /proc.
long dataBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmData:", 0) == 0) return std::stol(line.substr(7)) * 1024;
  return -1;
}

// Runs body in a forked child whose data size may grow by only `room` bytes; body's
// return value is the exit status. Standard error is collected.
ChildResult runLimited(long room, const std::function<int()> &body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    MemReleaseKept();  // what earlier tests gave back counts as given back
    long now = dataBytes();
    rlimit lim{static_cast<rlim_t>(now + room), static_cast<rlim_t>(now + room)};
    if (now < 0 || setrlimit(RLIMIT_DATA, &lim) != 0) _exit(99);
    _exit(body());
  }
  close(fds[1]);
  ChildResult r;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

constexpr long kRoom = 8L << 20;
constexpr std::size_t kTooMuch = 256u << 20;

TEST(PoolExhausted, GetMemAndAdjustMemGiveNullAndKeepTheOld) {
  ChildResult r = runLimited(kRoom, [] {
    char *p = static_cast<char *>(GetMem(100));
    if (!p) return 2;
    std::strcpy(p, "still here");
    if (GetMem(kTooMuch)) return 3;
    // Growing a shared allocation past a block, and a dedicated one past the limit.
    if (AdjustMem(p, kTooMuch)) return 4;
    if (std::strcmp(p, "still here") != 0) return 5;
    char *d = static_cast<char *>(GetMem(100000));
    if (!d) return 6;
    std::strcpy(d, "dedicated");
    if (AdjustMem(d, kTooMuch)) return 7;
    if (std::strcmp(d, "dedicated") != 0) return 8;
    std::string why;
    if (!MemCheckPool(&why)) return 9;
    PutMem(d);
    PutMem(p);
    return pMemB ? 10 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ERROR: Unable to allocate memory\n"), std::string::npos) << r.err;
}

TEST(PoolExhausted, SaveStrEndsTheProcess) {
  // The text to copy is made before the child's limit applies.
  const std::string big(32u << 20, 'x');
  struct Case {
    const char *what;
    std::function<int()> body;
  } cases[] = {
      {"SaveStr", [] {
         SaveStr("%*s", static_cast<int>(kTooMuch), "");
         return 0;
       }},
      {"SaveStr_", [&big] {
         SaveStr_(big.c_str());
         return 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult r = runLimited(kRoom, c.body);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Unable to allocate memory"), std::string::npos) << r.err;
  }
}

TEST(PoolFallback, WithoutTheZeroDeviceBlocksComeFromTheHeap) {
  ChildResult r = runLimited(kRoom, [] {
    // No descriptor left: /dev/zero cannot be opened.
    if (MemId >= 0) close(MemId), MemId = -1;
    int lowest = dup(0);
    if (lowest < 0) return 2;
    close(lowest);
    rlimit files{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return 3;
    char *s = SaveStr("%s-%d", "heap", 7);
    char *big = static_cast<char *>(GetMem(100000));
    if (!s || !big || std::strcmp(s, "heap-7") != 0 || MemId != -1) return 4;
    if (!FindBlock(s)->dataFromHeap || !FindBlock(s)->headerFromHeap || !FindBlock(big)->dataFromHeap) return 5;
    for (int i = 0; i <= 100000; ++i)
      if (big[i]) return 6;
    std::string why;
    if (!MemCheckPool(&why)) return 7;
    PutMem(big);
    PutMem(s);
    return pMemB ? 8 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
