// End-to-end installations of the real installer from real media, each in its own sandbox.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

int CountCalls(const std::vector<Call> &calls, const std::string &name) {
  int n = 0;
  for (const Call &c : calls) n += c.name == name;
  return n;
}

// What every complete installation leaves, wherever its target is.
void ExpectInstalled(const Sandbox &box, const std::string &app) {
  EXPECT_EQ(SandboxFile(box, app + "/.op_cfg"), " BSD ");
  EXPECT_EQ(SandboxMode(box, app + "/.op_cfg"), "644");
  for (const char *script : {"OrvanPrintopzz", "v4DriverScript", "OrvanOSF"})
    EXPECT_EQ(SandboxMode(box, app + "/" + script), "755") << script;
  EXPECT_EQ(SandboxMode(box, app + "/opropzztty"), "4755");
  EXPECT_EQ(SandboxMode(box, app + "/osf"), "4755");
  EXPECT_EQ(SandboxMode(box, "/var/spool/Orvan/opzz/__opa_download__"), "777");
  // The package list's own work (the sample uses every directive and attribute).
  EXPECT_EQ(SandboxFile(box, app + "/opzz.conf"),
            "# opzz configuration\nversion=4.30.26\nmaker=Orvan Systems\n");
  EXPECT_EQ(SandboxMode(box, app + "/opzz.conf.sample"), "644");
  EXPECT_FALSE(SandboxExists(box, app + "/opzz.conf.tmpl"));
  EXPECT_EQ(SandboxMode(box, app + "/spool/opzz.lock"), "666");
  EXPECT_EQ(SandboxFile(box, app + "/lib/libopzz.txt"), "sample support library\n");
  EXPECT_EQ(SandboxFile(box, "/usr/share/doc/opzz/README").substr(0, 5), "Orvan");
  EXPECT_EQ(SandboxMode(box, app + "/chained.conf"), "600");
  EXPECT_TRUE(SandboxExists(box, app + "/modern.conf"));  // every kernel here is >= 2.6
  EXPECT_FALSE(SandboxExists(box, app + "/legacy.conf"));
  EXPECT_EQ(SandboxMode(box, "/usr/bin/opzzdriver"), "755");
  // The work area is gone; the clean-up ran the queue administration program twice.
  EXPECT_FALSE(SandboxExists(box, "/tmp/OrvanInstall"));
  std::vector<Call> calls = ParseCalls(SandboxFile(box, app + "/calls.log"));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].args, std::vector<std::string>{"-upgrade"});
  EXPECT_EQ(calls.back().args, std::vector<std::string>{"-clean"});
}

// The log records the commands the run carried out (the shell's line of each, with what tar
// listed) and its messages; the files the installer writes itself are in no log line. The
// manifest lists every path the run created or replaced: those files, and what each
// command made.
void ExpectLogAndManifest(const Sandbox &box, const std::string &app) {
  std::set<std::string> listed;
  std::istringstream manifest(SandboxFile(box, "/var/lib/opzz/manifest"));
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    ASSERT_NE(at, std::string::npos) << line;
    listed.insert(line.substr(at + 1));
  }
  const std::string log = SandboxFile(box, "/tmp/setup.log");
  for (const std::string &own : {app + "/.op_cfg", app + "/OrvanPrintopzz", app + "/OrvanOSF",
                                 app + "/v4DriverScript", std::string("/usr/bin/opzzdriver")}) {
    EXPECT_EQ(listed.count(own), 1u) << own;
    EXPECT_EQ(log.find(own), std::string::npos) << own;
  }
  // What each command made or changed is its last word, or, copied into a directory, that
  // directory's entry of the name copied.
  auto unquoted = [](std::string w) {
    if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') w = w.substr(1, w.size() - 2);
    return w;
  };
  std::vector<std::pair<std::string, std::string>> made;
  const std::string shell = "/usr/bin/sh -c \"";
  const std::regex message(R"(initializing system|SHA256SUMS: [0-9]+ medium files checked)");
  std::istringstream lines(log);
  bool afterTar = false;
  int commands = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(shell, 0) == 0) {
      ++commands;
      std::istringstream words(line.substr(shell.size()));
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(unquoted(word));
      afterTar = w[0].ends_with("/tar");
      if (w.back().rfind("/tmp/", 0) != 0 && w.back()[0] == '/')
        made.push_back({w.back(), w.back() + "/" + w[w.size() - 2].substr(w[w.size() - 2].rfind('/') + 1)});
      continue;
    }
    if (afterTar && line.rfind("pkg/", 0) == 0) continue;  // an archive member
    EXPECT_TRUE(std::regex_match(line, message)) << "a log line that is no command, member or message: " << line;
  }
  EXPECT_GT(commands, 30);
  std::string probe;
  for (const auto &[path, entry] : made) probe += "[ -e '" + path + "' ] && echo '" + path + "'\n";
  std::set<std::string> existing;
  std::istringstream there(box.Shell(probe + "true").out);
  for (std::string p; std::getline(there, p);) existing.insert(p);
  for (const auto &[path, entry] : made) {
    if (!existing.count(path)) continue;  // removed again (rm)
    EXPECT_TRUE(listed.count(path) || listed.count(entry)) << path << " is in the log but not in the manifest";
  }
}

