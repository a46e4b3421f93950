// The tools' Debian package: dpkg-buildpackage builds it from debian/ (packaging this build
// tree's programs, OPZZ_PREBUILT, instead of compiling them again), lintian finds nothing at
// its default level, and dpkg installs, lists and removes it in the sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace opzz::test;

// Only the end is stripped: leading blanks stay, and a string of nothing but blanks and newlines
// comes back empty. Command output needs this before it is spliced into paths.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(DebianPackage, VersionIsTheInstallersOwn) {
  ProcResult changelog = RunProgram({"dpkg-parsechangelog", "-l", SourceFile("debian/changelog"), "-S", "Version"});
  ASSERT_EQ(changelog.status, 0) << changelog.err;
  ProcResult setup = RunProgram({BuiltProgram("setup"), "--version"});
  EXPECT_EQ("setup " + Trim(changelog.out) + "\n", setup.out);
}

TEST(DebianPackage, BuildsLintianCleanAndInstallsListsAndRemoves) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp;
  // The version becomes part of the file names expected below, and Debian leaves an epoch out of
  // those, so the changelog's version must not carry one.
  const std::string version = Trim(RunProgram({"dpkg-parsechangelog", "-l", SourceFile("debian/changelog"),
                                               "-S", "Version"}).out);
  const std::string arch = Trim(RunProgram({"dpkg", "--print-architecture"}).out);
  // A tree of its own: dpkg-buildpackage writes below debian/ and beside the tree.
  const std::string src = tmp / ("opzz-" + version);
  ASSERT_EQ(RunShell("mkdir '" + src + "' && cp -a '" + SourceFile("debian") + "' '" + src + "/'").status, 0);
  // -b builds binary packages only, so no source archive is needed; -us and -uc leave the results
  // unsigned, so no key is.
  ProcResult build = RunProgram({"dpkg-buildpackage", "-b", "-us", "-uc"},
                                {.env = {"OPZZ_PREBUILT=" OPZZ_BINARY_DIR}, .cwd = src, .timeoutSeconds = 280,
                                 .mergeStderr = true});
  ASSERT_EQ(build.status, 0) << build.out;
  // The package lands in the parent of the build's working directory, which is tmp.
  const std::string deb = tmp / ("opzz-tools_" + version + "_" + arch + ".deb");
  ASSERT_TRUE(FileExists(deb)) << build.out;

  // lintian leaves its caches in TMPDIR: the test's own directory, removed with it.
  MakeDirs(tmp / "lintian-tmp");
  // The .changes file bears the source package's name, opzz, not opzz-tools. --fail-on makes
  // warnings count in the exit status as well as errors.
  ProcResult lint = RunProgram({"lintian", "--fail-on", "error,warning", tmp / ("opzz_" + version + "_" + arch + ".changes")},
                               {.env = {"TMPDIR=" + (tmp / "lintian-tmp")}, .timeoutSeconds = 280, .mergeStderr = true});
  std::string tags;
  // For "W: a\nN: b", the first pass keeps "W: a" and moves to 5; the second finds no newline,
  // takes the rest, drops it as a note and ends the loop.
  for (std::size_t at = 0; at < lint.out.size();) {
    std::size_t end = lint.out.find('\n', at);
    std::string line = lint.out.substr(at, end - at);
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) tags += line + "\n";
    at = end == std::string::npos ? lint.out.size() : end + 1;
  }
  EXPECT_EQ(tags, "");
  EXPECT_EQ(lint.status, 0) << lint.out;

  Sandbox box;
  // The && chain lets one status cover installing, listing, running and finding the page. Leak
  // detection is off so that a sanitizer build's leak report cannot fail the step.
  ProcResult install = box.Shell("dpkg -i '" + deb + "' && dpkg -L opzz-tools && printqueue --help >/dev/null &&"
                                 " man -w printqueue",
                                 {.env = {"ASAN_OPTIONS=detect_leaks=0"}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char *path : {"/usr/sbin/printqueue", "/usr/bin/mkmedium", "/usr/bin/odb", "/usr/bin/queuemenu",
                           "/usr/share/man/man8/setup.8.gz", "/usr/share/man/man5/opzz-manifest.5.gz",
                           "/usr/share/bash-completion/completions/printqueue",
                           "/usr/share/bash-completion/completions/setup"}) {
    SCOPED_TRACE(path);
    // The newline makes the path match to its end, not as the prefix of a longer one.
    EXPECT_NE(install.out.find(std::string(path) + "\n"), std::string::npos) << install.out;
  }
  EXPECT_NE(install.out.find("/usr/share/man/man8/printqueue.8.gz\n"), std::string::npos);
  // The installed launcher starts the menu from its tool directory.
  ProcResult menu = box.Shell("queuemenu --help", {.env = {"ASAN_OPTIONS=detect_leaks=0"}});
  EXPECT_EQ(menu.status, 0) << menu.err;

  // The group runs only if dpkg -r succeeds, so a failed removal shows as a missing "not
  // installed". ls is expected to fail, hence || true, and 2>&1 puts its messages in the checked
  // output.
  ProcResult remove = box.Shell("dpkg -r opzz-tools && { dpkg -s opzz-tools >/dev/null 2>&1 || echo not installed; };"
                                " ls /usr/sbin/printqueue /usr/bin/mkmedium 2>&1 || true");
  EXPECT_EQ(remove.status, 0) << remove.err;
  EXPECT_NE(remove.out.find("\nnot installed\n"), std::string::npos) << remove.out;
  EXPECT_NE(remove.out.find("/usr/sbin/printqueue': No such file or directory"), std::string::npos) << remove.out;
  EXPECT_NE(remove.out.find("/usr/bin/mkmedium': No such file or directory"), std::string::npos) << remove.out;
}

}  // namespace
