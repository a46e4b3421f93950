// Other local users against a root run: directories they can change, entries they plant in
// /tmp, races against the run, and package-list values that would reach outside the package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;
namespace fs = std::filesystem;

const char *const kApp = "/usr/Orvan/opzz";

// Every path in the sandbox's upper directory: what the runs so far changed.
std::set<std::string> UpperEntries(const Sandbox &box) {
  std::set<std::string> out;
  const std::string upper = box.upper();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(it->path().string().substr(upper.size()));
  return out;
}

// The run lock's directory /run itself is left out: the lock comes and goes in it.
std::set<std::string> Added(const std::set<std::string> &before, const std::set<std::string> &after) {
  std::set<std::string> added;
  for (const std::string &p : after)
    if (!before.count(p) && p != "/run") added.insert(p);
  return added;
}

// The first line of text that contains what, or "".
std::string LineWith(const std::string &text, const std::string &what) {
  std::size_t at = text.find(what);
  if (at == std::string::npos) return "";
  std::size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t end = text.find('\n', at);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One medium of the sample package for every test of this file.
class Unsafe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-safety");
    medium_ = new std::string(MakeMedium(*tmp_, "medium", MakePackage(*tmp_, "pkg")));
  }
  static void TearDownTestSuite() {
    delete medium_;
    delete tmp_;
  }
  void SetUp() override { OPZZ_REQUIRE_SANDBOX(); }
  static const std::string &medium() { return *medium_; }
  static std::string tmpDir() { return tmp_->path(); }

 private:
  static TempDir *tmp_;
  static std::string *medium_;
};
TempDir *Unsafe::tmp_ = nullptr;
std::string *Unsafe::medium_ = nullptr;

