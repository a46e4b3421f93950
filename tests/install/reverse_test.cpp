// Reversible installations: the manifest, uninstall, undo of runs that fail or are stopped,
// recovery after a kill, administrators' edits and hostile file names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/snapshot.h"

namespace {

using namespace opzz::test;
namespace fs = std::filesystem;

// Stand-ins for the commands the installer runs (found first on its search path), which
// count their calls and at call number /harness/at send /harness/sig to the installer:
// before the real command runs, or, for KILL at an odd point, after it (so that the change
// is made and the run never learns of it).
void InstallKillSwitch(const Sandbox &box) {
  PrepareHarness(box);
  MakeDirs(box.Upper("/usr/sbin"), 0755);
  for (const char *cmd : {"cp", "chmod", "chown", "chgrp", "ln", "mkdir", "mv", "rm", "sed", "tar", "touch"}) {
    // Shell builtins only: the stand-ins must not add processes of their own to every call.
    WriteFile(box.Upper(std::string("/usr/sbin/") + cmd),
              std::string("#!/bin/sh\n"
                          "n=0; at=0; read n </harness/count; read at </harness/at; n=$((n + 1))\n"
                          "echo $n >/harness/count\n"
                          "if [ \"$n\" = \"$at\" ]; then\n"
                          "  read sig </harness/sig; p=$PPID; i=0\n"
                          "  while [ $i -lt 6 ]; do read comm </proc/$p/comm; [ \"$comm\" = setup ] && break\n"
                          "    read -r a b c p rest </proc/$p/stat; i=$((i + 1)); done\n"
                          "  if [ \"$sig\" = KILL ] && [ $((n % 2)) = 1 ]; then\n"
                          "    /usr/bin/") + cmd + " \"$@\"; rc=$?; kill -KILL $p; exit $rc\n"
                          "  fi\n"
                          "  kill -$sig $p\n"
                          "  [ \"$sig\" = KILL ] && exit 1\n"
                          "fi\n"
                          "exec /usr/bin/" + cmd + " \"$@\"\n",
              0755);
  }
  WriteFile(box.Upper("/harness/count"), "0\n");
  WriteFile(box.Upper("/harness/at"), "0\n");
}

void KillAt(const Sandbox &box, int at, const std::string &sig) {
  WriteFile(box.Upper("/harness/at"), std::to_string(at) + "\n");
  WriteFile(box.Upper("/harness/sig"), sig + "\n");
  WriteFile(box.Upper("/harness/count"), "0\n");
}

int CommandsCounted(const Sandbox &box) { return std::stoi("0" + ReadFile(box.Upper("/harness/count"))); }

// The sample package with extra lines at the end of its list.
std::string PackageWith(const TempDir &tmp, const std::string &name, const std::string &extra) {
  std::string pkg = MakePackage(tmp, name);
  WriteFile(pkg + "/pkg.list", ReadFile(pkg + "/pkg.list") + extra);
  return pkg;
}

class Reverse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-reverse");
    medium_ = new std::string(MakeMedium(*tmp_, "medium", SourceFile("samples/pkg")));
  }
  static void TearDownTestSuite() {
    delete medium_;
    delete tmp_;
  }
  static TempDir *tmp_;
  static std::string *medium_;
};
TempDir *Reverse::tmp_ = nullptr;
std::string *Reverse::medium_ = nullptr;

// ---- Tests ----

TEST_F(Reverse, InstallThenUninstallLeavesOnlyTheLog) {
  OPZZ_REQUIRE_SANDBOX();
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"install", "/opt"}}) {
    SCOPED_TRACE(args.empty() ? "/usr" : "/opt");
    Sandbox box;
    PrepareHarness(box);
    Snapshot before = Take(box);
    ProcResult r = RunSetup(box, *medium_, args, Quiet());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string app = args.empty() ? "/usr/Orvan/opzz" : "/opt/Orvan/opzz";
    // Both copies of the manifest, and --list naming what was made, in order of creation.
    std::string manifest = SandboxFile(box, "/var/lib/opzz/manifest");
    EXPECT_EQ(SandboxFile(box, app + "/.manifest"), manifest);
    EXPECT_EQ(manifest.substr(0, manifest.find('\n', manifest.find("# app"))),
              "# opzz manifest 1\n# version 4.30.26\n# target " + std::string(args.empty() ? "/usr" : "/opt") +
                  "\n# app " + app);
    ProcResult list = RunSetup(box, *medium_, {"--list"}, Quiet());
    EXPECT_EQ(list.status, 0) << list.err;
    for (const std::string &path : {app, app + "/opzz.conf", app + "/lib/libopzz.txt", std::string("/usr/lib/opzz"),
                                    std::string("/usr/bin/opzzdriver"), std::string("/usr/share/doc/opzz/README"),
                                    std::string("/var/spool/Orvan/opzz/__opa_download__")})
      EXPECT_NE(list.out.find(path + "\n"), std::string::npos) << path << "\n" << list.out;
    EXPECT_LT(list.out.find(app + "\n"), list.out.find(app + "/opzz.conf\n"));
    EXPECT_NE(manifest.find("l 0777 0 0 " + app + "/lib /usr/lib/opzz\n"), std::string::npos) << manifest;
    // sha256sum of the text the package list's sed made.
    EXPECT_NE(manifest.find(" " + app + "/opzz.conf\n"), std::string::npos);
    ProcResult sum = box.Shell("cd / && sha256sum " + app.substr(1) + "/opzz.conf");
    EXPECT_NE(manifest.find("f 0644 0 0 " + sum.out.substr(0, 64) + " " + app + "/opzz.conf\n"), std::string::npos)
        << manifest;

    // Without --yes the question comes first; no answer removes nothing.
    ProcResult asked = RunSetup(box, *medium_, {"uninstall"}, Quiet());
    EXPECT_EQ(asked.status, 6) << asked.out << asked.err;
    EXPECT_TRUE(SandboxExists(box, app + "/opzz.conf"));

    ProcResult u = RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet());
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_EQ(Differences(before, Take(box)), std::vector<std::string>{}) << u.out << u.err;
    // The package's own clean-up ran before its files went.
    EXPECT_NE(SandboxFile(box, "/harness/calls.log").rfind("call opqadmin\narg '-clean'"), std::string::npos);
    ProcResult again = RunSetup(box, *medium_, {"--list"}, Quiet());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "setup: no installation is recorded (/var/lib/opzz/manifest is absent)\n");
  }
}

