// Upgrade of a package registered with System V package tools, against a stand-in installf
// and a package database tree inside the sandbox.
#include <gtest/gtest.h>

#include <string>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// Records each call, one line of arguments per call.
const char kInstallf[] = "#!/bin/sh\nprintf '%s|' \"$@\" >>/tmp/installf.calls\necho >>/tmp/installf.calls\n";

const char kPkgmap[] =
    ": 1 5402\n"
    "1 d none /etc 0755 root sys\n"
    "1 i pkginfo 512 43127 1050000000\n"
    "1 f none /etc/opzz.conf 0644 root sys 40 3200 1050000000\n"
    "1 f none bin/tool 0755 root bin 12 900 1050000000\n"
    "1 f none short 0644\n"  // fewer than seven words: skipped
    "1 f none /etc/six 0644 root\n"  // six words: skipped as well
    "1 f reloc 'lib/odd name' 0644 root bin 3 4 5\n";

void Prepare(const Sandbox &box, bool withLib) {
  WriteFile(box.Upper("/usr/sbin/installf"), kInstallf, 0755);
  WriteFile(box.Upper("/var/sadm/pkg/VLRAopzz/pkginfo"),
            "PKG=VLRAopzz\nNAME=opzz driver\nVERSION=4.10.3\nARCH=i386\nCATEGORY=application\n");
  WriteFile(box.Upper("/pkgs/VLRAopzz/pkgmap"), kPkgmap);
  WriteFile(box.Upper("/work/VLRAopzz/root/etc/opzz.conf"), "new conf\n");
  WriteFile(box.Upper("/work/VLRAopzz/reloc/bin/tool"), "new tool\n", 0755);
  WriteFile(box.Upper("/opt/Orvan/bin/tool"), "old tool\n", 0755);
  WriteFile(box.Upper("/opt/Orvan/opzz/keep"), "x\n");
  if (withLib) MakeDirs(box.Upper("/opt/Orvan/opzz/lib"));
}

TEST(Upgrade, RegistersAndCopiesPlainFilesAndSetsTheVersion) {
  OPZZ_REQUIRE_SANDBOX();
  for (bool withLib : {false, true}) {
    SCOPED_TRACE(withLib ? "lib present" : "lib missing");
    Sandbox box;
    Prepare(box, withLib);
    SandboxOptions o;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    ProcResult r = box.Run({BuiltProgram("upgradepkg"), "VLRAopzz", "/pkgs", "/work", "/opt"}, o);
    // The map's odd entry names a file the package lacks: its copy fails, is named, and the
    // upgrade ends as done with failures.
    ASSERT_EQ(r.status, 8) << r.out << r.err;
    EXPECT_EQ(r.err,
              "WARNING: failed: cp exited with status 1 (cp '/work/VLRAopzz/reloc/'\\''lib/odd' "
              "'/opt/Orvan/'\\''lib/odd')\n"
              "ERROR: upgraded with 1 failed copy; see /tmp/upgradepkg.log\n");
    EXPECT_NE(SandboxFile(box, "/tmp/upgradepkg.log").find("WARNING_MSG: cp exited with status 1\n"),
              std::string::npos);
    // Progress only: a dot per file and for the version, besides the logged commands' dots.
    EXPECT_EQ(r.out.find_first_not_of('.'), r.out.size() - 1) << r.out;

    EXPECT_EQ(SandboxFile(box, "/etc/opzz.conf"), "new conf\n");
    EXPECT_EQ(SandboxFile(box, "/opt/Orvan/bin/tool"), "new tool\n");
    EXPECT_EQ(SandboxFile(box, "/tmp/installf.calls"),
              "-c|none|VLRAopzz|/etc/opzz.conf|f|0644|root|sys|\n"
              "-c|none|VLRAopzz|/opt/Orvan/bin/tool|f|0755|root|bin|\n"
              "-c|reloc|VLRAopzz|/opt/Orvan/'lib/odd|f|name'|0644|root|\n"
              "-f|VLRAopzz|\n");
    EXPECT_EQ(SandboxFile(box, "/var/sadm/pkg/VLRAopzz/pkginfo"),
              "PKG=VLRAopzz\nNAME=opzz driver\nVERSION=4.30.26\nARCH=i386\nCATEGORY=application\n");
    EXPECT_FALSE(SandboxExists(box, "/var/sadm/pkg/VLRAopzz/pkginfo.tmp"));
    // The toolkit directories are made only where lib was missing.
    EXPECT_EQ(SandboxExists(box, "/opt/Orvan/opzz/lib/gtk/modules/pango/1.2.0/modules"), !withLib);
    EXPECT_EQ(SandboxExists(box, "/opt/Orvan/opzz/lib/gtk/modules/2.2.0/loaders"), !withLib);
    EXPECT_EQ(SandboxMode(box, "/opt/Orvan/opzz/lib"), "755");
  }
}

TEST(Upgrade, MissingMapEndsTheRunAsAnIncompleteMedium) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  Prepare(box, true);
  SandboxOptions o;
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  ProcResult r = box.Run({BuiltProgram("upgradepkg"), "VLRAopzz", "/nowhere", "/work", "/opt"}, o);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "ERROR: can't open file, /nowhere/VLRAopzz/pkgmap; see /tmp/upgradepkg.log\n");
  EXPECT_EQ(SandboxFile(box, "/var/sadm/pkg/VLRAopzz/pkginfo").find("VERSION=4.10.3"), 30u);
}

TEST(Upgrade, CommandLine) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  const std::string tryHelp = "Try 'upgradepkg --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "upgradepkg: needs PKGNAME PKGDIR WORKAREA TARGET\n" + tryHelp},
      {{"VLRAopzz", "/pkgs", "/work"}, "upgradepkg: needs PKGNAME PKGDIR WORKAREA TARGET\n" + tryHelp},
      {{"VLRAopzz", "/pkgs", "/work", "/opt", "/more"}, "upgradepkg: extra operand '/more'\n" + tryHelp},
      {{"--force", "VLRAopzz", "/pkgs", "/work", "/opt"}, "upgradepkg: unknown option '--force'\n" + tryHelp},
  };
  SandboxOptions o;
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> argv = {BuiltProgram("upgradepkg")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcResult r = box.Run(argv, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A wrong command line starts nothing: not even the log.
  EXPECT_FALSE(SandboxExists(box, "/tmp/upgradepkg.log"));
  ProcResult help = box.Run({BuiltProgram("upgradepkg"), "--help"}, o);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: upgradepkg PKGNAME PKGDIR WORKAREA TARGET\n", 0), 0u) << help.out;
}

}  // namespace