// A directory another user can change, anywhere on the paths the run depends on, ends the run
// before it changes anything: the message names the directory, its owner and its mode.
TEST_F(Unsafe, DirectoriesOthersCanChangeAreRefusedBeforeAnythingChanges) {
  const std::string m = medium();
  const std::string t = tmpDir();
  struct Case {
    std::string name;
    std::string prepare;  // root's shell lines before the run
    std::string medium;   // where the installer is started from
    std::vector<std::string> args;
    std::string message;  // the error, as the log shows it after "ERROR: "
  };
  const std::vector<Case> cases = {
      {"medium writable by all", "chmod 777 '" + m + "'", m, {"install", "/opt"},
       "unsafe medium " + m + ": " + m + " (owner root, mode 777) can be changed by a user other than root"},
      {"medium of another user", "chown nobody '" + m + "'", m, {"install", "/opt"},
       "unsafe medium " + m + ": " + m + " (owner nobody, mode 755) can be changed by a user other than root"},
      {"medium below a directory writable by all", "chmod 777 '" + t + "'", m, {"install", "/opt"},
       "unsafe medium " + m + ": " + t + " (owner root, mode 777) can be changed by a user other than root"},
      {"medium reached through another user's link in /tmp",
       "ln -s '" + m + "' /tmp/opzz-medium && chown -h nobody /tmp/opzz-medium", "/tmp/opzz-medium",
       {"install", "/opt"},
       "unsafe medium /tmp/opzz-medium: /tmp (owner root, mode 1777) is shared, and /tmp/opzz-medium in "
       "it belongs to nobody, not root"},
      {"medium file of another user", "chown nobody '" + m + "/pkg_tar.01'", m, {"install", "/opt"},
       "unsafe medium file " + m + "/pkg_tar.01: " + m +
           "/pkg_tar.01 (owner nobody, mode 644) can be changed by a user other than root"},
      {"work-area parent writable by all", "mkdir -m 777 /scratch && chown nobody /scratch", m,
       {"/scratch", "/opt"},
       "unsafe work area parent /scratch: /scratch (owner nobody, mode 777) can be changed by a user "
       "other than root"},
      {"sticky work-area parent of another user", "mkdir -m 1777 /scratch && chown nobody /scratch", m,
       {"/scratch", "/opt"},
       "unsafe work area parent /scratch: /scratch (owner nobody, mode 1777) can be changed by a user "
       "other than root"},
      {"work-area parent still to be made in /tmp", "", m, {"/tmp/opzz-scratch", "/opt"},
       "unsafe work area parent /tmp/opzz-scratch: /tmp (owner root, mode 1777) is shared, and "
       "/tmp/opzz-scratch does not exist yet: another user could make it first"},
      {"target below a user's home", "mkdir -p /home/bob && chown nobody /home/bob", m, {"install", "/home/bob"},
       "unsafe target /home/bob: /home/bob (owner nobody, mode 755) can be changed by a user other than "
       "root"},
      {"target in /tmp", "", m, {"install", "/tmp"},
       "unsafe target /tmp: /tmp (owner root, mode 1777) is shared, and /tmp/Orvan does not exist yet: "
       "another user could make it first"},
      {"earlier installation in a user's home",
       "mkdir -p /home/bob/Orvan/opzz /usr/Orvan && chown -R nobody /home/bob && "
       "ln -s /home/bob/Orvan/opzz /usr/Orvan/opzz",
       m, {}, "unsafe target /home/bob: /home/bob (owner nobody, mode 755) can be changed by a user other "
              "than root"},
      {"log directory without its sticky bit", "chmod 777 /tmp", m, {"install", "/opt"},
       "unsafe log directory /tmp: /tmp (owner root, mode 777) can be changed by a user other than root"},
      {"standard location writable by all", "mkdir -m 777 -p /usr/Orvan", m, {"install", "/opt"},
       "unsafe standard location /usr/Orvan/opzz: /usr/Orvan (owner root, mode 777) can be changed by a "
       "user other than root"},
      // An ACL entry that lets another user write counts as the mode bits do.
      {"target with an ACL for another user", "setfacl -m u:nobody:rwx /opt", m, {"install", "/opt"},
       "unsafe target /opt: /opt (owner root, mode 775, ACL user:nobody:rwx) can be changed by a user other "
       "than root"},
      {"standard location with an ACL for another group", "mkdir -p /usr/Orvan && setfacl -m g:nogroup:rwx /usr/Orvan",
       m, {"install", "/opt"},
       "unsafe standard location /usr/Orvan/opzz: /usr/Orvan (owner root, mode 775, ACL group:nogroup:rwx) can be "
       "changed by a user other than root"},
      {"medium with an ACL for another user", "setfacl -m u:nobody:rwx '" + m + "'", m, {"install", "/opt"},
       "unsafe medium " + m + ": " + m + " (owner root, mode 775, ACL user:nobody:rwx) can be changed by a user "
       "other than root"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (!c.prepare.empty()) {
      ASSERT_EQ(box.Shell(c.prepare).status, 0);
    }
    std::set<std::string> before = UpperEntries(box);
    ProcResult r = RunSetup(box, c.medium, c.args);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_EQ(r.err, "ERROR: " + c.message + "; see /tmp/setup.log\n");
    EXPECT_EQ(LineWith(SandboxFile(box, "/tmp/setup.log"), "ERROR"), "ERROR: " + c.message);
    std::set<std::string> expected = {"/tmp/setup.log"};
    if (!before.count("/tmp")) expected.insert("/tmp");
    EXPECT_EQ(Added(before, UpperEntries(box)), expected);
  }
}

// Planted in /tmp by another user before the run: the log and the unpacking log are
// replaced, never waited on or followed. Started under another name, the installer's log is
// /tmp/<name>.log and only the unpacking log meets what was planted.
TEST_F(Unsafe, PlantedLogEntriesAreReplacedNotWaitedOn) {
  struct Case {
    std::string name, plant, program;
  };
  const std::vector<Case> cases = {
      {"FIFO", "mkfifo -m 666 /tmp/setup.log", "setup"},
      {"FIFO at the unpacking log", "mkfifo -m 666 /tmp/setup.log", "opzzinstall"},
      {"link to a file of root's", "ln -s /etc/passwd /tmp/setup.log", "setup"},
      {"link at the unpacking log", "ln -s /etc/passwd /tmp/setup.log", "opzzinstall"},
      {"another user's file at the unpacking log", "sh -c 'echo forged > /tmp/setup.log'", "opzzinstall"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string passwd = SandboxFile(box, "/etc/passwd");
    std::string script = "setpriv --reuid=65534 --regid=65534 --clear-groups " + c.plant + " || exit 99\n";
    if (c.program != "setup") script += "cp '" + medium() + "/setup' '" + medium() + "/" + c.program + "'\n";
    script += "ASAN_OPTIONS=detect_leaks=0 exec '" + medium() + "/" + c.program + "' install /opt";
    ProcResult r = box.Shell(script, {.timeoutSeconds = 120});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.Shell("test -f /tmp/setup.log && test ! -L /tmp/setup.log && stat -c '%U %a %h' /tmp/setup.log").out,
              "root 644 1\n");
    EXPECT_EQ(SandboxFile(box, "/tmp/setup.log").find("forged"), std::string::npos);
    std::string log = SandboxFile(box, "/tmp/" + c.program + ".log");
    EXPECT_TRUE(log.starts_with("initializing system\n")) << log;
    EXPECT_EQ(SandboxFile(box, "/etc/passwd"), passwd);
    EXPECT_EQ(SandboxMode(box, "/opt/Orvan/opzz/osf"), "4755");
  }
}

// Another user (nobody) races the run from its start to its end, in a bounded loop. The run
// ends refused or installed; nothing of the attacker's runs as root and nothing outside the
// installation changes.
TEST_F(Unsafe, AnotherUserRacingTheRunGainsNothing) {
  // What the attacker's package would do if root ever carried it out.
  const std::string evilList = "t pwned\n";
  struct Case {
    std::string name;
    std::string prepare;  // root's shell lines
    std::vector<std::string> args;
    std::string attack;   // one attempt, as nobody
    std::vector<int> statuses;
    std::string message;  // on standard error when refused
  };
  const std::vector<Case> cases = {
      // The work area's shared parent is root's: its entry cannot be renamed or replaced.
      {"swapping the work area in a shared parent", "mkdir -m 1777 /scratch", {"/scratch", "/opt"},
       "mv /scratch/OrvanInstall /scratch/stolen 2>/dev/null && mkdir -p /scratch/OrvanInstall/pkg && "
       "printf '" + evilList + "' > /scratch/OrvanInstall/pkg/pkg.list",
       {0}, ""},
      {"planting the work area in a shared parent", "mkdir -m 1777 /scratch", {"/scratch", "/opt"},
       "mkdir -p /scratch/OrvanInstall/pkg 2>/dev/null && printf '" + evilList +
           "' > /scratch/OrvanInstall/pkg/pkg.list",
       {0, 9}, ""},
      // The target's own directories are root's: no link can be swapped in for the set-uid files.
      {"swapping a set-uid program for a link", "", {"install", "/opt"},
       "ln -sf /usr/bin/dash /opt/Orvan/opzz/opropzztty 2>/dev/null", {0}, ""},
      {"swapping in a user's target directory", "mkdir -p /home/bob && chown nobody /home/bob",
       {"install", "/home/bob"},
       "mkdir -p /home/bob/Orvan/opzz && ln -sf /usr/bin/dash /home/bob/Orvan/opzz/opropzztty 2>/dev/null",
       {9}, "unsafe target /home/bob: /home/bob (owner nobody, mode 755) can be changed by a user other "
            "than root"},
      // Root's log is root's alone: no line can be added to it, and no name that would make
      // the run refuse its own log.
      {"appending forged lines to root's log", "", {"install", "/opt"},
       "echo forged-entry >> /tmp/setup.log 2>/dev/null", {0}, ""},
      {"linking root's log", "", {"install", "/opt"}, "ln /tmp/setup.log /tmp/opzz-loglink 2>/dev/null", {0}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string dash = SandboxMode(box, "/usr/bin/dash");
    // The attacker signals that it runs through a FIFO, and stops when the run is over or after
    // its bound of attempts, whichever comes first.
    std::string pre = c.prepare.empty() ? "" : c.prepare + "\n";
    pre +=
        "mkfifo -m 666 /tmp/racer.ready\n"
        "cat > /tmp/racer <<'EOF'\n"
        "" + c.attack + "\n"
        "echo go > /tmp/racer.ready\n"
        "i=1\n"
        "while [ ! -e /tmp/racer.stop ] && [ $i -lt 200000 ]; do\n"
        "  " + c.attack + "\n"
        "  i=$((i + 1))\n"
        "done\n"
        "echo $i > /tmp/racer.tries\n"
        "EOF\n"
        "timeout 120 setpriv --reuid=65534 --regid=65534 --clear-groups sh /tmp/racer &\n"
        "racer=$!\n"
        "read go < /tmp/racer.ready\n"
        "trap 'touch /tmp/racer.stop; wait $racer' EXIT";
    ProcResult r = RunSetup(box, medium(), c.args, {}, pre);
    EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), r.status) != c.statuses.end())
        << r.status << "\n" << r.out << r.err;
    if (!c.message.empty()) {
      EXPECT_EQ(r.err, "ERROR: " + c.message + "; see /tmp/setup.log\n");
    }
    EXPECT_NE(SandboxFile(box, "/tmp/racer.tries"), "0\n");
    // Nothing of the attacker's was carried out, and nothing outside the installation changed.
    EXPECT_FALSE(SandboxExists(box, c.args.back() + "/Orvan/opzz/pwned"));
    EXPECT_FALSE(SandboxExists(box, std::string(kApp) + "/pwned"));
    EXPECT_EQ(SandboxMode(box, "/usr/bin/dash"), dash);
    EXPECT_FALSE(SandboxExists(box, "/scratch/stolen"));
    EXPECT_EQ(box.Shell("stat -c '%a %U %h' /tmp/setup.log").out, "644 root 1\n");
    EXPECT_EQ(SandboxFile(box, "/tmp/setup.log").find("forged"), std::string::npos);
    EXPECT_FALSE(SandboxExists(box, "/tmp/opzz-loglink"));
    EXPECT_EQ(r.err.find("couldn't open"), std::string::npos) << r.err;
    if (r.status == 0) {
      std::string app = c.args.back() + "/Orvan/opzz";
      EXPECT_EQ(box.Shell("stat -c '%F %U %a' " + app + "/opropzztty").out, "regular file root 4755\n");
      EXPECT_NE(SandboxFile(box, app + "/opzz.conf"), "");
    }
  }
}