TEST_F(Reverse, TheUninstallQuestionInFrench) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ASSERT_EQ(RunSetup(box, *medium_, {}, Quiet()).status, 0);
  SandboxOptions o = Quiet();
  o.env.push_back("LANG=fr_FR.UTF-8");
  // A word that is no answer gets its reason and the question again; "non" keeps everything
  // and says so.
  o.input = "peut-être\nnon\n";
  ProcResult asked = RunSetup(box, *medium_, {"uninstall"}, o);
  EXPECT_EQ(asked.status, 6) << asked.out << asked.err;
  EXPECT_TRUE(asked.out.starts_with("Supprimer l'installation de /usr/Orvan/opzz (")) << asked.out;
  EXPECT_NE(asked.out.find(" chemins) ? [yn] \nRépondez o, oui, n ou non.\nSupprimer l'installation ? [yn] "),
            std::string::npos)
      << asked.out;
  EXPECT_TRUE(asked.err.starts_with("ERREUR : arrêt à la question de supprimer l'installation de /usr/Orvan/opzz : la "
                                     "réponse était non"))
      << asked.err;
  EXPECT_TRUE(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf"));
  o.input = "oui\n";
  ProcResult u = RunSetup(box, *medium_, {"uninstall"}, o);
  EXPECT_EQ(u.status, 0) << u.out << u.err;
  EXPECT_TRUE(u.out.ends_with("L'installation de /usr/Orvan/opzz a été supprimée.\n")) << u.out;
  EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz"));
}

