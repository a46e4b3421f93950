// The command table's search and the command runner, run against fixture commands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "../utils/in_child.h"
#include "pauses.h"
#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

using opzz::test::FileExists;
using opzz::test::MakeDirs;
using opzz::test::ReadFile;
using opzz::test::WriteFile;
using syscore_test::ChildResult;
using syscore_test::InChild;
using syscore_test::RecordedPauses;
using syscore_test::WaitForProgram;
using syscore_test::Scratch;

// A fixture command that prints its arguments one per [ ] and exits 3 when the first is "fail".
const char *kArgsScript =
    "#!/bin/sh\n"
    "printf %s: \"${0##*/}\"\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
    "[ \"$1\" = fail ] && exit 3\n"
    "exit 0\n";

// Built-in directories a and b, PATH directory p; sh linked into a.
struct Tree {
  Scratch s;
  std::string a = s / "a", b = s / "b", p = s / "p";
  std::string searchPaths = a + ":" + b;
  Tree() {
    MakeDirs(a);
    MakeDirs(b);
    MakeDirs(p);
    symlink("/bin/sh", (a + "/sh").c_str());
  }
  void command(const std::string &dir, const std::string &name) const {
    WriteFile(dir + "/" + name, kArgsScript, 0755);
  }
  std::string log() const { return ReadFile(s.tmp() + "/t.log"); }
};

// In the child: point the search at the tree, switch the log on and scan.
void startRun(const Tree &t, const char *path, bool useLog = true) {
  SearchPaths = SaveStr_(t.searchPaths.c_str());
  if (path)
    setenv("PATH", path, 1);
  else
    unsetenv("PATH");
  flUseLog = useLog ? 1 : 0;
  my_name = SaveStr_("t");
  InitSysCmdList();
}

std::string dirOf(int row) {
  char *p = GetCmdNoFlags(row);
  return p ? std::string(p) : std::string("(none)");
}

TEST(CommandSearch, FirstDirectoryInSearchOrderWins) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  t.command(t.b, "cat");
  t.command(t.b, "cp");    // kRowCp and kRowCpR
  t.command(t.p, "tar");   // only on PATH
  t.command(t.p, "touch");
  t.command(t.b, "touch");
  MakeDirs(t.a + "/ls");  // a directory still wins over the real command later on
  WriteFile(t.a + "/chmod", "not a program\n", 0644);
  t.command(t.b, "chmod");
  WriteFile(t.b + "/x cp y", "", 0755);  // a name holding a row's name is no match

  ChildResult r = InChild(t.s, [&] {
    startRun(t, t.p.c_str());
    printf("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", dirOf(kRowCat).c_str(), dirOf(kRowCp).c_str(),
           dirOf(kRowCpR).c_str(), dirOf(kRowTarExtract).c_str(), dirOf(kRowTouch).c_str(), dirOf(kRowLs).c_str(),
           dirOf(kRowChmod).c_str(), dirOf(kRowSh).c_str(), getenv("SHELL"));
    return 0;
  });
  ASSERT_TRUE(r.returned) << r.err;
  std::string want = t.a + "/cat\n" + t.b + "/cp\n" + t.b + "/cp\n" + t.p + "/tar\n" + t.b +
                     "/touch\n" + t.a + "/ls\n" + t.a + "/chmod\n" + t.a + "/sh\n" + t.a + "/sh\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(ReadFile(t.s.tmp() + "/t.log"), "initializing system\n");
}

