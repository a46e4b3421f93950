// Runs under faults: system calls that fail (faultrun --fail) and runs killed at system calls
// (faultrun --kill). No failure is reported as success, every way out leaves the earlier
// installation or the completed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/snapshot.h"

namespace {

using namespace opzz::test;

// The sample package with extra lines at the end of its list and files of its own.
std::string PackageWith(const TempDir &tmp, const std::string &name, const std::string &extra,
                        const std::vector<std::pair<std::string, std::string>> &files = {}) {
  std::string pkg = MakePackage(tmp, name);
  WriteFile(pkg + "/pkg.list", ReadFile(pkg + "/pkg.list") + extra);
  for (const auto &[path, text] : files) WriteFile(pkg + "/" + path, text);
  return pkg;
}

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-faults");
    medium_ = new std::string(MakeMedium(*tmp_, "medium", SourceFile("samples/pkg")));
    newer_ = new std::string(MakeMedium(*tmp_, "newer", SourceFile("samples/pkg"), {"--package-version", "4.31.0"}));
    older_ = new std::string(
        MakeMedium(*tmp_, "older", PackageWith(*tmp_, "pkg-older", "c dropped.txt\n", {{"dropped.txt", "dropped\n"}})));
  }
  static void TearDownTestSuite() {
    delete older_;
    delete newer_;
    delete medium_;
    delete tmp_;
  }
  static TempDir *tmp_;
  static std::string *medium_, *newer_, *older_;
};
TempDir *Faults::tmp_ = nullptr;
std::string *Faults::medium_ = nullptr;
std::string *Faults::newer_ = nullptr;
std::string *Faults::older_ = nullptr;