// What the package's own clean-up (opqadmin -clean) changes or makes while it is uninstalled
// is the package's: each path is judged before that program runs, so a clean uninstall right
// after an installation leaves nothing (the program's call log in the application directory,
// appended to meanwhile, and a file it makes go with the rest), and an administrator's edit
// is kept as before.
TEST_F(Reverse, UninstallJudgesFilesBeforeThePackagesCleanUp) {
  OPZZ_REQUIRE_SANDBOX();
  std::string pkg = MakePackage(*tmp_, "pkg-clean");
  WriteFile(pkg + "/opqadmin",
            "#!/bin/sh\nhere=$(dirname \"$0\")\n"
            "[ \"$1\" = -clean ] && [ -e \"$here/.manifest\" ] && echo made >\"$here/made-by-clean\"\n"
            "exec \"$here/standin\" opqadmin \"$@\"\n",
            0755);
  std::string medium = MakeMedium(*tmp_, "medium-clean", pkg);
  struct Case {
    std::string name, edit, out;
    std::vector<std::string> left;  // the differences to the state before the installation
  };
  const std::vector<Case> cases = {
      {"right after the installation", "", "Removed the installation in /usr/Orvan/opzz.\n", {}},
      {"with an edited file", "echo mine >>/usr/Orvan/opzz/opzz.conf",
       "changed since installation, kept as /usr/Orvan/opzz/opzz.conf.save\n"
       "not empty, kept: /usr/Orvan/opzz\nnot empty, kept: /usr/Orvan\n"
       "Removed the installation in /usr/Orvan/opzz.\n",
       {"/usr/Orvan: absent before, d 0755 0:0 after", "/usr/Orvan/opzz: absent before, d 0755 0:0 after",
        "/usr/Orvan/opzz/opzz.conf.save: absent before, f 0644 0:0 (62 bytes) after"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    Snapshot before = Take(box);
    ProcResult r = RunSetup(box, medium);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(SandboxExists(box, "/usr/Orvan/opzz/calls.log"));
    if (!c.edit.empty()) box.Shell(c.edit);
    ProcResult u = RunSetup(box, medium, {"uninstall", "--yes"});
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, c.out);
    EXPECT_EQ(Differences(before, Take(box)), c.left);
  }
}

// What the package's own programs (opqadmin -upgrade and -clean) write, change or make in its
// directory during an installation is undone with the run: a reinstallation that fails after
// they ran, or is killed then and recovered, leaves the earlier installation byte for byte,
// the program's call log in the application directory included.
TEST_F(Reverse, PackageProgramsChangesAreUndoneWithTheRun) {
  OPZZ_REQUIRE_SANDBOX();
  std::string pkg = MakePackage(*tmp_, "pkg-programs");
  WriteFile(pkg + "/opqadmin",
            "#!/bin/sh\nhere=$(dirname \"$0\")\n"
            "[ \"$1\" = -clean ] && [ -e \"$here/.manifest\" ] && echo made >\"$here/made-by-clean\"\n"
            "exec \"$here/standin\" opqadmin \"$@\"\n",
            0755);
  std::string medium = MakeMedium(*tmp_, "medium-programs", pkg);
  struct Case {
    std::string name;
    std::string pre;                  // before the run
    std::vector<std::string> tracer;  // faultrun's options, or none
    int status;
  };
  const std::vector<Case> cases = {
      // The manifest cannot be written: its temporary name is taken by a directory.
      {"failing after the programs ran", "mkdir /var/lib/opzz/manifest.tmp", {}, 1},
      {"killed after the programs ran", "", {"--kill", "rename@/var/lib/opzz/manifest.tmp:1"}, 137},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    ASSERT_EQ(RunSetup(box, medium).status, 0);
    if (!c.pre.empty()) box.Shell(c.pre);
    Snapshot before = Take(box);
    ProcResult r;
    if (c.tracer.empty()) {
      r = RunSetup(box, medium);
    } else {
      std::vector<std::string> argv = {BuiltProgram("tests/faultrun")};
      argv.insert(argv.end(), c.tracer.begin(), c.tracer.end());
      argv.insert(argv.end(), {"--", medium + "/setup"});
      SandboxOptions o;
      o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
      r = box.Run(argv, o);
      ASSERT_EQ(r.status, c.status) << r.out << r.err;
      r = RunSetup(box, medium, {"recover"});
    }
    // The run was undone, as its log says.
    EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find("undone"), std::string::npos);
    EXPECT_EQ(Join(Differences(before, Take(box))), "") << r.out << r.err;
  }
}

// The question of an uninstall without --yes: no answer (end of input) stops it with status 6,
// naming the option that answers it, as the installation's questions do; "n" stops it too;
// another word gets its reason and the question again. Each prompt's line is ended, also when
// the answer came from a pipe.
TEST_F(Reverse, UninstallQuestionNamesItsOptionAndEndsItsLine) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *medium_, {}, Quiet()).status, 0);
  int paths = 0;
  for (char ch : RunSetup(box, *medium_, {"--list"}, Quiet()).out) paths += ch == '\n';
  const std::string prompt = "Remove the installation in /usr/Orvan/opzz (" + std::to_string(paths) + " paths)? [yn] ";
  struct Case {
    std::string input, out, err;
    int status;
  };
  const std::vector<Case> cases = {
      {"", prompt + "\n",
       "ERROR: no answer to the question whether to remove the installation in /usr/Orvan/opzz (end of input); "
       "answer it with --yes; see /tmp/setup.log\n",
       6},
      {"n\n", prompt + "\n",
       "ERROR: stopped at the question whether to remove the installation in /usr/Orvan/opzz: the answer was no; "
       "see /tmp/setup.log\n",
       6},
      {"maybe\ny\n",
       prompt + "\nAnswer y, yes, n or no.\nRemove the installation? [yn] \nRemoved the installation in /usr/Orvan/opzz.\n", "",
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("answer [" + c.input + "]");
    SandboxOptions o = Quiet();
    o.input = c.input;
    ProcResult u = RunSetup(box, *medium_, {"uninstall"}, o);
    EXPECT_EQ(u.status, c.status);
    EXPECT_EQ(u.out, c.out);
    EXPECT_EQ(u.err, c.err);
    EXPECT_EQ(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf"), c.status != 0);
  }
}

TEST_F(Reverse, UninstallKeepsWhatChangedAndWhatIsNotTheInstallations) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *medium_, {"install", "/opt"}, Quiet()).status, 0);
  box.Shell("cd /opt/Orvan/opzz && echo mine >>opzz.conf && echo other >lib/extra &&"
            " ln -sfn /elsewhere /usr/lib/opzz && mkdir /usr/share/doc/opzz/notes");
  ProcResult u = RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet());
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out,
            "not empty, kept: /usr/share/doc/opzz\n"
            "changed since installation, kept: /usr/lib/opzz\n"
            "changed since installation, kept as /opt/Orvan/opzz/opzz.conf.save\n"
            "not empty, kept: /opt/Orvan/opzz/lib\n"
            "not empty, kept: /opt/Orvan/opzz\n"
            "not empty, kept: /opt/Orvan\n"
            "Removed the installation in /opt/Orvan/opzz.\n");
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/opzz.conf.save"),
            "# opzz configuration\nversion=4.30.26\nmaker=Orvan Systems\nmine\n");
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/lib/extra"), "other\n");
  EXPECT_EQ(SandboxLink(box, "/usr/lib/opzz"), "/elsewhere");
  EXPECT_FALSE(SandboxExists(box, "/opt/Orvan/opzz/osf"));
  // Only the history of runs stays.
  EXPECT_EQ(box.Shell("ls -A /var/lib/opzz").out, "history\n");
}

