// The print-queue tool on the medium: installed as /usr/sbin/printqueue with the package,
// listed in the manifest, undone and uninstalled with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

const char kTool[] = "/usr/sbin/printqueue";

SandboxOptions Quiet(SandboxOptions o = {}) {
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return o;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string Sha256(const std::string &path) {
  return RunShell("sha256sum < '" + path + "' | cut -d' ' -f1").out.substr(0, 64);
}

// A medium of the sample package carrying the printqueue of this build.
std::string MediumWithTool(const TempDir &tmp, const std::string &name,
                           const std::vector<std::string> &more = {}) {
  std::vector<std::string> options = {"--printqueue", BuiltProgram("printqueue")};
  options.insert(options.end(), more.begin(), more.end());
  return MakeMedium(tmp, name, SourceFile("samples/pkg"), options);
}

// Installed from either kind of medium, root's with mode 755, in the manifest, usable at once
// against the installation (BSD lpd here, with an lpc stand-in), and gone after uninstall.
TEST(QueueToolOnTheMedium, IsInstalledUsableAndUninstalled) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  const std::string built = Sha256(BuiltProgram("printqueue"));
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string listed;  // the name the medium lists and holds
  } cases[] = {{"lower-case medium", {}, "printqueue"}, {"upper-case medium", {"--upper"}, "PRINTQUEUE"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string medium = MediumWithTool(tmp, c.name, c.options);
    EXPECT_NE(ReadFile(medium + (c.options.empty() ? "/disks" : "/DISKS")).find(" printqueue "),
              std::string::npos);
    EXPECT_NE(ReadFile(medium + "/SHA256SUMS").find(built + "  " + c.listed + "\n"), std::string::npos);

    Sandbox box;
    ProcResult r = RunSetup(box, medium, {"install", "/opt"}, Quiet());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Trim(box.Shell("stat -c '%a %u %g %F' /usr/sbin/printqueue").out), "755 0 0 regular file");
    EXPECT_EQ(Sha256(box.Upper(kTool)), built);
    EXPECT_FALSE(SandboxExists(box, "/usr/sbin/.printqueue.opzz-new"));
    EXPECT_NE(SandboxFile(box, "/var/lib/opzz/manifest").find("f 0755 0 0 " + built + " /usr/sbin/printqueue\n"),
              std::string::npos);
    EXPECT_NE(("\n" + RunSetup(box, medium, {"--list"}, Quiet()).out).find("\n/usr/sbin/printqueue\n"),
              std::string::npos);

    ProcResult add = box.Shell(
        "printf '#!/bin/sh\\nexit 0\\n' >/usr/sbin/lpc && chmod 755 /usr/sbin/lpc && mkdir -p /var/spool/lpd &&"
        " printqueue add q1 && printqueue list",
        Quiet());
    EXPECT_EQ(add.status, 0) << add.out << add.err;
    EXPECT_NE(add.out.find("queue q1 added on BSD lpd"), std::string::npos) << add.out;
    EXPECT_NE(add.out.find("\nq1 "), std::string::npos) << add.out;

    ProcResult u = RunSetup(box, medium, {"--yes", "uninstall"}, Quiet());
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    EXPECT_FALSE(SandboxExists(box, kTool));
  }
}

// A run that does not complete takes the tool away again; a dry run only shows its commands.
TEST(QueueToolOnTheMedium, FailingAndDryRunsLeaveNoTool) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  std::string pkg = MakePackage(tmp, "pkg-failing",
                                ReadFile(SourceFile("samples/pkg/pkg.list")) + "c nosuch mode 755\n");
  std::string failing = MakeMedium(tmp, "failing", pkg, {"--printqueue", BuiltProgram("printqueue")});
  Sandbox box;
  ProcResult r = RunSetup(box, failing, {"install", "/opt"}, Quiet());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(SandboxExists(box, kTool));
  EXPECT_FALSE(SandboxExists(box, "/usr/sbin/.printqueue.opzz-new"));

  std::string medium = MediumWithTool(tmp, "medium");
  ProcResult dry = RunSetup(box, medium, {"--dry-run", "install", "/opt"}, Quiet());
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find("mv -f /usr/sbin/.printqueue.opzz-new /usr/sbin/printqueue\n"), std::string::npos)
      << dry.out;
  EXPECT_FALSE(SandboxExists(box, kTool));
  EXPECT_FALSE(SandboxExists(box, "/usr/sbin/.printqueue.opzz-new"));
}

// Over an earlier installation the tool is replaced (a link at its place too, never followed);
// one that is not the installation's is kept, and so is a medium without it installed as
// before: no tool at all.
TEST(QueueToolOnTheMedium, ReplacesOnlyItsOwn) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  std::string medium = MediumWithTool(tmp, "medium");
  WriteFile(tmp / "other/printqueue", "#!/bin/sh\necho newer\n", 0755);
  std::string newer = MakeMedium(tmp, "newer", SourceFile("samples/pkg"), {"--printqueue", tmp / "other/printqueue"});
  std::string without = MakeMedium(tmp, "without", SourceFile("samples/pkg"));
  EXPECT_EQ(ReadFile(without + "/disks").find("printqueue"), std::string::npos);

  {
    SCOPED_TRACE("over an earlier installation, with a link put at its place");
    Sandbox box;
    ASSERT_EQ(RunSetup(box, medium, {"install", "/opt"}, Quiet()).status, 0);
    box.Shell("echo admin >/root/mine && ln -sf /root/mine /usr/sbin/printqueue");
    ProcResult r = RunSetup(box, newer, {}, Quiet());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SandboxFile(box, kTool), "#!/bin/sh\necho newer\n");
    EXPECT_EQ(SandboxLink(box, kTool), "");
    EXPECT_EQ(SandboxFile(box, "/root/mine"), "admin\n");
  }
  {
    SCOPED_TRACE("another printqueue there");
    Sandbox box;
    box.Shell("printf '#!/bin/sh\\necho mine\\n' >/usr/sbin/printqueue && chmod 700 /usr/sbin/printqueue");
    ProcResult r = RunSetup(box, medium, {"install", "/opt"}, Quiet());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("setup: /usr/sbin/printqueue is not the installation's: it is kept, the medium's"
                         " printqueue is not installed\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(SandboxFile(box, kTool), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(SandboxMode(box, kTool), "700");
    EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/manifest").find("printqueue"), std::string::npos);
    ASSERT_EQ(RunSetup(box, medium, {"--yes", "uninstall"}, Quiet()).status, 0);
    EXPECT_EQ(SandboxFile(box, kTool), "#!/bin/sh\necho mine\n");
  }
  {
    SCOPED_TRACE("a medium without the tool");
    Sandbox box;
    ProcResult r = RunSetup(box, without, {"install", "/opt"}, Quiet());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(SandboxExists(box, kTool));
    EXPECT_EQ(SandboxFile(box, "/tmp/setup.log").find("printqueue"), std::string::npos);
  }
}

}  // namespace