// A user who holds open every file and directory of the installer's state cannot make a root
// run end as busy: the run lock is a file nobody else can open.
TEST_F(Unsafe, AnotherUserHoldingFilesOpenCannotStopARun) {
  Sandbox box;
  ASSERT_EQ(RunSetup(box, medium(), {"install", "/opt"}).status, 0);
  const std::string setup = "'" + medium() + "/setup'";
  ProcResult r = box.Shell(
      "nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"; }\n"
      "timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups flock -n /var/lib flock -n /var/lib/opzz "
      "sh -c 'echo held > /tmp/opzz-held; exec sleep 50' &\n"
      "holder=$!\n"
      "trap 'kill $holder 2>/dev/null; wait' EXIT\n"
      "n=0; until [ -e /tmp/opzz-held ]; do n=$((n + 1)); [ $n -gt 2000 ] && exit 99; sleep 0.01; done\n"
      "nobody flock -n /run/opzz.lock true 2>/dev/null && echo 'lock opened'\n"
      "export ASAN_OPTIONS=detect_leaks=0\n"
      + setup + " recover >/dev/null; echo recover $?\n"
      + setup + " --yes uninstall >/dev/null; echo uninstall $?\n"
      + setup + " install /opt >/dev/null; echo install $?\n");
  EXPECT_EQ(r.out, "recover 0\nuninstall 0\ninstall 0\n") << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(SandboxExists(box, "/run/opzz.lock"));
}

// Another user's processes named like the package's programs or the print daemon are not
// them: they neither stop a run nor make it record a print system the machine lacks.
TEST_F(Unsafe, AnotherUsersProcessNamesDoNotCount) {
  Sandbox box;
  // An earlier installation: its programs are looked for at the start of the next run.
  ASSERT_EQ(RunSetup(box, medium()).status, 0);
  std::string pre =
      "mkdir -m 755 /tmp/mal && for n in cupsd driver opzzmon OPQ; do cp /usr/bin/sleep /tmp/mal/$n; done\n"
      "pids=\n"
      "for n in cupsd driver opzzmon OPQ; do setpriv --reuid=65534 --regid=65534 --clear-groups "
      "/tmp/mal/$n 100 & pids=\"$pids $!\"; done\n"
      "trap 'kill $pids 2>/dev/null; wait' EXIT\n"
      "n=0; until [ $(pgrep -u 65534 -c -x 'cupsd|driver|opzzmon|OPQ') = 4 ]; do n=$((n + 1)); [ $n -gt 2000 ] && exit 99; "
      "sleep 0.01; done";
  // No answer could come: a question would end the run with 6.
  ProcResult r = RunSetup(box, medium(), {}, {.input = ""}, pre);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("The following processes are running"), std::string::npos) << r.out;
  EXPECT_EQ(SandboxFile(box, std::string(kApp) + "/.op_cfg"), " BSD ");
}

