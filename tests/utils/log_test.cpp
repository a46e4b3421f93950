// The run's log in /tmp and the error reports, each run in a child with a private /tmp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "in_child.h"
#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "support/support.h"
#include "utils/utils.h"
#include "utils/utils_int.h"

namespace {

using opzz::test::FileExists;
using opzz::test::ReadFile;
using opzz::test::WriteFile;
using syscore_test::ChildResult;
using syscore_test::InChild;
using syscore_test::Scratch;

// Checks the run's log, the error reports, CreateTextFile and SysCmdP by what they leave behind:
// files, standard output and error, exit statuses. A typical test makes a Scratch, plants files
// under s.tmp(), which the child sees as /tmp, runs a body through InChild and then compares the
// ChildResult and the files from the parent's side. Bodies set globals such as my_name, flUseLog
// and pSysCmdPPause inside the child, so those settings don't carry over to later tests. Tests
// that depend on the mapped /tmp start with REQUIRE_PRIVATE_TMP.
mode_t modeOf(const std::string &path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Child body shared by several tests. The log's file name comes from my_name, so "lg" gives
// /tmp/lg.log, and two messages are needed to see both the first write and the appending one.
int logTwice() {
  flUseLog = 1;
  my_name = SaveStr_("lg");
  PutLogMsg("first %d\n", 1);
  PutLogMsg("second\n");
  return 0;
}

TEST(Log, FirstMessageEmptiesTheLogLaterOnesAppend) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  std::string log = s.tmp() + "/lg.log";
  // A log of the run's own mode is emptied and kept; one of any other mode is replaced by a
  // new one, so that no name another user could open for writing stays on it.
  struct Case {
    const char *what;
    bool exists;
    mode_t mode;     // of an existing log
    int logMode;     // LogFileMode of the program
    mode_t want;
    bool sameFile;   // the existing file itself is the log
  } cases[] = {{"created with mode 644 whatever the umask", false, 0, 0644, 0644, false},
               {"a log of the same mode is emptied", true, 0644, 0644, 0644, true},
               {"a log others may write is replaced", true, 0666, 0644, 0644, false},
               {"a log of another mode is replaced", true, 0600, 0644, 0644, false},
               {"a program whose log may hold secrets", true, 0644, 0600, 0600, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(log.c_str());
    struct stat before {};
    if (c.exists) {
      WriteFile(log, "old run\n", c.mode);
      ASSERT_EQ(chmod(log.c_str(), c.mode), 0);
      ASSERT_EQ(lstat(log.c_str(), &before), 0);
    }
    // A file kept open holds the old inode, so a replaced log cannot reuse its number.
    FILE *held = c.exists ? fopen(log.c_str(), "r") : nullptr;
    ChildResult r = InChild(s, [&] {
      umask(0);
      LogFileMode = c.logMode;
      return logTwice();
    });
    if (held) fclose(held);
    EXPECT_EQ(ReadFile(log), "first 1\nsecond\n");
    EXPECT_EQ(modeOf(log), c.want);
    struct stat after {};
    ASSERT_EQ(lstat(log.c_str(), &after), 0);
    if (c.exists) {
      EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
    }
    EXPECT_EQ(r.err, "");
  }
}

// The log is opened once: a name added to it during the run changes nothing, and commands
// that append to it by its name still reach it, in order.
TEST(Log, TheRunKeepsTheLogItOpened) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  ChildResult r = InChild(s, [] {
    flUseLog = 1;
    my_name = SaveStr_("lg");
    InitSysCmdList();
    link("/tmp/lg.log", "/tmp/other-name");
    for (int i = 1; i <= 3; ++i) {
      PutLogMsg("message %d\n", i);
      SysCmd(1, 1, "echo output %d", i);
    }
    return 0;
  });
  ASSERT_TRUE(r.returned) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(s.tmp() + "/lg.log"),
            "initializing system\nmessage 1\necho output 1\noutput 1\nmessage 2\necho output 2\noutput 2\n"
            "message 3\necho output 3\noutput 3\n");
}