// Rows are fixed: every name stands for its number, and every row gives the command, flags
// and wait its callers expect.
TEST(CommandSearch, EveryRowGivesItsCommandFlagsAndWait) {
  struct Row {
    int row, number;
    const char *name, *flags;
    int wait;
  } rows[] = {
      {kRowCancel, 2, "cancel", "", 2}, {kRowCat, 3, "cat", "", 0}, {kRowChgrp, 4, "chgrp", "", 0},
      {kRowChmod, 5, "chmod", "", 0}, {kRowChown, 6, "chown", "", 0}, {kRowClear, 7, "clear", "", 0},
      {kRowCompress, 8, "compress", "", 0}, {kRowCp, 9, "cp", "-p", 0}, {kRowCpR, 10, "cp", "-pr", 0},
      {kRowCupsd, 11, "cupsd", "", 0}, {kRowId, 12, "id", "", 0}, {kRowEcho, 13, "echo", "", 0},
      {kRowEjectForce, 14, "eject", "-f", 1}, {kRowEjectQuery, 15, "eject", "-q", 1}, {kRowFile, 16, "file", "", 0},
      {kRowLn, 17, "ln", "", 0}, {kRowLp, 18, "lp", "", 0}, {kRowLpc, 19, "lpc", "", 1},
      {kRowLpr, 20, "lpr", "", 0}, {kRowLprm, 21, "lprm", "", 1}, {kRowLpstat, 22, "lpstat", "", 1},
      {kRowLs, 23, "ls", "", 0}, {kRowKill, 24, "kill", "-KILL", 0}, {kRowMv, 25, "mv", "-f", 0},
      {kRowMkdir, 26, "mkdir", "-p", 0}, {kRowMore, 27, "more", "", 0}, {kRowPing, 28, "ping", "", 0},
      {kRowRm, 29, "rm", "-f", 0}, {kRowRmR, 30, "rm", "-rf", 0}, {kRowSh, 31, "sh", "", 0},
      {kRowSleep, 32, "sleep", "", 0}, {kRowTarCreate, 33, "tar", "cvfp", 0}, {kRowTarExtract, 34, "tar", "xvfp", 0},
      {kRowTouch, 35, "touch", "", 0}, {kRowUncompress, 36, "uncompress", "", 0}, {kRowWhoami, 37, "whoami", "", 0},
      {kRowZcat, 38, "zcat", "", 0}, {kRowUname, 39, "uname", "", 0}, {kRowSed, 40, "sed", "", 0},
      {kRowDu, 41, "du", "-s", 0}, {kRowCheckpc, 42, "checkpc", "", 0}, {kRowLpd, 43, "lpd", "", 0},
      {kRowPkgadd, 44, "pkgadd", "", 1}, {kRowPkginfo, 45, "pkginfo", "", 0}, {kRowPkgrm, 46, "pkgrm", "", 1},
      {kRowAccept, 47, "accept", "", 1}, {kRowDisable, 48, "disable", "", 1}, {kRowEnable, 49, "enable", "", 1},
      {kRowLpadmin, 50, "lpadmin", "", 1}, {kRowLpfilter, 51, "lpfilter", "", 1}, {kRowLpsched, 52, "lpsched", "", 1},
      {kRowLpshut, 53, "lpshut", "", 1}, {kRowLpsystem, 54, "lpsystem", "", 1}, {kRowPs, 55, "ps", "-ace", 0},
      {kRowBar, 56, "bar", "", 0}, {kRowLpq, 57, "lpq", "-P", 0}, {kRowYpcat, 58, "ypcat", "", 0},
      {kRowReject, 59, "reject", "", 1}, {kRowPmadm, 60, "pmadm", "", 1}, {kRowSacadm, 61, "sacadm", "", 1},
      {kRowVolcheck, 62, "volcheck", "", 0}, {kRowCapture, 63, "capture", "", 0}, {kRowLpset, 64, "lpset", "", 1},
      {kRowInstnetpr, 65, "instnetpr", "", 1}, {kRowPiomkpq, 66, "piomkpq", "", 0}, {kRowPiomiscExt, 67, "piomisc_ext", "", 0},
      {kRowPiomiscBase, 68, "piomisc_base", "", 0}, {kRowLsallq, 69, "lsallq", "", 0}, {kRowMkque, 70, "mkque", "", 0},
      {kRowMkquedev, 71, "mkquedev", "", 0}, {kRowRmque, 72, "rmque", "", 0}, {kRowRmquedev, 73, "rmquedev", "", 0},
      {kRowPiochdfq, 74, "piochdfq", "", 0}, {kRowEnq, 75, "enq", "", 0}, {kRowLsquedev, 76, "lsquedev", "", 0},
      {kRowLsque, 77, "lsque", "", 0}, {kRowStartsrc, 78, "startsrc", "", 1}, {kRowStopsrc, 79, "stopsrc", "", 0},
      {kRowLssrc, 80, "lssrc", "", 0},
  };
  for (const Row &r : rows) EXPECT_EQ(r.row, r.number) << r.name;
  EXPECT_EQ(kRowRawUnlogged, 0);
  EXPECT_EQ(kRowRaw, 1);
  EXPECT_EQ(kRowEnd, 81);
  EXPECT_EQ(COM_ROWS, 82);
  EXPECT_EQ(Unlogged(kRowMv), -25);
  Scratch s;
  const std::string all = s / "all", some = s / "some";
  MakeDirs(all);
  MakeDirs(some);
  for (const Row &r : rows) WriteFile(all + "/" + r.name, "", 0755);
  WriteFile(some + "/cat", "", 0755);
  ChildResult r = InChild(s, [&] {
    // Rows still without a directory afterwards make FillCmdPaths give 1.
    int results[] = {FillCmdPaths((s / "missing").c_str()), FillCmdPaths(some.c_str()),
                     FillCmdPaths(all.c_str()), FillCmdPaths(some.c_str())};
    for (int got : results) printf("%d ", got);
    printf("\n");
    for (const Row &row : rows) {
      char *cmd = GetCmd(row.row);
      printf("%d %s|%d\n", row.row, cmd ? cmd : "(none)", ComList[row.row].wait);
    }
    printf("%d %d %d %d\n", ComList[kRowRawUnlogged].wait, ComList[kRowRaw].wait, TestCmd(kRowLssrc), TestCmd(kRowEnd));
    return 0;
  }, false);
  ASSERT_TRUE(r.returned) << r.err;
  std::string want = "1 1 0 0 \n";
  for (const Row &row : rows) {
    std::string dir = std::string(row.row == 3 ? some : all);
    want += std::to_string(row.row) + " " + dir + "/" + row.name + " " + row.flags + "|" + std::to_string(row.wait) + "\n";
  }
  want += "0 0 1 0\n";
  EXPECT_EQ(r.out, want);
}

