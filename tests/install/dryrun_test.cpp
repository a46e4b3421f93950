// The dry run: what it shows is what a real run then does, and it changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// Splits at each newline and keeps empty lines, but drops text after the last newline: "a\n\nb"
// gives "a" and "". Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  return lines;
}

// Command lines in the log's form: "<shell> -c "<command>".
bool IsCommand(const std::string &line) {
  // The first space must end the shell's path. For /bin/sh -c "ls" it is at 7: characters 4 to 6
  // are "/sh" and the five from 7 on are the -c part with its opening quote. A path ending in
  // /bash does not match.
  std::size_t sp = line.find(' ');
  // The npos test comes first, so an empty line is refused before its first character is read.
  return sp != std::string::npos && line[0] == '/' && line.compare(sp, 5, " -c \"") == 0 &&
         line.compare(sp - 3, 3, "/sh") == 0;
}

// Keeps order and repeats, so comparing two results also compares the sequence of commands.
std::vector<std::string> Commands(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &l : Lines(text))
    if (IsCommand(l)) out.push_back(l);
  return out;
}

// Returns the rest of each matching line, in the order of the text; a line shorter than the prefix
// cannot match.
std::vector<std::string> Prefixed(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : Lines(text))
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// Paths are relative to the upper directory and sorted, one to a line; -mindepth 1 leaves out the
// directory itself, so an untouched sandbox gives an empty string.
std::string Changed(const Sandbox &box) {
  return RunShell("cd '" + box.upper() + "' && find . -mindepth 1 | sort").out;
}

TEST(DryRun, ShowsTheCommandsARealRunLogsAndChangesNothing) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-dryrun");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));

  Sandbox dry;
  ProcResult shown = RunSetup(dry, medium, {"--dry-run", "install", "/opt"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // Nothing but the log: no target, no work area, no scratch area left.
  EXPECT_EQ(Changed(dry), "./tmp\n./tmp/setup.log\n") << shown.out;

  // A second sandbox, so that both runs start from the same untouched state.
  Sandbox real;
  ProcResult done = RunSetup(real, medium, {"install", "/opt"});
  ASSERT_EQ(done.status, 0) << done.err;
  std::vector<std::string> logged = Commands(SandboxFile(real, "/tmp/setup.log"));
  // Without this bound, two empty command lists would compare equal and the test would pass having
  // shown nothing.
  ASSERT_GT(logged.size(), 20u);
  EXPECT_EQ(Commands(shown.out), logged);

  EXPECT_EQ(Prefixed(shown.out, "write: "),
            (std::vector<std::string>{"/opt/Orvan/opzz/.op_cfg", "/opt/Orvan/opzz/OrvanPrintopzz",
                                      "/opt/Orvan/opzz/v4DriverScript", "/opt/Orvan/opzz/OrvanOSF",
                                      "/usr/bin/opzzdriver"}));
  // Ties the announced paths to the real run: each must exist in the other sandbox afterwards.
  for (const std::string &file : Prefixed(shown.out, "write: "))
    EXPECT_TRUE(SandboxExists(real, file)) << file;
  EXPECT_EQ(Prefixed(shown.out, "run: "),
            (std::vector<std::string>{"/usr/bin/uncompress '/tmp/OrvanInstall/Linuxi386Opzz.tar.Z'",
                                      "'/opt/Orvan/opzz/opqadmin' -upgrade",
                                      "'/opt/Orvan/opzz/opqadmin' -clean"}));
  // Must be an ASSERT: front() and back() below are undefined on an empty vector.
  ASSERT_FALSE(Lines(shown.out).empty());
  EXPECT_EQ(Lines(shown.out).front(),
            "setup: dry run: nothing is installed; the commands and files of the run follow");
  EXPECT_EQ(Lines(shown.out).back(),
            "setup: dry run: a real run would install opzz 4.30.26 in /opt/Orvan/opzz (standard link "
            "/usr/Orvan/opzz), print system BSD; nothing was changed, log /tmp/setup.log");
  // The sed edit goes through a temporary file of unguessable name; its pattern is shown.
  EXPECT_NE(shown.out.find("unlogged: "), std::string::npos);
  EXPECT_NE(shown.out.find("/tmp/OrvanInstall/setup.XXXXXX"), std::string::npos) << shown.out;
}

// Everything below the upper directory with size and time, but /tmp and the log.
std::string State(const Sandbox &box) {
  // The two -path tests drop only those entries and do not prune, so anything else left below /tmp
  // still shows. The time is printed with its fraction, so a file rewritten at the same size is
  // noticed too.
  return RunShell("cd '" + box.upper() + "' && find . -mindepth 1 ! -path ./tmp ! -path ./tmp/setup.log"
                  " -printf '%p %y %s %T@\\n' | sort").out;
}

// Over an earlier installation the run moves it and takes another order: shown alike.
TEST(DryRun, OverAnEarlierInstallationShowsTheMoveWithoutMakingIt) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-dryrun");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  Sandbox box;
  ASSERT_EQ(RunSetup(box, medium, {"install", "/opt"}).status, 0);
  const std::string before = State(box);

  // The target differs from the first installation's /opt, which is what calls for the move.
  ProcResult shown = RunSetup(box, medium, {"--dry-run", "install", "/srv"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(State(box), before);
  EXPECT_EQ(SandboxLink(box, "/usr/Orvan/opzz"), "/opt/Orvan/opzz");

  // The real run has to follow the dry run in this same sandbox: both must meet the installation
  // in /opt, which the real run moves away.
  ProcResult done = RunSetup(box, medium, {"install", "/srv"});
  ASSERT_EQ(done.status, 0) << done.err;
  std::vector<std::string> logged = Commands(SandboxFile(box, "/tmp/setup.log"));
  EXPECT_EQ(Commands(shown.out), logged);
  // Equal lists alone would also pass if neither run moved anything, so the move itself is looked
  // for.
  bool moved = false;
  for (const std::string &line : logged)
    moved = moved || line.find("mv -f -f '/opt/Orvan/opzz' '/srv/Orvan'") != std::string::npos;
  EXPECT_TRUE(moved) << SandboxFile(box, "/tmp/setup.log");
}

// Where the outcome is known before anything would change, the dry run ends as the real run.
TEST(DryRun, EndsWithTheStatusOfTheRealRun) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-dryrun");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  std::string damaged = tmp / "damaged";
  // One byte is appended to a part of the copy; the original medium stays intact for the other
  // case.
  RunShell("cp -a '" + medium + "' '" + damaged + "' && printf x >> '" + damaged + "/pkg_tar.01'");
  struct Case {
    std::string name, medium, user;
  };
  const std::vector<Case> cases = {
      {"damaged medium", damaged, ""},
      {"not root", medium, "nobody"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SandboxOptions options;
    options.user = c.user;
    Sandbox real;
    ProcResult done = RunSetup(real, c.medium, {"install", "/opt"}, options);
    Sandbox dry;
    ProcResult shown = RunSetup(dry, c.medium, {"--dry-run", "install", "/opt"}, options);
    // The two statuses are compared with each other and not with a fixed number.
    EXPECT_EQ(shown.status, done.status) << shown.out << shown.err;
    EXPECT_EQ(Changed(dry), "./tmp\n./tmp/setup.log\n") << shown.out;
  }
}

}  // namespace