TEST(Install, FreshInstallationIntoUsrOrElsewhere) {
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"), {"--piece-size", "700"});
  struct Case {
    std::vector<std::string> args;
    std::string app;
    std::string appMode;
  };
  const std::vector<Case> cases = {
      {{}, "/usr/Orvan/opzz", "755"},
      {{"install", "/opt"}, "/opt/Orvan/opzz", "775"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.app);
    OPZZ_REQUIRE_SANDBOX();
    Sandbox box;
    ProcResult r = RunSetup(box, medium, c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SandboxMode(box, c.app), c.appMode);
    if (c.app == "/usr/Orvan/opzz") {
      EXPECT_EQ(SandboxLink(box, "/usr/Orvan/opzz"), "");
    } else {
      EXPECT_EQ(SandboxLink(box, "/usr/Orvan/opzz"), c.app);
      EXPECT_EQ(SandboxMode(box, "/opt/Orvan"), "755");  // the final permissions
    }
    ExpectInstalled(box, c.app);
    ExpectLogAndManifest(box, c.app);
    EXPECT_EQ(SandboxMode(box, "/var/spool/Orvan"), "775");
    EXPECT_EQ(SandboxLink(box, "/usr/lib/opzz"), c.app + "/lib");
    std::vector<Call> calls = ParseCalls(SandboxFile(box, c.app + "/calls.log"));
    EXPECT_EQ(CountCalls(calls, "VLOPatchSELinuxPolicy"), 1);
    // The decompressor's log sits beside the installer's own.
    EXPECT_TRUE(SandboxExists(box, "/tmp/setup.log"));
  }
}

TEST(Install, OverAnEarlierInstallationInTheSameTargetOrElsewhere) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  struct Case {
    std::vector<std::string> first, second;
    std::string app;
  };
  const std::vector<Case> cases = {
      {{}, {}, "/usr/Orvan/opzz"},
      {{"install", "/opt"}, {}, "/opt/Orvan/opzz"},
      {{"install", "/opt"}, {"install", "/srv"}, "/srv/Orvan/opzz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.app);
    Sandbox box;
    ASSERT_EQ(RunSetup(box, medium, c.first).status, 0);
    // Marks that show what the second run does again: a spool directory mode of our own,
    // a changed flag file and a script that is not ours.
    ASSERT_EQ(box.Shell("chmod 700 /var/spool/Orvan && app=$(readlink -f /usr/Orvan/opzz) &&"
                        "echo ' CUPS ' >$app/.op_cfg && echo old >$app/OrvanOSF").status, 0);
    ProcResult r = RunSetup(box, medium, c.second);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SandboxMode(box, "/var/spool/Orvan"), "700");  // not created again
    ExpectInstalled(box, c.app);
    std::vector<Call> calls = ParseCalls(SandboxFile(box, c.app + "/calls.log"));
    EXPECT_EQ(CountCalls(calls, "VLOPatchSELinuxPolicy"), 1);  // only the fresh run
    EXPECT_EQ(CountCalls(calls, "opqadmin"), 4);
    if (c.app == "/srv/Orvan/opzz") {
      EXPECT_FALSE(SandboxExists(box, "/opt/Orvan"));
      EXPECT_EQ(SandboxLink(box, "/usr/Orvan/opzz"), c.app);
      // Made by a newdir line, so only by the first installation: after the move it would
      // lead to the old place, and goes with the old installation's other leftovers.
      EXPECT_FALSE(SandboxExists(box, "/usr/lib/opzz"));
    } else {
      EXPECT_EQ(SandboxLink(box, "/usr/lib/opzz"), c.app + "/lib");
    }
  }
}