// A log the run cannot have (here a directory in its place) is reported once, however many
// entries and commands follow, and the errors then name no log to see. A program that ends
// with one error line (flLogReportOnErrorLine) has the report on that line, or on its own
// line as it exits when no error line comes.
TEST(Log, ALogThatCannotBeHadIsReportedOnce) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what;
    bool onErrorLine, fails;
    const char *out, *err;  // a report ends the line of dots before it
  } cases[] = {
      {"at once", false, true, "..........\n", "ERROR: couldn't open /tmp/lg.log\nERROR: stopped\n"},
      {"at once, the run goes on", false, false, "..........", "ERROR: couldn't open /tmp/lg.log\n"},
      {"on the error line", true, true, "..........\n", "ERROR: stopped; couldn't open /tmp/lg.log\n"},
      {"at exit, no error line", true, false, "..........\n", "ERROR: couldn't open /tmp/lg.log\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    ASSERT_EQ(mkdir((s.tmp() + "/lg.log").c_str(), 0755), 0);
    ChildResult r = InChild(s, [&] {
      flUseLog = 1;
      flLogReportOnErrorLine = c.onErrorLine;
      my_name = SaveStr_("lg");
      InitSysCmdList();
      for (int i = 0; i < 10; ++i) {
        PutLogMsg("entry %d\n", i);
        SysCmd(1, 1, "echo output");
      }
      // A forked child that exits tells nothing.
      fflush(nullptr);
      if (pid_t pid = fork(); pid == 0) exit(0);
      else waitpid(pid, nullptr, 0);
      if (c.fails) ErrorMsg(2, 3, "stopped");
      exit(0);
      return 0;
    });
    EXPECT_EQ(r.status, c.fails ? 3 : 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Log, NothingIsWrittenWhileTheLogIsOff) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  // Unlike logTwice, this body leaves flUseLog alone. It still sets my_name, so a log written by
  // mistake would have the name checked below.
  ChildResult r = InChild(s, [] {
    my_name = SaveStr_("off");
    PutLogMsg("lost\n");
    return 0;
  });
  EXPECT_FALSE(FileExists(s.tmp() + "/off.log"));
  EXPECT_EQ(r.err, "");
}

// Something planted under the log's name is neither followed nor waited on: the run's first
// message replaces it with a log of its own; what cannot be replaced is not written.
TEST(Log, PlantedEntriesAreNotWritten) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what;
    void (*plant)(const std::string &log, const std::string &victim);
    bool replaced;
  } cases[] = {
      {"symbolic link to a file", [](const std::string &log, const std::string &victim) {
         symlink(victim.c_str(), log.c_str());
       }, true},
      {"dangling symbolic link", [](const std::string &log, const std::string &victim) {
         unlink(victim.c_str());
         symlink(victim.c_str(), log.c_str());
       }, true},
      {"hard link", [](const std::string &log, const std::string &victim) {
         link(victim.c_str(), log.c_str());
       }, true},
      {"fifo", [](const std::string &log, const std::string &) { mkfifo(log.c_str(), 0666); }, true},
      {"directory", [](const std::string &log, const std::string &) { mkdir(log.c_str(), 0777); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    std::string log = s.tmp() + "/lg.log", victim = s / "victim";
    WriteFile(victim, "precious\n", 0644);
    c.plant(log, victim);
    ChildResult r = InChild(s, [] {
      logTwice();
      // A command's output goes to the log by its name: it must not reach the victim either.
      InitSysCmdList();
      SysCmd(kRowRaw, kLogged, "echo command output");
      return 0;
    });
    ASSERT_TRUE(r.returned) << r.err;
    if (c.replaced) {
      EXPECT_EQ(r.err, "");
      struct stat st {};
      ASSERT_EQ(lstat(log.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadFile(log), "first 1\nsecond\ninitializing system\necho command output\ncommand output\n");
    } else {
      EXPECT_NE(r.err.find("ERROR: couldn't open /tmp/lg.log\n"), std::string::npos) << r.err;
    }
    if (std::string(c.what) != "dangling symbolic link") {
      EXPECT_EQ(ReadFile(victim), "precious\n");
    } else {
      EXPECT_FALSE(FileExists(victim));
    }
  }
}

// A log left by another user could be swapped for a link at any time: the run makes its own.
TEST(Log, LogOfAnotherUserIsReplacedOnTheFirstWrite) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  std::string log = s.tmp() + "/lg.log";
  WriteFile(log, "someone else's\n", 0666);
  // Giving a file away needs privilege. If it fails the test stops, because a log already owned by
  // this user would make the owner check below pass without proving anything.
  ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
  ChildResult r = InChild(s, logTwice);
  struct stat st {};
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(ReadFile(log), "first 1\nsecond\n");
  EXPECT_EQ(r.err, "");
}

TEST(ErrorReports, FormsAndExitStatuses) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  struct Case {
    const char *what;
    int (*body)();
    int status;
    const char *out, *err;
  } cases[] = {
      {"warning", [] { ErrorMsg(kReportWarn, 5, "disk %s", "low"); return 0; }, 0, "", "WARNING: disk low\n"},
      {"silent type keeps the text in Line", [] { ErrorMsg(kReportNone, 5, "kept %d", 7); printf("%s", Line); return 0; },
       0, "kept 7", ""},
      {"error ends with the given status", [] { ErrorMsg(kReportFatal, 0, "stop"); return 9; }, 0, "", "ERROR: stop\n"},
      {"error status", [] { ErrorMsg(kReportFatal, 4, "stop"); return 9; }, 4, "", "ERROR: stop\n"},
      // Text from commands and the medium never sends control characters to the terminal.
      {"control characters shown", [] { ErrorMsg(kReportWarn, 5, "cp %s", "a\x1b]0;x\x07" "b"); return 0; }, 0, "",
       "WARNING: cp a^[]0;x^Gb\n"},
      {"control characters shown in errors", [] { ErrorMsg(kReportFatal, 4, "\x1b[2J%s", "x"); return 9; }, 4, "",
       "ERROR: ^[[2Jx\n"},
      {"prefixed message", [] { my_name = SaveStr_("prog"); errormsg("note %d", 1); return 0; }, 0, "",
       "prog: note 1\n"},
      // The caller ends the program with the status it gives; what was on standard output
      // is written out first.
      {"usage error", [] { my_name = SaveStr_("prog"); printf("..."); exit(UsageError("unknown option '%s'", "-x")); return 0; },
       2, "...", "prog: unknown option '-x'\nTry 'prog --help' for more information.\n"},
      {"system error starts on a line of its own", [] {
         my_name = SaveStr_("prog");
         printf("...");
         errno = ENOENT;
         SysError("can't open file, %s", "x");
         return 0;
       }, 1, "...", "\nprog: can't open file, x : No such file or directory\n"},
      {"exit_app", [] { exit_app(3); return 0; }, 3, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult r = InChild(s, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CreateTextFile, WritesTextAndSetsPermissions) {
  Scratch s;
  std::string path = s / "flag";
  // Makes both modes below definite: the explicit 0640 is unaffected by 022, while a mode of 0
  // leaves what the umask allows, 0666 & ~022 = 0644.
  umask(022);
  EXPECT_EQ(CreateTextFile(path.c_str(), "wt", 0640, "%s=%d\n", "lpr", 2), 1);
  EXPECT_EQ(ReadFile(path), "lpr=2\n");
  EXPECT_EQ(modeOf(path), 0640u);
  std::string other = s / "plain";
  EXPECT_EQ(CreateTextFile(other.c_str(), "wt", 0, "x"), 1);
  EXPECT_EQ(modeOf(other), 0644u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateTextFile((s / "no/such/dir").c_str(), "wt", 0644, "x"), 0);
  // The / of Scratch binds tighter than +, so the path is joined before the message is put
  // together.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: couldn't open " + s / "no/such/dir" + "\n");
}

// SysCmdP's pause after each line, written on standard output instead of run; it gives the
// status the case asks for, which SysCmdP must hand back.
int pauseStatus = 0;
int recordPause(const char *pLine) {
  printf("[pause %s]\n", pLine);
  // Flushed at once, so the line keeps its place among output that commands write to the same
  // descriptor.
  fflush(stdout);
  return pauseStatus;
}

TEST(SysCmdP, RunsTheLineAndReportsByType) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  struct Case {
    int type;
    const char *line;
    int pause;  // the pause's status
    int status;
    const char *out, *err;
  } cases[] = {
      {kReportNone, "echo quiet", 0, 0, "quiet\n[pause /usr/bin/sleep 1]\n", ""},
      {kReportNone, "exit 2", 5 << 8, 0, "[pause /usr/bin/sleep 1]\n", ""},
      {kReportWarn, "exit 2", 0, 0, "exit 2\n[pause /usr/bin/sleep 1]\n", "ERROR: command exited with status 2\n"},
      {kReportWarn, "true", 2, 0, "true\n[pause /usr/bin/sleep 1]\n", ""},
      // kReportFatal ends the process before its pause.
      {kReportFatal, "exit 2", 0, 1, "exit 2\n", "ERROR: unable to locate system command 'exit 2': command exited with status 2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ChildResult r = InChild(s, [&] {
      pSysCmdPPause = recordPause;
      pauseStatus = c.pause;
      return SysCmdP(c.type, "%s", c.line);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.returned, c.type != 2);
    if (r.returned) {
      EXPECT_EQ(r.result, c.pause);  // the status of the pause afterwards
    }
  }
  std::string tooLong(600, 'x');
  ChildResult r = InChild(s, [&] {
    pSysCmdPPause = recordPause;
    pauseStatus = 0;
    return SysCmdP(kReportWarn, "touch /tmp/ran #%s", tooLong.c_str());
  });
  EXPECT_FALSE(FileExists(s.tmp() + "/ran"));
  EXPECT_EQ(r.out, "touch /tmp/ran #" + tooLong + "\n[pause /usr/bin/sleep 1]\n");
  EXPECT_EQ(r.err, "ERROR: command line of 616 characters is too long\n");
}

// Outside the tests the pause is "/usr/bin/sleep 1" run through the shell, and its wait
// status is what SysCmdP gives.
TEST(SysCmdP, PausesASecondThroughTheShellByDefault) {
  REQUIRE_PRIVATE_TMP();
  EXPECT_STREQ(kSysCmdPPauseLine, "/usr/bin/sleep 1");
  EXPECT_EQ(pSysCmdPPause, SysCmdPRunPause);
  Scratch s;
  // The semicolon and exit need a shell to work. The default pause line is only compared, not run,
  // so the test doesn't wait a second.
  ChildResult r = InChild(s, [] { return SysCmdPRunPause("echo paused; exit 3"); });
  EXPECT_EQ(r.out, "paused\n");
  EXPECT_EQ(r.result, 3 << 8);
}

}  // namespace
