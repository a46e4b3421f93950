// Output capture, the process table, print-system probes and disk space, against real
// processes and real file systems.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../utils/in_child.h"
#include "pauses.h"
#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

using opzz::test::MakeDirs;
using opzz::test::WriteFile;
using syscore_test::ChildResult;
using syscore_test::InChild;
using syscore_test::RecordedPauses;
using syscore_test::Scratch;

std::vector<std::string> chainTexts(CmdOutputLine *chain) {
  std::vector<std::string> out;
  for (CmdOutputLine *l = chain; l; l = l->next) out.emplace_back(l->text);
  return out;
}

TEST(CmdOutput, PatternSelectsLinesAndLongLinesArriveInPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(chainTexts(GetCmdResponse(kRowRaw, nullptr, "printf 'a\\nbb\\nab\\n'")), (V{"a\n", "bb\n", "ab\n"}));
  EXPECT_EQ(chainTexts(GetCmdResponse(kRowRawUnlogged, "b", "printf 'a\\nbb\\nab\\n'")), (V{"bb\n", "ab\n"}));
  EXPECT_EQ(GetCmdResponse(kRowRaw, "zzz", "printf 'a\\nbb\\n'"), nullptr);
  EXPECT_EQ(GetCmdResponse(kRowRaw, nullptr, "true"), nullptr);

  // 10,000 characters: pieces of 4,095, the last one marked so the pattern keeps it alone.
  CmdOutputLine *pieces = GetCmdResponse(kRowRaw, "", "head -c 9999 /dev/zero | tr '\\0' x; echo");
  V texts = chainTexts(pieces);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], std::string(4095, 'x'));
  EXPECT_EQ(texts[2], std::string(9999 - 2 * 4095, 'x') + "\n");
  FreeResponseList(pieces);
  V marked = chainTexts(GetCmdResponse(kRowRaw, "M", "head -c 9000 /dev/zero | tr '\\0' x; echo M"));
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0], std::string(9000 - 2 * 4095, 'x') + "M\n");

  EXPECT_STREQ(GetCmdResponseStr(kRowRaw, nullptr, "printf 'a\\nb'"), "a\nb\n");
  EXPECT_EQ(GetCmdResponseStr(kRowRaw, "q", "printf 'a\\nb'"), nullptr);
  FreeResponseList(nullptr);
}

