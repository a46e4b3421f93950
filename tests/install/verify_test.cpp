// setup verify: the installation compared with its manifest, path by path, as rpm -V does.
#include <gtest/gtest.h>

#include <string>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

class Verify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-verify");
    medium_ = new std::string(MakeMedium(*tmp_, "medium", SourceFile("samples/pkg")));
  }
  static void TearDownTestSuite() {
    delete medium_;
    delete tmp_;
  }
  // An installation in /opt of the sample package.
  void Install() { ASSERT_EQ(RunSetup(box_, *medium_, {"--quiet", "install", "/opt"}).status, 0); }
  ProcResult Run(const std::vector<std::string> &args, const std::string &user = "") {
    return RunSetup(box_, *medium_, args, {.user = user});
  }
  static TempDir *tmp_;
  static std::string *medium_;
  Sandbox box_;
};
TempDir *Verify::tmp_ = nullptr;
std::string *Verify::medium_ = nullptr;

TEST_F(Verify, IntactInstallationIsSilentAndLeavesTheLogAlone) {
  OPZZ_REQUIRE_SANDBOX();
  Install();
  std::string log = SandboxFile(box_, "/tmp/setup.log");
  ASSERT_NE(log, "");
  for (const auto &args : {std::vector<std::string>{"verify"}, {"verify", "--quiet"}, {"--quiet", "verify"}}) {
    SCOPED_TRACE(args.back());
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  ProcResult json = Run({"verify", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(JsonQuery(json.out, "[.installed, .target, .app, .intact, .differences]"),
            "[true,\"/opt\",\"/opt/Orvan/opzz\",true,[]]");
  EXPECT_EQ(JsonQuery(json.out, ".version"), JsonQuery(Run({"--list", "--json"}).out, ".version"));
  EXPECT_EQ(SandboxFile(box_, "/tmp/setup.log"), log);
  // Another user checks what it can read: the one file of the package that is root's alone
  // is "?" in the digest column, which is not intact.
  ProcResult nobody = Run({"verify"}, "nobody");
  EXPECT_EQ(nobody.status, 12) << nobody.err;
  EXPECT_EQ(nobody.out, "..?......    /opt/Orvan/opzz/chained.conf\n");
  EXPECT_EQ(nobody.err, "");
  ProcResult nobodyJson = Run({"--json", "verify"}, "nobody");
  EXPECT_EQ(nobodyJson.status, 12) << nobodyJson.err;
  EXPECT_EQ(JsonQuery(nobodyJson.out, "[.intact, .differences]"),
            "[false,[{\"path\":\"/opt/Orvan/opzz/chained.conf\",\"missing\":false,\"flags\":\"..?......\","
            "\"differs\":[],\"unchecked\":[\"content\"]}]]");
}

// Every kind of change at once; each changed path is one line, in the manifest's order, with
// a letter in each column that differs. A file rewritten with the same content or only
// touched is intact; a link in place of a file is not followed.
TEST_F(Verify, EachChangedPathIsOneLineInTheFormOfRpm) {
  OPZZ_REQUIRE_SANDBOX();
  Install();
  ProcResult changed = box_.Shell(
      "set -e\ncd /opt/Orvan/opzz\n"
      "echo mine >>opzz.conf\n"
      "rm modern.conf\n"
      "chmod 700 opqadmin\n"
      "chgrp 1 driver\n"
      "chown 65534 lib/libopzz.txt\n"
      "chown 65534:65534 osf\n"  // chown also clears the set-user-id bit
      "cp AixInterface /tmp/a && cat /tmp/a >AixInterface\n"
      "touch -d 2001-01-01 opzz.conf.sample\n"
      "mv selinux/VLOPatchSELinuxPolicy /tmp/p && ln -s /tmp/p selinux/VLOPatchSELinuxPolicy\n"
      "ln -sfn /elsewhere /usr/lib/opzz\n"
      "rm /usr/share/doc/opzz/README && mkdir /usr/share/doc/opzz/README\n");
  ASSERT_EQ(changed.status, 0) << changed.err;
  ProcResult r = Run({"verify"});
  EXPECT_EQ(r.status, 12) << r.err;
  EXPECT_EQ(r.out,
            "......G..    /opt/Orvan/opzz/driver\n"
            ".....U...    /opt/Orvan/opzz/lib/libopzz.txt\n"
            "missing     /opt/Orvan/opzz/modern.conf\n"
            ".M.......    /opt/Orvan/opzz/opqadmin\n"
            "..5......    /opt/Orvan/opzz/opzz.conf\n"
            ".M...UG..    /opt/Orvan/opzz/osf\n"
            ".M.......    /opt/Orvan/opzz/selinux/VLOPatchSELinuxPolicy\n"
            "....L....    /usr/lib/opzz\n"
            ".M.......    /usr/share/doc/opzz/README\n");
  EXPECT_EQ(r.err, "");
  ProcResult quiet = Run({"--quiet", "verify"});
  EXPECT_EQ(quiet.status, 12);
  EXPECT_EQ(quiet.out + quiet.err, "");
  // --json: the same paths in the same order, with the same flags and the columns named
  // (also with --quiet, which only silences the lines).
  for (const auto &args : {std::vector<std::string>{"verify", "--json"}, {"--quiet", "--json", "verify"}}) {
    SCOPED_TRACE(args[0]);
    ProcResult json = Run(args);
    EXPECT_EQ(json.status, 12) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(JsonQuery(json.out, "[.installed, .intact]"), "[true,false]");
    std::string lines = r.out;  // verify's lines, each ended by "|" in place of its newline
    for (char &c : lines) c = c == '\n' ? '|' : c;
    EXPECT_EQ(JsonQuery(json.out, "[.differences[] | (if .missing then \"missing \" else .flags end) + \"    \" + .path + \"|\"] | add"),
              "\"" + lines + "\"");
    EXPECT_EQ(JsonQuery(json.out, ".differences | map(.path + \" \" + (if .missing then \"missing\" else (.differs | join(\",\")) end))"),
              "[\"/opt/Orvan/opzz/driver group\",\"/opt/Orvan/opzz/lib/libopzz.txt owner\","
              "\"/opt/Orvan/opzz/modern.conf missing\",\"/opt/Orvan/opzz/opqadmin mode\","
              "\"/opt/Orvan/opzz/opzz.conf content\",\"/opt/Orvan/opzz/osf mode,owner,group\","
              "\"/opt/Orvan/opzz/selinux/VLOPatchSELinuxPolicy mode\",\"/usr/lib/opzz link\","
              "\"/usr/share/doc/opzz/README mode\"]");
  }
}

TEST_F(Verify, WithoutAReadableManifestOrWithAnOperand) {
  OPZZ_REQUIRE_SANDBOX();
  const std::string malformed =
      "mkdir -p /var/lib/opzz && printf '# opzz manifest 1\\nf 0644 0 0 - relative\\n' >/var/lib/opzz/manifest";
  struct Case {
    std::string pre;
    std::vector<std::string> args;
    int status;
    std::string err;   // its first line
    std::string json;  // the document on standard output (none when empty)
  } cases[] = {
      {"", {"verify"}, 1, "setup: no installation is recorded (/var/lib/opzz/manifest is absent)", ""},
      {malformed, {"verify"}, 1, "setup: can't read /var/lib/opzz/manifest: line 2 is malformed", ""},
      {"", {"verify", "/opt"}, 2, "setup: verify takes no operand, not '/opt'", ""},
      {"", {"verify", "--json"}, 1, "setup: no installation is recorded (/var/lib/opzz/manifest is absent)",
       "{\"installed\":false,\"intact\":false,\"differences\":[],"
       "\"error\":\"no installation is recorded (/var/lib/opzz/manifest is absent)\"}"},
      {malformed, {"--json", "verify"}, 1, "setup: can't read /var/lib/opzz/manifest: line 2 is malformed",
       "{\"installed\":false,\"intact\":false,\"differences\":[],"
       "\"error\":\"can't read /var/lib/opzz/manifest: line 2 is malformed\"}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    Sandbox box;
    ProcResult r = RunSetup(box, *medium_, c.args, {}, c.pre);
    EXPECT_EQ(r.status, c.status);
    if (c.json.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_EQ(JsonQuery(r.out, "."), c.json);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << r.err;
    EXPECT_FALSE(SandboxExists(box, "/tmp/setup.log"));
  }
}

}  // namespace
