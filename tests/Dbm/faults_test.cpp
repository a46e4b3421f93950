// Record databases under faults: a full file system and writers killed part way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "dbm_test_util.h"

using namespace dbmtest;

namespace {

enum class Layer { Untyped, Typed };

std::string layerName(const ::testing::TestParamInfo<Layer> &info) {
  return info.param == Layer::Untyped ? "Untyped" : "Typed";
}

// Stores through the layer under test, with a handle of its own for the typed one.
unsigned char store(Layer layer, const char *db, const std::string &key, const std::string &data) {
  if (layer == Layer::Untyped) return DbmPutRecord(db, key.c_str(), data.data(), int(data.size()));
  DbTHandle *h = DbTOpen(db, 0);
  unsigned char ok = DbmTPutRecord(h, key.c_str(), data.data(), int(data.size()));
  DbTClose(h);
  return ok;
}

std::string valueOf(int i) { return "value-" + std::to_string(i) + std::string(size_t(50 + i % 150), 'v'); }
std::string keyOf(int i) {
  char k[16];
  snprintf(k, sizeof k, "k%05d", i);
  return k;
}

// Reads a whole database file strictly: every byte must belong to a complete record, and the
// records must be k00000, k00001, ... with their values. Gives the number of records, or -1.
int checkComplete(Layer layer, const Bytes &file, std::string *pWhy) {
  size_t pos = 0;
  int typedCount = -1;
  if (layer == Layer::Typed && !file.empty()) {
    if (file.size() < 16 || std::memcmp(file.data(), "TODBAA", 6) != 0) return *pWhy = "bad header", -1;
    typedCount = std::atoi(reinterpret_cast<const char *>(file.data()) + 6);
    pos = 16;
  }
  int n = 0;
  while (pos < file.size()) {
    if (pos + 2 > file.size()) return *pWhy = "cut length field", -1;
    unsigned L = layer == Layer::Typed ? unsigned(file[pos] << 8 | file[pos + 1])
                                       : unsigned(file[pos] | file[pos + 1] << 8);
    if (pos + 2 + L > file.size()) return *pWhy = "cut record", -1;
    Bytes body(file.begin() + long(pos) + 2, file.begin() + long(pos + 2 + L));
    std::string key, data;
    if (layer == Layer::Untyped) {
      for (int i = int(body.size()) - 2; i >= 0; --i) body[size_t(i)] ^= body[size_t(i) + 1];
      unsigned K = unsigned(body[0] | body[1] << 8);
      key.assign(reinterpret_cast<char *>(body.data()) + 2, K - 1);
      data.assign(reinterpret_cast<char *>(body.data()) + 2 + K, L - K - 2);
    } else {
      unsigned K = unsigned(body[0] << 8 | body[1]);
      Bytes k(body.begin() + 2, body.begin() + 2 + K), d(body.begin() + 2 + K, body.end());
      for (int i = int(k.size()) - 2; i >= 0; --i) k[size_t(i)] ^= k[size_t(i) + 1];
      for (int i = int(d.size()) - 2; i >= 0; --i) d[size_t(i)] ^= d[size_t(i) + 1];
      key.assign(k.begin(), k.end() - 1);
      data = ToString(d);
    }
    if (key != keyOf(n) || data != valueOf(n)) return *pWhy = "unexpected record " + key, -1;
    ++n;
    pos += 2 + L;
  }
  if (typedCount >= 0 && typedCount != n) return *pWhy = "header count differs", -1;
  return n;
}

class DbmFaults : public ::testing::TestWithParam<Layer> {};

// The ten tries of a case that fails all of them come a hundredth of a second apart.
struct ShortRetries {
  ShortRetries() { DbmRetrySeconds = 0.01; }
  ~ShortRetries() { DbmRetrySeconds = 1.0; }
};

// The writer of a kill round: stores k<first>, k<first+1>, ... one after another under its
// parent's ptrace, reporting each finished store by a byte on reportFd.
[[noreturn]] void tracedWriter(Layer layer, int first, int reportFd) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  raise(SIGSTOP);
  for (int i = first;; ++i) {
    if (!store(layer, "victim", keyOf(i), valueOf(i))) _exit(3);
    if (write(reportFd, "+", 1) != 1) _exit(4);
  }
}