TEST(CommandSearch, UnsetPathSearchesOnlyBuiltInDirectories) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.p, "tar");
  ChildResult r = InChild(t.s, [&] {
    startRun(t, nullptr);
    printf("%s %d %d %d\n", dirOf(kRowTarExtract).c_str(), TestCmd(kRowTarExtract), TestCmd(kRowRawUnlogged), TestCmd(kRowRaw));
    return 0;
  });
  EXPECT_EQ(r.out, "(none) 0 0 0\n");
}

TEST(CommandSearch, CommandNeverFoundEndsTheRunWithTheProgramsStatus) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  struct Runner {
    const char *what, *name;
    void (*run)();
  } runners[] = {
      {"runner", "tar", [] { SysCmd(kRowTarExtract, kLogged, "x"); }},
      {"output capture", "tar", [] { GetCmdResponse(kRowTarExtract, nullptr, "x"); }},
      {"disk report", "df", [] {
         DiskSpaceRecord record;
         GetDiskSpace("/", &record);
       }},
  };
  for (const Runner &runner : runners) {
    for (bool scanned : {true, false}) {
      SCOPED_TRACE(std::string(runner.what) + (scanned ? ", after the scan" : ", on demand"));
      ChildResult r = InChild(t.s, [&] {
        if (scanned) {
          startRun(t, t.p.c_str());
        } else {
          SearchPaths = SaveStr_(t.searchPaths.c_str());
          unsetenv("PATH");
        }
        ExitStatusNoCommand = 7;
        runner.run();
        puts("went on");
        return 0;
      });
      EXPECT_FALSE(r.returned);
      EXPECT_EQ(r.status, 7);
      EXPECT_EQ(r.out, "");
      std::string hint = scanned ? "; see /tmp/t.log" : "";  // the log is written by the scan
      EXPECT_EQ(r.err, std::string("ERROR: unable to locate system command '") + runner.name + "'" + hint + "\n");
    }
  }
}

TEST(CommandSearch, OnDemandLookupBeforeTheScan) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.p, "cat");
  ChildResult r = InChild(t.s, [&] {
    SearchPaths = SaveStr_(t.searchPaths.c_str());
    setenv("PATH", t.p.c_str(), 1);
    int rc = SysCmd(Unlogged(kRowCat), kLogged, "on demand");
    printf("%d %s %s\n", rc, GetCmd(kRowCat), FullSearchPath);
    return 0;
  });
  EXPECT_EQ(r.out, "cat:[on][demand]\n0 " + t.p + "/cat  " + t.searchPaths + ":" + t.p + "\n");
}

struct RunCase {
  const char *what;
  int row, mode;
  const char *text;
  const char *out;  // standard output; @SH@ and @A@ stand for the paths of sh and of dir a
  const char *log;  // log after "initializing system\n"
  int status;       // exit status of the run
  bool failed;      // SysCmd gave non-zero
  const char *err = "";  // standard error
};

std::string fill(std::string s, const Tree &t) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"@SH@", t.a + "/sh"}, {"@A@", t.a}}) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

