// The previous installation kept after an upgrade (--keep-generations) and the history of
// the runs that changed the system (--history).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/snapshot.h"

namespace {

using namespace opzz::test;

// The sample package with extra lines at the end of its list.
std::string PackageWith(const TempDir &tmp, const std::string &name, const std::string &extra) {
  std::string pkg = MakePackage(tmp, name);
  WriteFile(pkg + "/pkg.list", ReadFile(pkg + "/pkg.list") + extra);
  return pkg;
}

// Version 1 and 2 of a package: 2 changes a file, adds one and drops one; 3 changes the
// changed file again.
class Generations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-generations");
    std::string one = PackageWith(*tmp_, "pkg1", "c changed.txt\nc dropped.txt\n");
    WriteFile(one + "/changed.txt", "changed 1\n");
    WriteFile(one + "/dropped.txt", "dropped\n");
    std::string two = PackageWith(*tmp_, "pkg2", "c changed.txt\nc added.txt\n");
    WriteFile(two + "/changed.txt", "changed 2\n");
    WriteFile(two + "/added.txt", "added\n");
    std::string three = PackageWith(*tmp_, "pkg3", "c changed.txt\n");
    WriteFile(three + "/changed.txt", "changed 3\n");
    v1_ = new std::string(MakeMedium(*tmp_, "v1", one, {"--package-version", "1.0"}));
    v2_ = new std::string(MakeMedium(*tmp_, "v2", two, {"--package-version", "2.0"}));
    v3_ = new std::string(MakeMedium(*tmp_, "v3", three, {"--package-version", "3.0"}));
  }
  static void TearDownTestSuite() {
    delete v1_;
    delete v2_;
    delete v3_;
    delete tmp_;
  }
  static TempDir *tmp_;
  static std::string *v1_, *v2_, *v3_;
};
TempDir *Generations::tmp_ = nullptr;
std::string *Generations::v1_ = nullptr;
std::string *Generations::v2_ = nullptr;
std::string *Generations::v3_ = nullptr;

std::string Sha(const Sandbox &box, const std::string &path) {
  return box.Shell("sha256sum " + path + " | cut -c1-64").out.substr(0, 64);
}

// The names in a sandbox directory, one a line ("" when absent or empty).
std::string Listing(const Sandbox &box, const std::string &dir) {
  return box.Shell("ls -A " + dir + " 2>/dev/null").out;
}

// An upgrade keeps the earlier installation's manifest as it was, and the content of its
// files that the new installation does not hold (the changed file's, the dropped one's), in
// a root-only place; the summary says what it kept.
TEST_F(Generations, UpgradeKeepsTheEarlierManifestAndTheContentItReplaced) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  std::string manifest1 = SandboxFile(box, "/var/lib/opzz/manifest");
  std::string changed1 = Sha(box, "/opt/Orvan/opzz/changed.txt");
  std::string dropped = Sha(box, "/opt/Orvan/opzz/dropped.txt");
  EXPECT_EQ(Listing(box, "/var/lib/opzz"), "history\nmanifest\n");

  ProcResult r = RunSetup(box, *v2_, {}, Quiet());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string kept = "kept opzz 1.0 as the previous generation: 2 files, 18 bytes in /var/lib/opzz/generations/1\n";
  EXPECT_NE(r.out.find(kept + "setup: installed opzz 2.0 in /opt/Orvan/opzz"), std::string::npos) << r.out;
  EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find(kept), std::string::npos);
  EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/generations/1/manifest"), manifest1);
  EXPECT_EQ(Listing(box, "/var/lib/opzz/generations/1/files"),
            std::min(changed1, dropped) + "\n" + std::max(changed1, dropped) + "\n");
  EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/generations/1/files/" + changed1), "changed 1\n");
  EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/generations/1/files/" + dropped), "dropped\n");
  for (const char *dir : {"/var/lib/opzz/generations", "/var/lib/opzz/generations/1",
                          "/var/lib/opzz/generations/1/files"})
    EXPECT_EQ(SandboxMode(box, dir), "700") << dir;
  // Nothing of it is part of the installation.
  EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/manifest").find("/var/lib/opzz/generations"), std::string::npos);
  // The new installation is the one a clean installation of version 2 gives.
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/changed.txt"), "changed 2\n");
  EXPECT_FALSE(SandboxExists(box, "/opt/Orvan/opzz/dropped.txt"));
}