// Where a traced writer was killed.
struct KillPoint {
  int stores = 0;            // stores it had finished
  int calls = 0;             // system calls of the next store it had made
  bool renamed = false;      // one of them was a rename
  int lastStoreCalls = -1;   // system calls of the last store it finished after its first
  std::string error;
};

// Lets the traced writer (stopped at its start) finish `stores` stores and make `calls`
// system calls of the next one, then kills it as it enters the one after, which is not
// made (or as it reports that store, when it made fewer). False, with kp->error set, when
// the writer ended otherwise.
bool killAt(pid_t pid, int reportFd, int stores, int calls, KillPoint *kp) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return kp->error = "no start", false;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    return kp->error = std::string("ptrace: ") + strerror(errno), false;
  int pass = 0;  // a signal to hand on
  for (long stops = 0; stops < 100000; ++stops) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return kp->error = "resume failed", false;
    pass = 0;
    if (waitpid(pid, &status, 0) != pid) return kp->error = "lost the writer", false;
    if (!WIFSTOPPED(status)) return kp->error = "the writer ended by itself: " + std::to_string(status), false;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
      return kp->error = "no system call information", false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const uint64_t nr = info.entry.nr;
    const bool report = nr == SYS_write && info.entry.args[0] == uint64_t(reportFd);
    // A store shorter than `calls` is killed once it is done.
    if (kp->stores == stores && (kp->calls == calls || report)) {
      kill(pid, SIGKILL);
      return true;
    }
    if (report) {
      // The first store of a writer may also fill caches; the later ones are all alike.
      if (kp->stores > 0) kp->lastStoreCalls = kp->calls;
      ++kp->stores;
      kp->calls = 0;
      kp->renamed = false;
      continue;
    }
    ++kp->calls;
    if (nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2) kp->renamed = true;
  }
  return kp->error = "too many system calls", false;
}

// A writer killed at any system call leaves the database it had before the store under way,
// or the one that store makes once its rename is done: never part of one, never records lost.
// Round by round the kill moves one system call further into a store, until it has been at
// every call a store makes; a seeded generator lets the writer finish 0 to 2 stores first.
TEST_P(DbmFaults, KilledWriterLeavesOldOrNewDatabase) {
  Layer layer = GetParam();
  ToolDir tool;
  std::mt19937 rng(12345);
  int last = 0, oldRounds = 0, newRounds = 0;
  int storeCalls = 1;  // the most system calls a store was seen to make
  for (int calls = 0; calls <= storeCalls; ++calls) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      tracedWriter(layer, last, report[1]);
    }
    close(report[1]);
    // The first round measures a store.
    const int stores = calls == 0 ? 2 : std::uniform_int_distribution<int>(0, 2)(rng);
    KillPoint kp;
    bool killed = killAt(pid, report[1], stores, calls, &kp);
    if (!killed) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(report[0]);
    ASSERT_TRUE(killed) << "call " << calls << ": " << kp.error;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    if (kp.lastStoreCalls > storeCalls) storeCalls = kp.lastStoreCalls;
    const std::string where = "killed at call " + std::to_string(calls) + " of store " + std::to_string(stores + 1) +
                              (kp.renamed ? ", after its rename" : ", before its rename");
    std::string why;
    int n = checkComplete(layer, tool.raw("victim"), &why);
    ASSERT_GE(n, 0) << where << ": " << why;
    const int before = last + stores;
    ASSERT_EQ(n, before + (kp.renamed ? 1 : 0)) << where;
    ++(n == before ? oldRounds : newRounds);
    last = n;
  }
  EXPECT_GT(storeCalls, 10) << "a store makes too few system calls to be cut part way";
  EXPECT_GT(oldRounds, 0);
  EXPECT_GT(newRounds, 0);
  // Whatever staging file the last kill left is emptied by the next change.
  ASSERT_EQ(store(layer, "victim", keyOf(last), valueOf(last)), 1);
  std::string why;
  EXPECT_EQ(checkComplete(layer, tool.raw("victim"), &why), last + 1) << why;
}

