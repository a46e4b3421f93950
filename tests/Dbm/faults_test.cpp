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
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

// ---- a system call of the file layer made to fail ----

// The calls a fault is injected into: those that reach files and directories (memory, time and
// signals aside). Gives the call's name, or null for another call.
const char *fileCallName(uint64_t nr) {
  switch (nr) {
    case SYS_open: return "open";
    case SYS_openat: return "openat";
    case SYS_read: return "read";
    case SYS_pread64: return "pread64";
    case SYS_write: return "write";
    case SYS_pwrite64: return "pwrite64";
    case SYS_close: return "close";
    case SYS_stat: return "stat";
    case SYS_lstat: return "lstat";
    case SYS_fstat: return "fstat";
    case SYS_newfstatat: return "newfstatat";
    case SYS_statx: return "statx";
    case SYS_lseek: return "lseek";
    case SYS_fcntl: return "fcntl";
    case SYS_flock: return "flock";
    case SYS_fsync: return "fsync";
    case SYS_fdatasync: return "fdatasync";
    case SYS_ftruncate: return "ftruncate";
    case SYS_rename: return "rename";
    case SYS_renameat: return "renameat";
    case SYS_renameat2: return "renameat2";
    case SYS_unlink: return "unlink";
    case SYS_unlinkat: return "unlinkat";
    case SYS_mkdir: return "mkdir";
    case SYS_mkdirat: return "mkdirat";
    case SYS_fchmod: return "fchmod";
    case SYS_fchown: return "fchown";
    case SYS_getdents64: return "getdents64";
    default: return nullptr;
  }
}

struct FaultRound {
  int result = -1;      // what the operation gave (0 or 1), -1 when the child did not exit so
  int calls = 0;        // file calls the operation made
  std::string failed;   // the call that was made to fail, empty when none was
  std::string err;      // its standard error
  std::string trouble;  // what went wrong with the tracing itself
};