TEST_F(Reverse, FailingRunsLeaveTheSystemAsItWas) {
  OPZZ_REQUIRE_SANDBOX();
  std::string missing = MakeMedium(*tmp_, "missing", PackageWith(*tmp_, "pkg-missing", "c nosuch mode 755\n"));
  std::string stop = MakeMedium(*tmp_, "stop", PackageWith(*tmp_, "pkg-stop", "checkps opzzmon\n"));
  const std::string failingChown =
      "mkdir -p /usr/sbin && printf '#!/bin/sh\\nexit 1\\n' >/usr/sbin/chown && chmod 755 /usr/sbin/chown";
  // Runs, and is in the process table, before the installer starts.
  const std::string runningProgram = StartStandIn("/harness/opzzmon");
  struct Case {
    std::string name;
    std::vector<std::string> first;  // arguments of an earlier installation, or none
    std::string medium;
    std::vector<std::string> args;
    std::string pre;                 // run before the snapshot
    std::string during;              // run in the same shell just before the installer
    SandboxOptions options;
    std::string input;
    int status;
  };
  // A medium that claims to need almost nothing passes the space check of a small target.
  std::string small = tmp_->path() + "/small";
  RunShell("cp -a '" + *medium_ + "' '" + small + "' && cd '" + small +
           "' && echo 1 >isize && sha256sum disks isize pkg_tar.* setup tsize >SHA256SUMS");
  SandboxOptions fullOpt;
  fullOpt.tmpfs = {{"/opt", "44k"}};
  SandboxOptions fullState;
  fullState.tmpfs = {{"/var/lib", "24k"}};
  SandboxOptions readOnlySpool;
  readOnlySpool.binds = {tmp_->path() + "/empty:/var/spool"};
  MakeDirs(tmp_->path() + "/empty");
  const std::vector<Case> cases = {
      {"attribute of a missing file, fresh", {}, missing, {"install", "/opt"}, "", "", {}, "", 1},
      {"attribute of a missing file, over an earlier one", {"install", "/opt"}, missing, {}, "", "", {}, "", 1},
      {"failing chown, fresh", {}, *medium_, {}, failingChown, "", {}, "", 1},
      {"failing chown, over an earlier one", {}, *medium_, {}, failingChown, "", {}, "", 1},
      {"failing chown while moving to another target", {"install", "/opt"}, *medium_, {"install", "/srv"},
       failingChown, "", {}, "", 1},
      {"full target file system", {}, small, {"install", "/opt"}, "", "", fullOpt, "", 3},
      {"no room to keep what is replaced", {"install", "/opt"}, *medium_, {}, "", "", fullState, "", 1},
      {"read-only spool directory", {}, *medium_, {}, "", "", readOnlySpool, "", 1},
      {"quit at a running program, fresh", {}, stop, {}, "", runningProgram, {}, "2\n", 6},
      {"quit at a running program, over an earlier one", {}, stop, {}, "", runningProgram, {}, "2\n", 6},
      // The shell holds the lock every run takes (on a descriptor the installer inherits).
      {"another run holds the lock", {}, *medium_, {}, "touch /run/opzz.lock && chmod 600 /run/opzz.lock",
       "exec 9</run/opzz.lock; flock 9", {}, "", 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    if (c.name.find("over an earlier") != std::string::npos || !c.first.empty()) {
      ASSERT_EQ(RunSetup(box, *medium_, c.first, Quiet()).status, 0);
    }
    if (!c.pre.empty()) box.Shell(c.pre);
    Snapshot before = Take(box);
    SandboxOptions o = Quiet(c.options);
    o.input = c.input;
    ProcResult r = RunSetup(box, c.medium, c.args, o, c.during);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 11)
      EXPECT_NE(r.err.find("ERROR: another run of setup is in progress (/run/opzz.lock is locked)"), std::string::npos)
          << r.err;
    else
      EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find("its changes were undone"), std::string::npos)
          << r.out << r.err;
    EXPECT_EQ(Join(Differences(before, Take(box))), "") << r.out << r.err;
  }
}

