// The medium builder: what it writes and how it refuses bad requests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using opzz::test::FileExists;
using opzz::test::ProcOptions;
using opzz::test::ProcResult;
using opzz::test::ReadFile;
using opzz::test::RunProgram;
using opzz::test::RunShell;
using opzz::test::SourceFile;
using opzz::test::TempDir;
using opzz::test::WriteFile;

// Runs the mkmedium script on the sample package in temporary directories and examines the medium
// it leaves: its list, pieces, size files and checksums. Most tests share one pattern: build a
// command line from a table row, run it with this build's list checker in the environment, then
// read the files back or pass them to gzip, tar and sha256sum. Small shell scripts take the
// installer's place, since no test here starts it. The refusal tests compare the exit status and
// the message, and check that no medium appears or that the earlier files stay. Each test has its
// own temporary directory, so their order does not matter.
std::string Mkmedium() { return SourceFile("tools/mkmedium"); }

// The list checker of this build, for media made with a stand-in installer.
opzz::test::ProcOptions WithChecker() {
  opzz::test::ProcOptions opts;
  // This sets the whole list; tests that need further variables append to the returned options, as
  // the signing test does with GNUPGHOME.
  opts.env = {"OPZZ_PKGCHECK=" + opzz::test::BuiltProgram("pkgcheck")};
  return opts;
}

// One way of calling mkmedium and the layout it must produce; upper-case media differ in the names
// of the list and the pieces.
struct MediumCase {
  // Placed before the two operands; their number also goes into the medium's directory name.
  std::vector<std::string> options;
  std::string list;          // name of the list file
  std::string pieceStem;     // pkg_tar. or PKG_TAR.
  long pieceSize;            // bytes of every piece but the last; 0: one piece
};

