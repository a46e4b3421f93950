// The package-list checker and the medium builder's use of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// Path of the checker binary from the build. The tests start it as a process of its own and judge
// it by exit status, standard output and standard error, just as the builder script or a person
// would see it.
std::string Pkgcheck() { return BuiltProgram("pkgcheck"); }

// Runs the checker over one package tree whose list is rewritten for each case, and compares the
// whole report as one string. Wording, order of the messages, line numbers and the totals line are
// therefore all fixed here: a changed message in the checker needs the same change in this table.
TEST(Pkgcheck, ReportsEveryMistakeWithItsLine) {
  // The list is written to pkg.list as it stands, the report is the complete standard output, and
  // the status is 1 as soon as the list has one error, 0 when it has only warnings or nothing to
  // report.
  struct Case {
    std::string list;
    std::string report;
    int status;
  };
  const std::string longLine = "c driver" + std::string(600, ' ') + "x\n";
  // Lines that are correct stay silent, so several cases mix them in: two chained conditions, a
  // sed value with two quoted scripts, a symbolic mode. In the tab case "driver\tmode" is one
  // word, which leaves 755 standing where a key belongs. The totals line uses the singular for 1
  // and the plural for 0, and is missing when there is nothing to report, as the empty list shows.
  // The control character is written \001 because an octal escape ends after three digits, while
  // \x01b would take the b as a further hex digit.
  const std::vector<Case> cases = {
      {"#foo driver\n",
       "pkg/pkg.list:1: error: unknown directive '#foo' is carried out as 'c' (a comment is \"# \" "
       "and a blank)\n"
       "pkg/pkg.list: 1 error, 0 warnings\n",
       1},
      {"# a comment\ncp driver\n",
       "pkg/pkg.list:2: error: unknown directive 'cp' is carried out as 'c'\n"
       "pkg/pkg.list: 1 error, 0 warnings\n",
       1},
      {"c driver mdoe 755\nc driver mode\n",
       "pkg/pkg.list:1: error: unknown key 'mdoe' (ignored with its value '755')\n"
       "pkg/pkg.list:2: error: key 'mode' has no value\n"
       "pkg/pkg.list: 2 errors, 0 warnings\n",
       1},
      {"c missing.so\ndir nodir\nc lib\ndir driver\n",
       "pkg/pkg.list:1: error: 'missing.so' is no file of the package\n"
       "pkg/pkg.list:2: error: 'nodir' is no directory of the package\n"
       "pkg/pkg.list:3: error: 'lib' is a directory: 'c' copies files ('dir' copies directories)\n"
       "pkg/pkg.list:4: warning: 'driver' is a file: 'dir' copies it like 'c'\n"
       "pkg/pkg.list: 3 errors, 1 warning\n",
       1},
      {"c driver bat ../../etc/cron.d/x\nc driver bat ..\n",
       "pkg/pkg.list:1: error: launcher name '../../etc/cron.d/x' holds '/': launchers are written "
       "into /usr/bin\n"
       "pkg/pkg.list:2: error: launcher name '..' names no file in /usr/bin\n"
       "pkg/pkg.list: 2 errors, 0 warnings\n",
       1},
      {"checkps ,\ncheckps\n",
       "pkg/pkg.list:1: error: checkps names no programs\n"
       "pkg/pkg.list:2: error: 'checkps' has no argument\n"
       "pkg/pkg.list: 2 errors, 0 warnings\n",
       1},
      {"v ~= 2.6 c driver\nv >= 2.4 v < 9 c driver\nv\n",
       "pkg/pkg.list:1: error: unknown condition operator '~=' (the line is never carried out; "
       "operators are < <= = > >=)\n"
       "pkg/pkg.list:3: error: condition 'v' has no operator and version\n"
       "pkg/pkg.list: 2 errors, 0 warnings\n",
       1},
      // A first sed takes the rest of the line; a later one a single word.
      {"c opzz.conf\nm opzz.conf sed -e 's/a/b\nm opzz.conf sed -e s/a\n"
       "m opzz.conf sed -e s/a/b/ -e \"s/x/y z/\"\nm opzz.conf mode 644 sed -e s/a/b/\n",
       "pkg/pkg.list:2: error: sed value '-e 's/a/b' has an unbalanced quote\n"
       "pkg/pkg.list:3: error: sed value '-e s/a' does not parse: sed: -e expression #1, char 3: "
       "unterminated `s' command\n"
       "pkg/pkg.list:5: error: sed after another key takes the one word '-e' as its script (only a "
       "first key sed takes the rest of the line)\n"
       "pkg/pkg.list:5: error: unknown key 's/a/b/' without a value\n"
       "pkg/pkg.list: 4 errors, 0 warnings\n",
       1},
      // Tabs belong to words.
      {"c driver\tmode 755\n",
       "pkg/pkg.list:1: warning: word 'driver\\tmode' holds a tab, which does not separate words\n"
       "pkg/pkg.list:1: error: 'driver\\tmode' is no file of the package\n"
       "pkg/pkg.list:1: error: unknown key '755' without a value\n"
       "pkg/pkg.list: 2 errors, 1 warning\n",
       1},
      // A joined line counts its physical lines.
      {"c driver \\\nmode 755\nc nothere\n",
       "pkg/pkg.list:3: error: 'nothere' is no file of the package\n"
       "pkg/pkg.list: 1 error, 0 warnings\n",
       1},
      {longLine,
       "pkg/pkg.list:1: error: line longer than 510 characters: the installer reads the rest as a "
       "line of its own\n"
       "pkg/pkg.list:1: error: unknown directive 'x' is carried out as 'c'\n"
       "pkg/pkg.list:1: error: 'x' has no argument\n"
       "pkg/pkg.list: 3 errors, 0 warnings\n",
       1},
      // Hostile names.
      {"c ../../../etc/shadow\nc driver name ../../x\nc $(reboot);x\nc a\001b\n",
       "pkg/pkg.list:1: error: argument '../../../etc/shadow' holds a '..' component, which would lead "
       "outside the package\n"
       "pkg/pkg.list:2: error: name '../../x' holds a '..' component, which would lead outside the "
       "application directory\n"
       "pkg/pkg.list:3: error: '$(reboot);x' is no file of the package\n"
       "pkg/pkg.list:4: error: 'a\\x01b' is no file of the package\n"
       "pkg/pkg.list: 4 errors, 0 warnings\n",
       1},
      // Absolute paths and ".." anywhere, refused by the installer too.
      {"c driver name /etc/x\nt ../../opzz\nm /etc/shadow mode 666\ndirto ../doc /usr/share/doc\n"
       "c lib/../driver\nc driver name lib/../x\n",
       "pkg/pkg.list:1: error: name '/etc/x' is an absolute path, which would lead outside the "
       "application directory\n"
       "pkg/pkg.list:2: error: argument '../../opzz' holds a '..' component, which would lead outside "
       "the application directory\n"
       "pkg/pkg.list:3: error: argument '/etc/shadow' is an absolute path, which would lead outside "
       "the application directory\n"
       "pkg/pkg.list:4: error: argument '../doc' holds a '..' component, which would lead outside the "
       "package\n"
       "pkg/pkg.list:5: error: argument 'lib/../driver' holds a '..' component, which would lead "
       "outside the package\n"
       "pkg/pkg.list:6: error: name 'lib/../x' holds a '..' component, which would lead outside the "
       "application directory\n"
       "pkg/pkg.list: 6 errors, 0 warnings\n",
       1},
      // Links that leave the package would copy the installing machine's own files.
      {"c hostname\nc etc/hostname\ndir etc\nc also-driver mode 755\n",
       "pkg/pkg.list:1: error: 'hostname' leads outside the package through a symbolic link\n"
       "pkg/pkg.list:2: error: 'etc/hostname' leads outside the package through a symbolic link\n"
       "pkg/pkg.list:3: error: 'etc' leads outside the package through a symbolic link\n"
       "pkg/pkg.list: 3 errors, 0 warnings\n",
       1},
      // The copy lands under its last name; the attributes address the argument.
      {"c selinux/VLOPatchSELinuxPolicy mode 755\ndir selinux\n"
       "s selinux/VLOPatchSELinuxPolicy mode 755\n",
       "pkg/pkg.list:1: error: 'mode' is applied to 'selinux/VLOPatchSELinuxPolicy', which no line "
       "makes in the application directory\n"
       "pkg/pkg.list: 1 error, 0 warnings\n",
       1},
      {"c driver mode 0o755\nc driver mode u+x,go-w\ndirto doc\nt\n",
       "pkg/pkg.list:1: error: mode '0o755' is not a mode chmod takes\n"
       "pkg/pkg.list:3: error: 'dirto' has no destination\n"
       "pkg/pkg.list:4: error: 't' has no argument\n"
       "pkg/pkg.list: 3 errors, 0 warnings\n",
       1},
      // Warnings alone do not fail the list.
      {"v >= 2.6\nm later.conf mode 600\n",
       "pkg/pkg.list:1: warning: condition without a directive: the line does nothing\n"
       "pkg/pkg.list:2: warning: no earlier line makes 'later.conf': the line applies only where "
       "an earlier installation left it\n"
       "pkg/pkg.list: 0 errors, 2 warnings\n",
       0},
      {"dirto doc/opzz share/doc\nnewdir lib link usr/lib/opzz\nt spool/lock\n",
       "pkg/pkg.list:1: warning: destination 'share/doc' is not an absolute path\n"
       "pkg/pkg.list:2: warning: link 'usr/lib/opzz' is not an absolute path\n"
       "pkg/pkg.list:3: warning: directory 'spool' of 'spool/lock' is made by no earlier line\n"
       "pkg/pkg.list: 0 errors, 3 warnings\n",
       0},
      {"", "", 0},
  };
  TempDir tmp("opzz-pkgcheck");
  // The expected reports depend on what this tree holds: driver must be a file and lib a
  // directory, and selinux/VLOPatchSELinuxPolicy must exist. A change to the helper's package can
  // alter reports here.
  std::string pkg = MakePackage(tmp, "pkg");
  // The first two links point out of the package by absolute paths. They must exist before the
  // checker runs, or the report would speak of a missing file instead of a link that leads
  // outside.
  ASSERT_EQ(symlink("/etc/hostname", (pkg + "/hostname").c_str()), 0);
  ASSERT_EQ(symlink("/etc", (pkg + "/etc").c_str()), 0);
  // The counterpart: a relative link to a file beside it stays inside the package, so the line
  // that copies also-driver gets no message.
  ASSERT_EQ(symlink("driver", (pkg + "/also-driver").c_str()), 0);
  ProcOptions opts;
  // Working from the parent directory lets the package be named by a relative path, so the reports
  // begin with "pkg/pkg.list" and do not contain the changing name of the temporary directory.
  opts.cwd = tmp.path();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    // Overwrites the list of the case before; the files and links around it stay the same for the
    // whole table.
    WriteFile(pkg + "/pkg.list", c.list);
    // The directory or the list itself, as a person types it: the same report.
    for (const char *given : {"pkg", "pkg/pkg.list"}) {
      ProcResult r = RunProgram({Pkgcheck(), given}, opts);
      // Standard error is printed on a mismatch because the checker explains there why it could
      // not check at all.
      EXPECT_EQ(r.status, c.status) << given << ": " << r.err;
      EXPECT_EQ(r.out, c.report) << given;
    }
  }
}