// Real processes running a copy of sleep under a chosen name.
class Decoys {
 public:
  explicit Decoys(const Scratch &s) : dir_(s / "bin") { MakeDirs(dir_); }
  ~Decoys() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  pid_t start(const std::string &name) {
    std::string path = dir_ + "/" + name;
    if (!opzz::test::FileExists(path)) opzz::test::RunProgram({"cp", "/bin/sleep", path});
    pid_t pid = fork();
    if (pid == 0) {
      execl(path.c_str(), name.c_str(), "300", static_cast<char *>(nullptr));
      _exit(127);
    }
    pids_.push_back(pid);
    EXPECT_TRUE(runsAs(pid, name)) << name << " did not start";
    return pid;
  }
  // Waits until the process runs the program under its name, for at most twenty seconds.
  static bool runsAs(pid_t pid, const std::string &name) {
    for (int i = 0; i < 2000; ++i) {
      if (opzz::test::ReadFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") return true;
      usleep(10000);
    }
    return false;
  }
  // 128 + signal for a process that was killed, its exit status otherwise.
  int reap(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
  }

 private:
  std::string dir_;
  std::vector<pid_t> pids_;
};

std::string idList(std::vector<pid_t> pids) {
  std::sort(pids.begin(), pids.end());
  std::string out;
  for (pid_t p : pids) {
    out += ' ';
    out += std::to_string(p);
  }
  return out + " ";
}

std::string orNull(char *s) { return s ? s : "(null)"; }

TEST(ProcessTable, IdsOfProcessesRunningAProgram) {
  Scratch s;
  Decoys decoys(s);
  std::string name = "zq" + std::to_string(getpid());  // unique to this test run
  pid_t a = decoys.start(name), b = decoys.start(name);
  pid_t longer = decoys.start(name + "x");
  pid_t other = decoys.start("zo" + std::to_string(getpid()));

  EXPECT_EQ(orNull(GetSysPsIdList(name.c_str())), idList({a, b}));
  EXPECT_EQ(orNull(GetSysPsIdList((name + "x").c_str())), idList({longer}));
  // A name that stands only in another column of a line (here the process id) is no match.
  EXPECT_EQ(GetSysPsIdList(std::to_string(other).c_str()), nullptr);
  EXPECT_EQ(GetSysPsIdList(name.substr(0, 3).c_str()), nullptr);
  EXPECT_EQ(GetSysPsIdList(""), nullptr);

  std::string list = "," + name + ",,zqnone" + std::to_string(getpid()) + "," + name + "x,";
  EXPECT_EQ(orNull(CheckProcTableForExecs(list.c_str())),
            name + " (" + idList({a, b}) + ")\n" + name + "x (" + idList({longer}) + ")\n");
  EXPECT_EQ(CheckProcTableForExecs(("zqnone" + std::to_string(getpid())).c_str()), nullptr);
  EXPECT_EQ(CheckProcTableForExecs(",,"), nullptr);
}

TEST(ProcessTable, KillProcessByNameEndsEveryProcessOfTheProgram) {
  Scratch s;
  Decoys decoys(s);
  std::string name = "zk" + std::to_string(getpid());
  pid_t a = decoys.start(name), b = decoys.start(name);
  pid_t spared = decoys.start(name + "s");
  // A pause of a second follows the kill, and a look that found nothing as well.
  RecordedPauses pauses;
  EXPECT_EQ(KillProcessByName(name.c_str()), 1);
  EXPECT_EQ(RecordedPauses::text(), "1");
  EXPECT_EQ(decoys.reap(a), 128 + SIGKILL);
  EXPECT_EQ(decoys.reap(b), 128 + SIGKILL);
  EXPECT_EQ(kill(spared, 0), 0);
  EXPECT_EQ(KillProcessByName(("zknone" + std::to_string(getpid())).c_str()), 1);
  EXPECT_EQ(RecordedPauses::text(), "1 1");
}

// An ordinary user may not signal root's process: the kill stops there with 0 and leaves the
// processes listed after it alone, even the user's own.
TEST(ProcessTable, KillStopsAtTheFirstProcessItMayNotSignal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  Scratch s;
  Decoys decoys(s);
  const std::string name = "zp" + std::to_string(getpid());
  const pid_t rootsOwn = decoys.start(name);
  const std::string program = s / ("bin/" + name);
  // The child's result file cannot be written once it is another user: its output tells.
  ChildResult r = InChild(s, [&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    pid_t usersOwn = fork();
    if (usersOwn == 0) {
      execl(program.c_str(), name.c_str(), "300", static_cast<char *>(nullptr));
      _exit(127);
    }
    if (!Decoys::runsAs(usersOwn, name)) return 3;
    RecordedPauses pauses;
    int got = KillProcessByName(name.c_str());
    // Listed after root's process (by its higher id), the user's own is never signalled; the
    // refusal is followed by the one pause of a second.
    printf("%d %d %s\n", got, usersOwn < rootsOwn || kill(usersOwn, 0) == 0, RecordedPauses::text().c_str());
    kill(usersOwn, SIGKILL);
    waitpid(usersOwn, nullptr, 0);
    return 0;
  }, false);
  EXPECT_EQ(r.out, "0 1 1\n") << r.err;
  EXPECT_EQ(kill(rootsOwn, 0), 0);
}

TEST(PrintSystem, CupsIsSeenByItsDaemonsName) {
  Scratch s;
  Decoys decoys(s);
  pid_t cupsd = decoys.start("cupsd");
  EXPECT_EQ(SniffCUPS(), 1);
  EXPECT_NE(orNull(GetSysPsIdList("cupsd")).find(" " + std::to_string(cupsd) + " "), std::string::npos);
}

TEST(PrintSystem, LprngIsToldByTheDaemonsVersionText) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what;
    const char *script;  // the stand-in lpd; null for none on the search path
    int want;
  } cases[] = {
      {"LPRng on standard error", "#!/bin/sh\n[ \"$1\" = -V ] && echo 'lpd: LPRng-3.8.28 Copyright' >&2\n", 1},
      {"LPRng on standard output", "#!/bin/sh\necho 'LPRng-3.9.0'\n", 1},
      {"another daemon", "#!/bin/sh\necho 'lpd (BSD) 4.4'\n", 0},
      {"no lpd", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    MakeDirs(s / "bin");
    symlink("/bin/sh", (s / "bin/sh").c_str());
    if (c.script) WriteFile(s / "bin/lpd", c.script, 0755);
    ChildResult r = InChild(s, [&] {
      SearchPaths = SaveStr_((s / "bin").c_str());
      unsetenv("PATH");
      InitSysCmdList();
      return SniffLprng();
    });
    ASSERT_TRUE(r.returned) << r.err;
    EXPECT_EQ(r.result, c.want);
    EXPECT_EQ(r.err, "");
  }
}