TEST(SysCmd, RowFormsAndModes) {
  REQUIRE_PRIVATE_TMP();
  const RunCase cases[] = {
      {"logged row", kRowCat, kLogged, "x y", ".", "@SH@ -c \"@A@/cat  x y\ncat:[x][y]\n", 0, false},
      {"logged row fails", kRowCat, kLogged, "fail", ".",
       "@SH@ -c \"@A@/cat  fail\ncat:[fail]\nWARNING_MSG: cat exited with status 3\n", 0, true},
      // The fatal report ends the line of dots and names the command with its text.
      {"fatal row fails", kRowCat, kFatal, "fail", ".\n",
       "@SH@ -c \"@A@/cat  fail\ncat:[fail]\nERROR: cat exited with status 3\n", 1, true,
       "ERROR: cat exited with status 3 (cat fail); see /tmp/t.log\n"},
      {"silent row", kRowCat, kSilent, "x", "", "", 0, false},
      {"silent row fails", kRowCat, kSilent, "fail", "", "", 0, true},
      {"other mode", kRowCat, 7, "fail", "cat:[fail]\n", "", 0, true},
      {"raw row 0 silent", kRowRawUnlogged, kSilent, "echo hi", "", "", 0, false},
      {"raw row 0 logged mode shows output", kRowRawUnlogged, kLogged, "echo hi", "hi\n", "", 0, false},
      {"raw row 1 logged", kRowRaw, kLogged, "echo hi", ".", "echo hi\nhi\n", 0, false},
      {"unlogged row keeps output on the terminal", Unlogged(kRowCat), kLogged, "x", "cat:[x]\n", "", 0, false},
      {"unlogged row with its own redirection", Unlogged(kRowCat), kFatal, "x >>/tmp/own", "", "", 0, false},
      {"unlogged row fails fatally", Unlogged(kRowCat), kFatal, "fail >>/tmp/own", "",
       "ERROR: cat exited with status 3\n", 1, true,
       "ERROR: cat exited with status 3 (cat fail >>/tmp/own); see /tmp/t.log\n"},
      {"killed by a signal", kRowRaw, kLogged, "kill -9 $$", ".",
       "kill -9 $$\nWARNING_MSG: command was killed by signal 9 (Killed)\n", 0, true},
      {"exit status 4 is a failure too", kRowRaw, kLogged, "exit 4", ".",
       "exit 4\nWARNING_MSG: command exited with status 4\n", 0, true},
      {"shell cannot start a non-program", kRowChmod, kLogged, "x", ".",
       "@SH@ -c \"@A@/chmod  x\n@SH@: 1: @A@/chmod: Permission denied\n"
       "WARNING_MSG: chmod exited with status 126 (command not executable)\n", 0, true},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    t.command(t.a, "cat");
    WriteFile(t.a + "/chmod", "", 0644);
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      return SysCmd(c.row, c.mode, "%s", c.text);
    });
    EXPECT_EQ(r.out, fill(c.out, t));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(t.log(), "initializing system\n" + fill(c.log, t)) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.returned, c.status == 0);
    if (r.returned) {
      EXPECT_EQ(r.result != 0, c.failed) << r.result;
    }
    if (std::string(c.text).find("/tmp/own") != std::string::npos) {
      EXPECT_EQ(ReadFile(t.s.tmp() + "/own"), std::string("cat:[") + (c.failed ? "fail" : "x") + "]\n");
    }
  }
}

TEST(SysCmd, LogOffDiscardsOutputAndPrintsNoDots) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  ChildResult r = InChild(t.s, [&] {
    startRun(t, t.p.c_str(), false);
    return SysCmd(kRowCat, kLogged, "x") + SysCmd(kRowCat, kLogged, "fail");
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.result, 3);
  EXPECT_FALSE(FileExists(t.s.tmp() + "/t.log"));
}

// The inner shell gets the formatted text exactly: quotes, backslashes and $ are its own.
TEST(SysCmd, InnerShellRunsTheTextAsFormatted) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  ChildResult r = InChild(t.s, [&] {
    startRun(t, t.p.c_str());
    return SysCmd(Unlogged(kRowCat), kLogged, "%s", "\"a b\" 'c d' \\$HOME \"q\\\"q\" `echo bq` ; echo after");
  });
  EXPECT_EQ(r.out, "cat:[a b][c d][$HOME][q\"q][bq]\nafter\n");
}

TEST(SysCmd, QuotedOutsideValuesStayOneArgument) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  const char *values[] = {"it's", "a b", "x;touch /tmp/injected", "$(touch /tmp/injected)",
                          "`touch /tmp/injected`", "line\nbreak", "\"dq\\", ""};
  for (const char *v : values) {
    SCOPED_TRACE(v);
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      return SysCmd(Unlogged(kRowCat), kLogged, "%s", ShellQuote(v));
    });
    EXPECT_EQ(r.out, std::string("cat:[") + v + "]\n");
    EXPECT_FALSE(FileExists(t.s.tmp() + "/injected"));
  }
}