// In a private mount namespace, puts a small file system over the tool directory, fills it
// and checks that a store fails cleanly, naming the file, and leaves the old database intact
// and no partial staging file behind.
TEST_P(DbmFaults, FullFileSystemKeepsOldDatabase) {
  Layer layer = GetParam();
  OPZZ_REQUIRE_SANDBOX();
  ToolDir tool;
  EXPECT_EXIT(
      {
        auto fail = [](const char *what) {
          fprintf(stderr, "setup failed: %s: %s\n", what, strerror(errno));
          exit(2);
        };
        if (unshare(CLONE_NEWNS) != 0) fail("unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private");
        if (mount("tmpfs", tool.path().c_str(), "tmpfs", 0, "size=256k") != 0) fail("tmpfs");
        if (chdir("/") != 0 || chdir(tool.path().c_str()) != 0) fail("chdir");
        for (int i = 0; i < 20; ++i)
          if (!store(layer, "full", keyOf(i), valueOf(i))) fail("first stores");
        Bytes before = tool.raw("full");
        // Fill what is left.
        int fd = open("filler", O_WRONLY | O_CREAT, 0600);
        std::string chunk(4096, 'f');
        while (write(fd, chunk.data(), chunk.size()) > 0) {}
        while (write(fd, chunk.data(), 1) > 0) {}
        close(fd);
        std::string bigger(20000, 'x');
        unsigned char ok = store(layer, "full", "k00020", bigger);
        std::string why;
        bool intact = tool.raw("full") == before && checkComplete(layer, before, &why) == 20 &&
                      access((tool.db("full") + "_new").c_str(), F_OK) != 0;
        unlink("filler");
        bool recovers = store(layer, "full", keyOf(20), valueOf(20)) == 1 &&
                        checkComplete(layer, tool.raw("full"), &why) == 21;
        fprintf(stderr, "\nstore %d intact %d recovers %d\n", ok, intact, recovers);
        exit(ok == 0 && intact && recovers ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "ERROR: Can't write to [^\n]*/db/full.odb: No space left on device\n(.|\n)*store 0 intact 1 recovers 1");
}

// The staging name is taken by a directory that cannot be removed: every try fails (ten, a
// second apart), the store gives 0 and the database stays as it was.
TEST_P(DbmFaults, UnopenableStagingFileLeavesDatabase) {
  Layer layer = GetParam();
  ToolDir tool;
  ShortRetries shortRetries;
  ASSERT_EQ(store(layer, "busy", keyOf(0), valueOf(0)), 1);
  Bytes before = tool.raw("busy");
  opzz::test::WriteFile(tool.db("busy") + "_new/keep", "x");
  EXPECT_EXIT(exit(store(layer, "busy", keyOf(1), valueOf(1)) == 0 ? 0 : 1),
              ::testing::ExitedWithCode(0),
              "(ERROR: can't open file, [^\n]*busy.odb_new\n(.|\n)*){10}");
  EXPECT_EQ(tool.raw("busy"), before);
}

// A database that another user keeps unreadable, in the shared database directory: a user
// who cannot read it cannot write a copy holding only the new record over it either.
TEST_P(DbmFaults, UnreadableDatabaseIsNotReplaced) {
  Layer layer = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  ToolDir tool;
  ShortRetries shortRetries;
  ASSERT_EQ(store(layer, "private", keyOf(0), valueOf(0)), 1);
  ASSERT_EQ(store(layer, "private", keyOf(1), valueOf(1)), 1);
  Bytes before = tool.raw("private");
  ASSERT_EQ(chmod(tool.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tool.db("private").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) exit(2);
        exit(store(layer, "private", keyOf(2), valueOf(2)) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "ERROR: can't open file, [^\n]*private.odb\n");
  EXPECT_EQ(tool.raw("private"), before);
}

// Another writer that keeps the lock of the database directory: the store waits its ten
// tries of a second, then fails with a message, and the database stays as it was.
TEST_P(DbmFaults, ALockNotHadIsAReportedFailure) {
  Layer layer = GetParam();
  ToolDir tool;
  ShortRetries shortRetries;
  ASSERT_EQ(store(layer, "held", keyOf(0), valueOf(0)), 1);
  Bytes before = tool.raw("held");
  int fd = open((tool.path() + "/db").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store(layer, "held", keyOf(1), valueOf(1)), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Can't write to " + tool.db("held") + ": another writer holds the lock on " +
                tool.path() + "/db\n");
  EXPECT_EQ(tool.raw("held"), before);
  close(fd);
  ASSERT_EQ(store(layer, "held", keyOf(1), valueOf(1)), 1);
  std::string why;
  EXPECT_EQ(checkComplete(layer, tool.raw("held"), &why), 2) << why;
}

INSTANTIATE_TEST_SUITE_P(Layers, DbmFaults, ::testing::Values(Layer::Untyped, Layer::Typed), layerName);

}  // namespace
