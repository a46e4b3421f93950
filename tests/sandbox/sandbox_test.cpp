// The root sandbox the installer tests run in: changes stay in the upper directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace {
using namespace opzz::test;

TEST(Sandbox, ChangesLandInUpperDirectoryOnly) {
  OPZZ_REQUIRE_SANDBOX();
  ASSERT_TRUE(FileExists("/etc/hostname")) << "the removal below needs a host file to remove";
  const std::string hostname = ReadFile("/etc/hostname");
  Sandbox box;
  ProcResult r = box.Shell("mkdir -p /usr/Orvan && echo hi > /usr/Orvan/marker && rm /etc/hostname && echo done");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(ReadFile(box.Upper("/usr/Orvan/marker")), "hi\n");
  EXPECT_FALSE(FileExists("/usr/Orvan/marker"));
  // The removal is a whiteout in the upper directory; the host file is untouched.
  struct stat st {};
  ASSERT_EQ(::lstat(box.Upper("/etc/hostname").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(0, 0));
  EXPECT_EQ(ReadFile("/etc/hostname"), hostname);
  // A second run sees the first one's changes.
  r = box.Shell("cat /usr/Orvan/marker; test -e /etc/hostname || echo gone");
  EXPECT_EQ(r.out, "hi\ngone\n");
}

TEST(Sandbox, FilesPlacedInUpperAppearInside) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  WriteFile(box.Upper("/data/medium/disks"), "disks\nend_of_list\n");
  ProcResult r = box.Run({"cat", "/data/medium/disks"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "disks\nend_of_list\n");
}

TEST(Sandbox, StatusEnvironmentInputAndPrivateProcesses) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("read x; echo \"$x $LANG $FOO\"; ps -e -o comm= >/tmp/ps.txt; wc -l </tmp/ps.txt; exit 7",
                           {.env = {"FOO=bar", "LANG=fr_FR.UTF-8"}, .input = "answer\n"});
  EXPECT_EQ(r.status, 7);
  // Only the shell and ps live in the fresh process namespace.
  EXPECT_EQ(r.out, "answer fr_FR.UTF-8 bar\n2\n");
}