// A file the installer writes itself that cannot be written, or a file the new version
// dropped that cannot be removed, is never reported as success: the run ends with status 8,
// the error at once and the failed step named at the end, counted in the summary, and the
// manifest describes what is there (a dropped file stays listed, marked). With --strict the
// failure ends the run and it is undone.
TEST_F(Faults, FilesTheInstallerWritesOrRemovesAreNeverFailuresReportedAsSuccess) {
  OPZZ_REQUIRE_SANDBOX();
  const std::string app = "/usr/Orvan/opzz";
  struct Case {
    std::string name;
    const std::string *earlier;  // medium of an earlier installation, or null
    const std::string *medium;
    std::vector<std::string> args;
    std::string fail;            // faultrun's --fail
    int status;
    std::vector<std::string> errors;  // lines standard error must hold
    std::function<void(const Sandbox &, const Snapshot &before)> check;
  };
  const std::vector<Case> cases = {
      {"the flag file cannot be made", nullptr, medium_, {}, "openat@" + app + "/..op_cfg.*:1:ENOSPC", 8,
       {"ERROR: couldn't open " + app + "/.op_cfg", "WARNING: failed: couldn't write " + app + "/.op_cfg: No space left on device",
        "ERROR: installed with 1 failed command; see /tmp/setup.log"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_FALSE(SandboxExists(box, app + "/.op_cfg"));
         EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/manifest").find("/.op_cfg\n"), std::string::npos);
         EXPECT_EQ(box.Shell("ls -a " + app + " /usr/bin | grep -c '\\.[0-9]*-[0-9]*$'").out, "0\n");
       }},
      {"an interface script cannot be written over the earlier one", medium_, medium_, {},
       "write@" + app + "/.OrvanOSF.*:1:EIO", 8,
       {"ERROR: couldn't write " + app + "/OrvanOSF: Input/output error",
        "WARNING: failed: couldn't write " + app + "/OrvanOSF: Input/output error"},
       [&](const Sandbox &box, const Snapshot &before) {
         EXPECT_EQ(StateOf(box.Upper(app + "/OrvanOSF")), before.at(app + "/OrvanOSF"));
         ProcResult sum = box.Shell("cd / && sha256sum " + app.substr(1) + "/OrvanOSF");
         EXPECT_NE(SandboxFile(box, "/var/lib/opzz/manifest").find(sum.out.substr(0, 64) + " " + app + "/OrvanOSF\n"),
                   std::string::npos);
       }},
      {"the launcher cannot be made", nullptr, medium_, {}, "openat@/usr/bin/.opzzdriver.*:1:EACCES", 8,
       {"ERROR: can't open file, /usr/bin/opzzdriver",
        "WARNING: failed: couldn't write /usr/bin/opzzdriver: Permission denied"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_FALSE(SandboxExists(box, "/usr/bin/opzzdriver"));
         EXPECT_EQ(SandboxFile(box, "/var/lib/opzz/manifest").find("/usr/bin/opzzdriver"), std::string::npos);
       }},
      {"the manifest's copy cannot be written on an upgrade", medium_, newer_, {},
       "openat@" + app + "/.manifest.tmp:1:ENOSPC", 8,
       {"WARNING: couldn't write " + app + "/.manifest: No space left on device",
        "WARNING: failed: couldn't write " + app + "/.manifest: No space left on device"},
       [&](const Sandbox &box, const Snapshot &) {
         // No copy that still names the earlier version.
         EXPECT_FALSE(SandboxExists(box, app + "/.manifest"));
         EXPECT_NE(SandboxFile(box, "/var/lib/opzz/manifest").find("# version 4.31.0\n"), std::string::npos);
       }},
      {"a dropped file that cannot be removed", older_, medium_, {}, "unlink@" + app + "/dropped.txt:1:EIO", 8,
       {"WARNING: failed: couldn't remove " + app + "/dropped.txt, which this installation no longer has: Input/output error"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_EQ(SandboxFile(box, app + "/dropped.txt"), "dropped\n");
         std::string manifest = SandboxFile(box, "/var/lib/opzz/manifest");
         EXPECT_NE(manifest.find("\n# dropped " + app + "/dropped.txt\n"), std::string::npos) << manifest;
         EXPECT_NE(manifest.find(" " + app + "/dropped.txt\n"), std::string::npos) << manifest;
         // Still the installation's: uninstall removes it.
         ProcResult u = RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet());
         EXPECT_EQ(u.status, 0) << u.out << u.err;
         EXPECT_FALSE(SandboxExists(box, app));
       }},
      // Uninstall: a file it cannot read is no edit (no .save), the manifest's copy and the
      // empty state directory that cannot be removed are named; a second uninstall finishes.
      {"uninstall: a file that cannot be read", medium_, medium_, {"uninstall", "--yes"},
       "read@/usr/bin/opzzdriver:1:EIO", 1,
       {"ERROR: 1 paths could not be removed; the manifest /var/lib/opzz/manifest is kept"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_TRUE(SandboxExists(box, "/usr/bin/opzzdriver"));
         EXPECT_FALSE(SandboxExists(box, "/usr/bin/opzzdriver.save"));
         EXPECT_EQ(RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet()).status, 0);
         EXPECT_FALSE(SandboxExists(box, "/usr/bin/opzzdriver"));
       }},
      {"uninstall: a listed path that cannot be looked at", medium_, medium_, {"uninstall", "--yes"},
       "newfstatat@/var/spool/Orvan:1:EIO", 1,
       {"ERROR: 1 paths could not be removed; the manifest /var/lib/opzz/manifest is kept"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_TRUE(SandboxExists(box, "/var/spool/Orvan"));
         EXPECT_EQ(RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet()).status, 0);
         EXPECT_FALSE(SandboxExists(box, "/var/spool/Orvan"));
       }},
      {"uninstall: the manifest's copy cannot be removed", medium_, medium_, {"uninstall", "--yes"},
       "unlink@" + app + "/.manifest:1:EIO", 1,
       {"ERROR: 1 paths could not be removed; the manifest /var/lib/opzz/manifest is kept"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_TRUE(SandboxExists(box, "/var/lib/opzz/manifest"));
         EXPECT_EQ(RunSetup(box, *medium_, {"uninstall", "--yes"}, Quiet()).status, 0);
         EXPECT_FALSE(SandboxExists(box, app));
       }},
      {"uninstall: the empty state directory cannot be removed", medium_, medium_, {"uninstall", "--yes"},
       "rmdir@/var/lib/opzz:2:EIO", 8, {"WARNING: failed: couldn't remove /var/lib/opzz: Input/output error"},
       [&](const Sandbox &box, const Snapshot &) {
         EXPECT_FALSE(SandboxExists(box, app));
         EXPECT_EQ(box.Shell("ls -A /var/lib/opzz").out, "history\n");
         EXPECT_EQ(RunSetup(box, *medium_, {"recover"}, Quiet()).out, "Nothing to recover.\n");
         EXPECT_EQ(box.Shell("ls -A /var/lib/opzz").out, "history\n");
       }},
      {"the earlier installation's manifest cannot be read", medium_, medium_, {},
       "read@/var/lib/opzz/manifest:1:EIO", 1, {"ERROR: couldn't read /var/lib/opzz/manifest: Input/output error"},
       [&](const Sandbox &box, const Snapshot &before) { EXPECT_EQ(Join(Differences(before, Take(box))), ""); }},
      {"with --strict a file that cannot be written ends the run", nullptr, medium_, {"--strict"},
       "openat@" + app + "/..op_cfg.*:1:ENOSPC", 1, {"ERROR: couldn't write " + app + "/.op_cfg: No space left on device; see /tmp/setup.log"},
       [&](const Sandbox &box, const Snapshot &before) { EXPECT_EQ(Join(Differences(before, Take(box))), ""); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    if (c.earlier) {
      ASSERT_EQ(RunSetup(box, *c.earlier, {}, Quiet()).status, 0);
    }
    Snapshot before = Take(box);
    ProcResult r = RunTraced(box, *c.medium, {"--fail", c.fail}, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string &line : c.errors)
      EXPECT_NE(("\n" + r.err).find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.err;
    if (c.status == 8 && (c.args.empty() || c.args[0] != "uninstall")) {
      EXPECT_NE(r.out.find(", 1 warning, 1 failed command, log /tmp/setup.log\n"), std::string::npos) << r.out;
    }
    c.check(box, before);
  }
}

// A path the run cannot look at (lstat fails) is never taken for one that is not there: an
// upgrade that meets it at one of its looks at the application directory's parent ends with
// an error naming it and the earlier installation exactly as it was (an undo that took the
// directory for one the run made would remove the earlier installation with it), or, where
// the look did not matter, completes.
TEST_F(Faults, PathsThatCannotBeLookedAtAreNotTakenForAbsent) {
  OPZZ_REQUIRE_SANDBOX();
  auto earlier = [&](const Sandbox &box) {
    PrepareHarness(box);
    ASSERT_EQ(RunSetup(box, *older_, {}, Quiet()).status, 0);
  };
  Sandbox reference;
  earlier(reference);
  ASSERT_EQ(RunSetup(reference, *medium_, {}, Quiet()).status, 0);
  const Snapshot completed = Take(reference);
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE("look " + std::to_string(k));
    Sandbox box;
    earlier(box);
    Snapshot before = Take(box);
    ProcResult r = RunTraced(box, *medium_, {"--fail", "newfstatat@/usr/Orvan:" + std::to_string(k) + ":EIO"}, {});
    if (r.status == 0) {
      EXPECT_EQ(Join(Differences(completed, Take(box))), "") << r.out;
      continue;
    }
    EXPECT_NE(r.err.find("/usr/Orvan"), std::string::npos) << r.err;
    EXPECT_EQ(Join(Differences(before, Take(box))), "") << r.err;
  }
}

