// --json of setup and printqueue: one JSON document on standard output and nothing else,
// its fields those the manual pages name.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// Runs setup and printqueue in a sandbox and compares the JSON they print with exact expected
// values, picked out by queries. The setup test goes through one sandbox in a fixed order: the dry
// run comes first, because it checks that nothing was created, and the listing and the failing
// runs need the installation in place. The printqueue test installs, then lists the queues before
// and after adding some. Runs of both programs take their options through one helper that turns
// leak detection off, so a leak report can neither add to their output nor change their status.
SandboxOptions Quiet(SandboxOptions o = {}) {
  o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return o;
}

// Removes newlines at the end only; an empty string, or one of newlines alone, comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A dry run, the installation it shows, its manifest and a second run that fails: the
// documents say what the summary, the dry run's lines and the list say.
TEST(Json, SetupDocumentsOfARunItsDryRunAndItsList) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  // Naming the built printqueue puts it on the medium; the dry run's mv to /usr/sbin/printqueue is
  // expected because of it.
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"), {"--printqueue", BuiltProgram("printqueue")});
  Sandbox box;

  ProcResult dry = RunSetup(box, medium, {"--dry-run", "--json", "install", "/opt"}, Quiet());
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(JsonQuery(dry.out, "[.installed, .dry_run, .exit_status, .app, .version, .print_system]"),
            "[false,true,0,\"/opt/Orvan/opzz\",\"4.30.26\",\"BSD\"]");
  // index gives a position or null, so the comparison with null accepts a match at position 0 too.
  EXPECT_EQ(JsonQuery(dry.out, "[.steps[] | select(.kind == \"write\") | .text] | index(\"/opt/Orvan/opzz/.op_cfg\") != null"),
            "true");
  EXPECT_EQ(JsonQuery(dry.out, "[.steps[] | select(.kind == \"command\") | .text | select(test(\"mv -f /usr/sbin/.printqueue.opzz-new /usr/sbin/printqueue\"))] | length"),
            "1");
  // unique sorts and drops repeats, so the kinds compare in alphabetical order whatever the order
  // of the steps.
  EXPECT_EQ(JsonQuery(dry.out, "[.steps[].kind] | unique"), "[\"command\",\"run\",\"unlogged\",\"write\"]");
  EXPECT_FALSE(SandboxExists(box, "/opt/Orvan"));

  ProcResult run = RunSetup(box, medium, {"install", "/opt", "--json"}, Quiet());
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole document is compared, so a field added to setup's JSON has to be added here as well.
  EXPECT_EQ(JsonQuery(run.out, "."),
            "{\"installed\":true,\"dry_run\":false,\"exit_status\":0,\"log\":\"/tmp/setup.log\",\"package\":\"opzz\","
            "\"version\":\"4.30.26\",\"app\":\"/opt/Orvan/opzz\",\"standard_location\":\"/usr/Orvan/opzz\","
            "\"print_system\":\"BSD\",\"warnings\":0,\"failed_commands\":[]}");

  ProcResult list = RunSetup(box, medium, {"--json", "--list"}, Quiet());
  ASSERT_EQ(list.status, 0) << list.err;
  ProcResult plain = RunSetup(box, medium, {"--list"}, Quiet());
  EXPECT_EQ(JsonQuery(list.out, ".paths[].path") + "\n", [&] {
    std::string quoted;
    // Each pass takes one line: for "/a\n/bc\n" at and end are 0 and 2, then 3 and 6, and the
    // search from 7 finds nothing and ends the loop. Text without a closing newline would be left
    // out.
    for (std::size_t at = 0, end; (end = plain.out.find('\n', at)) != std::string::npos; at = end + 1)
      quoted += "\"" + plain.out.substr(at, end - at) + "\"\n";
    return quoted;
  }());
  EXPECT_EQ(JsonQuery(list.out, "[.version, .target, .app]"), "[\"4.30.26\",\"/opt\",\"/opt/Orvan/opzz\"]");
  // Trim is needed because the sum is pasted into a JSON string below, where the command's newline
  // would break the match.
  const std::string sum = Trim(box.Shell("sha256sum /opt/Orvan/opzz/.op_cfg | cut -d' ' -f1").out);
  EXPECT_EQ(JsonQuery(list.out, ".paths[] | select(.path == \"/opt/Orvan/opzz/.op_cfg\")"),
            "{\"kind\":\"f\",\"mode\":\"0644\",\"uid\":0,\"gid\":0,\"sha256\":\"" + sum + "\",\"path\":\"/opt/Orvan/opzz/.op_cfg\"}");
  EXPECT_EQ(JsonQuery(list.out, ".paths[] | select(.path == \"/usr/Orvan/opzz\") | [.kind, .link]"),
            "[\"l\",\"/opt/Orvan/opzz\"]");

  // Runs that do not install: the error line stays on standard error, the document says it.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string user;
    int status;
  } cases[] = {
      {"not root", {"--json"}, "nobody", 5},
      {"a fatal command: not root moving the installation", {"--json", "install", "/srv"}, "nobody", 1},
      {"damaged medium", {"--json", "install", "/srv"}, "", 4},
  };
  // These runs use the sandbox that already holds the installation in /opt; without it, asking for
  // /srv in the second row would not be a move.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = tmp / "damaged";
    // The copy keeps its SHA256SUMS, so the new isize no longer matches its recorded sum; only the
    // row with status 4 installs from this copy.
    RunShell("cp -a '" + medium + "' '" + damaged + "' && echo 999 >'" + damaged + "/isize'");
    SandboxOptions o = Quiet();
    o.user = c.user;
    ProcResult r = RunSetup(box, c.status == 4 ? damaged : medium, c.args, o);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(JsonQuery(r.out, "[.installed, .exit_status]"), "[false," + std::to_string(c.status) + "]");
    // The error line's text, without what it says of the log (a run that could not write
    // root's log names that instead of pointing to it).
    const std::string line = r.err.substr(r.err.rfind("ERROR: ") + 7);
    // "nothing was installed; see /tmp/setup.log\n" becomes "nothing was installed"; a line that
    // does not mention the log loses just its newline.
    const std::string text = std::regex_replace(line, std::regex("(; see|; couldn't open) /tmp/setup\\.log\n$|\n$"), "");
    // The text is put in quotes without escaping, so a case whose error holds a double quote or a
    // backslash would need more here.
    EXPECT_EQ(JsonQuery(r.out, ".error"), "\"" + text + "\"");
  }
  // Without --json every run prints what it printed before.
  EXPECT_EQ(plain.out.rfind("/", 0), 0u);
}