// How many are kept: one by default (the newest), N with --keep-generations N, none with 0,
// which also removes those kept before. A reinstallation of the same version keeps none and
// leaves those kept as they are.
TEST_F(Generations, KeepGenerationsDecidesHowManyStay) {
  OPZZ_REQUIRE_SANDBOX();
  struct Case {
    const char *name;
    std::vector<std::string> options;  // of each upgrade
    std::string generations;           // what /var/lib/opzz/generations holds at the end
    std::string newestVersion;         // of its newest generation
  };
  const std::vector<Case> cases = {
      {"default", {}, "2\n", "2.0"},
      {"two", {"--keep-generations", "2"}, "1\n2\n", "2.0"},
      {"none", {"--keep-generations=0"}, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
    for (const std::string *medium : {v2_, v3_}) {
      ProcResult r = RunSetup(box, *medium, c.options, Quiet());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("previous generation") == std::string::npos, c.generations.empty()) << r.out;
    }
    EXPECT_EQ(Listing(box, "/var/lib/opzz/generations"), c.generations);
    if (!c.newestVersion.empty()) {
      std::string newest = c.generations.substr(c.generations.size() - 2, 1);
      EXPECT_NE(SandboxFile(box, "/var/lib/opzz/generations/" + newest + "/manifest").find("# version " + c.newestVersion + "\n"),
                std::string::npos);
    } else {
      EXPECT_FALSE(SandboxExists(box, "/var/lib/opzz/generations"));
    }
  }

  // A reinstallation of the version installed keeps nothing new; 0 then removes the rest.
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  ASSERT_EQ(RunSetup(box, *v2_, {}, Quiet()).status, 0);
  Snapshot upgraded = Take(box);
  ProcResult again = RunSetup(box, *v2_, {}, Quiet());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("previous generation"), std::string::npos) << again.out;
  std::string changes = Join(Differences(upgraded, Take(box)));
  EXPECT_EQ(changes.find("/var/lib/opzz/generations"), std::string::npos) << changes;
  ASSERT_EQ(RunSetup(box, *v2_, {"--keep-generations", "0"}, Quiet()).status, 0);
  EXPECT_EQ(Listing(box, "/var/lib/opzz"), "history\nmanifest\n");
}

// A run that fails after it kept the generation takes it away with the rest.
TEST_F(Generations, RunThatFailsKeepsNothing) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  // The manifest cannot be written: its temporary name is taken by a directory.
  box.Shell("mkdir /var/lib/opzz/manifest.tmp");
  Snapshot before = Take(box);
  ProcResult r = RunSetup(box, *v2_, {}, Quiet());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(Join(Differences(before, Take(box))), "") << r.out << r.err;
}

// The bad values of --keep-generations are usage errors.
TEST_F(Generations, KeepGenerationsTakesASmallNumber) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  for (const char *value : {"-1", "x", "100", ""}) {
    SCOPED_TRACE(value);
    ProcResult r = RunSetup(box, *v1_, {"--keep-generations", value}, Quiet());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--keep-generations takes a number (0 to 99), not '" + std::string(value) + "'"),
              std::string::npos)
        << r.err;
  }
}