TEST(SysCmd, CommandLineTooLongIsNeverRun) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  std::string filler(4100, 'a');
  for (int mode : {kSilent, kLogged, kFatal}) {
    SCOPED_TRACE(mode);
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      return SysCmd(kRowRaw, mode, "/usr/bin/touch /tmp/ran; : %s", filler.c_str());
    });
    EXPECT_FALSE(FileExists(t.s.tmp() + "/ran"));
    EXPECT_EQ(r.status, mode == kFatal ? 1 : 0);
    if (mode != kFatal) {
      EXPECT_NE(r.result, 0);
    }
    std::string log = t.log();
    if (mode == kSilent) {
      EXPECT_EQ(log, "initializing system\n");
    } else {
      EXPECT_NE(log.find(mode == kLogged ? "WARNING_MSG: command not run: command line of "
                                   : "ERROR: command not run: command line of "),
                std::string::npos)
          << log;
    }
  }
  // A line that fits, redirection included, runs.
  ChildResult r = InChild(t.s, [&] {
    startRun(t, t.p.c_str());
    std::string fits(4095 - strlen("/usr/bin/touch /tmp/ran; : ") - strlen(" 1>>/tmp/t.log 2>>/tmp/t.log"), 'a');
    return SysCmd(kRowRaw, kLogged, "/usr/bin/touch /tmp/ran; : %s", fits.c_str());
  });
  EXPECT_TRUE(r.returned);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(FileExists(t.s.tmp() + "/ran"));
}

// The limit counts the whole line the shell is given: for a command row the shell's path,
// " -c ", both double quotes and the log redirection as well as the command and its text.
TEST(SysCmd, CommandLineAtTheLimit) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  const std::string redirect = " 1>>/tmp/t.log 2>>/tmp/t.log";
  struct Case {
    const char *what;
    int row;
    std::string around;  // everything of the full line but the filler
    std::size_t length;  // of the full line
  } cases[] = {
      {"raw row that fits", kRowRaw, redirect, 4095},
      {"raw row one over", kRowRaw, redirect, 4096},
      {"command row that fits", kRowCat, t.a + "/sh -c \"" + t.a + "/cat  " + redirect + "\"", 4095},
      {"command row one over", kRowCat, t.a + "/sh -c \"" + t.a + "/cat  " + redirect + "\"", 4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string filler(c.length - c.around.size(), 'a');
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      return SysCmd(c.row, kLogged, c.row == kRowRaw ? ": %s" : "%s", filler.substr(c.row == kRowRaw ? 2 : 0).c_str());
    });
    ASSERT_TRUE(r.returned) << r.err;
    std::string log = t.log();
    bool refused = log.find("characters is too long") != std::string::npos;
    EXPECT_EQ(refused, c.length > 4095) << log;
    EXPECT_EQ(r.result != 0, c.length > 4095);
    if (refused) {
      EXPECT_NE(log.find("command line of " + std::to_string(c.length) + " characters"), std::string::npos) << log;
    }
  }
}

// A row whose wait is -1 returns only once a process of its command's name runs, looking
// again a second after each miss, ten times at most. No row of the table has that rule, so
// the test gives it to one (under a name unique to this run). The command hands the start of
// that process to a shell of another name, so nothing of that name is left once the command
// itself has ended, except the process it started. The pauses are recorded, not slept.
TEST(SysCmd, WaitUntilAProcessOfTheCommandRuns) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what;
    // What the command leaves behind, "$0" being the program to run and "$1" a FIFO. The
    // command ends only once what it starts at once runs under its name.
    const char *start;
    int startsAt;        // the pause during which the program is let start (0: never)
    const char *pauses;  // the pauses made, in seconds
    const char *want;    // SysCmd's result and whether the program runs when it returns
    bool timeOut;
  } cases[] = {
      {"started at once",
       "\"$0\" 20 & n=0; until grep -qx \"${0##*/}\" /proc/$!/comm || [ $n -gt 2000 ]; do n=$((n + 1)); sleep 0.01; done",
       0, "", "0 running", false},
      // Waits on the FIFO until the test lets it go, during the second pause.
      {"started during the second pause", "{ read go <\"$1\"; exec \"$0\" 20; } &", 2, "1 1", "0 running", false},
      // The last look, after the tenth pause, still counts.
      {"started during the tenth pause", "{ read go <\"$1\"; exec \"$0\" 20; } &", 10, "1 1 1 1 1 1 1 1 1 1",
       "0 running", false},
      {"never started", ":", 0, "1 1 1 1 1 1 1 1 1 1", "0 none", true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    // A name of its own per case: a killed process may linger in the table as a zombie.
    const std::string name = "zw" + std::to_string(getpid()) + "_" + std::to_string(++n);
    const std::string fifo = t.s / "go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    opzz::test::RunProgram({"cp", "/bin/sleep", t.b + "/" + name});
    WriteFile(t.a + "/" + name,
              std::string("#!/bin/sh\nexec /bin/sh -c '") + c.start + " >/dev/null 2>&1' '" + t.b + "/" + name +
                  "' '" + fifo + "'\n",
              0755);
    ChildResult r = InChild(t.s, [&] {
      // The started process is orphaned when the command ends: adopt it, to reap it here.
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      std::string startedLate;
      RecordedPauses pauses([&](int pause) {
        if (pause != c.startsAt) return;
        // Let it go, and go on once it runs under its name.
        if (FILE *go = fopen(fifo.c_str(), "w")) {
          fputs("go\n", go);
          fclose(go);
        }
        startedLate = WaitForProgram(name) ? "" : " (the late program did not start)";
      });
      ComList[kRowBar].name = SaveStr_(name.c_str());
      ComList[kRowBar].wait = -1;
      startRun(t, "/usr/bin:/bin");  // for ps
      int rc = SysCmd(kRowBar, kLogged, "x");
      char *ids = GetSysPsIdList(name.c_str());
      printf("%d %s|%s%s\n", rc, ids ? "running" : "none", RecordedPauses::text().c_str(), startedLate.c_str());
      KillProcessByName(name.c_str());
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      return 0;
    });
    ASSERT_TRUE(r.returned) << r.err;
    EXPECT_EQ(r.out, std::string(".") + c.want + "|" + c.pauses + "\n");
    std::string log = t.log();
    EXPECT_EQ(log.ends_with("ERROR: Time out for command " + name + "\n"), c.timeOut) << log;
  }
}