TEST(Mkmedium, WritesACompleteMediumWhoseArchiveHoldsThePackage) {
  const std::vector<MediumCase> cases = {
      {{}, "disks", "pkg_tar.", 0},
      {{"--piece-size", "512"}, "disks", "pkg_tar.", 512},
      {{"--upper", "--piece-size=1k"}, "DISKS", "PKG_TAR.", 1024},
  };
  TempDir tmp;
  WriteFile(tmp / "setup", "#!/bin/sh\nexit 0\n", 0755);
  for (const MediumCase &c : cases) {
    SCOPED_TRACE(c.list + " " + (c.options.empty() ? "" : c.options[0]));
    // The rows give mdisks0, mdisks2 and mDISKS2. The second and third have two options each, so
    // only the list name keeps them apart; a new row needs a name of its own, or it would rebuild
    // an earlier row's medium.
    std::string medium = tmp / ("m" + c.list + std::to_string(c.options.size()));
    std::vector<std::string> argv = {Mkmedium(), "--setup", tmp / "setup"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(SourceFile("samples/pkg"));
    argv.push_back(medium);
    ProcResult r = RunProgram(argv, WithChecker());
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_TRUE(FileExists(medium + "/setup"));
    // The list names the size files, every piece in order and itself, then the terminator.
    std::string list = ReadFile(medium + "/" + c.list);
    // Pieces are numbered from 01 up; each but the last holds exactly the piece size.
    std::vector<long> sizes;
    std::string expected = "isize tsize";
    // Stops at the first number with no file, so a gap ends the count early; the directory count
    // below then shows the difference.
    for (int n = 1; n < 1000; ++n) {
      char name[64];
      // At least two digits: 1 gives 01, while 100 would give 100.
      std::snprintf(name, sizeof name, "%s%02d", c.pieceStem.c_str(), n);
      struct stat st {};
      if (::stat((medium + "/" + name).c_str(), &st) != 0) break;
      sizes.push_back(static_cast<long>(st.st_size));
      // Upper-case media keep the list in lower case; the installer upper-cases it.
      std::snprintf(name, sizeof name, "pkg_tar.%02d", n);
      expected += std::string(" ") + name;
    }
    // For two pieces this is "isize tsize pkg_tar.01 pkg_tar.02 disks SHA256SUMS", a newline and
    // end_of_list.
    EXPECT_EQ(list, expected + " disks SHA256SUMS\nend_of_list\n");
    // Has to end the test on failure: back() below must not be called on an empty vector.
    ASSERT_FALSE(sizes.empty());
    if (c.pieceSize == 0) {
      EXPECT_EQ(sizes.size(), 1u);
    } else {
      EXPECT_GT(sizes.size(), 1u);
      // Leaves out the last piece, which may be shorter. With pieces of 512 bytes an archive of
      // 1300 would give 512, 512 and 276, and one of 1024 two full pieces with no empty third.
      for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], c.pieceSize) << i;
      EXPECT_GT(sizes.back(), 0);
      EXPECT_LE(sizes.back(), c.pieceSize);
    }
    // No piece beyond those numbered in a row.
    std::size_t onMedium = 0;
    // Counts by name prefix whatever the number: with pieces 01, 02 and 04 the loop above finds
    // two and this finds three.
    for (const auto &entry : std::filesystem::directory_iterator(medium))
      if (entry.path().filename().string().rfind(c.pieceStem, 0) == 0) ++onMedium;
    EXPECT_EQ(onMedium, sizes.size());

    // Joined in list order the pieces decompress to a tar archive holding pkg/pkg.list.
    ProcResult tar = RunShell("cd '" + medium + "' && cat " + c.pieceStem +
                              "* | gzip -dc | tar tf -");
    ASSERT_EQ(tar.status, 0) << tar.err;
    EXPECT_NE(tar.out.find("pkg/pkg.list\n"), std::string::npos) << tar.out;
    EXPECT_NE(tar.out.find("pkg/selinux/VLOPatchSELinuxPolicy\n"), std::string::npos);

    // Sizes are whole numbers of 1024-byte units, the work area's larger than the install's.
    long isize = std::stol(ReadFile(medium + "/isize"));
    // stol stops at the first character that is not a digit, so a newline after the number does no
    // harm.
    long tsize = std::stol(ReadFile(medium + "/tsize"));
    EXPECT_GT(isize, 0);
    EXPECT_GT(tsize, isize);
    // An upper-case medium carries both size files under both spellings with equal contents, but
    // its list under the upper-case name alone.
    if (c.list == "DISKS") {
      EXPECT_EQ(ReadFile(medium + "/ISIZE"), ReadFile(medium + "/isize"));
      EXPECT_EQ(ReadFile(medium + "/TSIZE"), ReadFile(medium + "/tsize"));
      EXPECT_FALSE(FileExists(medium + "/disks"));
    }
  }
}

TEST(Mkmedium, RebuildingReplacesAnEarlierMedium) {
  TempDir tmp;
  WriteFile(tmp / "setup", "#!/bin/sh\n", 0755);
  std::string medium = tmp / "medium";
  // 300 bytes is less than the 512 that already splits this package above, so the first build
  // leaves a pkg_tar.02 for the second to remove.
  std::vector<std::string> argv = {Mkmedium(), "--setup", tmp / "setup", "--piece-size", "300",
                                   SourceFile("samples/pkg"), medium};
  ASSERT_EQ(RunProgram(argv, WithChecker()).status, 0);
  // Index 4 is the value after --piece-size; an argument added in front of it would shift this.
  argv[4] = "1M";
  ProcResult r = RunProgram(argv, WithChecker());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(FileExists(medium + "/pkg_tar.02"));  // pieces of the first build are gone
  EXPECT_TRUE(FileExists(medium + "/pkg_tar.01"));
}