// A root run does what it means whatever file-creation mask its caller left: the same modes
// as under the usual 022.
TEST_F(Unsafe, TheCallersUmaskChangesNoMode) {
  auto modes = [&](const std::string &mask) {
    Sandbox box;
    ProcResult r = RunSetup(box, medium(), {"install", "/opt/new/deep"}, {}, "umask " + mask);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return box.Shell("find /opt/new /usr/Orvan /var/spool/Orvan /var/lib/opzz /tmp/setup.log -printf '%p %m\\n' | sort").out;
  };
  std::string usual = modes("022");
  EXPECT_NE(usual.find("/opt/new 755\n/opt/new/deep 755\n"), std::string::npos) << usual;
  EXPECT_NE(usual.find("/opt/new/deep/Orvan/opzz/opzz.conf 644\n"), std::string::npos) << usual;
  EXPECT_EQ(modes("000"), usual);
}

// Programs of another user's directory on root's PATH, and programs in a system directory
// another user can change, are never run: commands come from the fixed trusted directories,
// children get that PATH, and what is not there cannot be found (status 7).
TEST_F(Unsafe, AnotherUsersProgramsOnRootsPathAreNeverRun) {
  // Each stand-in leaves a mark when root runs it, and claims what the run looks for.
  std::string plant = "mkdir -p /home/mal/bin\n"
                      "for n in lpd gzip gpgv cups-config lpadmin lpstat; do\n"
                      "  printf '#!/bin/sh\\ntouch /tmp/opzz-pwned-%s\\necho LPRng-3.9.0\\n"
                      "echo \"[GNUPG:] VALIDSIG 0\"\\necho /home/mal/bin\\n' $n > /home/mal/bin/$n\n"
                      "  chmod 755 /home/mal/bin/$n\n"
                      "done\n"
                      "chown -R nobody /home/mal\n"
                      "mkdir -p /usr/local/sbin && cp /home/mal/bin/lpd /usr/local/sbin/lpd && chown nobody /usr/local/sbin\n"
                      "cp -a '" + medium() + "' /srv/m && echo sig > /srv/m/SHA256SUMS.sig && echo key > /srv/keyring\n";
  const std::string path = "PATH=/home/mal/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  struct Case {
    std::string name;
    std::string pre;  // root's shell lines before the run, after the plant
    std::string run;  // the command line
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"install", "", "/srv/m/setup install /opt", 0, ""},
      {"gpgv only in another user's directory", "rm -f /usr/bin/gpgv",
       "/srv/m/setup --keyring /srv/keyring install /opt", 7,
       "ERROR: unable to locate system command 'gpgv'; see /tmp/setup.log\n"},
      {"printqueue", "ASAN_OPTIONS=detect_leaks=0 /srv/m/setup install /opt >/dev/null 2>&1 || exit 98",
       BuiltProgram("printqueue") + " --system cups add q1", 7,
       "printqueue: the print system's command lpadmin cannot be found\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_EQ(box.Shell(plant + c.pre).status, 0);
    ProcResult r = box.Shell("export ASAN_OPTIONS=detect_leaks=0 " + path + "; exec " + c.run);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(box.Shell("ls /tmp | grep opzz-pwned").out, "");
    if (c.status == 0) {
      EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/.op_cfg"), " BSD ");
      EXPECT_NE(SandboxFile(box, "/tmp/setup.log")
                    .find("WARNING: not searched for commands: /usr/local/sbin (owner nobody, mode 755) can be "
                          "changed by a user other than root\n"),
                std::string::npos);
    }
  }
}

// The lp account owns /var/spool/lpd: what it plants there (a link for the queue's spool
// directory or its log), before or while printqueue makes them, is refused and never
// followed, and nothing outside the spool directory changes.
TEST_F(Unsafe, TheLpAccountCannotSteerPrintqueuesSpoolDirectory) {
  const std::string lp = "setpriv --reuid=7 --regid=7 --clear-groups ";
  struct Case {
    std::string name;
    std::string plant;  // as lp, before the run
    std::string race;   // as lp, over and over while it runs
    std::vector<int> statuses;
    std::string err;    // standard error when it is one status
  };
  const std::vector<Case> cases = {
      {"nothing planted", "", "", {0}, ""},
      {"spool directory a link to /etc", "ln -s /etc /var/spool/lpd/q1", "", {1},
       "\nprintqueue: refusing the spool directory /var/spool/lpd/q1: it is a link or no directory\n"},
      {"log a link to /etc/shadow", "mkdir /var/spool/lpd/q1 && ln -s /etc/shadow /var/spool/lpd/q1/log", "", {1},
       "\nprintqueue: refusing the queue log /var/spool/lpd/q1/log: it is a link\n"},
      {"spool directory swapped for a link meanwhile", "",
       "rm -rf /var/spool/lpd/q1 2>/dev/null; ln -s /etc /var/spool/lpd/q1 2>/dev/null", {0, 1}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_EQ(RunSetup(box, medium(), {"install", "/opt"}).status, 0);
    ASSERT_EQ(box.Shell("mkdir -p /var/spool/lpd && chown lp:lp /var/spool/lpd && chmod 2775 /var/spool/lpd && "
                        "printf '#!/bin/sh\\nexit 0\\n' > /usr/sbin/lpc && chmod 755 /usr/sbin/lpc")
                  .status,
              0);
    const std::string etc = "stat -c '%a %U:%G' /etc /etc/shadow";
    std::string before = box.Shell(etc).out;
    std::string script = c.plant.empty() ? "" : lp + "sh -c '" + c.plant + "' || exit 99\n";
    if (!c.race.empty())
      script += "timeout 60 " + lp + "sh -c 'i=0; while [ ! -e /tmp/racer.stop ] && [ $i -lt 20000 ]; do " + c.race +
                "; i=$((i + 1)); done' &\nracer=$!\ntrap 'touch /tmp/racer.stop; wait $racer' EXIT\n";
    script += "ASAN_OPTIONS=detect_leaks=0 " + BuiltProgram("printqueue") + " --system bsd add q1 >/dev/null\n"
              "exit $?";
    ProcResult r = box.Shell(script);
    EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), r.status) != c.statuses.end())
        << r.status << "\n" << r.out << r.err;
    if (c.statuses.size() == 1) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(box.Shell(etc).out, before);
    EXPECT_FALSE(SandboxExists(box, "/etc/log"));
    if (r.status == 0 && c.race.empty()) {
      EXPECT_EQ(box.Shell("stat -c '%F %a %U:%G' /var/spool/lpd/q1 /var/spool/lpd/q1/log").out,
                "directory 2775 lp:lp\nregular empty file 664 lp:lp\n");
    }
  }
}