// A row's own wait follows its command: none for most rows, one second for the print
// system's commands, two for cancel.
TEST(SysCmd, RowsWaitTheirSecondsAfterTheCommand) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  for (const char *name : {"cat", "lpadmin", "cancel"}) t.command(t.a, name);
  ChildResult r = InChild(t.s, [&] {
    RecordedPauses pauses;
    startRun(t, t.p.c_str());
    std::string seen;
    for (int row : {kRowCat, kRowLpadmin, kRowCancel}) {
      SysCmd(row, kLogged, "x");
      seen += "[" + RecordedPauses::text() + "]";
    }
    printf("%s\n", seen.c_str());
    return 0;
  });
  ASSERT_TRUE(r.returned) << r.err;
  EXPECT_EQ(r.out, "...[][1][1 2]\n");
}

// Without a test's pause in place, a pause sleeps the whole time, even when a signal comes
// part way.
TEST(SysCmd, PausesSleepTheWholeSecondsByDefault) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  ChildResult r = InChild(s, [] {
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    sigaction(SIGALRM, &caught, nullptr);
    itimerval soon{{0, 0}, {0, 300 * 1000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    timespec from, to;
    clock_gettime(CLOCK_MONOTONIC, &from);
    PauseSeconds(1);
    clock_gettime(CLOCK_MONOTONIC, &to);
    const long long ms = (to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1000000;
    printf("%s %s\n", pSysCmdPause == SleepSeconds ? "sleeping pause" : "another pause",
           ms >= 1000 ? "the whole second" : "cut short");
    return 0;
  });
  ASSERT_TRUE(r.returned) << r.err;
  EXPECT_EQ(r.out, "sleeping pause the whole second\n");
}

// Failures of logged mode are counted and kept for the run's account, fatal ones are not
// (they end the run); with flSysCmdStrict the first logged failure is fatal.
TEST(SysCmd, LoggedFailuresAreKeptAndStrictModeMakesThemFatal) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      flSysCmdStrict = strict ? 1 : 0;
      SysCmd(kRowCat, kLogged, "ok");
      SysCmd(kRowCat, kLogged, "fail one");
      SysCmd(kRowCat, kSilent, "fail silently");
      SysCmd(kRowRaw, kLogged, "exit 4");
      printf("|%d %d [%s] [%s] [%s]", LogWarningCount, SysCmdFailureCount(), SysCmdFailure(0), SysCmdFailure(1),
             SysCmdFailure(2) ? "?" : "null");
      return 0;
    });
    if (strict) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "..\n");
      EXPECT_EQ(r.err, "ERROR: cat exited with status 3 (cat fail one); see /tmp/t.log\n");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out,
                "...|2 2 [cat exited with status 3 (cat fail one)] [command exited with status 4 (exit 4)] [null]");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(SysCmd, GetCmdFormsOfARow) {
  REQUIRE_PRIVATE_TMP();
  Tree t;
  t.command(t.a, "cat");
  t.command(t.a, "rm");
  ChildResult r = InChild(t.s, [&] {
    startRun(t, t.p.c_str());
    printf("[%s][%s][%s][%p][%p]\n", GetCmd(kRowCat), GetCmd(kRowRmR), GetCmdNoFlags(kRowRmR),
           static_cast<void *>(GetCmd(kRowTarExtract)), static_cast<void *>(GetCmdNoFlags(COM_ROWS + 8)));
    return 0;
  });
  EXPECT_EQ(r.out, "[" + t.a + "/cat ][" + t.a + "/rm -rf][" + t.a + "/rm][(nil)][(nil)]\n");
}

}  // namespace