TEST_F(Reverse, SignalsUndoTheRun) {
  OPZZ_REQUIRE_SANDBOX();
  struct Case {
    std::string sig;
    int number;
    bool earlier;
    int at;
    std::vector<std::string> args;
    std::string locale = "C";
    // What the interrupted run says at its end (in the locale's characters).
    std::string said = "Stopped by signal " + std::to_string(number);
  };
  std::string why;
  const std::string locales = TestLocales(&why);
  ASSERT_FALSE(locales.empty()) << why;
  const std::vector<Case> cases = {
      {"TERM", 15, false, 4, {}}, {"TERM", 15, true, 9, {}}, {"HUP", 1, false, 20, {}},
      {"HUP", 1, true, 30, {}},   {"INT", 2, false, 12, {}}, {"INT", 2, true, 2, {}},
      // Moving the installation to another target: around the move and the new link.
      {"TERM", 15, true, 4, {"install", "/srv"}}, {"TERM", 15, true, 7, {"install", "/srv"}},
      {"TERM", 15, true, 40, {"install", "/srv"}},
      // In French, in the characters of a terminal of ISO 8859-1 (the run cut LANG to fr_FR).
      {"INT", 2, false, 12, {}, "fr_FR.ISO-8859-1",
       "Arr\xeat\xe9 par le signal 2 (Interruption) : les modifications de l'ex\xe9" "cution ont \xe9t\xe9 "
       "annul\xe9" "es, le syst\xe8me est tel qu'il \xe9tait avant elle.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("SIG" + c.sig + (c.earlier ? " over an earlier installation" : " fresh") + " at command " +
                 std::to_string(c.at) + (c.args.empty() ? "" : " moving it") + " in " + c.locale);
    Sandbox box;
    InstallKillSwitch(box);
    if (c.earlier) {
      ASSERT_EQ(RunSetup(box, *medium_, {"install", "/opt"}, Quiet()).status, 0);
    }
    Snapshot before = Take(box);
    KillAt(box, c.at, c.sig);
    SandboxOptions o = Quiet();
    o.env.insert(o.env.end(), {"LANG=" + c.locale, "LOCPATH=" + locales});
    ProcResult r = RunSetup(box, *medium_, c.args, o);
    EXPECT_EQ(r.status, 128 + c.number) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // The log keeps its English lines.
    EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find("Stopped by signal " + std::to_string(c.number)),
              std::string::npos);
    EXPECT_EQ(Join(Differences(before, Take(box))), "") << r.out << r.err;
    EXPECT_FALSE(SandboxExists(box, "/tmp/OrvanInstall"));
  }
}

TEST_F(Reverse, KeepWorkAreaKeepsItOnEveryWayOut) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  InstallKillSwitch(box);
  KillAt(box, 10, "TERM");
  ProcResult r = RunSetup(box, *medium_, {"--keep-work-area"}, Quiet());
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_TRUE(SandboxExists(box, "/tmp/OrvanInstall/pkg/pkg.list"));
  EXPECT_FALSE(SandboxExists(box, "/usr/Orvan"));
  KillAt(box, 0, "TERM");
  ASSERT_EQ(RunSetup(box, *medium_, {"--keep-work-area"}, Quiet()).status, 0);
  EXPECT_TRUE(SandboxExists(box, "/tmp/OrvanInstall/pkg/pkg.list"));
  EXPECT_TRUE(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf"));
}

// A run killed anywhere is undone by "setup recover" or by the next run, which then reaches
// the state of a clean installation: fresh ones and ones over an earlier installation, at 50
// points of fixed seeds, in two sandboxes side by side.
TEST_F(Reverse, KilledRunsAreUndoneByTheNextRun) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox clean;
  InstallKillSwitch(clean);
  Snapshot empty = Take(clean);
  ASSERT_EQ(RunSetup(clean, *medium_, {}, Quiet()).status, 0);
  const int freshCommands = CommandsCounted(clean);
  Snapshot installed = Take(clean);
  KillAt(clean, 0, "KILL");
  ASSERT_EQ(RunSetup(clean, *medium_, {}, Quiet()).status, 0);
  const int reinstallCommands = CommandsCounted(clean);
  ASSERT_GT(reinstallCommands, 20);

  // Each worker kills fresh installations first, then reinstallations. After most kills
  // "setup recover" alone must bring back the state before the run (which is then the
  // starting state of the next point); after every fifth the next installation itself must
  // do the undo and then reach the state of a clean installation.
  auto worker = [&](unsigned seed, int points) {
    std::string failures;
    std::mt19937 random(seed);
    Sandbox box;
    InstallKillSwitch(box);
    for (int i = 0; i < points && failures.empty(); i++) {
      bool earlier = i >= points / 2;
      if (i == points / 2) {
        ProcResult first = RunSetup(box, *medium_, {}, Quiet());
        if (first.status != 0) failures += "installation: " + first.out + first.err;
      }
      int at = std::uniform_int_distribution<int>(1, earlier ? reinstallCommands : freshCommands)(random);
      std::string where = "seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " at command " +
                          std::to_string(at) + (earlier ? " of a reinstallation: " : " of a fresh installation: ");
      KillAt(box, at, "KILL");
      ProcResult killed = RunSetup(box, *medium_, {}, Quiet());
      KillAt(box, 0, "KILL");
      if (killed.status != 137) failures += where + "status " + std::to_string(killed.status) + "\n";
      if (i % 5 != 2) {
        ProcResult rec = RunSetup(box, *medium_, {"recover"}, Quiet());
        std::string diff = Join(Differences(earlier ? installed : empty, Take(box)));
        if (rec.status != 0 || !diff.empty()) failures += where + "recover: " + rec.out + rec.err + diff;
        continue;
      }
      ProcResult next = RunSetup(box, *medium_, {}, Quiet());
      std::string diff = Join(Differences(installed, Take(box)));
      if (next.status != 0 || !diff.empty()) failures += where + "next run: " + next.out + next.err + diff;
      // Every kill leaves an undo to the next run (the journal begins with the work area),
      // which says so on standard output and in its log.
      if (next.out.find("An interrupted run was undone first (") == std::string::npos ||
          SandboxFile(box, "/tmp/setup.log").find("An interrupted run was undone first (") == std::string::npos)
        failures += where + "the next run did not undo: " + next.out;
      if (earlier) continue;
      ProcResult u = RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet());
      diff = Join(Differences(empty, Take(box)));
      if (u.status != 0 || !diff.empty()) failures += where + "uninstall: " + u.out + u.err + diff;
    }
    return failures;
  };
  std::string first, second;
  std::thread other([&] { second = worker(2, 25); });
  first = worker(1, 25);
  other.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "");
}