TEST(Sandbox, VariableNamedAloneIsLeftOut) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("echo \"${LANG-unset} ${FOO-unset}\"", {.env = {"FOO=x", "LANG", "FOO"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unset unset\n");
}

TEST(Sandbox, TmpfsOfChosenSizeAndOrdinaryUser) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("df -P -k /small | tail -n 1 | awk '{print $2}'; id -u; touch /small/x && echo ok",
                           {.tmpfs = {{"/small", "2m"}}, .user = "nobody"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2048\n65534\nok\n");
  EXPECT_FALSE(FileExists(box.Upper("/small/x")));  // tmpfs content is not part of the overlay
}

TEST(Sandbox, BuildTreeIsReadOnlyInside) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  // The sandbox starts (the echo runs) and only the write is refused.
  ProcResult r = box.Shell(std::string("echo inside; touch '") + OPZZ_BINARY_DIR + "/sandbox-probe'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "inside\n");
  EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(std::string(OPZZ_BINARY_DIR) + "/sandbox-probe"));
}

TEST(Sandbox, BoundHostDirectoryIsReadOnly) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir host;
  WriteFile(host / "f", "host\n");
  Sandbox box;
  ProcResult r = box.Shell("cat /seen/f; echo x > /seen/f; touch /seen/new",
                           {.binds = {host.path() + ":/seen"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "host\n");
  EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(host / "f"), "host\n");
  EXPECT_FALSE(FileExists(host / "new"));
  EXPECT_FALSE(FileExists(box.Upper("/seen/new")));
}

// On a machine where the package is installed (here: a sandbox that installed it, holding a
// second sandbox), a sandbox starts without it: the installation, its state, its launchers,
// the logs and the files its manifest lists are hidden, and the directories around them keep
// the host's owners and modes.
TEST(Sandbox, HidesAnInstallationOfTheHost) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  const std::string medium = tmp / "medium";
  ProcResult made = RunProgram({SourceFile("tools/mkmedium"), "--setup", BuiltProgram("setup"), "--no-check",
                                SourceFile("samples/pkg"), medium});
  ASSERT_EQ(made.status, 0) << made.err;
  ::chmod(tmp.path().c_str(), 0755);
  const std::string nested = SourceFile("tests/support/sandbox-run") + " --bind " + OPZZ_SOURCE_DIR + " --bind " +
                             OPZZ_BINARY_DIR + " --bind " + tmp.path() +
                             " --env ASAN_OPTIONS=detect_leaks=0 /nested/box -- /bin/sh -c ";
  const std::string seen =
      "for p in /usr/Orvan /srv/Orvan/opzz /var/lib/opzz /var/spool/Orvan /usr/bin/opzzdriver /usr/lib/opzz "
      "/usr/share/doc/opzz /tmp/setup.log /tmp/printqueue.log /etc/opzz-extra; do "
      "if [ -e $p ] || [ -L $p ]; then echo \"seen $p\"; fi; done; stat -c '%n %a %U' /tmp /usr /usr/bin /var/lib /etc";
  Sandbox host;
  ProcResult r = host.Shell(
      "set -e\n" + medium + "/setup --quiet install /srv\n"
      "echo 'an earlier run' >/tmp/printqueue.log\n"
      // A file only the manifest tells of.
      "echo x >/etc/opzz-extra; echo 'f 0644 0 0 - /etc/opzz-extra' >>/var/lib/opzz/manifest\n"
      "cat >/root/seen <<'EOF'\n" + seen + "\nEOF\n"
      "sh /root/seen; echo ==\n" + nested + "'sh /root/seen'\necho ==\n" + nested + "'" + medium +
          "/setup --list; echo list $?; " + medium + "/setup install /opt'\n",
      {.tmpfs = {{"/nested", "64m"}}, .env = {"ASAN_OPTIONS=detect_leaks=0"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string attrs = "/tmp 1777 root\n/usr 755 root\n/usr/bin 755 root\n/var/lib 755 root\n/etc 755 root\n";
  const std::size_t second = r.out.find("==\n") + 3, third = r.out.find("==\n", second) + 3;
  EXPECT_EQ(r.out.substr(0, second - 3),
            "seen /usr/Orvan\nseen /srv/Orvan/opzz\nseen /var/lib/opzz\nseen /var/spool/Orvan\n"
            "seen /usr/bin/opzzdriver\nseen /usr/lib/opzz\nseen /usr/share/doc/opzz\nseen /tmp/setup.log\n"
            "seen /tmp/printqueue.log\nseen /etc/opzz-extra\n" + attrs);
  EXPECT_EQ(r.out.substr(second, third - 3 - second), attrs);
  // No installation is recorded there, and one goes in as on a machine that never had it.
  EXPECT_EQ(r.out.substr(third, r.out.find('\n', third) - third), "list 1");
  EXPECT_NE(r.out.find("setup: installed opzz 4.30.26 in /opt/Orvan/opzz (standard link /usr/Orvan/opzz)"),
            std::string::npos) << r.out;
  // The host's own files are as the first installation left them.
  EXPECT_EQ(ReadFile(host.Upper("/tmp/printqueue.log")), "an earlier run\n");
  EXPECT_TRUE(FileExists(host.Upper("/srv/Orvan/opzz/driver")));
  EXPECT_FALSE(FileExists(host.Upper("/opt/Orvan")));
}

// The harness's own failures end with 125, before any command runs.
TEST(Sandbox, HarnessFailuresEndWith125) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir dir;
  const std::string run = SourceFile("tests/support/sandbox-run");
  struct Case {
    const char *what;
    std::vector<std::string> argv;
  } cases[] = {
      {"unknown option", {run, "--frob", dir / "box", "--", "/bin/sh", "-c", "echo ran"}},
      {"no command", {run, dir / "box", "--"}},
      {"bind source missing",
       {run, "--bind", dir / "missing:/m", dir / "box", "--", "/bin/sh", "-c", "echo ran"}},
      {"working directory missing",
       {run, "--cwd", "/no/such/dir", dir / "box", "--", "/bin/sh", "-c", "echo ran"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProcResult r = RunProgram(c.argv);
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A command's own status passes through, 125 included.
  ProcResult r = RunProgram({run, dir / "box", "--", "/bin/sh", "-c", "exit 124"});
  EXPECT_EQ(r.status, 124);
}

// Whatever a run leaves behind is killed when its command ends.
TEST(Sandbox, ProcessesLeftByARunEndWithIt) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  // A sleep of a length no other process uses, so the host's process table tells it apart.
  const std::string marker = "3000." + std::to_string(getpid());
  ProcResult r = box.Shell("sleep " + marker + " </dev/null >/dev/null 2>&1 & "
                           "i=0; until grep -q " + marker + " /proc/$!/cmdline 2>/dev/null; do "
                           "i=$((i+1)); [ $i -lt 1000 ] || exit 3; done; echo started");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out, "started\n");
  std::string left;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    if (cmdline.find("sleep") != std::string::npos && cmdline.find(marker) != std::string::npos)
      left += name + " ";
  }
  EXPECT_EQ(left, "");
}

// When the harness itself is killed (a test's time-out), what ran inside ends with it, even a
// process of a session of its own, so nothing goes on writing into a removed sandbox.
TEST(Sandbox, KillingTheHarnessEndsWhatRunsInside) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir dir("opzz-sandbox-kill");
  // The sleep's length is made at run time, so only its own command line holds it.
  const std::string pid = std::to_string(getpid());
  const std::string seen = "grep -qs '300[1][.]" + pid + "' /proc/[0-9]*/cmdline";
  ProcResult r = RunShell("'" + SourceFile("tests/support/sandbox-run") + "' '" + dir / "box" +
                          "' -- /bin/sh -c 'setsid sleep $((3000+1))." + pid + " </dev/null >/dev/null 2>&1 & wait' "
                          "</dev/null >/dev/null 2>&1 & harness=$!; "
                          "i=0; until " + seen + "; do i=$((i+1)); [ $i -lt 500 ] || { echo never; exit; }; sleep 0.01; done; "
                          "kill -9 $harness; wait $harness; "
                          "i=0; while " + seen + "; do i=$((i+1)); [ $i -lt 500 ] || { echo left; exit; }; sleep 0.01; done; "
                          "echo gone");
  EXPECT_EQ(r.out, "gone\n") << r.err;
}

}  // namespace