// One line per run that changed the system, oldest first, in a root-only file; runs that
// changed nothing (a refused one, a dry run, --list) add none.
TEST_F(Generations, HistoryHasALinePerRunThatChangedTheSystem) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ProcResult none = RunSetup(box, *v1_, {"--history"}, Quiet());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "setup: no run is recorded (/var/lib/opzz/history is absent)\n");
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  ASSERT_EQ(RunSetup(box, *v2_, {"--dry-run"}, Quiet()).status, 0);
  ASSERT_EQ(RunSetup(box, *v2_, {}, Quiet()).status, 0);
  ASSERT_EQ(RunSetup(box, *v2_, {"install", "/srv"}, Quiet()).status, 0);
  // What a run killed after its first change leaves: a journal of one change, undone.
  WriteFile(box.Upper("/var/lib/opzz/journal/log"), "absent /srv/made-by-the-killed-run\n", 0600);
  WriteFile(box.Upper("/srv/made-by-the-killed-run"), "x\n");
  ProcResult rec = RunSetup(box, *v3_, {"recover"}, Quiet());
  ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
  ASSERT_FALSE(SandboxExists(box, "/srv/made-by-the-killed-run"));
  std::string listed = std::to_string(std::stoi(box.Shell("grep -vc '^#' /var/lib/opzz/manifest").out));
  ASSERT_EQ(RunSetup(box, *v3_, {"uninstall", "--yes"}, Quiet()).status, 0);
  ASSERT_EQ(RunSetup(box, *v3_, {"uninstall", "--yes"}, Quiet()).status, 1);

  ProcResult h = RunSetup(box, *v1_, {"--history"}, Quiet());
  ASSERT_EQ(h.status, 0) << h.err;
  std::vector<std::string> lines;
  for (std::size_t pos = 0, nl; (nl = h.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(h.out.substr(pos, nl - pos));
  const std::regex time("^20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] UTC ");
  std::vector<std::string> shown;
  for (const std::string &line : lines) {
    EXPECT_TRUE(std::regex_search(line, time)) << line;
    shown.push_back(line.substr(std::min<std::size_t>(line.size(), 24)));
  }
  std::vector<std::string> expected = {"install - -> 1.0 in /opt, status 0, ",
                                       "upgrade 1.0 -> 2.0 in /opt, status 0, ",
                                       "install 2.0 -> 2.0 in /srv, status 0, ",
                                       "recover - -> 2.0 in /srv, status 0, 1 path",
                                       "uninstall 2.0 -> - in /srv, status 0, "};
  ASSERT_EQ(shown.size(), expected.size()) << h.out;
  for (std::size_t i = 0; i < expected.size(); i++) EXPECT_EQ(shown[i].substr(0, expected[i].size()), expected[i]) << h.out;
  // The number of paths: what the manifest listed at the uninstall, the three the upgrade
  // changed (changed.txt, added.txt, dropped.txt).
  EXPECT_EQ(shown.back().substr(expected.back().size()), listed + " paths") << h.out;
  EXPECT_EQ(shown[1].substr(expected[1].size()), "3 paths") << h.out;
  EXPECT_EQ(SandboxMode(box, "/var/lib/opzz/history"), "600");

  ProcResult j = RunSetup(box, *v1_, {"--history", "--json"}, Quiet());
  ASSERT_EQ(j.status, 0) << j.err;
  WriteFile(box.Upper("/harness/history.json"), j.out);
  ProcResult parsed = box.Shell("python3 -c 'import json,sys; d=json.load(sys.stdin); "
                                "r=d[\"runs\"][1]; print(r[\"what\"], r[\"from\"], r[\"to\"], r[\"target\"], "
                                "r[\"exit_status\"], r[\"paths\"], d[\"runs\"][0][\"from\"], len(r[\"time\"]))' </harness/history.json");
  EXPECT_EQ(parsed.out, "upgrade 1.0 2.0 /opt 0 3 None 20\n") << j.out << parsed.err;
}

// The history stays bounded: past its limit its oldest lines go.
TEST_F(Generations, HistoryIsBounded) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  std::string old;
  for (int i = 0; i < 2000; i++) old += "2026-01-01T00:00:00Z install - 0." + std::to_string(i) + " /opt 0 40\n";
  ASSERT_GT(old.size(), 64u * 1024);
  WriteFile(box.Upper("/var/lib/opzz/history"), old, 0600);
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  std::string text = SandboxFile(box, "/var/lib/opzz/history");
  EXPECT_LE(text.size(), 64u * 1024);
  EXPECT_GT(text.size(), 16u * 1024);
  // Whole lines, the newest kept, the new run's last.
  EXPECT_EQ(text.find("2026-01-01T00:00:00Z"), 0u);
  EXPECT_NE(text.find(" 0.1999 /opt 0 40\n"), std::string::npos);
  EXPECT_EQ(text.find(" 0.0 /opt"), std::string::npos);
  EXPECT_NE(text.rfind(" install - 1.0 /opt 0 "), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace

namespace {

// A snapshot without the kept generations (which change with every run that keeps one).
Snapshot Installation(const Sandbox &box) {
  Snapshot s = Take(box);
  for (auto it = s.begin(); it != s.end();)
    it = it->first.starts_with("/var/lib/opzz/generations") ? s.erase(it) : std::next(it);
  return s;
}

// Rollback after an upgrade puts the earlier installation back byte for byte, the
// administrator's edit kept (and the upgrade's .new beside it gone, as that installation
// never had it); a second rollback gives the upgraded installation again. In the same target
// and after an upgrade that moved the installation.
TEST_F(Generations, RollbackGoesBackAndASecondOneForwardAgain) {
  OPZZ_REQUIRE_SANDBOX();
  struct Case {
    const char *name;
    std::vector<std::string> upgrade;  // arguments of the upgrade
    std::string app;                   // where the upgraded installation is
  };
  for (const Case &c : {Case{"same target", {}, "/opt/Orvan/opzz"}, Case{"moved", {"install", "/srv"}, "/srv/Orvan/opzz"}}) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
    box.Shell("echo mine >>/opt/Orvan/opzz/opzz.conf");
    Snapshot one = Installation(box);
    ASSERT_EQ(RunSetup(box, *v2_, c.upgrade, Quiet()).status, 0);
    Snapshot two = Installation(box);

    ProcResult back = RunSetup(box, *v1_, {"rollback"}, Quiet());
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_TRUE(std::regex_search(back.out, std::regex("\nsetup: rolled back to opzz 1\\.0 in /opt/Orvan/opzz \\(standard "
                                                        "link /usr/Orvan/opzz\\), [0-9]+ paths changed, log /tmp/setup\\.log\n$")))
        << back.out;
    if (c.upgrade.empty()) {
      EXPECT_NE(back.out.find(", 4 paths changed,"), std::string::npos) << back.out;
    }
    EXPECT_NE(back.out.find("kept opzz 2.0 as the previous generation: "), std::string::npos) << back.out;
    EXPECT_EQ(Join(Differences(one, Installation(box))), "");
    EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/opzz.conf").find("mine\n") != std::string::npos, true);

    ProcResult forward = RunSetup(box, *v1_, {"rollback"}, Quiet());
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err;
    EXPECT_NE(forward.out.find("setup: rolled back to opzz 2.0 in " + c.app), std::string::npos) << forward.out;
    EXPECT_EQ(Join(Differences(two, Installation(box))), "");
    // Back and forth as often as wanted: one generation stays kept throughout.
    EXPECT_EQ(Listing(box, "/var/lib/opzz/generations"), "1\n");
    EXPECT_NE(SandboxFile(box, "/var/lib/opzz/generations/1/manifest").find("# version 1.0\n"), std::string::npos);

    ProcResult h = RunSetup(box, *v1_, {"--history"}, Quiet());
    EXPECT_NE(h.out.find(" UTC rollback 2.0 -> 1.0 in /opt, status 0, "), std::string::npos) << h.out;
    EXPECT_NE(h.out.find(" UTC rollback 1.0 -> 2.0 in " + c.app.substr(0, 4) + ", status 0, "), std::string::npos) << h.out;
  }
}

// What a rollback would do, shown and not done; its JSON document.
TEST_F(Generations, RollbackDryRunShowsTheChanges) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  box.Shell("echo mine >>/opt/Orvan/opzz/opzz.conf");
  ASSERT_EQ(RunSetup(box, *v2_, {}, Quiet()).status, 0);
  Snapshot before = Take(box);
  ProcResult r = RunSetup(box, *v1_, {"rollback", "--dry-run"}, Quiet());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "restore /opt/Orvan/opzz/changed.txt\n"
            "restore /opt/Orvan/opzz/dropped.txt\n"
            "keep /opt/Orvan/opzz/opzz.conf\n"
            "remove /opt/Orvan/opzz/opzz.conf.new\n"
            "remove /opt/Orvan/opzz/added.txt\n"
            "setup: dry run: a rollback would go back from opzz 2.0 to opzz 1.0 in /opt/Orvan/opzz (standard link "
            "/usr/Orvan/opzz), 4 paths changed; nothing was changed\n");
  ProcResult j = RunSetup(box, *v1_, {"--json", "--dry-run", "rollback"}, Quiet());
  ASSERT_EQ(j.status, 0) << j.out << j.err;
  WriteFile(box.Upper("/harness/dry.json"), j.out);
  ProcResult parsed = box.Shell("python3 -c 'import json,sys; d=json.load(sys.stdin); "
                                "print(d[\"dry_run\"], d[\"rolled_back\"], d[\"from\"], d[\"version\"], d[\"paths\"], "
                                "[s[\"kind\"] for s in d[\"steps\"]])' </harness/dry.json");
  EXPECT_EQ(parsed.out, "True False 2.0 1.0 4 ['restore', 'restore', 'keep', 'remove', 'remove']\n") << j.out << parsed.err;
  EXPECT_EQ(Join(Differences(before, Take(box))), "");
}