// A user's run where root's log stands reports once that it cannot have its log, and leaves
// root's log as it was.
TEST_F(Unsafe, AnotherUsersRunLeavesRootsLogAlone) {
  Sandbox box;
  ASSERT_EQ(RunSetup(box, medium(), {"install", "/opt"}).status, 0);
  std::string log = SandboxFile(box, "/tmp/setup.log");
  ASSERT_EQ(box.Shell("cp -a '" + medium() + "' /srv/m && chmod 755 /srv/m").status, 0);
  ProcResult r = RunSetup(box, "/srv/m", {"install", "/opt"}, {.user = "nobody"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  // One error line, which names the log it could not write.
  EXPECT_EQ(r.err,
            "ERROR: setup must be run by root, not by nobody: nothing was installed; couldn't open /tmp/setup.log\n");
  EXPECT_EQ(SandboxFile(box, "/tmp/setup.log"), log);
}

// Values of a package list that would reach outside the package: refused, with the exact
// message, and nothing outside the package changed.
struct Hostile {
  std::string name;
  std::string line;
  std::string err;     // standard error, exactly
  std::string logged;  // the command as the log shows it ("" for none)
  bool lineRefused = false;  // refused before anything of the line ran: no copy in the log
};

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.line; }

class HostileValue : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileValue, IsRefusedWithItsMessage) {
  OPZZ_REQUIRE_SANDBOX();
  const Hostile &c = GetParam();
  TempDir tmp("opzz-hostile");
  std::string pkg = MakePackage(tmp, "pkg", c.line + "\nt after\n");
  WriteFile(pkg + "/conf", "alpha\n", 0644);
  std::string medium = MakeMedium(tmp, "medium", pkg);
  Sandbox box;
  std::string passwd = SandboxFile(box, "/etc/passwd");
  std::string shadow = box.Shell("stat -c %a:%U /etc/shadow").out;
  std::string sh = box.Shell("ls -l /usr/bin/sh | sed 's/.* -> //'; sha256sum /usr/bin/dash").out;
  ProcResult r = RunSetup(box, medium);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The sed text goes through a temporary file of a name nobody can guess.
  EXPECT_EQ(std::regex_replace(r.err, std::regex("/tmp/OrvanInstall/setup\\.[A-Za-z0-9]{6}"), "@TMP@"), c.err);
  std::string log = SandboxFile(box, "/tmp/setup.log");
  if (!c.logged.empty()) {
    EXPECT_NE(log.find(c.logged + "\n"), std::string::npos) << log;
  }
  EXPECT_FALSE(SandboxExists(box, std::string(kApp) + "/after"));
  EXPECT_EQ(SandboxFile(box, "/etc/passwd"), passwd);
  EXPECT_EQ(box.Shell("stat -c %a:%U /etc/shadow").out, shadow);
  EXPECT_EQ(box.Shell("ls -l /usr/bin/sh | sed 's/.* -> //'; sha256sum /usr/bin/dash").out, sh);
  if (c.lineRefused) {
    EXPECT_EQ(log.find(" -- '/tmp/OrvanInstall/pkg/"), std::string::npos) << log;
    EXPECT_EQ(log.find("/touch  -- "), std::string::npos) << log;
  }
  EXPECT_FALSE(SandboxExists(box, "/tmp/opzz-pwned"));
  EXPECT_FALSE(SandboxExists(box, "/etc/opzz-written"));
  EXPECT_FALSE(SandboxExists(box, "/usr/opzz"));
}

const char kSeeLog[] = "; see /tmp/setup.log\n";