// The checksum list covers every other file of the medium and passes sha256sum -c.
TEST(Mkmedium, ChecksumsEveryFileAndRecordsThePackageVersion) {
  TempDir tmp;
  WriteFile(tmp / "setup", "#!/bin/sh\n", 0755);
  struct Case {
    std::vector<std::string> options;
    // The list file's name, its full text, and the file names expected in SHA256SUMS. The names
    // stand in byte order, capitals first, and leave out SHA256SUMS, which cannot hold its own
    // sum.
    std::string list, listText, names;
    bool optionsLast = false;  // after the operands, as people add them to a line they typed
  };
  const std::vector<Case> cases = {
      {{"--package-version", "5.0.1~rc1"}, "disks",
       "isize tsize pkg_tar.01 disks SHA256SUMS version\nend_of_list\n",
       "disks\nisize\npkg_tar.01\nsetup\ntsize\nversion\n"},
      {{"--upper", "--package-version=5.0.1"}, "DISKS",
       "isize tsize pkg_tar.01 disks SHA256SUMS version\nend_of_list\n",
       "DISKS\nISIZE\nPKG_TAR.01\nTSIZE\nVERSION\nisize\nsetup\ntsize\nversion\n"},
      {{"--package-version", "5.0.1", "--upper"}, "DISKS",
       "isize tsize pkg_tar.01 disks SHA256SUMS version\nend_of_list\n",
       "DISKS\nISIZE\nPKG_TAR.01\nTSIZE\nVERSION\nisize\nsetup\ntsize\nversion\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list + (c.optionsLast ? ", options last" : ""));
    // The second and third rows share the list name DISKS; the suffix gives the third a medium of
    // its own.
    std::string medium = tmp / ("m" + c.list + (c.optionsLast ? "-last" : ""));
    std::vector<std::string> argv = {Mkmedium(), "--setup", tmp / "setup"};
    if (!c.optionsLast) argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(SourceFile("samples/pkg"));
    argv.push_back(medium);
    if (c.optionsLast) argv.insert(argv.end(), c.options.begin(), c.options.end());
    ProcResult r = RunProgram(argv, WithChecker());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(medium + "/" + c.list), c.listText);
    // Only the part common to all rows is compared: 5.0.1~rc1 also begins with these five
    // characters.
    EXPECT_EQ(ReadFile(medium + "/version").substr(0, 5), "5.0.1");
    // A line of SHA256SUMS is 64 hex digits, two separator characters and the name, so the name
    // begins at column 67.
    ProcResult names = RunShell("cd '" + medium + "' && cut -c67- SHA256SUMS");
    EXPECT_EQ(names.out, c.names);
    // With --strict a badly formed line fails the check too, where sha256sum would otherwise only
    // warn.
    ProcResult check = RunShell("cd '" + medium + "' && sha256sum --strict -c SHA256SUMS");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  ProcOptions opts = WithChecker();
  // The blank in "5.0 beta" is the character refused, and the refusal has to come before the
  // medium's directory is made.
  ProcResult bad = RunProgram({Mkmedium(), "--setup", tmp / "setup", "--package-version", "5.0 beta",
                               SourceFile("samples/pkg"), tmp / "bad"}, opts);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "mkmedium: package version '5.0 beta' may hold only letters, digits and . + ~ : _ -\n");
  EXPECT_FALSE(FileExists(tmp / "bad"));
}