// ---- Campaigns: a run killed, or made to fail, at one system call after another ----

// The calls of a recorded run to stop at, a few dozen of its thousands. The calls that change
// or sync the file system (rename, unlink, mkdir, rmdir, symlink, link, fsync, fdatasync,
// sync_file_range) are grouped by their name and by whether they work on the state directory
// (journal and manifest) or elsewhere (the installation, the work area): the middle call of
// each group; the two calls of the commit (the manifest's rename into place and the
// journal's removal); then calls at an even stride over the whole run, so that every phase of
// it is met (files read and written, commands started and waited for). Each as faultrun's
// POINT: "NAME:K" (the K-th call of that name), or the call's number for the stride.
std::vector<std::string> ChoosePoints(const std::vector<SysCall> &calls, int strided) {
  static const std::set<std::string> changing = {"rename", "renameat", "renameat2", "unlink", "unlinkat",
                                                 "mkdir", "mkdirat", "rmdir", "symlink", "symlinkat",
                                                 "link", "linkat", "fsync", "fdatasync", "sync_file_range"};
  std::map<std::string, int> seen;                                  // calls of each name so far
  std::map<std::pair<std::string, bool>, std::vector<int>> groups;  // (name, state dir) -> K's
  std::set<std::string> points;
  for (const SysCall &c : calls) {
    int k = ++seen[c.name];
    if (!changing.count(c.name)) continue;
    const std::string first = c.args.empty() ? "" : c.args[0];
    groups[{c.name, first.rfind("/var/lib/opzz", 0) == 0}].push_back(k);
    if (first == "/var/lib/opzz/manifest.tmp" && c.name.rfind("rename", 0) == 0) points.insert(c.name + ":" + std::to_string(k));
    if (first == "/var/lib/opzz/journal/log" && c.name.rfind("unlink", 0) == 0) points.insert(c.name + ":" + std::to_string(k));
  }
  for (const auto &[key, ks] : groups) points.insert(key.first + ":" + std::to_string(ks[ks.size() / 2]));
  std::vector<std::string> out(points.begin(), points.end());
  // The stride passes over the memory calls: a failing one stops the sanitizer's allocator,
  // not the installer.
  static const std::set<std::string> memory = {"mmap", "munmap", "mremap", "mprotect", "madvise", "brk"};
  const int n = static_cast<int>(calls.size());
  for (int i = 1; i <= strided; ++i) {
    int at = i * n / (strided + 1);
    while (at < n && at > 0 && memory.count(calls[static_cast<std::size_t>(at) - 1].name)) ++at;
    out.push_back(std::to_string(at));
  }
  return out;
}