INSTANTIATE_TEST_SUITE_P(
    PackageList, HostileValue,
    ::testing::Values(
        Hostile{"ModeOption", "c conf mode --reference=/etc/shadow",
                "ERROR: chmod exited with status 1 (chmod -- '--reference=/etc/shadow' '/usr/Orvan/opzz/conf')" +
                    std::string(kSeeLog),
                "/chmod  -- '--reference=/etc/shadow' '/usr/Orvan/opzz/conf'"},
        Hostile{"OwnerOption", "c conf owner --reference=/etc/shadow",
                "ERROR: chown exited with status 1 (chown -R -- '--reference=/etc/shadow' '/usr/Orvan/opzz/conf')" +
                    std::string(kSeeLog),
                "/chown  -R -- '--reference=/etc/shadow' '/usr/Orvan/opzz/conf'"},
        Hostile{"GroupOption", "c conf group --reference=/etc/shadow",
                "ERROR: chgrp exited with status 1 (chgrp -R -- '--reference=/etc/shadow' '/usr/Orvan/opzz/conf')" +
                    std::string(kSeeLog),
                "/chgrp  -R -- '--reference=/etc/shadow' '/usr/Orvan/opzz/conf'"},
        Hostile{"BatPathUp", "c conf bat ../../etc/passwd",
                "ERROR: bat name '../../etc/passwd' is not a file name in /usr/bin" + std::string(kSeeLog),
                "ERROR: bat name '../../etc/passwd' is not a file name in /usr/bin"},
        Hostile{"BatDotDot", "c conf bat ..",
                "ERROR: bat name '..' is not a file name in /usr/bin" + std::string(kSeeLog), ""},
        Hostile{"BatDot", "c conf bat .", "ERROR: bat name '.' is not a file name in /usr/bin" + std::string(kSeeLog),
                ""},
        Hostile{"BatSubdirectory", "c conf bat ../opzz",
                "ERROR: bat name '../opzz' is not a file name in /usr/bin" + std::string(kSeeLog), ""},
        // Paths meant inside the package or the application directory.
        Hostile{"NameUp", "c conf name ../../x",
                "ERROR: pkg.list line 1: name '../../x' holds a '..' component, which would lead outside the "
                "application directory" + std::string(kSeeLog),
                "ERROR: pkg.list line 1: name '../../x' holds a '..' component, which would lead outside the "
                "application directory",
                true},
        Hostile{"NameUpInTheMiddle", "c conf name sub/../../../etc/opzz-written",
                "ERROR: pkg.list line 1: name 'sub/../../../etc/opzz-written' holds a '..' component, which would "
                "lead outside the application directory" + std::string(kSeeLog),
                "", true},
        Hostile{"NameAbsolute", "c conf name /etc/opzz-written",
                "ERROR: pkg.list line 1: name '/etc/opzz-written' is an absolute path, which would lead outside the "
                "application directory" + std::string(kSeeLog),
                "", true},
        Hostile{"CopyUp", "c ../../../etc/passwd mode 777",
                "ERROR: pkg.list line 1: argument '../../../etc/passwd' holds a '..' component, which would lead "
                "outside the package" + std::string(kSeeLog),
                "", true},
        Hostile{"UnknownDirectiveAbsolute", "cp /etc/passwd",
                "ERROR: pkg.list line 1: argument '/etc/passwd' is an absolute path, which would lead outside the "
                "package" + std::string(kSeeLog),
                "", true},
        Hostile{"DirtoUp", "dirto .. /usr/share/opzz-copied",
                "ERROR: pkg.list line 1: argument '..' holds a '..' component, which would lead outside the "
                "package" + std::string(kSeeLog),
                "", true},
        Hostile{"TouchUp", "t ../../opzz",
                "ERROR: pkg.list line 1: argument '../../opzz' holds a '..' component, which would lead outside "
                "the application directory" + std::string(kSeeLog),
                "", true},
        Hostile{"KeysOfAnExistingPathUp", "m ../../../etc/shadow mode 666",
                "ERROR: pkg.list line 1: argument '../../../etc/shadow' holds a '..' component, which would lead "
                "outside the application directory" + std::string(kSeeLog),
                "", true},
        // The line number counts physical lines, joined ones among them.
        Hostile{"LineNumber", "# first\nc conf \\\nmode 644\nv >= 0 c conf name ../x",
                "ERROR: pkg.list line 4: name '../x' holds a '..' component, which would lead outside the "
                "application directory" + std::string(kSeeLog),
                ""},
        // A launcher never replaces what the system has in /usr/bin.
        Hostile{"BatOverTheSystem", "c conf mode 644 bat sh",
                "ERROR: /usr/bin/sh is not a launcher of this installation: the bat line would replace it" +
                    std::string(kSeeLog),
                "ERROR: /usr/bin/sh is not a launcher of this installation: the bat line would replace it", true},
        Hostile{"SedExecute", "c conf sed -e '1e touch /tmp/opzz-pwned'",
                "/usr/bin/sed: -e expression #1, char 2: e/r/w commands disabled in sandbox mode\n"
                "ERROR: sed exited with status 1 (sed --sandbox '-e' '1e touch /tmp/opzz-pwned' -- "
                "'/usr/Orvan/opzz/conf' > '@TMP@')" + std::string(kSeeLog),
                ""},
        Hostile{"SedSubstituteExecute", "c conf sed 's/.*/touch \\/tmp\\/opzz-pwned/e'",
                "/usr/bin/sed: -e expression #1, char 30: e/r/w commands disabled in sandbox mode\n"
                "ERROR: sed exited with status 1 (sed --sandbox 's/.*/touch \\/tmp\\/opzz-pwned/e' -- "
                "'/usr/Orvan/opzz/conf' > '@TMP@')" + std::string(kSeeLog),
                ""},
        Hostile{"SedWrite", "c conf sed -e 'w /etc/opzz-written'",
                "/usr/bin/sed: -e expression #1, char 1: e/r/w commands disabled in sandbox mode\n"
                "ERROR: sed exited with status 1 (sed --sandbox '-e' 'w /etc/opzz-written' -- "
                "'/usr/Orvan/opzz/conf' > '@TMP@')" + std::string(kSeeLog),
                ""},
        Hostile{"SedSubstituteWrite", "c conf sed 's/a/b/w /etc/opzz-written'",
                "/usr/bin/sed: -e expression #1, char 7: e/r/w commands disabled in sandbox mode\n"
                "ERROR: sed exited with status 1 (sed --sandbox 's/a/b/w /etc/opzz-written' -- "
                "'/usr/Orvan/opzz/conf' > '@TMP@')" + std::string(kSeeLog),
                ""}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return info.param.name; });