namespace {

// A logged command is the runner's own child when the shell execs it (one process, not a
// shell and its child), and only when that leaves the line's meaning alone: lists, pipes,
// substitutions and groups still go through the shell. What the log shows is unchanged.
TEST(SysCmd, SimpleCommandReplacesItsShell) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *text;
    bool direct;  // the command's parent is the runner
  } cases[] = {
      {"x 'a b' \"c;d\" \\; e\\|f", true},
      {"x \"$HOME\" '$(no)' 2>/dev/null", true},
      {"x; true", false},
      {"x && true", false},
      {"x | :", false},
      {"x & wait", false},
      {"x $(echo y)", false},
      {"x \"`echo y`\"", false},
      {"x\ntrue", false},
      {"x || true", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Tree t;
    // rm records its parent process and its own process id.
    WriteFile(t.a + "/rm", "#!/bin/sh\necho \"$PPID $$\" >>" + t.s.tmp() + "/ids\n", 0755);
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      WriteFile(t.s.tmp() + "/runner", std::to_string(getpid()) + "\n");
      return SysCmd(kRowRmR, kLogged, "%s", c.text);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string ids = ReadFile(t.s.tmp() + "/ids");
    std::string runner = ReadFile(t.s.tmp() + "/runner");
    runner.pop_back();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.substr(0, ids.find(' ')) == runner, c.direct) << ids << " runner " << runner;
    EXPECT_EQ(t.log(), "initializing system\n" + fill("@SH@ -c \"@A@/rm -rf ", t) + c.text + "\n");
  }
}

}  // namespace

namespace {

// What one way of running a line left: the program's output and the shell's messages (the
// log), the files it wrote, the exit code.
struct Outcome {
  std::string log;
  std::string err;
  std::string files;
  int code = -1;
};

// Runs body with standard error going to the file path; gives what it wrote there.
std::string withErrorTo(const std::string &path, const std::function<void()> &body) {
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text = ReadFile(path);
  unlink(path.c_str());
  return text;
}

// The files of the scratch /tmp but the logs, each as "name=content;", then removed.
std::string takeFiles(const std::string &dir) {
  std::vector<std::string> names;
  ListDirectory(dir.c_str(), names);
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string &n : names) {
    if (n == "t.log" || n == "ref.log" || n == "err" || n == "shells" || n == "in" || n == "sub" ||
        n == "link")
      continue;
    all += n + "=" + ReadFile(dir + "/" + n) + ";";
    unlink((dir + "/" + n).c_str());
  }
  return all;
}

std::string sortedLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size() - 1;
    lines.push_back(text.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string &l : lines) out += l;
  return out;
}

