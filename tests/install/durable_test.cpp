// Durable installations: what a run syncs to the disk, and in which order, before its
// manifest names it; power cuts on an ext4 file system of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/snapshot.h"

namespace {

using namespace opzz::test;

std::string ParentOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

struct Listed {
  char kind;
  std::string path;
};

// The path lines of a manifest: kind and path.
std::vector<Listed> ManifestPaths(const std::string &text) {
  std::vector<Listed> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back({line[0], Unescape(line.substr(line.rfind(' ') + 1))});
  }
  return out;
}

const char kLog[] = "/var/lib/opzz/journal/log";
const char kJournal[] = "/var/lib/opzz/journal";

bool Is(const SysCall &c, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (c.name == n) return true;
  return false;
}

// Whether path is synced by a call after from and before to.
bool Synced(const std::vector<SysCall> &calls, const std::string &path, long from, long to) {
  for (long i = std::max(from + 1, 0L); i < to && i < static_cast<long>(calls.size()); ++i)
    if (Is(calls[i], {"fsync", "fdatasync"}) && !calls[i].args.empty() && calls[i].args[0] == path) return true;
  return false;
}

// Each journal record is synced before the next change; each journal copy, and the entry
// naming it, before its record (with synced false, --unsafe-io, no copy is synced).
std::string RecordFaults(const std::vector<SysCall> &calls, bool synced) {
  std::string faults;
  const long n = static_cast<long>(calls.size());
  for (long i = 0; i < n; ++i) {
    const SysCall &c = calls[i];
    if (!(c.name == "write" && c.args.size() == 2 && c.args[0] == kLog)) continue;
    const std::string &record = c.args[1];
    long j = i + 1;
    while (j < n && !(calls[j].name == "fdatasync" && !calls[j].args.empty() && calls[j].args[0] == kLog)) {
      if (Is(calls[j], {"rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir",
                        "symlink", "symlinkat", "clone", "clone3", "vfork", "execve"}))
        break;
      ++j;
    }
    if (j >= n || calls[j].name != "fdatasync") faults += "record not synced before the next change: " + record;
    if (record.rfind("saved ", 0) != 0) continue;
    // "saved PATH N": the copy is journal/N, and everything made below it.
    std::string copy = std::string(kJournal) + "/" + record.substr(record.rfind(' ') + 1);
    if (!copy.empty() && copy.back() == '\n') copy.pop_back();
    long lastSync = -1;
    for (long k = 0; k < i; ++k) {
      const SysCall &m = calls[k];
      if (!Is(m, {"openat", "open", "mkdir", "mkdirat"}) || m.args.empty()) continue;
      if (!(m.args[0] == copy || m.args[0].rfind(copy + "/", 0) == 0)) continue;
      bool ok = false;
      for (long s = k + 1; s < i && !ok; ++s) {
        if (calls[s].name == "fsync" && !calls[s].args.empty() && calls[s].args[0] == m.args[0]) {
          ok = true;
          lastSync = std::max(lastSync, s);
        }
      }
      if (synced && !ok) faults += "journal copy not synced before its record: " + m.args[0] + "\n";
      if (!synced && ok) faults += "journal copy synced under --unsafe-io: " + m.args[0] + "\n";
    }
    if (synced && !Synced(calls, kJournal, lastSync, i)) faults += "journal copy's entry not synced before its record: " + copy + "\n";
  }
  return faults;
}

