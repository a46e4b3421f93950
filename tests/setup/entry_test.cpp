// The installer's start in the sandbox: command line, earlier installations, space, language
// and the running-program question, each run of the real setup program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "setup/setup.h"
#include "support/support.h"

namespace {
using namespace opzz::test;
namespace fs = std::filesystem;

// Where the tests put the installation medium inside the sandbox.
const std::string kMedium = "/medium";
// A stand-in for the package's queue administration program: it records how it was called.
const char kQueueAdmin[] =
    "#!/bin/sh\necho \"$0 $*\" >> /tmp/opq.calls\necho \"${LANG-unset}\" > /tmp/opq.lang\n";

// An entry to place in the sandbox before a run: a file with text, or a symbolic link.
struct Entry {
  std::string path;
  std::string text;           // file content
  std::string link = "";      // link text; when set, the entry is a link
  mode_t mode = 0644;
};

Entry File(std::string path, std::string text, mode_t mode = 0644) { return {std::move(path), std::move(text), "", mode}; }
Entry Link(std::string path, std::string target) { return {std::move(path), "", std::move(target)}; }
Entry QueueAdmin(const std::string &appDir) { return File(appDir + "/opqadmin", kQueueAdmin, 0755); }

std::string Format(const char *format, auto... args) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// The English messages these tests expect, written out here so that a wrong text in the
// installer's own table fails them.
std::string English(int index) {
  static const std::map<int, std::string> texts = {
      {3, "ERROR: couldn't open %s"},
      {49, "There isn't enough space in %s to perform the installation activities. The temporary "
           "work area should be at least %.0f KiB. Restart the installation procedure using a work "
           "area that has enough space. \nie: 1. Use /new_work_area_path in place of /tmp\n    "
           "2. Run `setup /new_work_area_path`\n"},
      {55, "There isn't enough space in %s to perform the installation activities. The install "
           "area should be at least %.0f KiB. Restart the installation procedure using an install "
           "area that has enough space. \nie: 1. Use /new_install_path in place of the default "
           "location\n    2. Run 'setup install /new_install_path'\n"},
      {56, "There isn't enough space to perform the installation activities. As you are using a "
           "working directory, %s on the same partition as the install directory you have "
           "selected, %s this install requires %.0f KiB free. Please re-run the install specifing "
           "a different location for a working directory or install directory. Please see the "
           "readme if you need help with the syntax."},
      {65, "Could not determine how much space needed for install, missing isize.\n"},
      {66, "\nThe following processes are running.\nThe installer can not continue until these "
           "terminate:\n"},
      {67, "Would you like to:\n"},
      {68, "1.  Wait 30 seconds for these processes to terminate\n"},
      {69, "2.  Quit the installation\n"},
      {70, "\nEnter a selection:  "},
  };
  return texts.at(index);
}

// A sandbox holding the medium (the installer, isize, tsize) and whatever a case adds.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    OPZZ_REQUIRE_SANDBOX();
    box_.emplace();
    Place(Link(kMedium + "/setup", BuiltProgram("setup")));
    Sizes("1\n", "1\n");
    // A package that installs nothing of its own but the two programs that get their final
    // modes, so that the runs here show what the installer's start decided.
    Place(File(kMedium + "/disks", "isize tsize disks pkg_tar.01\nend_of_list\n"));
    TempDir pkg("entry-pkg");
    WriteFile(pkg / "pkg/pkg.list", "# nothing else to install\nt opropzztty\nt osf\n");
    ProcResult made = RunShell("tar cf - pkg | gzip -9 > '" + box().Upper(kMedium + "/pkg_tar.01") + "'",
                               {.cwd = pkg.path()});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  Sandbox &box() { return *box_; }

  // The installer on the medium becomes its test build, whose pauses take no time.
  void UseTestClock() {
    RemoveTree(box().Upper(kMedium + "/setup"));
    Place(Link(kMedium + "/setup", TestClockSetup()));
  }

  void Place(const Entry &e) {
    std::string host = box().Upper(e.path);
    MakeDirs(fs::path(host).parent_path().string());
    if (!e.link.empty()) {
      ASSERT_EQ(symlink(e.link.c_str(), host.c_str()), 0) << host;
    } else {
      WriteFile(host, e.text, e.mode);
    }
  }
  void Place(const std::vector<Entry> &entries) {
    for (const Entry &e : entries) Place(e);
  }

  // Size files of the medium; nullopt leaves the file out.
  void Sizes(std::optional<std::string> isize, std::optional<std::string> tsize) {
    for (auto [name, text] : {std::pair{"isize", isize}, std::pair{"tsize", tsize}}) {
      std::string host = box().Upper(kMedium + "/" + name);
      if (text)
        WriteFile(host, *text);
      else
        RemoveTree(host);
    }
  }

  ProcResult RunSetup(std::vector<std::string> args, SandboxOptions options = {}) {
    args.insert(args.begin(), kMedium + "/setup");
    return box().Run(args, options);
  }