// A logged command line that needs no shell is started without one, and it must come out as
// the shell's "exec" of the same line would: arguments, redirections, environment, status,
// and the shell's own report where it would have one (the runner leaves such lines to it).
// Each case runs both ways in one child, the shell's way first as the reference. The table's
// shell is dash behind a wrapper that counts its starts, which tells whether the runner did
// without it.
TEST(SysCmd, DirectStartActsAsTheShellsExec) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what;
    const char *text;           // after "<cmd>  "; @T@ is the scratch /tmp
    bool direct;                // started without the shell
    bool envDump;               // the command prints its environment (sorted for comparing)
    std::function<void()> prepare = [] {};  // in the child, before each run
  };
  // Prints its arguments, a line of standard input when there is one, and fails on "fail".
  const char *argsAndInput =
      "#!/bin/sh\n"
      "printf %s: \"${0##*/}\"\n"
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
      "if read -r line; then echo \"in:$line\"; fi\n"
      "echo to-err >&2\n"
      "[ -e /proc/self/fd/3 ] && echo fd3 >&3\n"
      "[ \"$1\" = fail ] && exit 3\n"
      "exit 0\n";
  static char dup1[] = "X=1", dup2[] = "X=2", bad[] = "A-B=1", plain[] = "PATH=/usr/bin:/bin";
  static char ppid[] = "PPID=5", pwdWrong[] = "PWD=/", noValue[] = "NOVALUE";
  static char *dupEnv[] = {dup1, plain, dup2, bad, noValue, nullptr};
  static char *ppidEnv[] = {plain, ppid, nullptr};
  static char *wrongPwdEnv[] = {plain, pwdWrong, nullptr};
  const Case cases[] = {
      {"quoting and an empty word", "x 'a b' \"c d\" e\\ f '' \"\" g''h", true, false},
      {"backslashes in and out of double quotes", "\"q\\\"q\" \"b\\\\s\" \"d\\$\" \"k\\n\" \\'it\\' 'x'\\''y'", true, false},
      {"operators inside quotes are words", "'>' \">>\" '<' a\\>b", true, false},
      {"standard output to a new file", "x >@T@/o1", true, false},
      {"appending to a file", "x >>@T@/o1 >> @T@/o2", true, false, [] { WriteFile("/tmp/o1", "before\n"); }},
      {"truncating a file", "x > @T@/o1", true, false, [] { WriteFile("/tmp/o1", "a longer text before\n"); }},
      {"standard error alone", "x 2>@T@/e", true, false},
      {"input from a file", "x <@T@/in", true, false},
      {"descriptor 3", "x 3>@T@/three", true, false},
      {"digits in a word are no descriptor", "a2>@T@/o1 2 >@T@/o2", true, false},
      {"the last of two redirections wins, both are made", "x >@T@/o1 >@T@/o2", true, false},
      {"the program fails", "fail >@T@/o1", true, false},
      {"a redirection that cannot be opened", "x >@T@/missing/o1", false, false},
      {"a redirection to a directory", "x >@T@", false, false},
      {"a redirection without a file", "x >", false, false},
      {"descriptor above 9", "x 12>@T@/o1", false, false},
      {"a comment", "x # y", false, false},
      {"a tilde", "x ~ ~/y", false, false},
      {"a pattern", "x @T@/i*", false, false},
      {"a parameter", "x $HOME \"$HOME\"", false, false},
      {"duplicating a descriptor", "x 2>&1", false, false},
      {"environment as inherited", "", true, true},
      {"environment without PWD", "", true, true, [] { unsetenv("PWD"); }},
      {"PWD naming another directory", "", true, true, [] { environ = wrongPwdEnv; }},
      {"PWD through a link to the working directory", "", true, true, [] {
         chdir("/tmp/sub");
         setenv("PWD", "/tmp/link", 1);
       }},
      {"PWD with a dot-dot component", "", true, true, [] {
         chdir("/tmp/sub");
         setenv("PWD", "/tmp/sub/../sub", 1);
       }},
      {"invalid names, entries without a value, a name twice", "", true, true, [] { environ = dupEnv; }},
      {"PPID inherited", "", false, true, [] { environ = ppidEnv; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    MakeDirs(t.s / "shell");
    WriteFile(t.s / "shell/dash", "#!/bin/sh\necho started >>/tmp/shells\nexec /bin/sh \"$@\"\n", 0755);
    unlink((t.a + "/sh").c_str());
    symlink((t.s / "shell/dash").c_str(), (t.a + "/sh").c_str());
    if (c.envDump)
      symlink("/usr/bin/env", (t.a + "/cat").c_str());
    else
      WriteFile(t.a + "/cat", argsAndInput, 0755);
    std::string text = c.text;
    for (std::size_t at; (at = text.find("@T@")) != std::string::npos;) text.replace(at, 3, "/tmp");
    auto reset = [&] {
      WriteFile(t.s.tmp() + "/in", "first line\nsecond\n");
      MakeDirs(t.s.tmp() + "/sub");
      symlink("sub", (t.s.tmp() + "/link").c_str());
    };
    reset();
    ChildResult r = InChild(t.s, [&] {
      startRun(t, t.p.c_str());
      Outcome shell, direct;
      std::string inner = t.a + "/cat  " + text;
      c.prepare();
      shell.err = withErrorTo("/tmp/err", [&] {
        int status = 0;
        int rc = RunShellCommand((t.a + "/sh").c_str(),
                                 ("exec " + inner + " 1>>/tmp/ref.log 2>>/tmp/ref.log").c_str(), &status);
        shell.code = rc != 0 ? -rc : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      });
      shell.log = ReadFile("/tmp/ref.log");
      shell.files = takeFiles("/tmp");
      c.prepare();
      direct.err = withErrorTo("/tmp/err", [&] { direct.code = SysCmd(kRowCat, kLogged, "%s", text.c_str()); });
      direct.files = takeFiles("/tmp");
      EXPECT_EQ(ReadFile("/tmp/shells"), c.direct ? "started\n" : "started\nstarted\n");
      std::string expectedHead = "initializing system\n" + t.a + "/sh -c \"" + inner + "\n";
      std::string log = ReadFile("/tmp/t.log");
      EXPECT_EQ(log.substr(0, expectedHead.size()), expectedHead);
      direct.log = log.size() >= expectedHead.size() ? log.substr(expectedHead.size()) : log;
      if (direct.code != 0) {
        std::string warning = "WARNING_MSG: cat exited with status " + std::to_string(direct.code) + "\n";
        if (direct.log.ends_with(warning)) direct.log.resize(direct.log.size() - warning.size());
      }
      if (c.envDump) {
        shell.log = sortedLines(shell.log);
        direct.log = sortedLines(direct.log);
      }
      EXPECT_EQ(direct.log, shell.log);
      EXPECT_EQ(direct.err, shell.err);
      EXPECT_EQ(direct.files, shell.files);
      EXPECT_EQ(direct.code, shell.code);
      return HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.result, 0) << r.out << r.err;
  }
}

}  // namespace