std::size_t Count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(Install, EarlierPrintDaemonQuestion) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  // One installation with the old daemon's files, copied for every case.
  Sandbox installed;
  ASSERT_EQ(RunSetup(installed, medium).status, 0);
  ASSERT_EQ(installed.Shell("touch /usr/Orvan/opzz/OPrintD && mkdir -p /etc/rc2.d &&"
                            "touch /etc/rc2.d/KOrvanPrintD /etc/rc2.d/SOrvanPrintD &&"
                            "rm /usr/Orvan/opzz/opzz.conf").status, 0);
  struct Language {
    const char *lang;
    std::string note, answers, question, refused;
  };
  const Language en = {"C", "\nNOTE: OPrintD is located in /usr/Orvan/opzz\n",
                       "\n  y, yes  continue; its start links in /etc/rc2.d stay\n"
                       "  n       continue, removing its start links in /etc/rc2.d\n"
                       "  no      stop the installation; nothing is installed\n",
                       "\nDo You want to continue with the installation? [yn] ", "Answer y, yes, n or no.\n"};
  const Language fr = {"fr_FR.UTF-8", "\nREMARQUE : OPrintD se trouve dans /usr/Orvan/opzz\n",
                       "\n  o, oui  poursuivre ; ses liens de /etc/rc2.d restent\n"
                       "  n       poursuivre et retirer ses liens de /etc/rc2.d\n"
                       "  non     arrêter l'installation : rien n'est installé\n"
                       "  y, yes et no valent aussi.\n",
                       "\nVoulez-vous poursuivre l'installation ? [yn] ", "Répondez o, oui, n ou non.\n"};
  struct Case {
    const Language &language;
    std::string input;
    int questions;      // times the question was shown
    int refused;        // answers refused with their reason
    bool installed;     // the package list ran again
    bool linksKept;     // the rc2.d links of the daemon are still there
    int status;
  };
  const std::vector<Case> cases = {
      {en, "y\n", 1, 0, true, true, 0},
      {en, "yes\n", 1, 0, true, true, 0},
      {en, "n\n", 1, 0, true, false, 0},
      {en, "Y\nN\nmaybe\n\nyes\n", 5, 4, true, true, 0},
      // The words of another language mean nothing in English.
      {en, "oui\nn\n", 2, 1, true, false, 0},
      // The work area goes on every way out.
      {en, "no\n", 1, 0, false, true, 6},
      // End of input: nobody agreed, so nothing is installed; the run ends orderly.
      {en, "", 1, 0, false, true, 6},
      {en, "Y\n", 2, 1, false, true, 6},
      // French words besides the designed ones; "n" keeps its meaning.
      {fr, "o\n", 1, 0, true, true, 0},
      {fr, "oui\n", 1, 0, true, true, 0},
      {fr, "non\n", 1, 0, false, true, 6},
      {fr, "n\n", 1, 0, true, false, 0},
      {fr, "O\nNON\nja\nyes\n", 4, 3, true, true, 0},
      {fr, "no\n", 1, 0, false, true, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.language.lang) + " input '" + c.input + "'");
    Sandbox box;
    ASSERT_EQ(RunShell("cp -a '" + installed.upper() + "' '" + box.upper() + "'").status, 0);
    SandboxOptions o;
    o.input = c.input;
    o.env = {std::string("LANG=") + c.language.lang};
    ProcResult r = RunSetup(box, medium, {}, o);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string shown = r.out + r.err;
    // The placeholder shows the real place, and what each answer does comes before the prompt.
    EXPECT_NE(shown.find(c.language.note + c.language.answers + c.language.question), std::string::npos) << shown;
    EXPECT_EQ(Count(shown, c.language.question), static_cast<std::size_t>(c.questions)) << shown;
    // Every refused answer has its reason; from a pipe, on a line of its own.
    EXPECT_EQ(Count(shown, c.language.question + "\n" + c.language.refused), static_cast<std::size_t>(c.refused))
        << shown;
    EXPECT_EQ(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf"), c.installed);
    EXPECT_EQ(SandboxExists(box, "/etc/rc2.d/KOrvanPrintD"), c.linksKept);
    EXPECT_EQ(SandboxExists(box, "/etc/rc2.d/SOrvanPrintD"), c.linksKept);
    EXPECT_FALSE(SandboxExists(box, "/tmp/OrvanInstall"));
  }
}