  // What the runs changed, as the leaves of the upper directory: "path" for a file, "path/"
  // for a directory, "path -> text" for a link, "path (removed)" for a removal. Left out: the
  // medium, the places in skip (whole subtrees), and what the installation run itself writes
  // (the flag file, the queue scripts, the spool directories, the two programs the package
  // brings), which other tests pin down.
  std::set<std::string> Changes(const std::vector<std::string> &skip = {}) {
    auto under = [](const std::string &path, const std::string &top) {
      return path == top || path.starts_with(top + "/");
    };
    auto leftOut = [&](const std::string &path) {
      // The manifest of a completed run is the reversible-installation tests' business.
      // The run lock comes and goes in /run.
      if (under(path, kMedium) || under(path, "/var/spool/Orvan") || under(path, "/var/lib/opzz") ||
          under(path, "/run"))
        return true;
      for (const auto &top : skip)
        if (under(path, top)) return true;
      std::string name = fs::path(path).filename().string();
      return name == ".op_cfg" || name == ".manifest" || name == "OrvanPrintopzz" || name == "v4DriverScript" || name == "OrvanOSF" ||
             name == "opropzztty" || name == "osf";
    };
    std::vector<std::pair<std::string, std::string>> kept;  // path, shown form
    std::vector<std::string> all;
    const std::string upper = box().upper();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string inside = it->path().string().substr(upper.size());
      all.push_back(inside);
      if (leftOut(inside)) continue;
      struct stat st;
      if (lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        kept.emplace_back(inside, inside + "/");
      else if (S_ISLNK(st.st_mode))
        kept.emplace_back(inside, inside + " -> " + fs::read_symlink(it->path(), ec).string());
      else if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0))
        kept.emplace_back(inside, inside + " (removed)");
      else
        kept.emplace_back(inside, inside);
    }
    std::set<std::string> out;
    // A directory counts only when nothing at all changed below it.
    for (const auto &entry : kept) {
      const std::string below = entry.first + "/";
      bool innerDir = entry.second.ends_with("/") &&
                      std::any_of(all.begin(), all.end(), [&](const std::string &other) { return other.starts_with(below); });
      if (!innerDir) out.insert(entry.second);
    }
    return out;
  }

  bool IsLink(const std::string &inside) {
    struct stat st;
    return lstat(box().Upper(inside).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  std::string Log() { return ReadFile(box().Upper("/tmp/setup.log")); }
  std::string Calls() { return ReadFile(box().Upper("/tmp/opq.calls")); }

 private:
  std::optional<Sandbox> box_;
};

// What a run that went through to the end prints after its questions: progress dots, the
// final newline and the closing summary.
const char kDotsAndSummary[] = "\\.*\nsetup: installed opzz 4\\.30\\.26 in [^\n]*, log /tmp/setup\\.log\n";

void ExpectQuietRun(const ProcResult &r) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex(kDotsAndSummary))) << r.out;
}

std::string CallsFrom(const std::string &appDir) {
  return appDir + "/opqadmin -upgrade\n" + appDir + "/opqadmin -clean\n";
}

// ---- command line ----

TEST_F(Installer, CommandLineDecidesWorkAreaAndTarget) {
  struct Case {
    std::vector<std::string> args;
    std::string workArea;
    std::string appDir;
    std::set<std::string> changes;
  } cases[] = {
      {{}, "/tmp/OrvanInstall", "/usr/Orvan/opzz", {"/tmp/setup.log"}},
      // A work-area parent that does not exist is made and stays.
      {{"/data"}, "/data/OrvanInstall", "/usr/Orvan/opzz", {"/data/", "/tmp/setup.log"}},
      {{"/data/"}, "/data/OrvanInstall", "/usr/Orvan/opzz", {"/data/", "/tmp/setup.log"}},
      {{"/var"}, "/var/OrvanInstall", "/usr/Orvan/opzz", {"/tmp/setup.log"}},
      {{"install"}, "/tmp/OrvanInstall", "/usr/Orvan/opzz", {"/tmp/setup.log"}},
      {{"install", "/opt/Orvan/opzz/"}, "/tmp/OrvanInstall", "/opt/Orvan/opzz", {"/tmp/setup.log"}},
      {{"install", "/srv/"}, "/tmp/OrvanInstall", "/srv/Orvan/opzz", {"/tmp/setup.log"}},
      {{"/data", "/opt"}, "/data/OrvanInstall", "/opt/Orvan/opzz", {"/data/", "/tmp/setup.log"}},
      // Later arguments of the same kind win; an empty argument names nothing.
      {{"/data", "/opt", "/var"}, "/var/OrvanInstall", "/opt/Orvan/opzz", {"/data/", "/tmp/setup.log"}},
      {{"", "/opt"}, "/tmp/OrvanInstall", "/opt/Orvan/opzz", {"/tmp/setup.log"}},
      {{"install", ""}, "/tmp/OrvanInstall", "/usr/Orvan/opzz", {"/tmp/setup.log"}},
      // "/" as the parent: the work area is /OrvanInstall.
      {{"/"}, "/OrvanInstall", "/usr/Orvan/opzz", {"/tmp/setup.log"}},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE("setup " + shown);
    SetUp();  // a fresh sandbox per case
    ProcResult r = RunSetup(c.args);
    ExpectQuietRun(r);
    // The clean-up removes the work area; the package here has no opqadmin, so none is
    // started. A parent the installer made is left, but the work area below it is removed a
    // second time from another working directory.
    std::string removal = "rm -rf '" + c.workArea + "'";
    size_t removals = 0;
    for (size_t at = Log().find(removal); at != std::string::npos; at = Log().find(removal, at + 1)) ++removals;
    EXPECT_EQ(removals, c.changes.count("/data/") ? 2u : 1u) << Log();
    EXPECT_NE(r.out.find(" in " + c.appDir + " ("), std::string::npos) << r.out;
    // This medium has no SHA256SUMS: that warning is all there is on standard error.
    EXPECT_EQ(r.err, "WARNING: the medium has no SHA256SUMS: its files were not checked\n");
    // The application directory and the standard location are the installation run's.
    EXPECT_EQ(Changes({fs::path(c.appDir).parent_path().string(), "/usr/Orvan"}), c.changes);
  }
}