// Runs op in a forked child under ptrace; its file call number fail (from 0; writes to standard
// error are not counted and never fail) is not made and gives -1 with errno err instead.
FaultRound RunWithFault(const std::function<int()> &op, int fail, int err, const std::string &errFile) {
  FaultRound round;
  pid_t pid = fork();
  if (pid < 0) return round.trouble = "fork", round;
  if (pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(120);
    DbmRetrySeconds = 0.001;
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(121);
    raise(SIGSTOP);
    _exit(op() ? 1 : 0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return round.trouble = "no start", round;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    return round.trouble = "ptrace options", round;
  int pass = 0;
  bool failing = false;  // between the entry and the exit of the call made to fail
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return round.trouble = "resume", round;
    pass = 0;
    if (waitpid(pid, &status, 0) != pid) return round.trouble = "lost the child", round;
    if (WIFEXITED(status)) {
      round.result = WEXITSTATUS(status) <= 1 ? WEXITSTATUS(status) : -1;
      break;
    }
    if (WIFSIGNALED(status)) {
      round.trouble = "the child ended by signal " + std::to_string(WTERMSIG(status));
      break;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return round.trouble = "syscall info", round;
    user_regs_struct regs{};
    if (info.op == PTRACE_SYSCALL_INFO_EXIT && failing) {
      if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return round.trouble = "registers", round;
      regs.rax = static_cast<unsigned long long>(-static_cast<long long>(err));
      if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return round.trouble = "registers", round;
      failing = false;
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const char *name = fileCallName(info.entry.nr);
    if (!name || ((info.entry.nr == SYS_write || info.entry.nr == SYS_pwrite64) && info.entry.args[0] == 2)) continue;
    if (round.calls++ != fail) continue;
    // Not made: the kernel skips a call whose number is -1, and its result is set at the exit.
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return round.trouble = "registers", round;
    regs.orig_rax = static_cast<unsigned long long>(-1);
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return round.trouble = "registers", round;
    round.failed = name;
    failing = true;
  }
  round.err = opzz::test::ReadFile(errFile);
  return round;
}

// The same file but for the filler of a typed header, which every write draws anew.
bool sameRecords(Bytes a, Bytes b) {
  for (Bytes *f : {&a, &b})
    if (f->size() >= 16 && std::memcmp(f->data(), "TODBA", 5) == 0)
      for (size_t k = 6; k < 16; ++k)
        if ((*f)[k - 1] == 0 || (*f)[k] == 0) (*f)[k] = 0;
  return a == b;
}

// An operation under test, run in the child against the database "victim" of three records.
struct Operation {
  const char *what;
  bool changes;                      // a change: the file is the old or the new one afterwards
  std::function<int(Layer)> run;     // 1: done (or, for a read, read right), 0: failed
};

const Operation kOperations[] = {
    {"put of a new key", true, [](Layer l) { return int(store(l, "victim", keyOf(3), valueOf(3))); }},
    {"put replacing a key", true, [](Layer l) { return int(store(l, "victim", keyOf(1), "changed")); }},
    {"delete", true,
     [](Layer l) {
       if (l == Layer::Untyped) return DbmDeleteRecord("victim", keyOf(1).c_str());
       DbTHandle *h = DbTOpen("victim", 0);
       int ok = DbmTDeleteRecord(h, keyOf(1).c_str());
       DbTClose(h);
       return ok;
     }},
    {"delete by prefix", true,
     [](Layer l) {
       if (l == Layer::Untyped) return DbmDeleteRecords("victim", "k0000");
       DbTHandle *h = DbTOpen("victim", 0);
       int ok = DbmTDeleteRecords(h, "k0000");
       DbTClose(h);
       return ok;
     }},
    {"get", false,
     [](Layer l) {
       std::vector<char> buf(4096);
       int n = 0;
       if (l == Layer::Untyped) {
         n = DbmGetRecord("victim", keyOf(2).c_str(), buf.data());
       } else {
         DbTHandle *h = DbTOpen("victim", 0);
         n = DbmTGetRecord(h, keyOf(2).c_str(), buf.data());
         DbTClose(h);
       }
       return int(n > 0 && std::string(buf.data(), size_t(n)) == valueOf(2));
     }},
};

// Every file call an operation makes is made to fail in turn (EIO). The operation then either
// did its work, or it says so: it gives 0, an "ERROR:" line tells why, and the database is the
// one before, with no staging file left beside it. A read gives the right data or says why not.
// Each operation starts once from the image this process keeps of a file it read (the file
// unchanged since), once from a file another writer replaced (read again).
TEST_P(DbmFaults, EveryFailingFileCallIsReportedAndLeavesTheOldDatabase) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the injection sets x86-64 registers";
#endif
  Layer layer = GetParam();
  for (const Operation &op : kOperations) {
    for (bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(op.what) + (replaced ? ", the file replaced by another writer" : ", the file kept"));
      ToolDir tool;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(store(layer, "victim", keyOf(i), valueOf(i)), 1);
      const Bytes before = tool.raw("victim");
      // The database as before, then either read here (its image kept) or put in place under a
      // new inode, as another writer's rename does.
      auto prepare = [&] {
        if (replaced) {
          const std::string staged = tool.db("victim") + ".other";
          opzz::test::WriteFile(staged, ToString(before));
          ASSERT_EQ(rename(staged.c_str(), tool.db("victim").c_str()), 0);
        } else {
          tool.writeRaw("victim", before);
          std::vector<char> buf(4096);
          if (layer == Layer::Untyped) {
            ASSERT_GT(DbmGetRecord("victim", keyOf(0).c_str(), buf.data()), 0);
          }
        }
      };
      const std::string errFile = tool.path() + "/stderr";
      auto run = [&] { return op.run(layer); };
      prepare();
      FaultRound clean = RunWithFault(run, INT_MAX, EIO, errFile);
      ASSERT_EQ(clean.trouble, "");
      ASSERT_EQ(clean.result, 1) << clean.err;
      ASSERT_EQ(clean.err, "");
      const Bytes after = tool.raw("victim");
      ASSERT_EQ(after != before, op.changes);
      // A fetch from the kept image only looks at the file's status.
      ASSERT_GT(clean.calls, replaced || op.changes || layer == Layer::Typed ? 3 : 0);
      std::vector<std::string> wrong;
      for (int call = 0; call < clean.calls; ++call) {
        prepare();
        FaultRound r = RunWithFault(run, call, EIO, errFile);
        const std::string at = "call " + std::to_string(call) + " (" + r.failed + ")";
        const bool staged = opzz::test::FileExists(tool.db("victim") + "_new");
        const Bytes now = tool.raw("victim");
        if (!r.trouble.empty() || r.result < 0) wrong.push_back(at + ": " + r.trouble + " " + r.err);
        else if (r.result == 1 && !sameRecords(now, after)) wrong.push_back(at + ": reported done, but the file is not the new one");
        else if (r.result == 0 && !sameRecords(now, before)) wrong.push_back(at + ": reported failed, but the file changed");
        else if (r.result == 0 && r.err.find("ERROR: ") == std::string::npos) wrong.push_back(at + ": failed without a word");
        else if (staged && r.err.find(tool.db("victim") + "_new") == std::string::npos)
          wrong.push_back(at + ": left the staging file without a word of it");
        if (staged) unlink((tool.db("victim") + "_new").c_str());
      }
      std::string report;
      for (const std::string &w : wrong) report += w + "\n";
      EXPECT_TRUE(wrong.empty()) << clean.calls << " calls, wrong at:\n" << report;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, DbmFaults, ::testing::Values(Layer::Untyped, Layer::Typed), layerName);

}  // namespace