// The print-queue tool beside the installer (or the one named) goes on the medium, in its list
// and its checksums, and counts in both sizes; without one the medium says it has none.
TEST(Mkmedium, PutsThePrintQueueToolOfTheBuildOnTheMedium) {
  TempDir tmp;
  WriteFile(tmp / "build/setup", "#!/bin/sh\n", 0755);
  // 10 + 8000 + 1 = 8011 bytes, which fills 8 units of 1024 once rounded up; the size checks at
  // the end rely on that 8.
  WriteFile(tmp / "build/printqueue", "#!/bin/sh\n" + std::string(8000, '#') + "\n", 0755);
  // This installer has no printqueue next to it, which the rows for a named tool and for a missing
  // one need.
  WriteFile(tmp / "lone/setup", "#!/bin/sh\n", 0755);
  WriteFile(tmp / "other/printqueue", "#!/bin/sh\necho other\n", 0755);
  const std::string none = "mkmedium: no printqueue beside the installer (" + tmp / "lone/printqueue" +
                           "): the medium has none\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string tool;  // the file the medium's printqueue must equal, "" for none
    std::string err;
  };
  const std::vector<Case> cases = {
      {"beside the installer", {"--setup", tmp / "build/setup"}, tmp / "build/printqueue", ""},
      {"named", {"--setup", tmp / "lone/setup", "--printqueue", tmp / "other/printqueue"}, tmp / "other/printqueue", ""},
      {"left out", {"--setup", tmp / "build/setup", "--no-printqueue"}, "", ""},
      {"none beside the installer", {"--setup", tmp / "lone/setup"}, "", none},
  };
  // Set by the rows without a tool; the last of them leaves its value for the comparison after the
  // loop.
  long sizeWithout = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index names its medium, m-0 to m-3. The size checks after the loop use m-0 and m-2
    // by name, so moving rows means changing those too. The loop must go by reference for the
    // subtraction to be valid.
    std::string medium = tmp / ("m-" + std::to_string(&c - cases.data()));
    std::vector<std::string> argv = {Mkmedium()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(SourceFile("samples/pkg"));
    argv.push_back(medium);
    ProcResult r = RunProgram(argv, WithChecker());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    const std::string list = ReadFile(medium + "/disks");
    if (c.tool.empty()) {
      EXPECT_FALSE(FileExists(medium + "/printqueue"));
      EXPECT_EQ(list, "isize tsize pkg_tar.01 disks SHA256SUMS\nend_of_list\n");
      sizeWithout = std::stol(ReadFile(medium + "/tsize"));
      continue;
    }
    EXPECT_EQ(ReadFile(medium + "/printqueue"), ReadFile(c.tool));
    EXPECT_EQ(list, "isize tsize pkg_tar.01 printqueue disks SHA256SUMS\nend_of_list\n");
    // The two blanks before the name tie the match to the name column of a checksum line.
    EXPECT_NE(ReadFile(medium + "/SHA256SUMS").find("  printqueue\n"), std::string::npos);
    ProcResult check = RunShell("cd '" + medium + "' && sha256sum --strict -c SHA256SUMS");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  // Both sizes hold the 8 KiB tool of the first case.
  std::string withTool = tmp / "m-0";
  EXPECT_GE(std::stol(ReadFile(withTool + "/tsize")), sizeWithout + 8);
  // m-2 is the row with --no-printqueue, built from the same package and the same installer as
  // m-0, so the tool is what differs.
  EXPECT_GE(std::stol(ReadFile(withTool + "/isize")), std::stol(ReadFile(tmp / "m-2/isize")) + 8);
}

TEST(Mkmedium, AKeyThatCannotSignLeavesTheEarlierMediumAsItWas) {
  if (RunShell("command -v gpg").status != 0)
    GTEST_SKIP() << "gpg is not installed (scripts/deps.sh installs it)";
  TempDir tmp;
  WriteFile(tmp / "setup", "#!/bin/sh\n", 0755);
  // An empty key directory, so no secret key can be found whatever keys the user running the test
  // has. gpg warns about a home directory that others can enter, hence mode 0700.
  opzz::test::MakeDirs(tmp / "gnupg", 0700);
  const std::vector<std::string> argv = {Mkmedium(), "--setup", tmp / "setup", SourceFile("samples/pkg"),
                                         tmp / "medium"};
  ASSERT_EQ(RunProgram(argv, WithChecker()).status, 0);
  // ls records the names and sha256sum the contents, so a file added, removed or changed makes the
  // later comparison fail.
  const std::string sums = "cd '" + tmp / "medium" + "' && ls && sha256sum *";
  const std::string before = RunShell(sums).out;

  std::vector<std::string> signing = argv;
  // Goes in right after the program name, leaving the rest of the command line the same as in the
  // build that succeeded.
  signing.insert(signing.begin() + 1, {"--sign", "nobody@example.invalid"});
  ProcOptions opts = WithChecker();
  opts.env.push_back("GNUPGHOME=" + tmp / "gnupg");
  ProcResult r = RunProgram(signing, opts);
  // Ends any agent gpg started for this key directory before the directory goes away. It needs the
  // same GNUPGHOME, or it would stop the user's own agent instead.
  RunProgram({"gpgconf", "--kill", "all"}, opts);
  // Status 1 marks a well-formed request that could not be carried out; bad requests end with 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkmedium: no secret key 'nobody@example.invalid' to sign with: no medium written\n");
  EXPECT_EQ(RunShell(sums).out, before);
}