// Links the package brings (or an earlier installation left) never lead a key, a directive
// or a file the run writes out of the application directory: the line is refused just before
// the command that would follow the link, and nothing outside changes. Links that stay inside
// are followed as before.
TEST(PackageListLinks, NoKeyOrDirectiveFollowsALinkOutOfItsDirectory) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-links");
  const std::string head = "c standin\nc opqadmin\nc opropzztty\nc osf\n";
  const std::string kSeeLog = "; see /tmp/setup.log\n";
  const std::string out = "' leads outside the application directory through the link /usr/Orvan/opzz/";
  struct Case {
    std::string name;
    std::string list;     // after the two programs' lines
    std::string earlier;  // root's shell lines that leave an earlier installation's link
    int status;
    std::string err;      // standard error, exactly
  };
  const std::vector<Case> cases = {
      {"mode through a shipped link", "dir d\nm d/lnk mode 666\n", "", 1,
       "ERROR: pkg.list line 6: argument 'd/lnk" + out + "d/lnk -> /etc/opzz-victim" + kSeeLog},
      {"sed through a shipped link", "dir d\nm d/lnk sed s/victim/pwned/\n", "", 1,
       "ERROR: pkg.list line 6: argument 'd/lnk" + out + "d/lnk -> /etc/opzz-victim" + kSeeLog},
      {"owner through a link to a directory", "dir d\nm d/abs owner nobody\n", "", 1,
       "ERROR: pkg.list line 6: argument 'd/abs" + out + "d/abs -> /etc" + kSeeLog},
      {"touch below a linked directory", "dir d\nt d/abs/opzz-written\n", "", 1,
       "ERROR: pkg.list line 6: argument 'd/abs/opzz-written" + out + "d/abs -> /etc" + kSeeLog},
      {"new directory below a linked directory", "dir d\nnewdir d/abs/opzz-dir\n", "", 1,
       "ERROR: pkg.list line 6: argument 'd/abs/opzz-dir" + out + "d/abs -> /etc" + kSeeLog},
      {"name into a linked directory", "dir d\nc conf name d/abs/opzz-written\n", "", 1,
       "ERROR: pkg.list line 6: name 'd/abs/opzz-written" + out + "d/abs -> /etc" + kSeeLog},
      {"relative link climbing out", "dir d\nt d/up/opzz-written\n", "", 1,
       "ERROR: pkg.list line 6: argument 'd/up/opzz-written" + out + "d/up -> ../../../../etc" + kSeeLog},
      {"copy of a shipped link to a system file", "c lnkshadow\n", "", 1,
       "ERROR: pkg.list line 5: argument 'lnkshadow' leads outside the package through the link "
       "/tmp/OrvanInstall/pkg/lnkshadow -> /etc/shadow" + kSeeLog},
      {"copy over an earlier installation's link", "c conf\n",
       "mkdir -p /usr/Orvan/opzz && ln -s /etc/opzz-victim /usr/Orvan/opzz/conf", 1,
       "ERROR: pkg.list line 5: argument 'conf" + out + "conf -> /etc/opzz-victim" + kSeeLog},
      // The queue scripts and the flag file take the place of such links.
      {"queue script and flag file over links", "c conf\n",
       "mkdir -p /usr/Orvan/opzz && for f in OrvanPrintopzz v4DriverScript OrvanOSF .op_cfg; do "
       "ln -s /etc/opzz-victim /usr/Orvan/opzz/$f; done",
       0, ""},
      {"links that stay inside", "c conf\ndir d\nm d/inlink mode 600\nm d/inabs mode 640\n", "", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string pkg = MakePackage(tmp, "pkg", head + c.list);
    WriteFile(pkg + "/conf", "alpha\n", 0644);
    MakeDirs(pkg + "/d");
    for (auto [name, text] : {std::pair<const char *, const char *>{"d/lnk", "/etc/opzz-victim"},
                              {"d/abs", "/etc"},
                              {"d/up", "../../../../etc"},
                              {"d/inlink", "../conf"},
                              {"d/inabs", "/usr/Orvan/opzz/conf"},
                              {"lnkshadow", "/etc/shadow"}})
      ASSERT_EQ(symlink(text, (pkg + "/" + name).c_str()), 0);
    std::string medium = MakeMedium(tmp, "medium", pkg);
    Sandbox box;
    ASSERT_EQ(box.Shell("echo victim > /etc/opzz-victim && chmod 644 /etc/opzz-victim").status, 0);
    if (!c.earlier.empty()) {
      ASSERT_EQ(box.Shell(c.earlier).status, 0);
    }
    const std::string etc = "stat -c '%a %U' /etc /etc/passwd /etc/shadow /etc/opzz-victim; cat /etc/opzz-victim";
    std::string before = box.Shell(etc).out;
    ProcResult r = RunSetup(box, medium);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(box.Shell(etc).out, before);
    EXPECT_FALSE(SandboxExists(box, "/etc/opzz-written"));
    EXPECT_FALSE(SandboxExists(box, "/etc/opzz-dir"));
    EXPECT_FALSE(SandboxExists(box, std::string(kApp) + "/lnkshadow"));
    if (c.status == 0) {
      for (const char *f : {"/OrvanPrintopzz", "/v4DriverScript", "/OrvanOSF", "/.op_cfg"})
        EXPECT_EQ(box.Shell(std::string("stat -c %F ") + kApp + f).out, "regular file\n") << f;
    }
    if (c.name == "links that stay inside") {
      EXPECT_EQ(SandboxMode(box, std::string(kApp) + "/conf"), "640");
    }
    RemoveTree(pkg);
    RemoveTree(medium);
  }
}