TEST_F(Reverse, EditedFilesAreKeptOnReinstallation) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *medium_, {}, Quiet()).status, 0);
  const std::string pristine = "# opzz configuration\nversion=4.30.26\nmaker=Orvan Systems\n";
  // opzz.conf is edited by the package list's sed; libopzz.txt comes with a directory copy.
  box.Shell("cd /usr/Orvan/opzz && echo 'maker=Mine' >opzz.conf && chmod 600 opzz.conf &&"
            " echo local >>lib/libopzz.txt");
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "first reinstallation" : "second reinstallation");
    ProcResult r = RunSetup(box, *medium_, {}, Quiet());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *name : {"/usr/Orvan/opzz/opzz.conf", "/usr/Orvan/opzz/lib/libopzz.txt"}) {
      std::string line = std::string("kept the changed ") + name + "; the new version is " + name + ".new\n";
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
      EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find(line), std::string::npos);
    }
    EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/opzz.conf"), "maker=Mine\n");
    EXPECT_EQ(SandboxMode(box, "/usr/Orvan/opzz/opzz.conf"), "600");
    EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/opzz.conf.new"), pristine);
    EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/lib/libopzz.txt"), "sample support library\nlocal\n");
    EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/lib/libopzz.txt.new"), "sample support library\n");
    // Unedited files are replaced as before, and get no .new.
    EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf.sample.new"));
    EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz/osf.new"));
  }
  // Back to the package's text: the sed-edited content is what counts as unedited.
  box.Shell("cp /usr/Orvan/opzz/opzz.conf.new /usr/Orvan/opzz/opzz.conf && rm /usr/Orvan/opzz/opzz.conf.new");
  ProcResult r = RunSetup(box, *medium_, {}, Quiet());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("opzz.conf;"), std::string::npos) << r.out;
  EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf.new"));

  ProcResult u = RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet());
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/lib/libopzz.txt.save"), "sample support library\nlocal\n");
  EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz/lib/libopzz.txt.new"));
  EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf"));
}