TEST_F(Installer, RelativeDirectoriesAreTakenFromTheStartingDirectory) {
  // The run changes its working directory (into the work area, then "/" for the clean-up),
  // so relative names are made absolute against the directory setup was started in.
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string workArea;
    std::string appDir;
    std::set<std::string> changes;
  } cases[] = {
      {"/srv", {"scratch"}, "/srv/scratch/OrvanInstall", "/usr/Orvan/opzz", {"/srv/scratch/", "/tmp/setup.log"}},
      {"/", {"data/"}, "/data/OrvanInstall", "/usr/Orvan/opzz", {"/data/", "/tmp/setup.log"}},
      {"/srv", {"install", "opt"}, "/tmp/OrvanInstall", "/srv/opt/Orvan/opzz", {"/tmp/setup.log"}},
      {"/srv", {"work", "opt/Orvan/opzz"}, "/srv/work/OrvanInstall", "/srv/opt/Orvan/opzz",
       {"/srv/work/", "/tmp/setup.log"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("in " + c.cwd + ": setup " + c.args.back());
    SetUp();
    Place(File("/srv/.keep", ""));
    ProcResult r = RunSetup(c.args, {.cwd = c.cwd});
    ExpectQuietRun(r);
    EXPECT_NE(Log().find("rm -rf '" + c.workArea + "'"), std::string::npos) << Log();
    EXPECT_NE(r.out.find(" in " + c.appDir + " ("), std::string::npos) << r.out;
    if (c.appDir != "/usr/Orvan/opzz") {
      // The standard location leads to the installation from anywhere.
      ASSERT_TRUE(IsLink("/usr/Orvan/opzz"));
      EXPECT_EQ(fs::read_symlink(box().Upper("/usr/Orvan/opzz")).string(), c.appDir);
    }
    EXPECT_EQ(Changes({fs::path(c.appDir).parent_path().string(), "/usr/Orvan", "/srv/.keep"}), c.changes);
  }
}

TEST_F(Installer, StartedByItsNameFromPathItFindsItsMedium) {
  // "setup" typed with the medium on PATH, from another directory: the size files and the
  // archive are the medium's, not the working directory's.
  struct Case {
    std::string path;
  } cases[] = {{kMedium + ":/usr/bin:/bin"}, {"/usr/bin:/nonexistent:" + kMedium + ":/bin"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    SetUp();
    Place(File("/srv/.keep", ""));
    ProcResult r = box().Run({"setup", "install", "/opt"}, {.cwd = "/srv", .env = {"PATH=" + c.path}});
    ExpectQuietRun(r);
    EXPECT_NE(Log().find("cp -p '" + kMedium + "/isize'"), std::string::npos) << Log();
    EXPECT_TRUE(IsLink("/usr/Orvan/opzz"));
  }
}

TEST_F(Installer, HelpShowsTheUsageAndOtherOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool onStdout;
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"/data", "--help"}, 0, true},
      {{"--bogus"}, 2, false},
      {{"install", "-x"}, 2, false},
      {{"/data", "-m777"}, 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    SetUp();
    Place(File("/tmp/setup.log", "an earlier run\n"));
    ProcResult r = RunSetup(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Asking for the usage leaves the log of an earlier run alone, and makes nothing.
    if (c.onStdout) {
      EXPECT_EQ(Log(), "an earlier run\n");
    }
    if (c.onStdout) {
      EXPECT_NE(r.out.find("usage: setup [OPTION]... [WORK_AREA_PARENT] [TARGET]"), std::string::npos) << r.out;
    } else {
      // The mistake on one line and where the usage is, not the usage itself.
      EXPECT_EQ(r.err, "setup: unknown option '" + c.args.back() +
                           "'\nTry 'setup --help' for more information.\n");
      EXPECT_EQ(r.out, "");
    }
    // Nothing was made of the option: no directory named after it, no installation.
    std::set<std::string> changes = Changes(c.onStdout ? std::vector<std::string>{} : std::vector<std::string>{"/data"});
    EXPECT_EQ(changes, std::set<std::string>{"/tmp/setup.log"});
    EXPECT_EQ(Log().find(c.args.back()), std::string::npos) << Log();
  }
  // "install" followed by -v shows the version rather than taking -v as the target.
  SetUp();
  ProcResult r = RunSetup({"install", "-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "setup " OPZZ_SETUP_VERSION "\n");
}

TEST_F(Installer, VersionIsShownBeforeAnythingElse) {
  // A dangling link at the standard location would be removed by the search for an earlier
  // installation: with -v it stays.
  Place(Link("/usr/Orvan/opzz", "/gone/Orvan/opzz"));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-v"}, ""},
      {{"install", "/opt", "-v"}, ""},
      {{"/data", "-v"}, "."},  // the work-area parent was made first (one logged command)
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size());
    ProcResult r = RunSetup(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "setup " OPZZ_SETUP_VERSION "\n");
    EXPECT_EQ(r.out, c.out);
  }
  std::set<std::string> changes = Changes({"/data"});  // made by the second form before it reached -v
  EXPECT_EQ(changes, (std::set<std::string>{"/tmp/setup.log", "/usr/Orvan/opzz -> /gone/Orvan/opzz"}));
}

TEST_F(Installer, WorkAreaParentThatCannotBeMadeEndsWithStatus2) {
  // Below a plain file no directory can be made.
  for (const std::string &parent : {kMedium + "/isize/sub", kMedium + "/isize/sub/"}) {
    SCOPED_TRACE(parent);
    ProcResult r = RunSetup({parent, "/opt"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(Format(English(3).c_str(), (kMedium + "/isize/sub").c_str()) + "\n\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ERROR"), r.out.rfind("ERROR")) << r.out;  // and no fatal command report
  }
  EXPECT_EQ(Changes(), std::set<std::string>{"/tmp/setup.log"});
}

// ---- earlier installations ----

TEST_F(Installer, EarlierInstallationIsFoundAndMoved) {
  struct Case {
    const char *name;
    std::vector<Entry> before;
    std::vector<std::string> args;
    std::string calls;  // how opqadmin was called, "" when it was not there to call
    std::set<std::string> changes;
    bool fresh = false;  // no earlier installation remains: the link at /usr/Orvan/opzz is gone
    int status = 0;
  } cases[] = {
      {"directory in /usr", {QueueAdmin("/usr/Orvan/opzz")}, {}, CallsFrom("/usr/Orvan/opzz"),
       {"/usr/Orvan/opzz/opqadmin", "/tmp/opq.calls", "/tmp/opq.lang", "/tmp/setup.log"}},
      {"link to a directory", {QueueAdmin("/opt/Orvan/opzz"), Link("/usr/Orvan/opzz", "/opt/Orvan/opzz")}, {},
       CallsFrom("/opt/Orvan/opzz"),
       {"/opt/Orvan/opzz/opqadmin", "/usr/Orvan/opzz -> /opt/Orvan/opzz", "/tmp/opq.calls", "/tmp/opq.lang",
        "/tmp/setup.log"}},
      {"relative link", {QueueAdmin("/opt/Orvan/opzz"), Link("/usr/Orvan/opzz", "../../opt/Orvan/opzz")}, {},
       CallsFrom("/opt/Orvan/opzz"),
       {"/opt/Orvan/opzz/opqadmin", "/usr/Orvan/opzz -> ../../opt/Orvan/opzz", "/tmp/opq.calls",
        "/tmp/opq.lang", "/tmp/setup.log"}},
      {"same target named again", {QueueAdmin("/opt/Orvan/opzz"), Link("/usr/Orvan/opzz", "/opt/Orvan/opzz")},
       {"install", "/opt"}, CallsFrom("/opt/Orvan/opzz"),
       {"/opt/Orvan/opzz/opqadmin", "/usr/Orvan/opzz -> /opt/Orvan/opzz", "/tmp/opq.calls", "/tmp/opq.lang",
        "/tmp/setup.log"}},
      // The same directory under another spelling, or through a linked parent, is not moved:
      // removing the "new" place first would delete the installation itself.
      {"same target with a doubled slash",
       {QueueAdmin("/opt/Orvan/opzz"), File("/opt/Orvan/opzz/data/q1", "queue\n"),
        Link("/usr/Orvan/opzz", "/opt/Orvan/opzz")},
       {"install", "/opt//"}, CallsFrom("/opt//Orvan/opzz"),
       {"/opt/Orvan/opzz/opqadmin", "/opt/Orvan/opzz/data/q1", "/usr/Orvan/opzz -> /opt/Orvan/opzz",
        "/tmp/opq.calls", "/tmp/opq.lang", "/tmp/setup.log"}},
      {"same target with a dot", {QueueAdmin("/usr/Orvan/opzz"), File("/usr/Orvan/opzz/data/q1", "queue\n")},
       {"install", "/usr/."}, CallsFrom("/usr/./Orvan/opzz"),
       {"/usr/Orvan/opzz/opqadmin", "/usr/Orvan/opzz/data/q1", "/tmp/opq.calls", "/tmp/opq.lang",
        "/tmp/setup.log"}},
      {"same target through a linked parent",
       {QueueAdmin("/opt/Orvan/opzz"), File("/opt/Orvan/opzz/data/q1", "queue\n"), Link("/usr/Orvan/opzz", "/opt/Orvan/opzz"),
        Link("/data", "/opt")},
       {"install", "/data"}, CallsFrom("/data/Orvan/opzz"),
       {"/opt/Orvan/opzz/opqadmin", "/opt/Orvan/opzz/data/q1", "/usr/Orvan/opzz -> /opt/Orvan/opzz", "/data -> /opt",
        "/tmp/opq.calls", "/tmp/opq.lang", "/tmp/setup.log"}},
      {"dangling link is removed", {Link("/usr/Orvan/opzz", "/gone/Orvan/opzz")}, {}, "", {"/tmp/setup.log"}, true},
      {"link to a plain file is removed", {File("/opt/Orvan/opzz", "x\n"), Link("/usr/Orvan/opzz", "/opt/Orvan/opzz")},
       {}, "", {"/opt/Orvan/opzz", "/tmp/setup.log"}, true},
      // A plain file counts as an installation in /usr: moving it shows it was taken for one.
      // Nothing can be installed into it then: every copy fails.
      {"plain file in /usr", {File("/usr/Orvan/opzz", "old\n")}, {"install", "/opt"}, "",
       {"/opt/Orvan/opzz", "/usr/Orvan/opzz -> /opt/Orvan/opzz", "/tmp/setup.log"}, false, 8},
      {"from /opt to /usr: no link",
       {QueueAdmin("/opt/Orvan/opzz"), File("/opt/Orvan/opzz/data/q1", "queue\n"),
        Link("/usr/Orvan/opzz", "/opt/Orvan/opzz")},
       {"install", "/usr"}, CallsFrom("/usr/Orvan/opzz"),
       {"/usr/Orvan/opzz/opqadmin", "/usr/Orvan/opzz/data/q1", "/opt/Orvan/", "/tmp/opq.calls", "/tmp/opq.lang",
        "/tmp/setup.log"}},
      {"from /usr to /opt: link made", {QueueAdmin("/usr/Orvan/opzz"), File("/usr/Orvan/opzz/data/q1", "queue\n")},
       {"install", "/opt"}, CallsFrom("/opt/Orvan/opzz"),
       {"/opt/Orvan/opzz/opqadmin", "/opt/Orvan/opzz/data/q1", "/usr/Orvan/opzz -> /opt/Orvan/opzz",
        "/tmp/opq.calls", "/tmp/opq.lang", "/tmp/setup.log"}},
      {"from /opt to /srv: link replaced",
       {QueueAdmin("/opt/Orvan/opzz"), Link("/usr/Orvan/opzz", "/opt/Orvan/opzz")}, {"/tmp", "/srv"},
       CallsFrom("/srv/Orvan/opzz"),
       {"/srv/Orvan/opzz/opqadmin", "/usr/Orvan/opzz -> /srv/Orvan/opzz", "/opt/Orvan/", "/tmp/opq.calls",
        "/tmp/opq.lang", "/tmp/setup.log"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Place(c.before);
    ProcResult r = RunSetup(c.args);
    if (c.status == 0)
      ExpectQuietRun(r);
    else
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(Calls(), c.calls) << r.err;
    if (c.fresh) {
      // What a fresh installation makes at /usr/Orvan is the installation run's.
      EXPECT_FALSE(IsLink("/usr/Orvan/opzz"));
      EXPECT_EQ(Changes({"/usr/Orvan"}), c.changes);
    } else {
      EXPECT_EQ(Changes(), c.changes);
    }
  }
}

TEST_F(Installer, MovedInstallationGetsMakerDirectoryWithMode755) {
  Place({QueueAdmin("/usr/Orvan/opzz")});
  ProcResult r = RunSetup({"install", "/opt"});
  ExpectQuietRun(r);
  struct stat st;
  ASSERT_EQ(stat(box().Upper("/opt/Orvan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The move was logged as one command naming both places.
  EXPECT_NE(Log().find("mv -f -f '/usr/Orvan/opzz' '/opt/Orvan'"), std::string::npos) << Log();
}

TEST_F(Installer, TargetWithShellCharactersStaysOneWord) {
  Place({QueueAdmin("/usr/Orvan/opzz")});
  const std::string target = "/opt/a b;touch /tmp/pwned";
  ProcResult r = RunSetup({"install", target});
  ExpectQuietRun(r);
  EXPECT_EQ(Calls(), CallsFrom(target + "/Orvan/opzz"));
  EXPECT_FALSE(FileExists(box().Upper("/tmp/pwned")));
  EXPECT_TRUE(FileExists(box().Upper(target + "/Orvan/opzz/opqadmin")));
}

// ---- space ----

// Shell lines that read the figures the installer compares, inside the sandbox.
const char kSpaceHelpers[] =
    "avail() { df -P -k \"$1\" | awk 'NR==2 {print $4}'; }\n"
    "fill() { mkdir -p \"$(dirname \"$1\")\" && head -c \"$2\" /dev/zero > \"$1\"; }\n";

TEST_F(Installer, SpaceIsCheckedAgainstTheSizesOnTheMedium) {
  // /w (1 MiB) holds the work area; /t (2 MiB) or /w itself holds the target; figures in KiB.
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> tmpfs;
    std::string prepare;  // shell lines run before the installer
    std::vector<std::string> args;
    const char *isize;
    const char *tsize;
    std::string message;  // "" when the run goes through
  } cases[] = {
      {"work area short", {{"/w", "1m"}, {"/t", "2m"}}, "", {"/w", "/t"}, "1", "985",
       Format(English(49).c_str(), "/w/OrvanInstall", 1025.0)},
      {"work area exactly enough", {{"/w", "1m"}, {"/t", "2m"}}, "", {"/w", "/t"}, "1", "984", ""},
      {"install area short", {{"/w", "1m"}, {"/t", "2m"}}, "", {"/w", "/t"}, "2009", "1",
       Format(English(55).c_str(), "/t", 2049.0)},
      {"install area exactly enough", {{"/w", "1m"}, {"/t", "2m"}}, "", {"/w", "/t"}, "2008", "1", ""},
      {"size with a line end", {{"/w", "1m"}, {"/t", "2m"}}, "", {"/w", "/t"}, "2009\n", "1\n",
       Format(English(55).c_str(), "/t", 2049.0)},
      // An existing work area is replaced: what it holds counts (524 free + 500 held).
      {"existing work area counted", {{"/w", "1m"}, {"/t", "2m"}}, "fill /w/OrvanInstall/old 512000",
       {"/w", "/t"}, "1", "984", ""},
      {"existing work area counted, still short", {{"/w", "1m"}, {"/t", "2m"}}, "fill /w/OrvanInstall/old 512000",
       {"/w", "/t"}, "1", "985", Format(English(49).c_str(), "/w/OrvanInstall", 1025.0)},
      {"existing application counted", {{"/w", "1m"}, {"/t", "2m"}}, "fill /t/Orvan/opzz/old 1048576",
       {"/w", "/t"}, "2008", "1", ""},
      // One file system: both needs against its space once.
      {"shared, exactly enough", {{"/w", "1m"}}, "mkdir /w/tgt", {"/w", "/w/tgt"}, "500", "444", ""},
      {"shared, short", {{"/w", "1m"}}, "mkdir /w/tgt", {"/w", "/w/tgt"}, "501", "444",
       Format(English(56).c_str(), "/w/OrvanInstall", "/w/tgt", 1025.0) + "\n"},
      // Both existing copies add to the free space: 524 free + 300 + 200.
      {"shared, both copies counted", {{"/w", "1m"}},
       "fill /w/OrvanInstall/old 307200; fill /w/tgt/Orvan/opzz/old 204800", {"/w", "/w/tgt"}, "500", "444", ""},
      {"shared, both copies counted, short", {{"/w", "1m"}},
       "fill /w/OrvanInstall/old 307200; fill /w/tgt/Orvan/opzz/old 204800", {"/w", "/w/tgt"}, "501", "444",
       Format(English(56).c_str(), "/w/OrvanInstall", "/w/tgt", 1025.0) + "\n"},
      // A target file system with 17 KiB or less cannot take anything: 41 needed, 16 there.
      // Message 56 (the same partition) only when the work area is on it too.
      {"nearly full target", {{"/w", "1m"}, {"/g", "16k"}}, "", {"/w", "/g"}, "1", "1",
       Format(English(55).c_str(), "/g", 41.0)},
      {"nearly full target shared with the work area", {{"/w", "16k"}}, "mkdir /w/tgt", {"/w", "/w/tgt"}, "1", "1",
       Format(English(56).c_str(), "/w/OrvanInstall", "/w/tgt", 25.0) + "\n"},
      {"small target above the guard", {{"/w", "1m"}, {"/g", "20k"}}, "", {"/w", "/g"}, "1", "1",
       Format(English(55).c_str(), "/g", 41.0)},
      // An existing maker directory is where the application goes: its own file system counts.
      {"maker directory on a nearly full file system", {{"/w", "1m"}, {"/t", "2m"}, {"/t/Orvan", "16k"}}, "",
       {"/w", "/t"}, "1", "1", Format(English(55).c_str(), "/t", 41.0)},
      {"maker directory on a small file system", {{"/w", "1m"}, {"/t", "2m"}, {"/t/Orvan", "20k"}}, "",
       {"/w", "/t"}, "1", "1", Format(English(55).c_str(), "/t", 41.0)},
      // A target that does not exist yet is judged by the nearest of its parents: /g here,
      // the root when no parent exists either.
      {"missing target below a small file system", {{"/w", "1m"}, {"/g", "20k"}}, "", {"/w", "/g/new/dir"}, "1",
       "1", Format(English(55).c_str(), "/g/new/dir", 41.0)},
      {"missing target below a nearly full file system", {{"/w", "1m"}, {"/g", "16k"}}, "", {"/w", "/g/new"}, "1",
       "1", Format(English(55).c_str(), "/g/new", 41.0)},
      {"missing target and parents", {{"/w", "1m"}}, "", {"/w", "/nothere/x"}, "1", "1", ""},
      // A space report without an available column says nothing: the check is left out.
      {"no report for the work area", {{"/w", "1m"}},
       "printf '#!/bin/sh\\necho Filesystem Size Used\\n' > \"$(command -v df)\"", {"/w", "/w/tgt"}, "100000",
       "100000", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Sizes(c.isize, c.tsize);
    // The mounts come shared (mode 1777); a target there is refused unless it is root's alone.
    std::string script = std::string(kSpaceHelpers);
    for (const auto &[path, size] : c.tmpfs) script += "chmod 755 " + path + "\n";
    script += c.prepare + "\nexec " + kMedium + "/setup";
    for (const auto &a : c.args) script += " '" + a + "'";
    ProcResult r = box().Shell(script, {.tmpfs = c.tmpfs});
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 3) << r.out << r.err;
    std::vector<std::string> mounts;
    for (const auto &[path, size] : c.tmpfs) mounts.push_back(path);
    if (c.message.empty()) {
      ExpectQuietRun(r);
    } else {
      EXPECT_EQ(r.out, c.message);
      // Nothing was touched: no removal of the work area, no clean-up.
      EXPECT_EQ(Log().find("rm -rf"), std::string::npos) << Log();
      EXPECT_EQ(Changes(mounts), std::set<std::string>{"/tmp/setup.log"});
    }
  }
}

TEST_F(Installer, MissingSizeFileStopsTheRun) {
  struct Case {
    std::optional<std::string> isize, tsize;
  } cases[] = {{std::nullopt, "1\n"}, {"1\n", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.isize ? "isize " : "") + (c.tsize ? "tsize" : ""));
    SetUp();
    Sizes(c.isize, c.tsize);
    ProcResult r = RunSetup({});
    EXPECT_EQ(r.status, 4);
    // The message names isize whichever of the two is missing.
    EXPECT_EQ(r.out, English(65));
    EXPECT_EQ(Changes(), std::set<std::string>{"/tmp/setup.log"});
  }
}

// A size file must hold one whole number of KiB: anything that would read as no number, a
// negative one or one past 2^53 would turn the check off, so the medium counts as damaged.
TEST_F(Installer, SizeFilesHoldOneWholeNumber) {
  struct Case {
    const char *isize, *tsize;
    const char *damaged;  // the file named, or null when the run goes through
  } cases[] = {
      {"nan\n", "1\n", "isize"},  {"1\n", "-1e30\n", "tsize"},      {"abc\n", "1\n", "isize"},
      {"1\n", "", "tsize"},        {"1.5\n", "1\n", "isize"},        {"1\n", "+1\n", "tsize"},
      {"1 2\n", "1\n", "isize"},   {"1\n", "10k\n", "tsize"},        {"9007199254740993\n", "1\n", "isize"},
      {"1\n", "1e3\n", "tsize"},   {"99999999999999999999999\n", "1\n", "isize"},
      {" 7 \r\n", "\t0", nullptr}, {"9007199254740992", "1\n", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("isize '") + c.isize + "' tsize '" + c.tsize + "'");
    SetUp();
    Sizes(c.isize, c.tsize);
    ProcResult r = RunSetup({});
    if (!c.damaged) {
      // Large enough to be refused for the space, never passed over.
      EXPECT_EQ(r.status, std::string(c.isize).starts_with("9007") ? 3 : 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: the medium's size file " + kMedium + "/" + c.damaged +
                         " is damaged: it must hold one whole number of KiB (0 to 2^53); see /tmp/setup.log\n");
    EXPECT_EQ(Changes(), std::set<std::string>{"/tmp/setup.log"});
  }
}

// ---- language ----

TEST_F(Installer, LangChoosesTheMessagesAndIsShortenedForCommands) {
  struct Case {
    std::optional<std::string> lang;
    std::string missingIsize;
    std::string childSees;
    // The run's own texts, the closing summary among them, follow the setup messages' language.
    std::string summary = kDotsAndSummary;
  } cases[] = {
      {std::nullopt, English(65), "unset"},
      {"fr_FR.UTF-8", "Impossible de déterminer l'espace nécessaire à l'installation : isize est absent.\n",
       "fr_FR", "\\.*\nsetup : opzz 4\\.30\\.26 est installé dans [^\n]*, journal /tmp/setup\\.log\n"},
      {"de_DE", English(65), "de_DE"},
      {"fr", English(65), "fr"},
      {"pr_BR", "Não foi possível determinar o espaço necessário para a instalação: falta isize.\n",
       "pr_BR"},
      {"es_ES.ISO-8859-1", "No se pudo determinar el espacio necesario para la instalación: falta isize.\n",
       "es_ES"},
      {"it_IT", "Impossibile determinare lo spazio necessario per l'installazione: manca isize.\n",
       "it_IT"},
      {"ge_GE.UTF-8", "Der für die Installation benötigte Platz lässt sich nicht ermitteln, isize fehlt.\n",
       "ge_GE"},
      {"en_US.UTF-8", English(65), "en_US"},
      {"", English(65), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lang.value_or("(unset)"));
    SandboxOptions options{.env = {c.lang ? "LANG=" + *c.lang : "LANG"}};

    SetUp();
    Sizes(std::nullopt, "1\n");
    ProcResult r = RunSetup({}, options);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, c.missingIsize);

    // A command started later (here opqadmin from the clean-up) sees the cut value.
    SetUp();
    Place(QueueAdmin("/usr/Orvan/opzz"));
    r = RunSetup({}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.summary))) << r.out;
    EXPECT_EQ(ReadFile(box().Upper("/tmp/opq.lang")), c.childSees + "\n");
  }
}

// ---- programs of the package that still run ----

// The question as the installer shows it, for the listed running programs.
std::string Question(const std::string &runningLines) {
  return English(66) + runningLines + "\n" + English(67) + English(68) + English(69) + English(70);
}

// The stand-ins of the package's programs live on the medium (left out of the changes),
// and so does the record of the installer's pauses: the runs here use its test build,
// whose pauses take no time.
const std::string kClock = kMedium + "/clock";

// The hook of the test clock that lets the program at path end during the given pause.
std::string EndDuringPause(int pause, const std::string &path) {
  return "if [ \"$1\" = " + std::to_string(pause) + " ]; then " + EndStandIn(path) + "; fi";
}

TEST_F(Installer, RunningProgramsAreWaitedForOrQuit) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, int>> programs;  // name and the pause during which it ends (0: never)
    std::string input;
    int questions;     // how often the question is shown
    bool finished;     // the run went on to the clean-up
    bool endOfInput;   // input ended at the question (the line is then ended)
    std::string pauses;  // the waits between the looks, in seconds
  } cases[] = {
      // Five seconds after the answer it still runs, five more and it is gone.
      {"wait until they end", {{"oprint", 2}}, "1\n", 1, true, false, "5 5"},
      // The sixth look, thirty seconds after the answer, still belongs to the wait.
      {"gone at the last look", {{"oprint", 6}}, "1\n", 1, true, false, "5 5 5 5 5 5"},
      {"two programs, the second gone later", {{"oprint", 1}, {"OPRM", 3}}, "1\n", 1, true, false, "5 5 5"},
      {"quit", {{"oprint", 0}, {"osf", 0}}, "2\n", 1, false, false, ""},
      {"another answer asks again", {{"driver", 0}}, "x\n2\n", 2, false, false, ""},
      // The answer is the first character of a line; the rest of the line goes with it.
      {"an empty line asks again", {{"driver", 0}}, "\n2\n", 2, false, false, ""},
      {"more after the answer", {{"driver", 0}}, "xyz\n2 please\n", 2, false, false, ""},
      {"end of input leaves", {{"OPQ", 0}}, "", 1, false, true, ""},
      {"end of input after another answer", {{"OPQ", 0}}, "7\n", 2, false, true, ""},
      {"names not in the list do not count", {{"opqadminx", 0}, {"sleep", 0}}, "", 0, true, false, ""},
      // The earlier installation has its own opqadmin: a program of that name that is
      // another file is not the installation's.
      {"another file under an installed program's name", {{"opqadmin", 0}}, "", 0, true, false, ""},
      // A program the earlier installation has, run from its installed file (a path below).
      {"the installed program itself", {{"/usr/Orvan/opzz/driver", 2}}, "1\n", 1, true, false, "5 5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Place(QueueAdmin("/usr/Orvan/opzz"));
    UseTestClock();
    std::string script, hook = ":";
    // A program is named, or given by its path.
    auto pathOf = [](const std::string &program) {
      return program[0] == '/' ? program : kMedium + "/progs/" + program;
    };
    for (const auto &[name, endsAt] : c.programs) {
      script += StartStandIn(pathOf(name));
      if (endsAt > 0) hook += "; " + EndDuringPause(endsAt, pathOf(name));
    }
    script += kMedium + "/setup\nexit $?";
    ProcResult r = box().Shell(script, {.env = TestClockEnv(kClock, hook), .input = c.input});
    EXPECT_EQ(r.status, c.finished ? 0 : 6) << r.out << r.err;
    EXPECT_EQ(ClockPauses(ReadFile(box().Upper(kClock))), c.pauses);

    // Listed running programs in list order, each with its process number; a look of the
    // wait names those that still run after so many pauses, on one line.
    std::string lines;
    auto stillRunning = [&](int pauses) {
      std::string names;
      for (const char *listed : {"opadmin", "opqadmin", "oprint", "opropzztty", "OPQ", "OPRM", "osf", "driver"}) {
        for (const auto &program : c.programs) {
          if (fs::path(program.first).filename() != listed || (program.second != 0 && program.second <= pauses))
            continue;
          std::string pid = ReadFile(box().Upper(pathOf(program.first) + ".pid"));
          pid = pid.substr(0, pid.find('\n'));
          if (pauses == 0) lines += std::string(listed) + " ( " + pid + " )\n";
          names += (names.empty() ? "" : ", ") + std::string(listed) + " (" + pid + ")";
        }
      }
      return names;
    };
    stillRunning(0);
    // The answers before the last are refused, each with its reason on a line of its own; a
    // wait shows each look but the last, which finds them gone.
    std::string expected;
    for (int i = 0; i < c.questions; ++i) {
      expected += Question(lines);
      if (i + 1 < c.questions) expected += "\nEnter 1 or 2.\n";
    }
    std::string looks;
    for (int pause = 1; c.finished && c.questions > 0 && !stillRunning(pause).empty(); ++pause)
      looks += "Still running after " + std::to_string(5 * pause) + " seconds: " + stillRunning(pause) + "\n";
    // The first look's line ends the prompt's line, which the piped answer left open.
    if (!looks.empty()) expected += "\n" + looks;
    if (c.finished) {
      EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
      EXPECT_TRUE(std::regex_match(r.out.substr(expected.size()), std::regex(kDotsAndSummary))) << r.out;
      EXPECT_EQ(Calls(), CallsFrom("/usr/Orvan/opzz"));
    } else {
      // Quitting ends the run at once: no clean-up.
      if (c.endOfInput) expected += "\n";
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(Calls(), "");
      EXPECT_EQ(Changes(), (std::set<std::string>{"/usr/Orvan/opzz/opqadmin", "/tmp/setup.log"}));
    }
  }
}

TEST_F(Installer, ProgramsStillRunningAfterTheWaitAreAskedAboutAgain) {
  Place(QueueAdmin("/usr/Orvan/opzz"));
  UseTestClock();
  // Runs through the six looks of the first wait (30 seconds), ends during the second.
  const std::string program = kMedium + "/progs/oprint";
  ProcResult r = box().Shell(StartStandIn(program) + kMedium + "/setup\nexit $?",
                             {.env = TestClockEnv(kClock, EndDuringPause(7, program)), .input = "1\n1\n"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ClockPauses(ReadFile(box().Upper(kClock))), "5 5 5 5 5 5 5");
  std::string pid = ReadFile(box().Upper(program + ".pid"));
  pid = pid.substr(0, pid.find('\n'));
  std::string question = Question("oprint ( " + pid + " )\n");
  // Each look but the last shows the seconds waited so far, over both waits.
  std::string looks = "\n";
  for (int seconds = 5; seconds <= 30; seconds += 5)
    looks += "Still running after " + std::to_string(seconds) + " seconds: oprint (" + pid + ")\n";
  const std::string expected = question + looks + question;
  EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
  EXPECT_TRUE(std::regex_match(r.out.substr(std::min(r.out.size(), expected.size())), std::regex(kDotsAndSummary)))
      << r.out;
  EXPECT_EQ(Calls(), CallsFrom("/usr/Orvan/opzz"));
}

// The installer as built for shipping has no test clock: the clock's variables change
// nothing and its pause sleeps (here the one second that --wait-for-programs leaves it).
TEST_F(Installer, TheShippedInstallerSleepsBetweenItsLooks) {
  Place(QueueAdmin("/usr/Orvan/opzz"));
  const std::string program = kMedium + "/progs/oprint";
  timespec from, to;
  clock_gettime(CLOCK_MONOTONIC, &from);
  ProcResult r = box().Shell(StartStandIn(program) + kMedium + "/setup --wait-for-programs 1\nexit $?",
                             {.env = TestClockEnv(kClock, "touch " + kMedium + "/hooked")});
  clock_gettime(CLOCK_MONOTONIC, &to);
  EXPECT_EQ(r.status, 6) << r.out << r.err;
  EXPECT_TRUE(r.err.ends_with("ERROR: programs of the package still run after 1 seconds; see /tmp/setup.log\n")) << r.err;
  EXPECT_GE((to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1000000, 1000);
  EXPECT_FALSE(FileExists(box().Upper(kClock)));
  EXPECT_FALSE(FileExists(box().Upper(kMedium + "/hooked")));
}
}  // namespace