// What a campaign works on: a state to start from, and the run it kills or breaks.
struct Scenario {
  std::string name;
  std::function<void(const Sandbox &)> prepare;  // makes the state before the run
  std::string medium;
  std::vector<std::string> args;
};

// Sandboxes of a campaign: one prepared once, and workers reset to it by copying its files.
class Campaign {
 public:
  explicit Campaign(const Scenario &s) : scenario_(s) {
    PrepareHarness(start_);
    scenario_.prepare(start_);
    before_ = Take(start_);
    // The run once whole, recorded: the points to stop at and the completed state.
    Sandbox reference;
    Reset(reference);
    ProcResult r = RunTraced(reference, scenario_.medium, {"--record", "/harness/trace"}, scenario_.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    completed_ = Take(reference);
    calls_ = ReadTrace(ReadFile(reference.Upper("/harness/trace")));
    // The commit: the journal's removal. A kill before it must leave the state before.
    for (std::size_t i = 0; i < calls_.size(); ++i)
      if (commit_ == 0 && (calls_[i].name == "unlink" || calls_[i].name == "unlinkat") && !calls_[i].args.empty() &&
          calls_[i].args[0] == "/var/lib/opzz/journal/log")
        commit_ = static_cast<int>(i) + 1;
  }
  const std::vector<SysCall> &calls() const { return calls_; }
  const Snapshot &before() const { return before_; }
  const Snapshot &completed() const { return completed_; }

  // The call number a POINT stands for in the recorded run.
  int Position(const std::string &point) const {
    std::size_t colon = point.find(':');
    if (colon == std::string::npos) return std::stoi(point);
    std::string name = point.substr(0, colon);
    int k = std::stoi(point.substr(colon + 1));
    for (std::size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i].name == name && --k == 0) return static_cast<int>(i) + 1;
    return 0;
  }
  bool AfterCommit(const std::string &point) const { return commit_ > 0 && Position(point) > commit_; }