TEST_F(Reverse, MoveToAnotherTargetRemovesTheLeftovers) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  Snapshot empty = Take(box);
  ASSERT_EQ(RunSetup(box, *medium_, {"install", "/opt"}, Quiet()).status, 0);
  box.Shell("echo mine >/opt/Orvan/notes");
  ProcResult r = RunSetup(box, *medium_, {"install", "/srv"}, Quiet());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The old place holds only what is not the installation's; the link into it is gone.
  EXPECT_EQ(r.out.find("/opt/Orvan/opzz"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not empty, kept: /opt/Orvan\n"), std::string::npos) << r.out;
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/notes"), "mine\n");
  EXPECT_FALSE(SandboxExists(box, "/opt/Orvan/opzz"));
  EXPECT_FALSE(SandboxExists(box, "/usr/lib/opzz"));
  ProcResult list = RunSetup(box, *medium_, {"--list"}, Quiet());
  // The old maker directory stays listed while it holds something, so that it goes later.
  EXPECT_NE(list.out.find("/opt/Orvan\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("/opt/Orvan/"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("/srv/Orvan/opzz/opzz.conf\n"), std::string::npos) << list.out;
  box.Shell("rm /opt/Orvan/notes && rmdir /opt/Orvan");
  ASSERT_EQ(RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet()).status, 0);
  EXPECT_EQ(Join(Differences(empty, Take(box))), "");
}

// A package that no longer ships some of its paths, installed over its earlier version in
// the same target: what it dropped goes by the uninstall rules, the rest is as a clean
// installation of it leaves it.
class SameTargetUpgrade : public Reverse {
 protected:
  static void SetUpTestSuite() {
    Reverse::SetUpTestSuite();
    std::string older = PackageWith(*tmp_, "pkg-older",
                                    "c dropped.txt link /usr/share/opzz-dropped\n"
                                    "c edited.txt\nc changed.txt\ndir gone\n");
    WriteFile(older + "/dropped.txt", "dropped\n");
    WriteFile(older + "/edited.txt", "edited\n");
    WriteFile(older + "/changed.txt", "changed 1\n");
    WriteFile(older + "/lib/old.txt", "old\n");
    WriteFile(older + "/gone/one", "one\n");
    WriteFile(older + "/gone/deep/two", "two\n");
    std::string newer = PackageWith(*tmp_, "pkg-newer", "c changed.txt\n");
    WriteFile(newer + "/changed.txt", "changed 2\n");
    older_ = new std::string(MakeMedium(*tmp_, "older", older));
    newer_ = new std::string(MakeMedium(*tmp_, "newer", newer));
  }
  static void TearDownTestSuite() {
    delete older_;
    delete newer_;
    Reverse::TearDownTestSuite();
  }
  // The older package installed in /opt, one of its dropped files and a dropped directory
  // changed by the administrator.
  static void InstallOlder(const Sandbox &box) {
    ASSERT_EQ(RunSetup(box, *older_, {"install", "/opt"}, Quiet()).status, 0);
    box.Shell("echo mine >>/opt/Orvan/opzz/edited.txt && echo notes >/opt/Orvan/opzz/gone/deep/notes");
  }
  static std::string *older_, *newer_;
};
std::string *SameTargetUpgrade::older_ = nullptr;
std::string *SameTargetUpgrade::newer_ = nullptr;

// The path lines of the fixed manifest, sorted.
std::set<std::string> ManifestPaths(const Sandbox &box) {
  std::set<std::string> lines;
  std::string text = SandboxFile(box, "/var/lib/opzz/manifest");
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    if (text[pos] != '#') lines.insert(text.substr(pos, nl - pos));
  return lines;
}

TEST_F(SameTargetUpgrade, DroppedPathsAreRemovedLikeAnUninstall) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox clean;
  PrepareHarness(clean);
  ASSERT_EQ(RunSetup(clean, *newer_, {"install", "/opt"}, Quiet()).status, 0);

  Sandbox box;
  PrepareHarness(box);
  InstallOlder(box);
  ProcResult r = RunSetup(box, *newer_, {}, Quiet());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *line : {"changed since installation, kept as /opt/Orvan/opzz/edited.txt.save\n",
                           "not empty, kept: /opt/Orvan/opzz/gone/deep\n", "not empty, kept: /opt/Orvan/opzz/gone\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find(line), std::string::npos) << line;
  }
  EXPECT_EQ(r.out.find("dropped"), std::string::npos) << r.out;
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/edited.txt.save"), "edited\nmine\n");
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/changed.txt"), "changed 2\n");

  // Against a clean installation of the newer package only the administrator's files and the
  // directories that hold them are left; the manifests differ only by those directories.
  Snapshot upgraded = Take(box), fresh = Take(clean);
  for (Snapshot *s : {&upgraded, &fresh}) {
    s->erase("/var/lib/opzz/manifest");
    s->erase("/opt/Orvan/opzz/.manifest");
  }
  EXPECT_EQ(Join(Differences(fresh, upgraded)),
            "/opt/Orvan/opzz/edited.txt.save: absent before, f 0644 0:0 (12 bytes) after\n"
            "/opt/Orvan/opzz/gone: absent before, d 0755 0:0 after\n"
            "/opt/Orvan/opzz/gone/deep: absent before, d 0755 0:0 after\n"
            "/opt/Orvan/opzz/gone/deep/notes: absent before, f 0644 0:0 (6 bytes) after\n");
  std::set<std::string> extra;
  std::set<std::string> cleanLines = ManifestPaths(clean);
  for (const std::string &line : ManifestPaths(box))
    if (!cleanLines.count(line)) extra.insert(line);
  EXPECT_EQ(extra, (std::set<std::string>{"d 0755 0 0 - /opt/Orvan/opzz/gone", "d 0755 0 0 - /opt/Orvan/opzz/gone/deep"}));
  for (const std::string &line : cleanLines) EXPECT_TRUE(ManifestPaths(box).count(line)) << line;

  // The kept directories go with the installation once they are empty.
  box.Shell("rm /opt/Orvan/opzz/gone/deep/notes /opt/Orvan/opzz/edited.txt.save");
  ProcResult u = RunSetup(box, *newer_, {"uninstall", "--yes"}, Quiet());
  EXPECT_EQ(u.status, 0) << u.out << u.err;
  EXPECT_FALSE(SandboxExists(box, "/opt/Orvan"));
}

// The removal is a change of the run like any other: a run that fails after it gives back
// the earlier installation byte for byte.
TEST_F(SameTargetUpgrade, RemovalIsUndoneWithTheRun) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  InstallOlder(box);
  // The manifest cannot be written: its temporary name is taken by a directory.
  box.Shell("mkdir /var/lib/opzz/manifest.tmp");
  Snapshot before = Take(box);
  ProcResult r = RunSetup(box, *newer_, {}, Quiet());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The failure came after the removal.
  EXPECT_NE(r.out.find("kept as /opt/Orvan/opzz/edited.txt.save\n"), std::string::npos) << r.out;
  EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find("its changes were undone"), std::string::npos);
  EXPECT_EQ(Join(Differences(before, Take(box))), "") << r.out << r.err;
}