// Debian's lprng package, fetched once into the build tree (see DebianPackages).
std::vector<std::string> lprngPackages(std::string *why) {
  return opzz::test::DebianPackages("lprng", "lprng", why);
}

// The real LPRng daemon: its package is unpacked into a sandbox (never onto this machine, where
// it would start a print daemon) and this test program, started again inside with this test
// alone and OPZZ_LPRNG_PROBE set, asks the library there.
TEST(PrintSystem, RealLprngDaemonIsRecognised) {
  if (const char *out = getenv("OPZZ_LPRNG_PROBE")) {
    InitSysCmdList();
    char *lpd = GetCmdNoFlags(kRowLpd);
    WriteFile(out, std::string(lpd ? lpd : "(none)") + " " + std::to_string(SniffLprng()) + "\n");
    return;
  }
  OPZZ_REQUIRE_SANDBOX();
  std::string why;
  std::vector<std::string> debs = lprngPackages(&why);
  if (debs.empty()) {
    if (!HasFailure()) GTEST_SKIP() << why;
    return;
  }
  std::string unpack;
  for (const std::string &deb : debs) unpack += "dpkg -x " + std::string(ShellQuote(deb.c_str())) + " / && ";

  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();

  // The daemon's own answer first, so a failure shows what it said.
  opzz::test::Sandbox sb;
  opzz::test::ProcResult r =
      sb.Run({"/bin/sh", "-c", unpack + "/usr/sbin/lpd -V </dev/null 2>&1; exec \"$0\" \"$1\"", self, filter},
             {.env = {"OPZZ_LPRNG_PROBE=/probe"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(opzz::test::ReadFile(sb.Upper("/probe")), "/usr/sbin/lpd 1\n") << r.out << r.err;
}

TEST(DiskSpace, ReportsOfAStandInCommand) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what, *report;
    int result;
    double avail;
    const char *line;  // null: left untouched
  } cases[] = {
      {"available column", "Device Total Used Available Mounted\ndisk0 1000 400 600 /\n", 1, 600,
       "disk0 1000 400 600 /\n"},
      {"avail in the third column", "fs size avail\nd 9 7.5k\n", 1, 7.5, "d 9 7.5k\n"},
      {"header without data", "Filesystem 1024-blocks Used Available\n", 1, 0, nullptr},
      {"no avail column", "Filesystem Size Used Free\nd 1 2 3\n", 0, 0, nullptr},
      {"data line too short", "a b c AVAIL\nd 1\n", 0, 0, "d 1\n"},
      {"no output", "", 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    MakeDirs(s / "bin");
    WriteFile(s / "bin/df", std::string("#!/bin/sh\nprintf '%s' '") + c.report + "'\n", 0755);
    ChildResult r = InChild(s, [&] {
      SearchPaths = SaveStr_((s / "bin").c_str());
      setenv("PATH", "/usr/bin:/bin", 1);
      InitSysCmdList();
      DiskSpaceRecord rec;
      strcpy(rec.line, "untouched");
      rec.avail = 99;
      int got = GetDiskSpace("/", &rec);
      printf("%d|%g|%s", got, rec.avail, rec.line);
      return 0;
    });
    EXPECT_EQ(r.out, std::to_string(c.result) + "|" + (c.avail == 7.5 ? "7.5" : std::to_string(int(c.avail))) +
                         "|" + (c.line ? c.line : "untouched"));
  }
}

// tmpfs file systems of known size, mounted in the child's own mount namespace.
TEST(DiskSpace, FileSystemsOfKnownSize) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  MakeDirs(s / "mnt");
  MakeDirs(s / "other");
  std::string mnt = s / "mnt";
  ChildResult r = InChild(s, [&] {
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m") != 0) return 2;
    if (mount("tmpfs", (s / "other").c_str(), "tmpfs", 0, "size=4m") != 0) return 2;
    InitSysCmdList();
    DiskSpaceRecord empty, full, sub, other;
    GetDiskSpace(mnt.c_str(), &empty);
    opzz::test::RunProgram({"/bin/sh", "-c", "mkdir -p " + mnt + "/tree/sub && head -c 1048576 /dev/zero > " + mnt +
                                                 "/tree/sub/f"});
    int ok = GetDiskSpace(mnt.c_str(), &full);
    GetDiskSpace((mnt + "/tree/sub").c_str(), &sub);
    GetDiskSpace((s / "other").c_str(), &other);
    printf("%d %g %g %d %d\n", ok, empty.avail, full.avail, strcmp(full.line, sub.line) == 0,
           strcmp(full.line, other.line) == 0);
    printf("du %g\n", DUPath((mnt + "/tree").c_str()));
    int exists = 0;
    char *found = FindExistingPath((mnt + "/tree/not/yet/there").c_str(), &exists);
    printf("%s %d\n", found, exists);
    found = FindExistingPath((mnt + "/tree").c_str(), &exists);
    printf("%s %d\n", found, exists);
    printf("%d %d %d %d\n", AvailSpace(mnt.c_str(), "tree", 8000), AvailSpace(mnt.c_str(), nullptr, 8000),
           AvailSpace((mnt + "/not/yet").c_str(), nullptr, 7000),
           AvailSpace((mnt + "/not/yet").c_str(), "tree", 7500));
    return 0;
  });
  ASSERT_TRUE(r.returned) << r.err;
  ASSERT_EQ(r.result, 0) << "tmpfs could not be mounted";
  std::string du = "du 1024\n";  // the file; directories of tmpfs take no blocks
  EXPECT_EQ(r.out, "1 8192 7168 1 0\n" + du + mnt + "/tree 0\n" + mnt + "/tree 1\n1 0 1 0\n");
}

// Paths go to df and du as one plain word each, whatever they hold.
void CheckOddPaths(const Scratch &s) {
  MakeDirs(s / "plain");
  WriteFile(s / "plain/f", std::string(20000, 'x'));
  DiskSpaceRecord plain {};
  ASSERT_EQ(GetDiskSpace((s / "plain").c_str(), &plain), 1);
  const double used = DUPath((s / "plain").c_str());
  ASSERT_GT(used, 0);
  const char *names[] = {"a b", "it's", "semi;touch INJECTED", "$(touch INJECTED)", "`touch INJECTED`",
                         "new\nline", "-dash", "dq\"x\\"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    std::string dir = s / name;
    MakeDirs(dir);
    WriteFile(dir + "/f", std::string(20000, 'x'));
    DiskSpaceRecord odd {};
    EXPECT_EQ(GetDiskSpace(dir.c_str(), &odd), 1);
    // The same file system: its name and mount point (the figures may move meanwhile).
    auto ends = [](const char *line) {
      std::string l = line;
      return l.substr(0, l.find(' ')) + l.substr(l.rfind(' '));
    };
    EXPECT_EQ(ends(odd.line), ends(plain.line));
    EXPECT_EQ(DUPath(dir.c_str()), used);
    int exists = 0;
    EXPECT_STREQ(FindExistingPath((dir + "/not/yet").c_str(), &exists), dir.c_str());
    EXPECT_FALSE(opzz::test::FileExists(s / "INJECTED"));
    EXPECT_FALSE(opzz::test::FileExists("INJECTED"));
  }
}

TEST(DiskSpace, OddPathsAreTakenAsPlainPaths) {
  Scratch s;
  // In a child: the look-ups fill the command table, which the other tests expect empty.
  ChildResult r = InChild(s, [&] {
    CheckOddPaths(s);
    return ::testing::Test::HasFailure() ? 1 : 0;
  }, false);
  EXPECT_TRUE(r.returned) << r.out << r.err;
  EXPECT_EQ(r.result, 0) << r.out;
}

TEST(DiskSpace, LargerOfTwo) {
  EXPECT_EQ(MaxD(1.0, 2.0), 2.0);
  EXPECT_EQ(MaxD(3.0, 2.0), 3.0);
  double a = 0.0, b = -0.0;  // equal values: the second one is given
  EXPECT_TRUE(std::signbit(MaxD(a, b)));
}

}  // namespace