TEST(Mkmedium, RefusesBadRequestsWithAClearMessage) {
  TempDir tmp;
  WriteFile(tmp / "setup", "#!/bin/sh\n", 0755);
  // Serves two rows, once as the installer and once as the print-queue tool; both must be refused
  // for the missing execute permission.
  WriteFile(tmp / "plain", "not executable\n", 0644);
  WriteFile(tmp / "nolist/readme", "no package list here\n");
  WriteFile(tmp / "busy/notes.txt", "someone's files\n");
  const std::string pkg = SourceFile("samples/pkg");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--setup", tmp / "setup", tmp / "missing", tmp / "m1"}, "does not exist"},
      {{"--setup", tmp / "setup", tmp / "nolist", tmp / "m2"}, "holds no pkg.list"},
      {{"--setup", tmp / "plain", pkg, tmp / "m3"}, "not an executable file"},
      {{pkg, tmp / "m4"}, "no installer given"},
      {{"--setup", tmp / "setup", "--piece-size", "0", pkg, tmp / "m5"}, "greater than 0"},
      {{"--setup", tmp / "setup", "--piece-size", "ten", pkg, tmp / "m6"}, "not a number"},
      {{"--setup", tmp / "setup", pkg, tmp / "busy"}, "refusing to write"},
      {{"--setup", tmp / "setup", "--printqueue", tmp / "plain", pkg, tmp / "m9"},
       "print-queue tool '" + tmp / "plain" + "' is not an executable file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {Mkmedium()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    opzz::test::ProcOptions opts = WithChecker();
    // The row without --setup expects "no installer given", so a value inherited from the caller's
    // environment must not reach mkmedium.
    opts.env.push_back("OPZZ_SETUP");  // unset
    ProcResult r = RunProgram(argv, opts);
    EXPECT_EQ(r.status, 2);
    // A part of the message is enough here; the command-line errors below are compared in full.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(FileExists(tmp / "busy/notes.txt"));

  // A wrong command line: the argument not understood on one line, then the pointer to --help.
  const std::vector<Case> usage = {
      {{"--frobnicate", pkg, tmp / "m7"}, "unknown option '--frobnicate'"},
      {{pkg, tmp / "m7", "--package-versoin", "9.9"}, "unknown option '--package-versoin'"},
      {{"--setup", tmp / "setup", pkg}, "no medium directory given after '" + pkg + "'"},
      {{"--setup", tmp / "setup"}, "no package directory and medium directory given"},
      {{"--setup", tmp / "setup", pkg, tmp / "m8", "9.9"}, "extra operand '9.9'"},
      {{pkg, tmp / "m8", "--setup"}, "--setup needs a file"},
      {{pkg, tmp / "m8", "--printqueue"}, "--printqueue needs a file"},
      {{"--check"}, "--check needs a package directory"},
      {{"--check", pkg, tmp / "m8"}, "extra operand '" + tmp / "m8" + "'"},
      {{"--", "--setup", tmp / "setup", pkg}, "extra operand '" + pkg + "'"},
  };
  // In the last row "--" ends the options, so "--setup" and the path after it count as the two
  // directories and the package becomes the extra operand. Rows without --setup show that a wrong
  // command line is reported ahead of a missing installer.
  for (const Case &c : usage) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {Mkmedium()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcResult r = RunProgram(argv, WithChecker());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mkmedium: " + c.message + "\nTry 'mkmedium --help' for more information.\n");
    EXPECT_EQ(r.out, "");
  }
  // m7 and m8 are the medium directories named in the rows above; a refused command line must
  // create neither.
  EXPECT_FALSE(FileExists(tmp / "m7"));
  EXPECT_FALSE(FileExists(tmp / "m8"));

  // Run without the checker's variable: asking for help must work without it.
  ProcResult help = RunProgram({Mkmedium(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("PACKAGE_DIR MEDIUM_DIR"), std::string::npos);
}

}  // namespace