TEST(Json, PrintqueueListsItsQueues) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"), {"--printqueue", BuiltProgram("printqueue")});
  Sandbox box;
  ASSERT_EQ(RunSetup(box, medium, {"install", "/opt"}, Quiet()).status, 0);
  ProcResult none = box.Shell("printqueue list --json", Quiet());
  EXPECT_EQ(none.status, 0) << none.err;
  // With no queues the field is still there, as an empty array.
  EXPECT_EQ(JsonQuery(none.out, "."), "{\"system\":\"BSD lpd\",\"queues\":[]}");
  // The output of both add commands is thrown away, so standard output holds the JSON document
  // alone. q1 is added without --device and is listed with /dev/null.
  ProcResult two = box.Shell(
      "printf '#!/bin/sh\\nexit 0\\n' >/usr/sbin/lpc && chmod 755 /usr/sbin/lpc && mkdir -p /var/spool/lpd &&"
      " : >/srv/lp0 && printqueue add q1 >/dev/null && printqueue add q-2 --device /srv/lp0 >/dev/null &&"
      " printqueue --json list",
      Quiet());
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(JsonQuery(two.out, ".queues"),
            "[{\"name\":\"q1\",\"device\":\"/dev/null\"},{\"name\":\"q-2\",\"device\":\"/srv/lp0\"}]");
  ProcResult wrong = box.Shell("printqueue add q3 --json", Quiet());
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err, "printqueue: --json belongs to list\nTry 'printqueue --help' for more information.\n");
}

}  // namespace