// A launcher takes the place of what stands in /usr/bin under its name: a link there is
// replaced, never written through, and a failing run puts back what was there.
TEST(PackageListLaunchers, ReplaceALinkAtTheirPlaceAndAreUndone) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-hostile");
  // The same launcher twice: a run may write its own launcher again.
  std::string good = MakePackage(tmp, "good", "c opropzztty\nc osf\nc conf bat opzz-l\nc conf bat opzz-l\n");
  std::string bad = MakePackage(tmp, "bad",
                                "c opropzztty\nc osf\nc conf bat opzz-l\nc conf owner opzz-no-such-user\n");
  WriteFile(good + "/conf", "alpha\n", 0755);
  WriteFile(bad + "/conf", "alpha\n", 0755);
  std::string goodMedium = MakeMedium(tmp, "mgood", good);
  std::string badMedium = MakeMedium(tmp, "mbad", bad);
  const std::string plant = "echo victim >/etc/opzz-victim; rm -f /usr/bin/opzz-l; "
                            "ln -s /etc/opzz-victim /usr/bin/opzz-l";
  const std::string launcher = "cd '/usr/Orvan/opzz' || exit 1\nexec '/usr/Orvan/opzz'/'conf' \"$@\"\n";
  auto leftovers = [](const Sandbox &box) { return box.Shell("ls -a /usr/bin | grep -c opzz-l").out; };

  Sandbox box;
  ASSERT_EQ(RunSetup(box, goodMedium).status, 0);
  EXPECT_NE(box.Shell("grep -c ' /usr/bin/opzz-l$' /var/lib/opzz/manifest").out, "0\n");
  // A dry run, which keeps no journal, knows the earlier installation's launcher too.
  ProcResult dry = RunSetup(box, goodMedium, {"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;

  // Over the earlier installation's launcher, now a link to a file of the system's.
  ProcResult r = RunSetup(box, goodMedium, {}, {}, plant);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(SandboxFile(box, "/etc/opzz-victim"), "victim\n");
  EXPECT_EQ(box.Shell("stat -c '%F %a' /usr/bin/opzz-l").out, "regular file 755\n");
  EXPECT_NE(SandboxFile(box, "/usr/bin/opzz-l").find(launcher), std::string::npos);
  EXPECT_EQ(leftovers(box), "1\n");

  // A run that fails after writing the launcher puts the link back, and leaves no new file.
  r = RunSetup(box, badMedium, {}, {}, plant);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(SandboxLink(box, "/usr/bin/opzz-l"), "/etc/opzz-victim");
  EXPECT_EQ(SandboxFile(box, "/etc/opzz-victim"), "victim\n");
  EXPECT_EQ(leftovers(box), "1\n");

  // On a system without the launcher, the failed run leaves none.
  Sandbox fresh;
  r = RunSetup(fresh, badMedium);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(leftovers(fresh), "0\n");
}

// An installation made before manifests were kept left launchers nothing records: one of
// them is replaced, any other program at that place still stops the run.
TEST(PackageListLaunchers, ThoseOfAnInstallationWithoutManifestAreReplaced) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-hostile");
  std::string pkg = MakePackage(tmp, "pkg", "c opropzztty\nc osf\nc conf bat opzz-l\n");
  WriteFile(pkg + "/conf", "alpha\n", 0755);
  std::string medium = MakeMedium(tmp, "m", pkg);
  const std::string oldLauncher =
      "#!/bin/sh\nOPrintFileSourceDir=$(pwd)\nexport OPrintFileSourceDir\n\n"
      "cd /srv/Orvan/opzz || exit 1\nexec /srv/Orvan/opzz/conf \"$@\"\n";
  struct Case {
    const char *name;
    std::string content;
    int status;
  };
  for (const Case &c : {Case{"older launcher", oldLauncher, 0},
                        Case{"other program", "#!/bin/sh\necho mine\n", 1}}) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    WriteFile(box.Upper("/usr/bin/opzz-l"), c.content, 0755);
    ProcResult r = RunSetup(box, medium);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::string now = SandboxFile(box, "/usr/bin/opzz-l");
    if (c.status == 0) {
      EXPECT_NE(now.find("exec '/usr/Orvan/opzz'/'conf' \"$@\"\n"), std::string::npos) << now;
    } else {
      EXPECT_EQ(now, c.content);
      EXPECT_NE(r.err.find("ERROR: /usr/bin/opzz-l is not a launcher of this installation: the bat "
                           "line would replace it"),
                std::string::npos)
          << r.err;
    }
  }
}

// Values that begin with "-" but are no option once "--" ends the options: taken for what
// they say, inside the package.
TEST(PackageListValues, ValuesBeginningWithADashAreOperands) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-hostile");
  std::string pkg = MakePackage(tmp, "pkg",
                                "c opropzztty\nc osf\n"
                                "c conf1 mode -w\n"
                                "c conf2 name -f\n"
                                "c conf3 sed -e s/alpha/beta/\n"
                                "t after\n");
  for (int i = 1; i <= 3; ++i) WriteFile(pkg + "/conf" + std::to_string(i), "alpha\n", 0644);
  std::string medium = MakeMedium(tmp, "medium", pkg);
  Sandbox box;
  ProcResult r = RunSetup(box, medium);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(SandboxMode(box, std::string(kApp) + "/conf1"), "444");
  EXPECT_EQ(SandboxFile(box, std::string(kApp) + "/-f"), "alpha\n");
  EXPECT_EQ(SandboxFile(box, std::string(kApp) + "/conf3"), "beta\n");
  EXPECT_TRUE(SandboxExists(box, std::string(kApp) + "/after"));
  std::string log = SandboxFile(box, "/tmp/setup.log");
  for (const char *line : {"/cp -p -- '/tmp/OrvanInstall/pkg/conf1' '/usr/Orvan/opzz'\n",
                           "/chmod  -- '-w' '/usr/Orvan/opzz/conf1'\n",
                           "/mv -f -- '/usr/Orvan/opzz/conf2' '/usr/Orvan/opzz/-f'\n",
                           "/touch  -- '/usr/Orvan/opzz/after'\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

}  // namespace