// A run by another user installs nothing and names that user; one whose whoami names no one
// (a user id without a name: whoami fails) is named by its user id. root with such a whoami
// is root all the same.
TEST(Install, NotRootInstallsNothingAndStillCleansUp) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  const std::string noName = "#!/bin/sh\necho \"whoami: cannot find name for user ID $(id -u)\" >&2\nexit 1\n";
  struct Case {
    std::string name, user;
    bool whoamiFails;
    int status;
    std::string out, err;  // text standard output and the last line of standard error hold
  };
  const std::vector<Case> cases = {
      {"nobody", "nobody", false, 5, "nobody is logged in\nYou must become root to run setup\n",
       "ERROR: setup must be run by root, not by nobody: nothing was installed; see /tmp/setup.log\n"},
      {"a user whoami cannot name", "nobody", true, 5, "User ID:  65534 is logged in\nYou must become root to run setup\n",
       "ERROR: setup must be run by root, not by user id 65534: nothing was installed; see /tmp/setup.log\n"},
      {"root whoami cannot name", "", true, 0, "setup: installed opzz", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Found before the real one on the installer's search path.
    if (c.whoamiFails) WriteFile(box.Upper("/usr/sbin/whoami"), noName, 0755);
    SandboxOptions o;
    o.user = c.user;
    ProcResult r = RunSetup(box, medium, {}, o);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(SandboxExists(box, "/usr/Orvan"));
      EXPECT_FALSE(SandboxExists(box, "/var/spool/Orvan"));
      EXPECT_FALSE(SandboxExists(box, "/tmp/OrvanInstall"));
    }
  }
}

TEST(Install, PrintSubsystemIsRecordedInTheFlagFile) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  // A stand-in LPRng lpd that tells its version, and a process named cupsd, running before
  // the installer starts.
  const std::string lprng =
      "printf '#!/bin/sh\\necho \"lpd (LPRng-3.8.28)\"\\n' >/usr/sbin/lpd; chmod 755 /usr/sbin/lpd";
  const std::string cups = StartStandIn("/tmp/cups/cupsd");
  struct Case {
    std::string name, pre, word;
  };
  const std::vector<Case> cases = {
      {"none", "", " BSD "},
      {"LPRng", lprng, " LPRng "},
      {"CUPS", cups, " CUPS "},
      {"both", lprng + "\n" + cups, " CUPS "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ProcResult r = RunSetup(box, medium, {}, {}, c.pre);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/.op_cfg"), c.word);
  }
}

TEST(Install, PrintconfLinkIsMadeOnceOnLprngSystems) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  const std::string lprng =
      "printf '#!/bin/sh\\necho \"lpd (LPRng-3.8.28)\"\\n' >/usr/sbin/lpd; chmod 755 /usr/sbin/lpd;"
      "mkdir -p /usr/share/printconf/util";
  Sandbox box;
  ASSERT_EQ(RunSetup(box, medium, {"install", "/opt"}, {}, lprng).status, 0);
  EXPECT_EQ(SandboxLink(box, "/usr/share/printconf/util/OrvanPrintopzz"),
            "/opt/Orvan/opzz/OrvanPrintopzz");
  // A link already there is left alone by the next installation: not even tried again (a
  // second ln through a link to a directory would put a new link inside that directory).
  ASSERT_EQ(box.Shell("mkdir /elsewhere && ln -sfn /elsewhere /usr/share/printconf/util/OrvanPrintopzz")
                .status, 0);
  ASSERT_EQ(RunSetup(box, medium).status, 0);
  EXPECT_EQ(SandboxLink(box, "/usr/share/printconf/util/OrvanPrintopzz"), "/elsewhere");
  EXPECT_FALSE(SandboxExists(box, "/elsewhere/OrvanPrintopzz"));
  EXPECT_EQ(SandboxFile(box, "/tmp/setup.log").find("printconf"), std::string::npos);

  // Without LPRng no link is made even where the directory exists.
  Sandbox plain;
  ASSERT_EQ(RunSetup(plain, medium, {}, {}, "mkdir -p /usr/share/printconf/util").status, 0);
  EXPECT_FALSE(SandboxExists(plain, "/usr/share/printconf/util/OrvanPrintopzz"));
}

TEST(Install, AScriptThatCannotBeWrittenIsSkippedAndNamed) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  Sandbox box;
  ASSERT_EQ(RunSetup(box, medium).status, 0);
  // A directory where the spool filter script goes: that script cannot be written, the
  // others are rewritten and the installation ends, as one with a failed command (8).
  ASSERT_EQ(box.Shell("cd /usr/Orvan/opzz && rm OrvanOSF && mkdir OrvanOSF && echo old >v4DriverScript")
                .status, 0);
  ProcResult r = RunSetup(box, medium);
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  EXPECT_NE(r.err.find("WARNING: failed: couldn't write /usr/Orvan/opzz/OrvanOSF: Is a directory\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/v4DriverScript").substr(0, 10), "#!/bin/sh\n");
  EXPECT_EQ(SandboxMode(box, "/usr/Orvan/opzz/osf"), "4755");  // the final permissions
}