// What a recorded run did against the durable commit, one line per fault (empty when none):
// each journal record is synced before the next change; each journal copy, and the entry
// naming it, before its record; each file the manifest lists and each directory holding a
// listed path after the last program the run started and before the manifest is renamed into
// place; that rename before the journal's removal, which is the commit. With synced false
// (--unsafe-io) no installed file and no copy is synced, the journal's records still are.
std::string CommitOrderFaults(const std::vector<SysCall> &calls, const std::string &manifest, bool synced) {
  std::string faults;
  const long n = static_cast<long>(calls.size());
  long renamed = -1, removed = -1, spawned = -1;
  for (long i = 0; i < n; ++i) {
    const SysCall &c = calls[i];
    if (renamed < 0 && Is(c, {"rename", "renameat", "renameat2"}) && c.args.size() == 2 &&
        c.args[0] == "/var/lib/opzz/manifest.tmp" && c.args[1] == "/var/lib/opzz/manifest")
      renamed = i;
    if (renamed >= 0 && removed < 0 && Is(c, {"unlink", "unlinkat"}) && !c.args.empty() && c.args[0] == kLog)
      removed = i;
    if (renamed < 0 && Is(c, {"clone", "clone3", "vfork", "fork"})) spawned = i;
  }
  if (renamed < 0 || removed < 0) return "no rename of the manifest followed by the journal's removal\n";
  if (!Synced(calls, "/var/lib/opzz/manifest.tmp", spawned, renamed)) faults += "the manifest is not synced before its rename\n";
  if (!Synced(calls, "/var/lib/opzz", renamed, removed)) faults += "the manifest's rename is not synced before the commit\n";

  std::set<std::string> dirs;
  for (const Listed &l : ManifestPaths(manifest)) {
    dirs.insert(ParentOf(l.path));
    if (l.kind == 'd') dirs.insert(l.path);
    if (l.kind != 'f') continue;
    if (synced && !Synced(calls, l.path, spawned, renamed)) faults += "not synced before the manifest: " + l.path + "\n";
    if (!synced && Synced(calls, l.path, -1, n)) faults += "synced under --unsafe-io: " + l.path + "\n";
  }
  if (synced)
    for (const std::string &d : dirs)
      if (!Synced(calls, d, spawned, renamed)) faults += "directory not synced before the manifest: " + d + "\n";

  return faults + RecordFaults(calls, synced);
}

// What a recorded uninstall did against its durable end, one line per fault: the journal's
// records and copies as for an installation, and every removal (and the move of an edit
// aside) synced in the nearest directory that is still there, after it and before the
// journal's removal ends the uninstall. exists tells what is there after the run.
std::string RemovalOrderFaults(const std::vector<SysCall> &calls, const std::function<bool(const std::string &)> &exists) {
  std::string faults;
  const long n = static_cast<long>(calls.size());
  long opened = -1, removed = -1;
  for (long i = 0; i < n && removed < 0; ++i) {
    if (calls[i].args.empty() || calls[i].args[0] != kLog) continue;
    if (opened < 0) opened = i;
    if (Is(calls[i], {"unlink", "unlinkat"})) removed = i;
  }
  if (removed < 0) return "no removal of the journal\n";
  // What is there when the journal goes: what is there at the end, and what goes after it.
  std::set<std::string> later;
  for (long i = removed + 1; i < n; ++i)
    if (Is(calls[i], {"rmdir"}) && !calls[i].args.empty()) later.insert(calls[i].args[0]);
  for (long i = opened; i < removed; ++i) {
    const SysCall &c = calls[i];
    if (!Is(c, {"unlink", "unlinkat", "rmdir", "rename", "renameat", "renameat2"}) || c.args.empty()) continue;
    const std::string &path = c.args[0];
    if (path.rfind(std::string(kJournal) + "/", 0) == 0 || path.rfind("/tmp/", 0) == 0) continue;
    std::string dir = ParentOf(path);
    while (dir != "/" && !exists(dir) && !later.count(dir)) dir = ParentOf(dir);
    if (!Synced(calls, dir, i, removed)) faults += "removal of " + path + " not synced in " + dir + " before the journal's removal\n";
  }
  return faults + RecordFaults(calls, true);
}

