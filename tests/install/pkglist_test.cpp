// The package list as the real installer carries it out, line by line, in the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

const char *const kApp = "/usr/Orvan/opzz";

std::string Release() {
  std::string r = RunShell("uname -r").out;
  while (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

TEST(PackageList, DirectivesAttributesAndReleaseConditions) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-pkglist");
  const std::string rel = Release();
  ASSERT_FALSE(rel.empty());
  struct Line {
    std::string text;
    std::string file;  // file of P whose presence the line decides
    bool present;
  };
  const std::vector<Line> lines = {
      {"c a1", "a1", true},
      {"#c a2", "a2", true},  // not a comment: an unknown directive copies like c
      {"# c a3", "a3", false},
      {"frob a4", "a4", true},
      {"v = " + rel + " c a5", "a5", true},
      {"v <= " + rel + " c a6", "a6", true},
      {"v >= " + rel + " c a7", "a7", true},
      {"v < " + rel + " c a8", "a8", false},
      {"v > " + rel + " c a9", "a9", false},
      {"v != " + rel + " c a10", "a10", false},  // unknown operator drops the line
      // Text order, not numbers: the release is greater than "10" and than its own prefix.
      {"v > 10 c a11", "a11", true},
      {"v > " + rel.substr(0, 3) + " c a12", "a12", true},
      {"v >= 2.4 v < ~ c a13", "a13", true},  // chained conditions
      {"v >= 2.4 v < 2 c a14", "a14", false},
      {"v < 0 v >= 0 c a15", "a15", false},
      {"m a16 mode 600", "a16", false},  // m: only for a file that is there
      {"s a17 mode 600", "a17", false},
      {"t a18", "a18", true},
      {"newdir d1", "d1", true},
      // A copy that fails is only a warning in the log: the list goes on with the next line.
      {"c not-in-the-package", "not-in-the-package", false},
      {"dir no-such-dir", "no-such-dir", false},
      {"t no-such-dir/file", "no-such-dir/file", false},
  };
  std::string list;
  for (const Line &l : lines) list += l.text + "\n";
  list +=
      "dir bin\n"
      "c bin/tool mode 700\n"  // the copy lands at P/tool, the mode goes to P/bin/tool
      "c a1 mode 640 owner nobody group nogroup\n"
      "m a1 link /usr/bin/opzz-a1\n"
      "t d1/inside mode 604\n"
      "newdir d1 mode 700\n"  // there already: the whole line is dropped
      "dirto docs /usr/share/opzzdocs\n"
      "c conf1 sed -e s/alpha/beta/ -e 's/two words/2 words/'\n"
      "c conf2 mode 640 name conf2.renamed\n"
      "c conf3 bat opzz-conf3\n"
      "c conf4 frob x mode 604\n"  // unknown keys are skipped with their value
      "c conf5 mode\n"              // a key without value ends the pairs
      "checkps opzznotrunning,alsonot\n";
  std::string pkg = MakePackage(tmp, "pkg", list);
  for (int i = 1; i <= 17; ++i) WriteFile(pkg + "/a" + std::to_string(i), "a\n");
  WriteFile(pkg + "/bin/tool", "#!/bin/sh\n", 0755);
  WriteFile(pkg + "/docs/guide", "guide\n");
  for (int i = 1; i <= 5; ++i)
    WriteFile(pkg + "/conf" + std::to_string(i), "alpha two words\n", 0644);
  std::string medium = MakeMedium(tmp, "medium", pkg);

  Sandbox box;
  // A planted link at the old fixed temporary name must not take the edited text.
  ProcResult r = RunSetup(box, medium, {}, {}, "ln -s /etc/opzz-victim /tmp/setup.tmp");
  // The lines that copy what the package lacks fail in logged mode: installed with failures.
  ASSERT_EQ(r.status, 8) << r.out << r.err;
  EXPECT_NE(r.err.find("WARNING: failed: cp exited with status 1 (cp -- '/tmp/OrvanInstall/pkg/not-in-the-package' "
                       "'/usr/Orvan/opzz')\n"),
            std::string::npos)
      << r.err;
  for (const Line &l : lines) {
    SCOPED_TRACE(l.text);
    EXPECT_EQ(SandboxExists(box, std::string(kApp) + "/" + l.file), l.present);
  }
  auto mode = [&](const std::string &f) { return SandboxMode(box, std::string(kApp) + "/" + f); };
  EXPECT_EQ(mode("tool"), "755");
  EXPECT_EQ(mode("bin/tool"), "700");
  EXPECT_EQ(mode("a1"), "640");
  EXPECT_EQ(box.Shell("stat -c %U:%G /usr/Orvan/opzz/a1").out, "nobody:nogroup\n");
  EXPECT_EQ(SandboxLink(box, "/usr/bin/opzz-a1"), std::string(kApp) + "/a1");
  EXPECT_EQ(mode("d1"), "775");
  EXPECT_EQ(mode("d1/inside"), "604");
  EXPECT_EQ(SandboxFile(box, "/usr/share/opzzdocs/guide"), "guide\n");
  EXPECT_EQ(SandboxFile(box, std::string(kApp) + "/conf1"), "beta 2 words\n");
  EXPECT_EQ(mode("conf1"), "644");
  EXPECT_FALSE(SandboxExists(box, "/etc/opzz-victim"));
  // What the run left in /tmp, read from the sandbox's own changes (the host's /tmp shows
  // through the overlay): the log and the planted link, no temporary file of sed.
  std::set<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(box.Upper("/tmp")))
    if (entry.path().filename().string().starts_with("setup.")) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"setup.log", "setup.tmp"}));
  EXPECT_EQ(mode("conf2.renamed"), "640");
  EXPECT_FALSE(SandboxExists(box, std::string(kApp) + "/conf2"));
  EXPECT_EQ(mode("conf4"), "604");
  EXPECT_EQ(mode("conf5"), "644");
  std::string launcher = SandboxFile(box, "/usr/bin/opzz-conf3");
  EXPECT_NE(launcher.find("\ncd '/usr/Orvan/opzz' || exit 1\nexec '/usr/Orvan/opzz'/'conf3' \"$@\"\n"),
            std::string::npos)
      << launcher;
  EXPECT_EQ(SandboxMode(box, "/usr/bin/opzz-conf3"), "755");
}

