// Durable installations: what a run syncs to the disk, and in which order, before its
// manifest names it; power cuts on an ext4 file system of the test's own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/snapshot.h"

namespace {

using namespace opzz::test;

// A field as the manifest (and faultrun's record) escapes it: "\\" and "\0ooo".
std::string Unescape(const std::string &field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (field[i] == '\\' && i + 4 < field.size() && field[i + 1] == '0') {
      out += static_cast<char>(std::stoi(field.substr(i + 2, 3), nullptr, 8));
      i += 4;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string ParentOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// One system call of a run as faultrun records it.
struct SysCall {
  std::string name;
  std::vector<std::string> args;  // the paths it names (a write's data after its path)
};

std::vector<SysCall> ReadTrace(const std::string &text) {
  std::vector<SysCall> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number, word;
    SysCall call;
    words >> number >> call.name;
    while (words >> word) call.args.push_back(Unescape(word));
    calls.push_back(call);
  }
  return calls;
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

// Runs the installer of medium in box under the tracer, with the tracer's options first.
ProcResult RunTraced(const Sandbox &box, const std::string &medium, const std::vector<std::string> &tracer,
                     const std::vector<std::string> &args, SandboxOptions options = Quiet()) {
  std::vector<std::string> argv = {BuiltProgram("tests/faultrun")};
  argv.insert(argv.end(), tracer.begin(), tracer.end());
  argv.push_back("--");
  argv.push_back(medium + "/setup");
  argv.insert(argv.end(), args.begin(), args.end());
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return box.Run(argv, options);
}

const char kLog[] = "/var/lib/opzz/journal/log";
const char kJournal[] = "/var/lib/opzz/journal";

bool Is(const SysCall &c, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (c.name == n) return true;
  return false;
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
  auto fsynced = [&](const std::string &path, long from, long to) {
    for (long i = std::max(from + 1, 0L); i < to && i < n; ++i)
      if (Is(calls[i], {"fsync", "fdatasync"}) && !calls[i].args.empty() && calls[i].args[0] == path) return true;
    return false;
  };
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
  if (!fsynced("/var/lib/opzz/manifest.tmp", spawned, renamed)) faults += "the manifest is not synced before its rename\n";
  if (!fsynced("/var/lib/opzz", renamed, removed)) faults += "the manifest's rename is not synced before the commit\n";

  std::set<std::string> dirs;
  for (const Listed &l : ManifestPaths(manifest)) {
    dirs.insert(ParentOf(l.path));
    if (l.kind == 'd') dirs.insert(l.path);
    if (l.kind != 'f') continue;
    if (synced && !fsynced(l.path, spawned, renamed)) faults += "not synced before the manifest: " + l.path + "\n";
    if (!synced && fsynced(l.path, -1, n)) faults += "synced under --unsafe-io: " + l.path + "\n";
  }
  if (synced)
    for (const std::string &d : dirs)
      if (!fsynced(d, spawned, renamed)) faults += "directory not synced before the manifest: " + d + "\n";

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
    if (synced && !fsynced(kJournal, lastSync, i)) faults += "journal copy's entry not synced before its record: " + copy + "\n";
  }
  return faults;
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

}  // namespace

namespace {

using namespace opzz::test;

// An ext4 image mounted at a directory of the test's own while the object lives, through a
// loop device that goes with the mount.
class ImageMount {
 public:
  ImageMount(const std::string &image, const std::string &dir) : dir_(dir) {
    MakeDirs(dir, 0755);
    ProcResult r = RunProgram({"mount", "-o", "loop", image, dir});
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

// A power cut at any moment of a run leaves the earlier installation or the new one. The run
// works on an ext4 file system of the test's own; at chosen system calls, while the run is
// stopped there, the image is copied as the disk holds it (what the kernel has not written
// yet is not in it); each copy is mounted, which replays the file system's journal as a boot
// after a power cut does, and "setup recover" runs on it. Fresh installations and
// reinstallations (with an edited file), cut among their changes, before the manifest is
// renamed into place, before the journal is removed, and as the run ends.
TEST_F(Durable, PowerCutLeavesTheEarlierOrTheNewInstallation) {
  OPZZ_REQUIRE_SANDBOX();
  struct Cut {
    std::string at;  // faultrun's SPEC
    bool completed;  // the new installation (else the earlier one)
  };
  struct Case {
    std::string name;
    bool earlier;
    std::vector<Cut> cuts;
  };
  const std::string log = "@/var/lib/opzz/journal/log";
  const std::vector<Case> cases = {
      {"fresh installation",
       false,
       {{"fdatasync" + log + ":4", false},
        {"rename@/var/lib/opzz/manifest.tmp:1", false},
        {"unlink" + log + ":1", false},
        {"exit_group:1", true}}},
      {"reinstallation with an edited file",
       true,
       {{"fdatasync" + log + ":12", false},
        {"rename@/var/lib/opzz/manifest.tmp:1", false},
        {"unlink" + log + ":1", false},
        {"exit_group:1", true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp("opzz-powercut");
    const std::string image = tmp / "disk.img";
    ProcResult made = RunShell("truncate -s 16M " + Quoted(image) + " && mkfs.ext4 -q -F " + Quoted(image));
    ASSERT_EQ(made.status, 0) << made.err;
    ImageMount disk(image, tmp / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "no ext4 image on a loop device can be mounted here: " << disk.why();
    Sandbox box(tmp / "disk/box");
    PrepareHarness(box);
    if (c.earlier) {
      ASSERT_EQ(RunSetup(box, *medium_, {}, Quiet()).status, 0);
      box.Shell("echo mine >>/usr/Orvan/opzz/modern.conf");
    }
    Snapshot before = Take(box);

    // The copies are kept on a file system of the sandbox's own and come out as one tar.
    std::string script = "exec 9>&1 >/dev/null 2>&1\n" + Quoted(BuiltProgram("tests/faultrun"));
    for (std::size_t i = 0; i < c.cuts.size(); ++i)
      script += " --at " + Quoted(c.cuts[i].at) + " " + Quoted("gzip -1 -c " + Quoted(image) + " >/harness/cuts/" + std::to_string(i));
    script += " -- " + Quoted(*medium_ + "/setup") + "\nrc=$?\ncd /harness/cuts && tar -cf - . >&9\nexit $rc\n";
    SandboxOptions o = Quiet();
    o.tmpfs = {{"/harness/cuts", "64m"}};
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    ProcResult run = box.Shell(script, o);
    ASSERT_EQ(run.status, 0) << run.err;
    Snapshot after = Take(box);
    disk.Unmount();
    WriteFile(tmp / "cuts.tar", run.out);
    ASSERT_EQ(RunShell("mkdir " + Quoted(tmp / "cuts") + " && tar -xf " + Quoted(tmp / "cuts.tar") + " -C " +
                       Quoted(tmp / "cuts"))
                  .status,
              0);

    for (std::size_t i = 0; i < c.cuts.size(); ++i) {
      SCOPED_TRACE("cut at " + c.cuts[i].at);
      const std::string copy = tmp / "cut.img";
      ASSERT_EQ(RunShell("gunzip -c " + Quoted(tmp / "cuts/" + std::to_string(i)) + " >" + Quoted(copy)).status, 0);
      ImageMount cut(copy, tmp / "cut");
      ASSERT_TRUE(cut.mounted()) << cut.why();
      Sandbox cutBox(tmp / "cut/box");
      ProcResult rec = RunSetup(cutBox, *medium_, {"recover"}, Quiet());
      EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
      EXPECT_EQ(Join(Differences(c.cuts[i].completed ? after : before, Take(cutBox))), "") << rec.out << rec.err;
      cut.Unmount();
      RemoveTree(copy);
    }
  }
}

}  // namespace