  // Gives box the state before the run.
  void Reset(const Sandbox &box) const {
    RemoveTree(box.upper());
    RemoveTree(box.dir() + "/work");
    ProcResult r = RunShell("cp -a '" + start_.upper() + "' '" + box.upper() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // Runs the points in two sandboxes side by side; check gives a point's faults (empty when
  // none) and whether its sandbox must be reset before the next one.
  std::string Run(const std::vector<std::string> &points,
                  const std::function<std::string(const Sandbox &, const std::string &, int, bool *)> &check) const {
    std::string faults[2];
    auto worker = [&](int w) {
      Sandbox box;
      Reset(box);
      for (std::size_t i = static_cast<std::size_t>(w); i < points.size(); i += 2) {
        bool reset = false;
        std::string f = check(box, points[i], static_cast<int>(i), &reset);
        if (!f.empty()) faults[w] += scenario_.name + ", at " + points[i] + ": " + f + "\n";
        if (reset || !f.empty()) Reset(box);
      }
    };
    std::thread other(worker, 1);
    worker(0);
    other.join();
    return faults[0] + faults[1];
  }

  const Scenario &scenario() const { return scenario_; }

 private:
  Scenario scenario_;
  Sandbox start_;
  Snapshot before_, completed_;
  std::vector<SysCall> calls_;
  int commit_ = 0;
};

std::string Diff(const Snapshot &want, const Snapshot &got) { return Join(Differences(want, got)); }

// The runs the campaigns break: a fresh installation, and an upgrade over an earlier
// installation with an edited file (copies of what it replaces, the edit kept with the new
// version beside it) that drops a file of the earlier version (removed at the commit).
std::vector<Scenario> Scenarios(const std::string &medium, const std::string &older) {
  return {
      {"fresh installation", [](const Sandbox &) {}, medium, {}},
      {"upgrade over an edited file that drops a file",
       [older](const Sandbox &box) {
         ASSERT_EQ(RunSetup(box, older, {}, Quiet()).status, 0);
         box.Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
       },
       medium, {}},
  };
}

// An uninstall of an installation with an edited file (kept as <name>.save).
Scenario Uninstall(const std::string &medium) {
  return {"uninstall",
          [medium](const Sandbox &box) {
            ASSERT_EQ(RunSetup(box, medium, {}, Quiet()).status, 0);
            box.Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
          },
          medium,
          {"uninstall", "--yes"}};
}

// A rollback of an upgrade over an edited file: the earlier version's files written back from
// the kept generation, the newer version's removed, the newer one kept in turn.
Scenario Rollback(const std::string &medium, const std::string &newer) {
  return {"rollback",
          [medium, newer](const Sandbox &box) {
            ASSERT_EQ(RunSetup(box, medium, {}, Quiet()).status, 0);
            box.Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
            ASSERT_EQ(RunSetup(box, newer, {}, Quiet()).status, 0);
          },
          newer,
          {"rollback"}};
}

// A run killed at any of the chosen system calls (SIGKILL: no handler runs) is undone by
// "setup recover", which leaves the state before it (or, killed after its commit, the
// completed one); every sixth kill is left to the next run instead, which undoes it first and
// then completes. Installations, uninstalls and rollbacks alike.
TEST_F(Faults, RunsKilledAtSystemCallsAreUndone) {
  OPZZ_REQUIRE_SANDBOX();
  std::vector<Scenario> scenarios = Scenarios(*medium_, *older_);
  scenarios.push_back(Uninstall(*medium_));
  scenarios.push_back(Rollback(*medium_, *newer_));
  for (const Scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    Campaign campaign(s);
    std::vector<std::string> points = ChoosePoints(campaign.calls(), 3);
    std::string faults = campaign.Run(points, [&](const Sandbox &box, const std::string &at, int i, bool *reset) {
      ProcResult killed = RunTraced(box, s.medium, {"--kill", at}, s.args);
      if (killed.status == 0) {
        // The call was not reached this time: the run completed.
        *reset = true;
        return Diff(campaign.completed(), Take(box));
      }
      if (killed.status != 137) return "status " + std::to_string(killed.status) + ": " + killed.err;
      bool next = i % 6 == 5 && !campaign.AfterCommit(at);
      ProcResult after = RunSetup(box, s.medium, next ? s.args : std::vector<std::string>{"recover"}, Quiet());
      if (after.status != 0) return (next ? "the next run: " : "recover: ") + after.out + after.err;
      Snapshot now = Take(box);
      *reset = next || campaign.AfterCommit(at);
      if (next) return Diff(campaign.completed(), now);
      std::string undone = Diff(campaign.before(), now);
      if (undone.empty() || (campaign.AfterCommit(at) && Diff(campaign.completed(), now).empty())) return std::string();
      return "recover left " + undone;
    });
    EXPECT_EQ(faults, "") << points.size() << " points";
  }
}

// A run one of whose system calls fails (EIO, or ENOSPC for a write) never reports a failure
// as success: it ends 0 with the completed installation, 8 with the completed installation
// but for what it names on standard error (and the manifests that describe it), or with
// another status and the state before it, undone. An uninstall that could not remove a path
// may also end 1 with its removals made and its manifest kept: a second uninstall then
// finishes the work.
TEST_F(Faults, FailingSystemCallsEndAsFailuresOrAreNamed) {
  OPZZ_REQUIRE_SANDBOX();
  const std::vector<Scenario> scenarios = {Scenarios(*medium_, *older_)[1], Uninstall(*medium_)};
  for (const Scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    Campaign campaign(s);
    std::vector<std::string> points = ChoosePoints(campaign.calls(), 3);
    std::string faults = campaign.Run(points, [&](const Sandbox &box, const std::string &at, int, bool *reset) {
      std::string error = at.rfind("write", 0) == 0 ? "ENOSPC" : "EIO";
      ProcResult r = RunTraced(box, s.medium, {"--fail", at + ":" + error}, s.args);
      Snapshot now = Take(box);
      if (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error") != std::string::npos)
        return "the run crashed: " + r.err;
      if (r.status == 0) {
        *reset = true;
        return Diff(campaign.completed(), now);
      }
      if (r.status == 8) {
        *reset = true;
        std::string unnamed;
        for (const std::string &line : Differences(campaign.completed(), now)) {
          std::string path = line.substr(0, line.find(": "));
          if (path == "/var/lib/opzz/manifest" || path == "/usr/Orvan/opzz/.manifest") continue;
          // Named itself, or a directory that holds it (also as the quoted operand of a
          // failed command, such as the work area's removal), or a directory that stays for a
          // named path it holds.
          bool named = r.err.find(path + "/") != std::string::npos;
          for (std::string p = path; p.size() > 1 && !named; p = p.substr(0, p.rfind('/')))
            named = r.err.find(p + ":") != std::string::npos || r.err.find(p + ",") != std::string::npos ||
                    r.err.find(p + "\n") != std::string::npos || r.err.find("'" + p + "'") != std::string::npos;
          if (!named) unnamed += line + "\n";
        }
        if (r.err.find("WARNING: failed: ") == std::string::npos) unnamed += "no failure named: " + r.err;
        return unnamed;
      }
      std::string undone = Diff(campaign.before(), now);
      if (undone.empty()) return std::string();
      std::string left = "status " + std::to_string(r.status) + " left " + undone + r.err;
      if (s.args.empty() || s.args[0] != "uninstall" || r.status != 1) return left;
      *reset = true;
      for (const std::string &line : Differences(campaign.before(), now))
        if (line.rfind("/var/lib/opzz/manifest:", 0) == 0) return "the manifest was not kept: " + left;
      ProcResult again = RunSetup(box, s.medium, s.args, Quiet());
      if (again.status != 0) return "the second uninstall: " + again.out + again.err + "after " + left;
      std::string rest = Diff(campaign.completed(), Take(box));
      return rest.empty() ? std::string() : "the second uninstall left " + rest + "after " + left;
    });
    EXPECT_EQ(faults, "") << points.size() << " points";
  }
}

// SIGTERM, SIGINT and SIGHUP at a system call of an installation or an uninstall undo it
// (the handler hands the run to "setup recover"): status 128 + N, the state as before.
TEST_F(Faults, SignalsAtSystemCallsUndoTheRun) {
  OPZZ_REQUIRE_SANDBOX();
  struct Case {
    Scenario scenario;
    std::string send;  // faultrun's --send
    int status;
  };
  const std::vector<Scenario> installs = Scenarios(*medium_, *older_);
  const std::vector<Case> cases = {
      {installs[0], "fsync:20:TERM", 143},
      {installs[1], "rename:2:HUP", 129},
      {Uninstall(*medium_), "unlink:3:TERM", 143},
      {Uninstall(*medium_), "rmdir:2:INT", 130},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario.name + " at " + c.send);
    Sandbox box;
    PrepareHarness(box);
    c.scenario.prepare(box);
    Snapshot before = Take(box);
    ProcResult r = RunTraced(box, c.scenario.medium, {"--send", c.send}, c.scenario.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find("the run's changes were undone"), std::string::npos) << r.err;
    EXPECT_EQ(Diff(before, Take(box)), "");
  }
}

}  // namespace