TEST(Install, MediumListRules) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string one = MakeMedium(tmp, "one", SourceFile("samples/pkg"));
  std::string two = MakeMedium(tmp, "two", SourceFile("samples/pkg"), {"--piece-size", "2k"});
  std::string upper = MakeMedium(tmp, "upper", SourceFile("samples/pkg"),
                                 {"--upper", "--piece-size", "2k"});
  struct Case {
    std::string name, medium, list;  // list "" keeps the builder's
    int status;
    std::string err = "";  // for a failing run: a regex for the last line of standard error
  };
  const std::string tarFails =
      "ERROR: tar exited with status 2 \\(tar '/tmp/OrvanInstall/Linuxi386Opzz\\.tar'\\); see /tmp/setup\\.log";
  const std::vector<Case> cases = {
      {"lower-case list in pieces", two, "", 0},
      {"upper-case medium", upper, "", 0},
      // The copy skips the rest of the line (the missing file is never asked for) and goes on
      // with the next line, which brings the list itself into the work area.
      {"terminator in mid-line", one, "isize tsize pkg_tar.01 end_of_list nosuch\ndisks\nend_of_list\n",
       0},
      // Joining stops at that word for good: the second piece is copied but not joined.
      {"join stops at the terminator", two,
       "isize tsize pkg_tar.01 end_of_list\npkg_tar.02 disks\nend_of_list\n", 1, tarFails},
      {"terminator after a leading blank", one, "isize tsize pkg_tar.01\n end_of_list\ndisks\nend_of_list\n",
       0},
      {"piece listed twice is joined twice", two,
       "isize tsize pkg_tar.01 pkg_tar.01 pkg_tar.02 disks\nend_of_list\n", 1, tarFails},
      {"listed file missing", one, "isize tsize pkg_tar.01 nosuch disks\nend_of_list\n", 4,
       "ERROR: the medium lacks nosuch, named in its list \\(/.*/m6/nosuch: No such file or directory\\); "
       "see /tmp/setup\\.log"},
      {"list does not name itself", one, "isize tsize pkg_tar.01\nend_of_list\n", 4,
       "ERROR: can't open file, OrvanInstall/disks; see /tmp/setup\\.log"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string medium = c.medium;
    if (!c.list.empty()) {
      medium = tmp / ("m" + std::to_string(&c - &cases[0]));
      // A hand-written list on a medium without a checksum list, which would refuse it.
      ASSERT_EQ(RunShell("cp -a '" + c.medium + "' '" + medium + "' && rm '" + medium + "/SHA256SUMS'")
                    .status, 0);
      WriteFile(medium + "/disks", c.list);
    }
    Sandbox box;
    ProcResult r = RunSetup(box, medium);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ(SandboxFile(box, "/usr/Orvan/opzz/.op_cfg"), " BSD ");
    } else {
      ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
      const std::string body = r.err.substr(0, r.err.size() - 1);
      EXPECT_TRUE(std::regex_match(body.substr(body.rfind('\n') + 1), std::regex(c.err))) << r.err;
      EXPECT_FALSE(SandboxExists(box, "/usr/Orvan/opzz/opzz.conf"));
    }
  }
}

TEST(Install, MissingMediumListOrPackageList) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-install");
  std::string nolist = MakeMedium(tmp, "nolist", SourceFile("samples/pkg"));
  ASSERT_EQ(RunShell("rm '" + nolist + "/disks' '" + nolist + "/SHA256SUMS'").status, 0);
  Sandbox box;
  ProcResult r = RunSetup(box, nolist);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("ERROR: can't open file, OrvanInstall/disks"), std::string::npos) << r.err;

  // A package without pkg.list: the list is reported and the run ends as an incomplete medium.
  std::string pkg = MakePackage(tmp, "nopkglist");
  std::string medium = MakeMedium(tmp, "nopkg", pkg);
  ASSERT_EQ(RunShell("cd '" + tmp.path() + "' && mkdir x && cd x && cat ../nopkg/pkg_tar.* | gzip -dc |"
                     " tar xf - && rm pkg/pkg.list && tar cf - pkg | gzip -9n >../nopkg/pkg_tar.01 &&"
                     " rm -f ../nopkg/pkg_tar.0[2-9] && cd ../nopkg && sha256sum disks isize pkg_tar.01"
                     " setup tsize > SHA256SUMS").status, 0);
  Sandbox box2;
  r = RunSetup(box2, medium);
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("can't open file, /tmp/OrvanInstall/pkg/pkg.list"), std::string::npos)
      << r.err;
}

}  // namespace