class Durable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir("opzz-durable");
    medium_ = new std::string(MakeMedium(*tmp_, "medium", SourceFile("samples/pkg")));
  }
  static void TearDownTestSuite() {
    delete medium_;
    delete tmp_;
  }
  static TempDir *tmp_;
  static std::string *medium_;
};
TempDir *Durable::tmp_ = nullptr;
std::string *Durable::medium_ = nullptr;

// The recorded order of a run's system calls shows every installed file, every directory of
// the installation and every copy the journal keeps on the disk before the manifest names
// them, for a fresh installation and for one over an earlier installation with an edited
// file (copies of what it replaces, the edit kept and the new version beside it); with
// --unsafe-io none of them is synced and the manifest does not claim it.
TEST_F(Durable, EverythingInstalledIsSyncedBeforeTheManifestNamesIt) {
  OPZZ_REQUIRE_SANDBOX();
  struct Case {
    std::string name;
    bool earlier;
    std::vector<std::string> args;
    bool synced;
  };
  const std::vector<Case> cases = {
      {"fresh installation", false, {}, true},
      {"over an earlier installation with an edited file", true, {}, true},
      {"fresh installation with --unsafe-io", false, {"--unsafe-io"}, false},
      {"over an earlier installation with --unsafe-io", true, {"--unsafe-io"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    PrepareHarness(box);
    if (c.earlier) {
      ASSERT_EQ(RunSetup(box, *medium_, {}, Quiet()).status, 0);
      box.Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
    }
    ProcResult r = RunTraced(box, *medium_, {"--record", "/harness/trace", "--data", kLog}, c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string manifest = SandboxFile(box, "/var/lib/opzz/manifest");
    EXPECT_EQ(manifest.find("\n# synced yes\n") != std::string::npos, c.synced) << manifest;
    std::vector<SysCall> calls = ReadTrace(ReadFile(box.Upper("/harness/trace")));
    ASSERT_GT(calls.size(), 1000u);
    EXPECT_EQ(CommitOrderFaults(calls, manifest, c.synced), "");
    if (c.earlier) {
      EXPECT_TRUE(SandboxExists(box, "/usr/Orvan/opzz/modern.conf.new"));
    }
  }
}

// An uninstall's trace shows every removal synced in its directory before the journal that
// could undo it goes, and the journal's copies and records synced as an installation's are;
// an edited file is moved aside (kept as <name>.save), which keeps its directory.
TEST_F(Durable, EverythingUninstalledIsSyncedBeforeTheJournalGoes) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  PrepareHarness(box);
  ASSERT_EQ(RunSetup(box, *medium_, {}, Quiet()).status, 0);
  box.Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
  ProcResult r = RunTraced(box, *medium_, {"--record", "/harness/trace", "--data", kLog}, {"uninstall", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(SandboxExists(box, "/usr/Orvan/opzz/modern.conf.save"));
  std::vector<SysCall> calls = ReadTrace(ReadFile(box.Upper("/harness/trace")));
  EXPECT_EQ(RemovalOrderFaults(calls, [&](const std::string &path) { return SandboxExists(box, path); }), "");
}

}  // namespace

namespace {

using namespace opzz::test;

// An ext4 image mounted at a directory of the test's own while the object lives, through a
// loop device that goes with the mount.
class ImageMount {
 public:
  ImageMount(const std::string &image, const std::string &dir) : dir_(dir) {
    MakeDirs(dir, 0755);
    // The journal commits only when a program syncs: nothing the kernel does on its own
    // meanwhile changes the disk while it is copied, and only what the run synced is on it.
    ProcResult r = RunProgram({"mount", "-o", "loop,commit=600", image, dir});
    mounted_ = r.status == 0;
    why_ = r.err;
  }
  ~ImageMount() { Unmount(); }
  void Unmount() {
    if (mounted_) RunProgram({"umount", dir_});
    mounted_ = false;
  }
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

std::string Quoted(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A sandbox whose changes go to an ext4 image of the test's own, so that the disk can be
// copied as it is at chosen system calls of a run: a copy holds what the kernel had written
// to the disk then, and mounting it replays the file system's journal as the boot after a
// power cut does.
class DiskBox {
 public:
  DiskBox() : image_(tmp_ / "disk.img") {
    // Initialised whole: no kernel thread writes to it later.
    ProcResult made = RunShell("truncate -s 16M " + Quoted(image_) +
                               " && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " + Quoted(image_));
    EXPECT_EQ(made.status, 0) << made.err;
    disk_.emplace(image_, tmp_ / "disk");
    if (disk_->mounted()) {
      box_.emplace(tmp_ / "disk/box");
      PrepareHarness(*box_);
    }
  }
  // Empty when the image is mounted, else why it cannot be.
  std::string unavailable() const { return disk_->mounted() ? "" : disk_->why(); }
  const Sandbox &box() const { return *box_; }

  // Runs the installer of medium with args, stopping it at each of cuts (faultrun's POINTs) to
  // copy the disk; the copies are made on a file system of the sandbox's own and come out as
  // one tar, unpacked into cut/N.
  ProcResult RunWithCuts(const std::string &medium, const std::vector<std::string> &args,
                         const std::vector<std::string> &cuts) {
    std::string script = "exec 9>&1 >/dev/null 2>&1\n" + Quoted(BuiltProgram("tests/faultrun"));
    for (std::size_t i = 0; i < cuts.size(); ++i)
      script += " --at " + Quoted(cuts[i]) + " " +
                Quoted("gzip -1 -c " + Quoted(image_) + " >/harness/cuts/" + std::to_string(i));
    script += " -- " + Quoted(medium + "/setup");
    for (const std::string &a : args) script += " " + Quoted(a);
    script += "\nrc=$?\ncd /harness/cuts && tar -cf - . >&9\nexit $rc\n";
    SandboxOptions o = Quiet();
    o.tmpfs = {{"/harness/cuts", "64m"}};
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    ProcResult run = box_->Shell(script, o);
    WriteFile(tmp_ / "cuts.tar", run.out);
    ProcResult unpacked = RunShell("rm -rf " + Quoted(tmp_ / "cut") + " && mkdir " + Quoted(tmp_ / "cut") +
                                   " && tar -xf " + Quoted(tmp_ / "cuts.tar") + " -C " + Quoted(tmp_ / "cut"));
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    return run;
  }

  // The disk as copy number i of the last RunWithCuts left it, mounted with a sandbox on it,
  // while the returned object lives (one at a time).
  struct Copy {
    std::optional<ImageMount> mount;
    std::optional<Sandbox> box;
  };
  std::unique_ptr<Copy> Mount(std::size_t i) {
    auto copy = std::make_unique<Copy>();
    copy->mount.reset();
    // A file of its own each time: mount would take a loop device still attached to the
    // same file, with what it read before.
    const std::string image = tmp_ / ("copy" + std::to_string(i) + ".img");
    ProcResult r = RunShell("gunzip -c " + Quoted(tmp_ / ("cut/" + std::to_string(i))) + " >" + Quoted(image));
    EXPECT_EQ(r.status, 0) << r.err;
    copy->mount.emplace(image, tmp_ / "copy");
    EXPECT_TRUE(copy->mount->mounted()) << copy->mount->why();
    copy->box.emplace(tmp_ / "copy/box");
    return copy;
  }
  // The live disk is unmounted (before copies are looked at).
  void Unmount() { disk_->Unmount(); }

 private:
  TempDir tmp_{"opzz-disk"};
  std::string image_;
  std::optional<ImageMount> disk_;
  std::optional<Sandbox> box_;
};

// A power cut at any moment of a run leaves the earlier installation or the new one: each
// copy of the disk taken while a run was stopped at a system call gets "setup recover", and
// is then the earlier installation or the completed one. Fresh installations and
// reinstallations (with an edited file), cut among their changes, before the manifest is
// renamed into place, before the journal is removed, and as the run ends; an uninstall (of
// an edited installation) cut among its journal's copies, among its removals, before the
// manifest's removal, before the journal's, and as it ends.
TEST_F(Durable, PowerCutLeavesTheEarlierOrTheNewInstallation) {
  OPZZ_REQUIRE_SANDBOX();
  struct Cut {
    std::string at;  // faultrun's POINT
    bool completed;  // the new installation (else the earlier one)
  };
  struct Case {
    std::string name;
    bool earlier;
    std::vector<std::string> args;
    std::vector<Cut> cuts;
  };
  const std::string log = "@/var/lib/opzz/journal/log";
  const std::vector<Case> cases = {
      {"fresh installation",
       false,
       {},
       {{"fdatasync" + log + ":4", false},
        {"rename@/var/lib/opzz/manifest.tmp:1", false},
        {"unlink" + log + ":1", false},
        {"exit_group:1", true}}},
      {"reinstallation with an edited file",
       true,
       {},
       {{"fdatasync" + log + ":12", false},
        {"rename@/var/lib/opzz/manifest.tmp:1", false},
        {"unlink" + log + ":1", false},
        {"exit_group:1", true}}},
      {"uninstall of an installation with an edited file",
       true,
       {"uninstall", "--yes"},
       {{"fdatasync" + log + ":20", false},
        {"unlink@/usr/Orvan/opzz/opqadmin:1", false},
        {"unlink@/var/lib/opzz/manifest:1", false},
        {"unlink" + log + ":1", false},
        {"exit_group:1", true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DiskBox disk;
    if (!disk.unavailable().empty()) GTEST_SKIP() << "no ext4 image on a loop device here: " << disk.unavailable();
    if (c.earlier) {
      ASSERT_EQ(RunSetup(disk.box(), *medium_, {}, Quiet()).status, 0);
      disk.box().Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
    }
    Snapshot before = Take(disk.box());
    std::vector<std::string> cuts;
    for (const Cut &cut : c.cuts) cuts.push_back(cut.at);
    ProcResult run = disk.RunWithCuts(*medium_, c.args, cuts);
    ASSERT_EQ(run.status, 0) << run.err;
    Snapshot after = Take(disk.box());
    disk.Unmount();
    for (std::size_t i = 0; i < c.cuts.size(); ++i) {
      SCOPED_TRACE("cut at " + c.cuts[i].at);
      auto copy = disk.Mount(i);
      ProcResult rec = RunSetup(*copy->box, *medium_, {"recover"}, Quiet());
      EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
      EXPECT_EQ(Join(Differences(c.cuts[i].completed ? after : before, Take(*copy->box))), "") << rec.out << rec.err;
    }
  }
}

// After a power cut that followed a run with --unsafe-io, whatever of its files did not reach
// the disk is found and installed again by the next run, never kept as an administrator's
// edit: "setup recover" names the damaged files (status 1 when there are any), and the next
// installation reaches the state of the completed run (apart from the manifest, which now
// says it was synced) with no ".new" beside any file.
TEST_F(Durable, PowerCutAfterAnUnsafeRunIsRepairedByTheNextRun) {
  OPZZ_REQUIRE_SANDBOX();
  DiskBox disk;
  if (!disk.unavailable().empty()) GTEST_SKIP() << "no ext4 image on a loop device here: " << disk.unavailable();
  ProcResult run = disk.RunWithCuts(*medium_, {"--unsafe-io"}, {"exit_group:1"});
  ASSERT_EQ(run.status, 0) << run.err;
  Snapshot after = Take(disk.box());
  disk.Unmount();
  auto copy = disk.Mount(0);
  ProcResult rec = RunSetup(*copy->box, *medium_, {"recover"}, Quiet());
  EXPECT_EQ(rec.status, rec.out.find("damaged") == std::string::npos ? 0 : 1) << rec.out << rec.err;
  ProcResult again = RunSetup(*copy->box, *medium_, {}, Quiet());
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("kept the changed"), std::string::npos) << again.out;
  Snapshot repaired = Take(*copy->box);
  for (Snapshot *s : {&after, &repaired})
    for (const char *path : {"/var/lib/opzz/manifest", "/usr/Orvan/opzz/.manifest"}) s->erase(path);
  EXPECT_EQ(Join(Differences(after, repaired)), "") << rec.out << again.out;
  EXPECT_NE(SandboxFile(*copy->box, "/var/lib/opzz/manifest").find("\n# synced yes\n"), std::string::npos);
}

// An installation whose manifest does not say it was synced is compared with it, by "setup
// recover", by the next installation and by uninstall: an empty file, one of zero bytes
// alone, or one changed no later than the manifest was written lost the run's writes and is
// the package's (replaced or removed, named as damaged); a file changed since is an edit as
// always. A synced installation keeps the designed rules: every change is an edit.
TEST_F(Durable, UnsyncedInstallationsAreCheckedForLostWrites) {
  OPZZ_REQUIRE_SANDBOX();
  const std::string app = "/usr/Orvan/opzz/";
  const std::vector<std::string> damaged = {app + "AixInterface", app + "driver", app + "osf"};  // manifest order
  for (bool unsafe : {true, false}) {
    SCOPED_TRACE(unsafe ? "installed with --unsafe-io" : "installed durably");
    // What lost writes leave, then an edit made after the manifest was written (a sandbox
    // later: its time is later than the manifest's). Twice: installed again, and uninstalled.
    Sandbox box, other;
    for (const Sandbox *b : {&box, &other}) {
      PrepareHarness(*b);
      std::vector<std::string> args;
      if (unsafe) args.push_back("--unsafe-io");
      ASSERT_EQ(RunSetup(*b, *medium_, args, Quiet()).status, 0);
      b->Shell("cd " + app + " && : >driver && head -c 100 /dev/zero >osf && echo garbage >AixInterface &&"
               " touch /var/lib/opzz/manifest");
      b->Shell("echo mine >>" + app + "modern.conf");
    }
    std::string named;
    for (const std::string &path : damaged) named += "damaged, the last run's writes did not all reach the disk: " + path + "\n";

    ProcResult rec = RunSetup(box, *medium_, {"recover"}, Quiet());
    if (unsafe) {
      EXPECT_EQ(rec.status, 1);
      EXPECT_EQ(rec.out, named);
      EXPECT_EQ(rec.err, "ERROR: 3 installed files are damaged; run setup from the medium to install them again\n");
    } else {
      EXPECT_EQ(rec.status, 0);
      EXPECT_EQ(rec.out, "Nothing to recover.\n");
    }

    ProcResult again = RunSetup(box, *medium_, {}, Quiet());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find(named) != std::string::npos, unsafe) << again.out;
    EXPECT_NE(again.out.find("kept the changed " + app + "modern.conf;"), std::string::npos) << again.out;
    for (const std::string &path : damaged) {
      EXPECT_EQ(SandboxExists(box, path + ".new"), !unsafe) << path;
      EXPECT_EQ(SandboxFile(box, path) == ReadFile(SourceFile("samples/pkg/" + path.substr(app.size()))), unsafe) << path;
    }
    EXPECT_NE(SandboxFile(box, "/var/lib/opzz/manifest").find("\n# synced yes\n"), std::string::npos);
    ProcResult clean = RunSetup(box, *medium_, {"recover"}, Quiet());
    EXPECT_EQ(clean.out, "Nothing to recover.\n");

    ProcResult u = RunSetup(other, *medium_, {"uninstall", "--yes"}, Quiet());
    EXPECT_EQ(u.status, 0) << u.out << u.err;
    for (const std::string &path : damaged) EXPECT_EQ(SandboxExists(other, path + ".save"), !unsafe) << path;
    EXPECT_TRUE(SandboxExists(other, app + "modern.conf.save"));
  }
}

}  // namespace