// Without a kept generation (none made yet, or --keep-generations 0) a rollback says so
// and ends with its own status, changing nothing; without an installation it is a failure.
TEST_F(Generations, RollbackWithoutAGenerationHasAStatusOfItsOwn) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ProcResult nothing = RunSetup(box, *v1_, {"rollback"}, Quiet());
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "setup: no installation is recorded (/var/lib/opzz/manifest is absent)\n");
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  for (const std::vector<std::string> &upgrade : {std::vector<std::string>{}, {"--keep-generations", "0"}}) {
    if (!upgrade.empty()) {
      ASSERT_EQ(RunSetup(box, *v2_, upgrade, Quiet()).status, 0);
    }
    Snapshot before = Take(box);
    ProcResult r = RunSetup(box, *v1_, {"rollback"}, Quiet());
    EXPECT_EQ(r.status, 13) << r.out << r.err;
    EXPECT_EQ(r.err, "setup: no previous generation is kept; there is nothing to roll back to\n");
    EXPECT_EQ(Join(Differences(before, Take(box))), "");
  }
  ProcResult operand = RunSetup(box, *v1_, {"rollback", "/opt"}, Quiet());
  EXPECT_EQ(operand.status, 2);
  EXPECT_EQ(operand.err, "setup: rollback takes no operand, not '/opt'\nTry 'setup --help' for more information.\n");
}

}  // namespace