// Status 2 is kept apart from status 1: it means that no list was checked, because of a wrong
// command line or a missing package. The reason goes to standard error and standard output stays
// empty, so a caller can't mistake it for a report.
TEST(Pkgcheck, RefusesWhatIsNoPackage) {
  TempDir tmp("opzz-pkgcheck");
  MakePackage(tmp, "pkg");
  // The content would be a valid list. The file is refused for its name, since only a directory or
  // a file called pkg.list is accepted.
  WriteFile(tmp / "notes.txt", "c driver\n");
  const std::string tryHelp = "Try 'pkgcheck --help' for more information.\n";
  // The hint about --help follows mistakes in the command line only, not a path that holds no
  // package. "--list" after "pkg" shows that options are still recognised behind an operand, and
  // "missing/pkg.list" is reported under its directory.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "pkgcheck: no package directory given\n" + tryHelp},
      {{"-x", "pkg"}, "pkgcheck: unknown option '-x'\n" + tryHelp},
      {{"pkg", "more"}, "pkgcheck: extra operand 'more'\n" + tryHelp},
      {{"pkg", "--list"}, "pkgcheck: unknown option '--list'\n" + tryHelp},
      {{"notes.txt"}, "pkgcheck: notes.txt is neither a package directory nor its pkg.list\n"},
      {{"missing"}, "pkgcheck: missing: no readable pkg.list\n"},
      {{"missing/pkg.list"}, "pkgcheck: missing: no readable pkg.list\n"},
  };
  ProcOptions opts;
  opts.cwd = tmp.path();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The table holds only the arguments, so the program goes in front; the empty entry runs it
    // with none.
    std::vector<std::string> argv = {Pkgcheck()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcResult r = RunProgram(argv, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // "--" ends the options: a package directory may begin with "-".
  MakePackage(tmp, "-pkg");
  EXPECT_EQ(RunProgram({Pkgcheck(), "--", "-pkg"}, opts).status, 0);
}

// The empty output is checked besides the status because warnings alone would also end in 0.
TEST(Pkgcheck, TheSamplePackageIsClean) {
  ProcResult r = RunProgram({Pkgcheck(), SourceFile("samples/pkg")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}

// Without a checker named (option, environment, beside the installer, PATH) the builder takes
// the newest one built in its own checkout.
TEST(Pkgcheck, TheBuilderFindsTheCheckerBuiltInItsCheckout) {
  TempDir tmp("opzz-pkgcheck");
  const std::string pkg = MakePackage(tmp, "pkg");
  const std::string checkout = tmp / "checkout";
  MakeDirs(checkout + "/tools");
  // The script is copied so that the checkout it searches is the temporary one, whose build
  // directory the test controls, and not the real one with its real checkers.
  ASSERT_EQ(RunShell("cp " + SourceFile("tools/mkmedium") + " '" + checkout + "/tools/'").status, 0);
  // Writes a small shell script in place of a checker. It prints its build's name and the
  // arguments it got, which tells which one the builder chose and how it was called. The date is
  // set explicitly, since files written moments apart would not give a dependable order.
  auto standIn = [&](const std::string &build, const std::string &age, mode_t mode) {
    WriteFile(checkout + "/build/" + build + "/pkgcheck", "#!/bin/sh\necho \"" + build + ": $*\"\n", mode);
    ASSERT_EQ(RunShell("touch -d '" + age + "' '" + checkout + "/build/" + build + "/pkgcheck'").status, 0);
  };
  ProcOptions opts;
  // The places searched before the checkout must yield nothing here, so PATH is cut to the system
  // directories and the two variables are listed without a value.
  opts.env = {"PATH=/usr/bin:/bin", "OPZZ_PKGCHECK", "OPZZ_SETUP"};
  opts.cwd = tmp.path();
  const std::string mk = checkout + "/tools/mkmedium";

  // Nothing has been built in the copy yet, so the search must fail, with status 2 and a message
  // naming the build directory it looked in.
  ProcResult none = RunProgram({mk, "--check", "pkg"}, opts);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "mkmedium: no package-list checker: use --checker FILE, set OPZZ_PKGCHECK, build one in " +
                          checkout + "/build, or --no-check\n");

  // By date alone broken would win, but it lacks the execute permission. Of the other two, asan at
  // one hour is newer than release at two days.
  standIn("release", "2 days ago", 0755);
  standIn("asan", "1 hour ago", 0755);
  standIn("broken", "1 minute ago", 0644);  // newest, but no program
  ProcResult found = RunProgram({mk, "--check", "pkg/pkg.list"}, opts);
  EXPECT_EQ(found.status, 0) << found.err;
  // The checker gets "--" first, so that a package name beginning with "-" is not taken for an
  // option, and then the path exactly as it was typed.
  EXPECT_EQ(found.out, "asan: -- pkg/pkg.list\n");
  // Named ones still come first.
  opts.env.push_back("OPZZ_PKGCHECK=" + checkout + "/build/release/pkgcheck");
  // The release script is older than the asan one, so its answer proves that the variable outranks
  // the search by date.
  EXPECT_EQ(RunProgram({mk, "--check", "pkg"}, opts).out, "release: -- pkg\n");

  // As the README has it, from this checkout (when the build tree lies in it).
  if (BuiltProgram("").rfind(SourceFile("build/"), 0) == 0) {
    // Runs only if the build directory begins with this checkout's build path; a tree built
    // elsewhere offers the script no checker to find there.
    ProcOptions typed;
    typed.env = {"PATH=/usr/bin:/bin", "OPZZ_PKGCHECK", "OPZZ_SETUP"};
    typed.cwd = SourceFile("");
    ProcResult r = RunProgram({"tools/mkmedium", "--check", "samples/pkg"}, typed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The builder checks before it writes: errors leave no medium, warnings are listed.
TEST(Pkgcheck, ErrorsStopTheMediumAndWarningsAreListed) {
  TempDir tmp("opzz-pkgcheck");
  std::string broken = MakePackage(tmp, "broken", "c driver\nc driverr mode 755\n");
  std::string warned = MakePackage(tmp, "warned", "c driver\nv >= 2.6\n");
  const std::string mk = SourceFile("tools/mkmedium");
  const std::string setup = BuiltProgram("setup");

  // With --check the builder passes on the checker's report and its status 1, and needs no target
  // directory.
  ProcResult check = RunProgram({mk, "--setup", setup, "--check", broken});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, broken + "/pkg.list:2: error: 'driverr' is no file of the package\n" +
                           broken + "/pkg.list: 1 error, 0 warnings\n");

  // The same list in a real build: the checker's report goes to standard output, the builder's own
  // refusal to standard error.
  ProcResult refused = RunProgram({mk, "--setup", setup, broken, tmp / "m1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("'driverr' is no file of the package"), std::string::npos);
  EXPECT_EQ(refused.err,
            "mkmedium: the package list has errors: no medium written (--no-check writes it anyway)\n");
  // Not even the target directory may be left behind, so the check has to come before it is
  // created.
  EXPECT_FALSE(FileExists(tmp / "m1"));

  // With --no-check the same list produces a medium, and no line of the output mentions an error.
  ProcResult forced = RunProgram({mk, "--setup", setup, "--no-check", broken, tmp / "m2"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out.find("error"), std::string::npos);
  EXPECT_TRUE(FileExists(tmp / "m2/pkg_tar.01"));

  ProcResult listed = RunProgram({mk, "--setup", setup, warned, tmp / "m3"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // Position 0 means that the warning comes before anything else the builder prints; what follows
  // it is left open.
  EXPECT_EQ(listed.out.find(warned + "/pkg.list:2: warning: condition without a directive"), 0u)
      << listed.out;
  EXPECT_TRUE(FileExists(tmp / "m3/pkg_tar.01"));

  // A package that does not exist ends in 2, not in the 1 that stands for a list with errors.
  ProcResult none = RunProgram({mk, "--check", tmp / "missing"});
  EXPECT_EQ(none.status, 2);
}

}  // namespace