TEST_F(Reverse, HostileNamesSurviveManifestUninstallAndUndo) {
  OPZZ_REQUIRE_SANDBOX();
  const std::vector<std::string> names = {"two words", "it's", "say \"hi\"", "a;b", "$(touch PWNED)",
                                          "new\nline", "back\\slash", "tab\there", "end "};
  std::string pkg = PackageWith(*tmp_, "pkg-hostile", "dir odd\n");
  std::string pkgFailing = PackageWith(*tmp_, "pkg-hostile-failing", "dir odd\nc nosuch mode 1\n");
  for (const std::string &n : names) {
    WriteFile(pkg + "/odd/" + n, "file " + n + "\n");
    WriteFile(pkgFailing + "/odd/" + n, "file " + n + "\n");
  }
  std::string medium = MakeMedium(*tmp_, "hostile", pkg);
  std::string failing = MakeMedium(*tmp_, "hostile-failing", pkgFailing);

  Sandbox box;
  PrepareHarness(box);
  Snapshot empty = Take(box);
  ProcResult r = RunSetup(box, medium, {}, Quiet());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string &n : names)
    EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/odd/" + n), "file " + n + "\n") << n;
  ProcResult list = RunSetup(box, medium, {"--list"}, Quiet());
  for (const char *escaped : {"/usr/Orvan/opzz/odd/two\\0040words\n", "/usr/Orvan/opzz/odd/it's\n",
                              "/usr/Orvan/opzz/odd/say\\0040\"hi\"\n", "/usr/Orvan/opzz/odd/a;b\n",
                              "/usr/Orvan/opzz/odd/$(touch\\0040PWNED)\n", "/usr/Orvan/opzz/odd/new\\0012line\n",
                              "/usr/Orvan/opzz/odd/back\\\\slash\n", "/usr/Orvan/opzz/odd/tab\\0011here\n",
                              "/usr/Orvan/opzz/odd/end\\0040\n"})
    EXPECT_NE(list.out.find(escaped), std::string::npos) << escaped << "\n" << list.out;
  // The shell reading of the format gives back each name exactly.
  ProcResult read = box.Shell(
      "while read -r kind mode uid gid info path; do case $kind in '#'*) continue ;; esac;"
      " p=$(printf '%bx' \"$path\"); p=${p%x}; case $p in /usr/Orvan/opzz/odd/*) [ -e \"$p\" ] &&"
      " printf '[%s]' \"${p#/usr/Orvan/opzz/odd/}\";; esac; done </var/lib/opzz/manifest");
  std::string expected;
  for (const std::string &n : std::set<std::string>(names.begin(), names.end())) expected += "[" + n + "]";
  EXPECT_EQ(read.out, expected) << read.err;

  ASSERT_EQ(RunSetup(box, medium, {"uninstall", "--yes"}, Quiet()).status, 0);
  EXPECT_EQ(Join(Differences(empty, Take(box))), "");

  // A failing run with the same names is undone without touching another path.
  ProcResult f = RunSetup(box, failing, {}, Quiet());
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_EQ(Join(Differences(empty, Take(box))), "");
}

}  // namespace

namespace {

using namespace opzz::test;

// The manifest's SHA-256 of a file is sha256sum's, whatever its length is against the 64-byte
// blocks and the 64 KiB reads (padding into one block or two, blocks across reads), with the
// processor's SHA instructions and with the portable code alike.
TEST(ManifestHashes, AreThoseOfSha256sumAtEveryLength) {
  OPZZ_REQUIRE_SANDBOX();
  const std::size_t sizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000,
                               65535, 65536, 65537, 131072 + 70, 1000003};
  TempDir tmp;
  std::string list = ReadFile(SourceFile("samples/pkg/pkg.list"));
  std::mt19937 random(20);
  std::map<std::string, std::string> contents;
  for (std::size_t size : sizes) {
    std::string name = "size" + std::to_string(size);
    std::string data(size, '\0');
    for (char &c : data) c = static_cast<char>(random());
    contents[name] = data;
    list += "c " + name + "\n";
  }
  std::string pkg = MakePackage(tmp, "pkg", list);
  for (const auto &[name, data] : contents) WriteFile(pkg + "/" + name, data);
  std::string medium = MakeMedium(tmp, "medium", pkg);
  for (const char *portable : {"0", "1"}) {
    SCOPED_TRACE(std::string("OPZZ_SHA256_PORTABLE=") + portable);
    Sandbox box;
    SandboxOptions options;
    options.env.push_back(std::string("OPZZ_SHA256_PORTABLE=") + portable);
    ProcResult r = RunSetup(box, medium, {}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string manifest = SandboxFile(box, "/var/lib/opzz/manifest");
    for (const auto &[name, data] : contents) {
      std::string path = "/usr/Orvan/opzz/" + name;
      ProcResult sum = box.Shell("sha256sum " + path);
      ASSERT_EQ(sum.status, 0) << sum.err;
      EXPECT_NE(manifest.find("f 0644 0 0 " + sum.out.substr(0, 64) + " " + path + "\n"), std::string::npos)
          << name << "\n" << manifest;
    }
  }
}

}  // namespace