namespace {

// --list --generation previous shows the kept generation's paths as --list showed them
// before the upgrade (also as JSON); without a kept generation it ends with status 12.
TEST_F(Generations, ListTakesGenerationPrevious) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *v1_, {"install", "/opt"}, Quiet()).status, 0);
  ProcResult none = RunSetup(box, *v1_, {"--list", "--generation", "previous"}, Quiet());
  EXPECT_EQ(none.status, 13);
  EXPECT_EQ(none.err, "setup: no previous generation is kept\n");
  ProcResult one = RunSetup(box, *v1_, {"--list"}, Quiet());
  ProcResult oneJson = RunSetup(box, *v1_, {"--list", "--json"}, Quiet());
  ASSERT_EQ(RunSetup(box, *v2_, {}, Quiet()).status, 0);
  EXPECT_NE(RunSetup(box, *v1_, {"--list"}, Quiet()).out, one.out);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--list", "--generation", "previous"},
                                               {"--generation=previous", "--list"}}) {
    ProcResult r = RunSetup(box, *v1_, args, Quiet());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, one.out);
  }
  EXPECT_EQ(RunSetup(box, *v1_, {"--json", "--generation", "previous", "--list"}, Quiet()).out, oneJson.out);

  struct Wrong {
    std::vector<std::string> args;
    std::string line;
  };
  for (const Wrong &w : {Wrong{{"--list", "--generation", "latest"}, "--generation takes 'previous', not 'latest'"},
                         Wrong{{"--generation", "previous"}, "--generation goes with --list"}}) {
    SCOPED_TRACE(w.line);
    ProcResult r = RunSetup(box, *v1_, w.args, Quiet());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "setup: " + w.line + "\nTry 'setup --help' for more information.\n");
  }
}

}  // namespace
