// File-system verbs through the real command table, listings and the surroundings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "in_child.h"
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
using syscore_test::Scratch;

// Every caller runs this inside the forked child, so the log switch, the program name and the
// command table never change in the test process. The name "fv" gives the log its name: the parent
// later reads it as fv.log in the scratch tmp directory, which the child sees as /tmp.
void startRun() {
  flUseLog = 1;
  my_name = SaveStr_("fv");
  InitSysCmdList();
}

// Splits a listing at white space; a null list gives an empty set. The set drops the order because
// directory order is not fixed, and it would break a name that contains a space into several
// words.
std::set<std::string> words(const char *list) {
  std::set<std::string> out;
  std::istringstream in(list ? list : "");
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// Takes each name through create, rename and delete. The names hold blanks, quotes, a newline,
// command substitutions, a leading dash and a wildcard, so a verb that let the shell interpret a
// name would act on something else and the checks would fail.
TEST(FileVerbs, OddNamesAreTakenAsPlainNames) {
  REQUIRE_PRIVATE_TMP();
  const char *names[] = {"a b", "it's", "semi;colon", "$(touch INJECTED)", "`touch INJECTED`",
                         "new\nline", "dq\"x\\", "-dash", "*"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    Scratch s;
    std::string dir = s / "d";
    MakeDirs(dir);
    std::string moved = std::string(name) + ".2";
    ChildResult r = InChild(s, [&] {
      startRun();
      CreateFile(dir.c_str(), name, "640", "root", "root");
      // Zeroed first, so that a failed stat prints mode 0 and not stack contents.
      struct stat st {};
      int created = stat((dir + "/" + name).c_str(), &st) == 0;
      printf("created=%d mode=%o\n", created, st.st_mode & 0777);
      RenameFile(dir.c_str(), name, moved.c_str());
      printf("renamed=%d gone=%d\n", FindFile(dir.c_str(), moved.c_str()), !FindFile(dir.c_str(), name));
      DeleteFile(dir.c_str(), moved.c_str());
      printf("deleted=%d\n", !FindFile(dir.c_str(), moved.c_str()));
      return 0;
    });
    // The four leading dots stand for touch, chmod, chown and chgrp; the directory exists, so no
    // mkdir is run. The rename prints no dot and the delete prints one. The parent compares the
    // whole text, so an extra or missing command also fails.
    EXPECT_EQ(r.out, "....created=1 mode=640\nrenamed=1 gone=1\n.deleted=1\n") << r.err;
    // The directory must be empty again. A delete that missed the renamed entry, or a create that
    // split the name in two, would leave extra words here.
    EXPECT_EQ(words(GetDirFileList(dir.c_str())), (std::set<std::string>{".", ".."}));
    EXPECT_FALSE(FileExists(s / "INJECTED"));
    EXPECT_EQ(ReadFile(s.tmp() + "/fv.log").find("WARNING_MSG"), std::string::npos);
  }
}

// The log shows which commands a verb ran, in order.
std::string commandsRun(const Scratch &s) {
  std::istringstream log(ReadFile(s.tmp() + "/fv.log"));
  std::string out;
  for (std::string line; std::getline(log, line);) {
    // The command follows the five characters of the marker, hence q + 5. Log lines without the
    // marker are not commands and are skipped.
    std::size_t q = line.find(" -c \"");
    if (q == std::string::npos) continue;
    std::string cmd = line.substr(q + 5);
    cmd = cmd.substr(0, cmd.find(' '));
    // A logged "/bin/chmod 775 x" is cut at the first blank and then after the last slash, giving
    // "chmod ". Without a slash rfind returns npos, and npos + 1 wraps to 0, so the bare name
    // stays whole. The added blank is why the expected lists end in one.
    out += cmd.substr(cmd.rfind('/') + 1) + " ";
  }
  return out;
}

// Pins down which commands each argument form costs. A mode alone on an existing directory needs
// just chmod, one mkdir covers the three missing levels n/e/w, and a missing entry runs nothing
// for delete or rename.
TEST(FileVerbs, CommandsRunByEachForm) {
  REQUIRE_PRIVATE_TMP();
  struct Case {
    const char *what;
    // The lambdas capture nothing, so they convert to plain function pointers; the scratch path
    // therefore has to come in as the argument.
    void (*verb)(const std::string &base);
    const char *commands;
    bool exists;  // base/d afterwards
  } cases[] = {
      {"existing directory, mode only", [](const std::string &b) { CreateFile((b + "/d").c_str(), nullptr, "775", nullptr, nullptr); },
       "chmod ", true},
      {"missing directory and a file", [](const std::string &b) { CreateFile((b + "/n/e/w").c_str(), "x.odb_new", "666", nullptr, nullptr); },
       "mkdir touch chmod ", true},
      {"owner and group", [](const std::string &b) { CreateFile((b + "/d").c_str(), "f", nullptr, "0", "0"); },
       "touch chown chgrp ", true},
      {"delete, null name", [](const std::string &b) { DeleteFile((b + "/d").c_str(), nullptr); }, "rm ", false},
      {"delete, null dir", [](const std::string &b) { DeleteFile(nullptr, (b + "/d").c_str()); }, "rm ", false},
      {"delete_, whole path", [](const std::string &b) { DeleteFile_((b + "/d").c_str(), nullptr); }, "rm ", false},
      {"delete_, dir and name", [](const std::string &b) { DeleteFile_(b.c_str(), "d"); }, "rm ", false},
      {"delete a missing entry", [](const std::string &b) { DeleteFile(b.c_str(), "missing"); }, "", true},
      {"rename a missing entry", [](const std::string &b) { RenameFile(b.c_str(), "missing", "x"); }, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    // Each case gets a fresh tree with d/f in it, so the delete cases have to remove a directory
    // that is not empty, and no case sees what an earlier one left.
    MakeDirs(s / "d");
    WriteFile(s / "d/f", "");
    ChildResult r = InChild(s, [&] {
      startRun();
      c.verb(s.path());
      return 0;
    });
    // Checked first because a verb may end the process on failure; the log and the directory would
    // then describe a run that stopped halfway.
    ASSERT_TRUE(r.returned) << r.err;
    EXPECT_EQ(commandsRun(s), c.commands);
    EXPECT_EQ(FileExists(s / "d"), c.exists);
  }
}

TEST(FileVerbs, CreateFileFailureEndsTheRun) {
  REQUIRE_PRIVATE_TMP();
  Scratch s;
  // A regular file stands where a parent directory is needed, so mkdir fails even for root, whom
  // permissions would not stop.
  WriteFile(s / "plain", "");
  ChildResult r = InChild(s, [&] {
    startRun();
    CreateFile((s / "plain/sub").c_str(), nullptr, "755", nullptr, nullptr);
    return 0;
  });
  // The body never reaches its return: CreateFile ends the child with status 1. The progress dot
  // is already out by then, so the line is closed with a newline before the message goes to
  // standard error.
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ".\n");
  EXPECT_NE(r.err.find("ERROR: mkdir exited with status 1 (mkdir "), std::string::npos) << r.err;
}

TEST(Listings, WordListsOfADirectory) {
  Scratch scratch;
  std::string d = scratch / "d";
  MakeDirs(d);
  for (const char *n : {"a.odb", "a.odb_new", "odb", "b.x.odb", ".odb"}) WriteFile(d + "/" + n, "");
  char *all = GetDirFileList(d.c_str());
  ASSERT_NE(all, nullptr);
  // The list has a blank before the first and after the last name, so each name has one on both
  // sides.
  EXPECT_EQ(all[0], ' ');
  EXPECT_EQ(all[strlen(all) - 1], ' ');
  EXPECT_EQ(words(all), (std::set<std::string>{".", "..", "a.odb", "a.odb_new", "odb", "b.x.odb", ".odb"}));
  // The extension is what follows the last dot: "b.x.odb" and ".odb" match, while "odb" has no dot
  // and "a.odb_new" has a longer extension. A null extension, tried next, takes every entry except
  // "." and "..".
  EXPECT_EQ(words(SearchDirFileList(d.c_str(), "odb")), (std::set<std::string>{"a.odb", "b.x.odb", ".odb"}));
  EXPECT_EQ(words(SearchDirFileList(d.c_str(), nullptr)),
            (std::set<std::string>{"a.odb", "a.odb_new", "odb", "b.x.odb", ".odb"}));
  // No match and an unreadable directory both give null, not an empty string, so callers must test
  // the pointer before they use the list.
  EXPECT_EQ(SearchDirFileList(d.c_str(), "zip"), nullptr);
  EXPECT_EQ(GetDirFileList((d + "/missing").c_str()), nullptr);
  MakeDirs(d + "/empty");
  char *empty = GetDirFileList((d + "/empty").c_str());
  EXPECT_TRUE(std::string(empty) == " . .. " || std::string(empty) == " .. . ") << empty;
  EXPECT_EQ(SearchDirFileList((d + "/empty").c_str(), nullptr), nullptr);
}

TEST(Surroundings, ToolPathFromTheStartPath) {
  Scratch s;
  MakeDirs(s / "home/u/cd");
  std::string w = s / "home/u/cd";
  // The last component of argv0 is cut off and a relative rest is put behind the working
  // directory. A leading "./" vanishes and a leading "../" removes one directory: "../x/setup"
  // started in home/u/cd gives home/u/x. A bare "." or ".." left over is appended as it is, so
  // "../setup" gives home/u/cd/.. .
  struct Case {
    const char *argv0;
    std::string want;
  } cases[] = {
      {"/mnt/cdrom/setup", "/mnt/cdrom"}, {"/setup", "/"},
      {"setup", w},                        {"disk/setup", w + "/disk"},
      {"./setup", w + "/."},               {"./disk/setup", w + "/disk"},
      {"../x/setup", s / "home/u/x"},      {"../../setup", s / "home/u/.."},
      {"../setup", w + "/.."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argv0);
    // Run in a child because chdir changes the whole process. If it fails nothing is printed, and
    // the comparison below fails.
    ChildResult r = InChild(s, [&] {
      if (chdir(w.c_str()) != 0) return 1;
      fputs(GetToolPath(c.argv0), stdout);
      return 0;
    }, false);
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(Surroundings, UserNameWithAndWithoutWhoami) {
  Scratch s;
  MakeDirs(s / "empty");
  ChildResult r = InChild(s, [&] {
    // Must come before the search path is taken away below, since this call is the one that can
    // still find whoami.
    char *withWhoami = GetUserName();
    // Without whoami anywhere on the search path the user id decides.
    for (int row = 0; row < COM_ROWS; ++row) ComList[row].dir = nullptr;
    SearchPaths = SaveStr_((s / "empty").c_str());
    unsetenv("PATH");
    FullSearchPath = nullptr;
    char *rootName = GetUserName();
    // Giving up root cannot be undone here, so it comes after the root name was taken and happens
    // in the child.
    if (setuid(500) != 0) return 1;
    // The three names are printed together, so the earlier results must still be intact after the
    // later calls.
    printf("%s|%s|%s\n", withWhoami, rootName, GetUserName());
    return 0;
  }, false);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user id";
  EXPECT_EQ(r.out, "root|root|User ID:  500\n");
}

TEST(Surroundings, EnvironmentAndHost) {
  setenv("OPZZ_TEST_VALUE", "v 1", 1);
  EXPECT_STREQ(GetEnv("OPZZ_TEST_VALUE"), "v 1");
  unsetenv("OPZZ_TEST_VALUE");
  EXPECT_EQ(GetEnv("OPZZ_TEST_VALUE"), nullptr);
  char host[256] = "";
  // The expected value comes from the system at run time, so the test holds on any machine.
  gethostname(host, sizeof host);
  ASSERT_NE(GetHostname(), nullptr);
  EXPECT_STREQ(GetHostname(), host);
}

}  // namespace