TEST(PackageList, FailingAttributeEndsTheRun) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-pkglist");
  struct Case {
    std::string name, line;
    std::string err;  // regex for the last line of standard error
  };
  const std::vector<Case> cases = {
      // Not the first key: sed gets the single word -e and takes the file name as its script.
      {"sed as a later key", "c conf mode 644 sed -e s/a/b/",
       "ERROR: sed exited with status 1 \\(sed --sandbox '-e' -- '/usr/Orvan/opzz/conf' > '/tmp/OrvanInstall/setup\\.[^']+'\\); "
       "see /tmp/setup\\.log"},
      // The value is sed's arguments only: shell text in it is never run.
      {"shell text in a sed value", "c conf sed -e s/a/b/ ;touch /tmp/opzz-pwned",
       "ERROR: sed exited with status 2 \\(sed --sandbox '-e' 's/a/b/' ';touch' '/tmp/opzz-pwned' -- "
       "'/usr/Orvan/opzz/conf' > '/tmp/OrvanInstall/setup\\.[^']+'\\); see /tmp/setup\\.log"},
      {"unbalanced quote", "c conf sed -e 's/a/b/",
       "ERROR: unbalanced quote in sed value: -e 's/a/b/ \\(sed on /usr/Orvan/opzz/conf\\); see /tmp/setup\\.log"},
      {"unknown owner", "c conf owner opzz-no-such-user",
       "ERROR: chown exited with status 1 \\(chown -R -- 'opzz-no-such-user' '/usr/Orvan/opzz/conf'\\); "
       "see /tmp/setup\\.log"},
      {"mode of a missing file", "c nosuch mode 644",
       "ERROR: chmod exited with status 1 \\(chmod -- '644' '/usr/Orvan/opzz/nosuch'\\); see /tmp/setup\\.log"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "p" + std::to_string(&c - &cases[0]);
    std::string pkg = MakePackage(tmp, name, c.line + "\nt after\n");
    WriteFile(pkg + "/conf", "a\n");
    std::string medium = MakeMedium(tmp, "m" + name, pkg);
    Sandbox box;
    ProcResult r = RunSetup(box, medium);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
    const std::string body = r.err.substr(0, r.err.size() - 1);
    EXPECT_TRUE(std::regex_match(body.substr(body.rfind('\n') + 1), std::regex(c.err))) << r.err;
    EXPECT_FALSE(SandboxExists(box, std::string(kApp) + "/after"));
    EXPECT_FALSE(SandboxExists(box, "/tmp/opzz-pwned"));
  }
}

TEST(PackageList, RunningProgramsQuestion) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-pkglist");
  std::string pkg = MakePackage(tmp, "pkg",
                                "c opropzztty\nc osf\nc opqadmin\ncheckps opzzmon,opzzspool\n"
                                "t after\n");
  // The installer's test build: its pauses take no time, and the program ends during a
  // chosen one.
  std::string medium = MakeMedium(tmp, "medium", pkg, {"--setup", TestClockSetup()});
  const std::string program = "/tmp/opzz-programs/opzzmon", clock = "/tmp/opzz-programs/clock";
  struct Case {
    std::string name, input;
    int endsAt;     // the pause during which the program ends (0: never)
    int questions;  // times the question is shown
    bool carriedOn;
    int status;
    std::string pauses;  // the waits between the looks, in seconds
  };
  const std::vector<Case> cases = {
      {"quit", "2\n", 0, 1, false, 6, ""},
      {"other answer asks again", "x\n2\n", 0, 2, false, 6, ""},
      {"wait until it ends", "1\n", 2, 1, true, 0, "5 5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    SandboxOptions o;
    o.input = c.input;
    o.env = TestClockEnv(clock, c.endsAt > 0 ? "if [ \"$1\" = " + std::to_string(c.endsAt) + " ]; then " +
                                                   EndStandIn(program) + "; fi"
                                             : "");
    ProcResult r = RunSetup(box, medium, {}, o, StartStandIn(program));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(ClockPauses(SandboxFile(box, clock)), c.pauses);
    std::size_t shown = 0;
    for (std::size_t p = 0; (p = r.out.find("The following processes are running.", p)) !=
                            std::string::npos;
         ++p)
      ++shown;
    EXPECT_EQ(shown, static_cast<std::size_t>(c.questions)) << r.out;
    EXPECT_NE(r.out.find("opzzmon ("), std::string::npos) << r.out;
    EXPECT_EQ(SandboxExists(box, std::string(kApp) + "/after"), c.carriedOn);
    // Stopped by the user: the run's changes are undone, and the clean-up still ran.
    EXPECT_EQ(SandboxMode(box, std::string(kApp) + "/osf"), c.carriedOn ? "4755" : "");
    EXPECT_FALSE(SandboxExists(box, "/tmp/OrvanInstall"));
  }
}

}  // namespace
