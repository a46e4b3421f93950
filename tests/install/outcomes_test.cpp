// How a run of the installer ends, as a script sees it: the exit status, the last line on
// standard error and the last line on standard output, for every way a run can end.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

const char kSeeLog[] = "; see /tmp/setup.log";

// The media the rows install from, made once per test.
struct Media {
  TempDir tmp{"opzz-outcomes"};
  std::string good, versioned, tiny, noPiece;

  Media() {
    good = MakeMedium(tmp, "good", SourceFile("samples/pkg"));
    versioned = MakeMedium(tmp, "versioned", SourceFile("samples/pkg"), {"--package-version", "5.1.0"});
    // A medium that claims to need no room: the space check lets it through to a file
    // system too small for it (the checksum list is made again to match).
    tiny = MakeMedium(tmp, "tiny", SourceFile("samples/pkg"));
    Sh("cd '" + tiny + "' && echo 0 > isize && sha256sum $(awk '{print $2}' SHA256SUMS) > S && mv S SHA256SUMS");
    // An older medium without a checksum list, whose second archive piece is gone.
    noPiece = MakeMedium(tmp, "nopiece", SourceFile("samples/pkg"), {"--piece-size", "2k"});
    Sh("cd '" + noPiece + "' && rm SHA256SUMS pkg_tar.02 && sed -i 's/ SHA256SUMS//' disks");
  }
  static void Sh(const std::string &script) {
    ProcResult r = RunShell(script);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

struct Row {
  std::string name;
  std::string Media::*medium;
  std::vector<std::string> args;
  std::string pre;     // shell lines run in the sandbox before setup
  SandboxOptions options;
  int status;
  std::string err;     // regex for the last line of standard error ("" for none at all);
                       // for a usage error, its first line (the pointer to --help follows)
  std::optional<std::string> out;  // regex for the last line of standard output; "" for none
  std::string rootPre = "";  // shell lines run as root in the sandbox before the rest
};

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

std::size_t Count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// The seconds of the lines of text that match look (its first group), separated by blanks.
std::string WaitLooks(const std::string &text, const std::string &look) {
  std::string seconds;
  std::smatch m;
  const std::regex line(look);
  for (const std::string &l : Lines(text))
    if (std::regex_match(l, m, line)) seconds += (seconds.empty() ? "" : " ") + m[1].str();
  return seconds;
}

// The process number of a stand-in the sandbox started (see StartStandIn).
std::string StandInPid(const Sandbox &box, const std::string &path) {
  std::string pid = SandboxFile(box, path + ".pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

// Regex text matching s literally.
std::string Lit(const std::string &s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

void Check(const Media &media, const Row &row) {
  SCOPED_TRACE(row.name);
  Sandbox box;
  if (!row.rootPre.empty()) {
    ASSERT_EQ(box.Shell(row.rootPre).status, 0);
  }
  ProcResult r = RunSetup(box, media.*row.medium, row.args, row.options, row.pre);
  EXPECT_EQ(r.status, row.status) << r.out << r.err;

  std::vector<std::string> err = Lines(r.err);
  if (row.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    ASSERT_FALSE(err.empty()) << r.out;
    const std::string &line = row.status == 2 ? err.front() : err.back();
    EXPECT_TRUE(std::regex_match(line, std::regex(row.err))) << r.err;
    // A wrong command line is that line and the pointer to the help, as GNU tools give it;
    // every other way of not installing is one error line.
    if (row.status == 2) {
      EXPECT_EQ(err, (std::vector<std::string>{line, "Try 'setup --help' for more information."}));
    } else if (row.status != 8) {
      EXPECT_EQ(err, std::vector<std::string>{line}) << "one error line, and nothing else on standard error";
    }
    // The error line is a line of its own: standard error ends with it.
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  }
  // Errors never go to standard output, where they would follow the progress dots.
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // The clean-up starts the package's administration program only where it is installed.
  EXPECT_EQ(r.err.find("opqadmin: not found"), std::string::npos) << r.err;

  if (row.out) {
    if (row.out->empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      std::vector<std::string> out = Lines(r.out);
      ASSERT_FALSE(out.empty());
      EXPECT_TRUE(std::regex_match(out.back(), std::regex(*row.out))) << r.out;
    }
  }
}

const std::string kSummaryOpt =
    Lit("setup: installed opzz 4.30.26 in /opt/Orvan/opzz (standard link /usr/Orvan/opzz), print system BSD, "
        "0 warnings, log /tmp/setup.log");
const std::string kSummaryUsr =
    Lit("setup: installed opzz 4.30.26 in /usr/Orvan/opzz (the standard location), print system BSD, 0 warnings, "
        "log /tmp/setup.log");

TEST(Outcomes, EveryWayARunEndsHasItsStatusAndItsLine) {
  OPZZ_REQUIRE_SANDBOX();
  Media media;
  SandboxOptions fullOpt{.tmpfs = {{"/opt", "48k"}}};
  SandboxOptions nobody{.user = "nobody"};
  // A failing stand-in for chgrp, found before the real one.
  const std::string failingChgrp = "printf '#!/bin/sh\\nexit 1\\n' > /usr/sbin/chgrp; chmod 755 /usr/sbin/chgrp";
  const std::vector<Row> rows = {
      {"installed", &Media::good, {"install", "/opt"}, "", {}, 0, "", kSummaryOpt},
      {"installed: the summary names the medium's package version", &Media::versioned, {}, "", {}, 0, "",
       Lit("setup: installed opzz 5.1.0 in /usr/Orvan/opzz (the standard location), print system BSD, 0 warnings, "
           "log /tmp/setup.log")},
      {"installed quietly", &Media::good, {"--quiet", "install", "/opt"}, "", {}, 0, "", ""},
      {"not enough space", &Media::good, {"install", "/opt"}, "", fullOpt, 3,
       Lit("ERROR: not enough disk space for the work area /tmp/OrvanInstall and the installation /opt/Orvan/opzz") +
           kSeeLog,
       Lit("    2. Run 'setup install /new_install_path'")},
      // A copy that fails on the full file system ends the run (its changes undone), with or
      // without --strict: the file system it filled is named.
      {"full file system", &Media::tiny, {"install", "/opt"}, "", fullOpt, 3,
       Lit("ERROR: the file system of /opt is full") + kSeeLog, "\\.+"},
      {"full file system, strict", &Media::tiny, {"--strict", "install", "/opt"}, "", fullOpt, 3,
       Lit("ERROR: the file system of /opt is full") + kSeeLog, "\\.+"},
      {"archive piece missing", &Media::noPiece, {}, "", {}, 4,
       "ERROR: the medium lacks pkg_tar\\.02, named in its list \\(/.*/nopiece/pkg_tar\\.02: No such file or "
       "directory\\); see /tmp/setup\\.log",
       ""},  // every medium file is examined before the first copy
      {"system command missing", &Media::good, {}, "rm -f /usr/bin/tar /bin/tar", {}, 7,
       Lit("ERROR: unable to locate system command 'tar'") + kSeeLog, "\\.+"},
      {"failing command", &Media::good, {"install", "/opt"}, failingChgrp, {}, 1,
       Lit("ERROR: chgrp exited with status 1 (chgrp -R -- 'root' '/opt/Orvan/opzz/opqadmin')") + kSeeLog, "\\.+"},
      {"not root", &Media::good, {}, "", nobody, 5,
       Lit("ERROR: setup must be run by root, not by nobody: nothing was installed") + kSeeLog, "\\.*"},
      // Root's log of an earlier run, which this run may not write: the error line says so
      // instead of pointing to it.
      {"not root, root's log in place", &Media::good, {}, "", nobody, 5,
       Lit("ERROR: setup must be run by root, not by nobody: nothing was installed; couldn't open /tmp/setup.log"),
       "\\.*", "echo 'an earlier run' > /tmp/setup.log && chmod 644 /tmp/setup.log"},
      // An installation in place: its programs are not started by a run that changed nothing.
      {"not root, an installation in place", &Media::good, {}, "", nobody, 5,
       Lit("ERROR: setup must be run by root, not by nobody: nothing was installed") + kSeeLog, "\\.*",
       "mkdir -p /usr/Orvan/opzz && printf '#!/bin/sh\\necho opqadmin \"$@\" >&2\\n' > /usr/Orvan/opzz/opqadmin && "
       "chmod 755 /usr/Orvan/opzz/opqadmin"},
      {"unknown answer", &Media::good, {"--answer", "colour=red"}, "", {}, 2,
       Lit("setup: --answer takes programs=1|2 or daemon=y|yes|n|no, not 'colour=red'"), ""},
      {"wait without seconds", &Media::good, {"--wait-for-programs", "soon"}, "", {}, 2,
       Lit("setup: --wait-for-programs takes a number of seconds (0 to 86400), not 'soon'"), ""},
      {"option without its value", &Media::good, {"--answer"}, "", {}, 2, Lit("setup: --answer needs a value"), ""},
      {"unknown option after the operands", &Media::good, {"install", "/opt", "--frob"}, "", {}, 2,
       Lit("setup: unknown option '--frob'"), ""},
      {"uninstall with an operand", &Media::good, {"uninstall", "/opt"}, "", {}, 2,
       Lit("setup: uninstall takes no operand, not '/opt'"), ""},
      {"recover with an argument", &Media::good, {"recover", "/opt"}, "", {}, 2,
       Lit("setup: recover takes no arguments, not '/opt'"), ""},
  };
  for (const Row &row : rows) Check(media, row);
}

// An earlier installation in /usr whose directory still holds the old print daemon.
const char kEarlierDaemon[] = "mkdir -p /usr/Orvan/opzz && touch /usr/Orvan/opzz/OPrintD";
// An earlier installation with one of the package's programs still running.
// Each program is in the process table before setup starts.
const std::string kEarlierRunning = "mkdir -p /usr/Orvan/opzz\n" + StartStandIn("/tmp/opzz-programs/OPQ");
// A program of the sample package's checkps line, running during a fresh installation.
const std::string kMonitorRunning = StartStandIn("/tmp/opzz-programs/opzzmon");

const std::string kProgramsNoAnswer =
    Lit("ERROR: no answer to the question about running programs (end of input); answer it with "
        "--answer programs=1|2, --wait-for-programs SECONDS or --yes") +
    kSeeLog;
const std::string kProgramsQuit = Lit("ERROR: stopped at the question about running programs: quit was chosen") + kSeeLog;
const std::string kDaemonNoAnswer =
    Lit("ERROR: no answer to the question about the earlier print daemon (end of input); answer it with "
        "--answer daemon=y|n|no or --yes") +
    kSeeLog;
const std::string kDaemonNo = Lit("ERROR: stopped at the question about the earlier print daemon: the answer was no") + kSeeLog;
const std::string kSelection = Lit("Enter a selection:  ");
const std::string kContinue = Lit("Do You want to continue with the installation? [yn] ");

SandboxOptions Input(const std::string &text) { return SandboxOptions{.input = text}; }

TEST(Outcomes, QuestionsAnsweredFromAPipeOrTheCommandLine) {
  OPZZ_REQUIRE_SANDBOX();
  Media media;
  const std::vector<Row> rows = {
      // Piped answers behave as designed; the prompt's line is left as it was.
      {"programs at the start: 2 from a pipe", &Media::good, {}, kEarlierRunning, Input("2\n"), 6, kProgramsQuit,
       kSelection},
      // No clean-up after a stop at the start: the question's line is the last.
      {"programs at the start: end of input", &Media::good, {}, kEarlierRunning, Input(""), 6, kProgramsNoAnswer,
       kSelection},
      {"programs at the start: --answer programs=2", &Media::good, {"--answer", "programs=2"}, kEarlierRunning, {}, 6,
       kProgramsQuit, kSelection + "2"},
      {"programs at the start: no time to wait", &Media::good, {"--wait-for-programs=0"}, kEarlierRunning, {}, 6,
       Lit("ERROR: programs of the package still run after 0 seconds") + kSeeLog, kSelection + "1"},
      // A stop in the package list still cleans up: its dots come last.
      {"programs at a checkps line: end of input", &Media::good, {}, kMonitorRunning, Input(""), 6, kProgramsNoAnswer,
       "\\.+"},
      {"programs at a checkps line: --answer programs=2", &Media::good, {"--answer=programs=2"}, kMonitorRunning,
       Input(""), 6, kProgramsQuit, "\\.+"},
      {"daemon: y from a pipe", &Media::good, {}, kEarlierDaemon, Input("y\n"), 0, "", kSummaryUsr},
      {"daemon: no from a pipe", &Media::good, {}, kEarlierDaemon, Input("no\n"), 6, kDaemonNo, kContinue},
      {"daemon: end of input", &Media::good, {}, kEarlierDaemon, Input(""), 6, kDaemonNoAnswer, "\\.+"},
      {"daemon: --yes", &Media::good, {"--yes"}, kEarlierDaemon, Input(""), 0, "", kSummaryUsr},
      {"daemon: --answer daemon=no", &Media::good, {"--answer", "daemon=no"}, kEarlierDaemon, Input(""), 6, kDaemonNo,
       kContinue + "no"},
  };
  for (const Row &row : rows) Check(media, row);
}

// The answer "wait" given on the command line: the installer's test build (its pauses take
// no time) looks at an earlier installation's program that ends during a chosen pause.
TEST(Outcomes, UnattendedRunsWaitForProgramsToEnd) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-outcomes");
  const std::string medium = MakeMedium(tmp, "clocked", SourceFile("samples/pkg"), {"--setup", TestClockSetup()});
  const std::string program = "/tmp/opzz-programs/OPQ", clock = "/tmp/opzz-programs/clock";  // kEarlierRunning's
  struct Case {
    std::vector<std::string> args;
    int endsAt;          // the pause during which the program ends (0: never)
    int status;
    std::string pauses;  // the waits between the looks, in seconds
    std::string err;     // the last line on standard error ("" for none)
    std::string looks;   // the seconds the looks at a running program showed
  } cases[] = {
      {{"--yes"}, 1, 0, "5", "", ""},
      {{"--wait-for-programs", "60"}, 1, 0, "5", "", ""},
      // --yes waits on after the thirty seconds of a wait, and counts on.
      {{"--yes"}, 8, 0, "5 5 5 5 5 5 5 5", "", "5 10 15 20 25 30 35"},
      // A limit counts from the first look and cuts the last pause short.
      {{"--wait-for-programs", "7"}, 2, 0, "5 2", "", "5"},
      {{"--wait-for-programs", "12"}, 0, 6, "5 5 2", "ERROR: programs of the package still run after 12 seconds" + std::string(kSeeLog),
       "5 10 12"},
      {{"--wait-for-programs", "35"}, 0, 6, "5 5 5 5 5 5 5", "ERROR: programs of the package still run after 35 seconds" + std::string(kSeeLog),
       "5 10 15 20 25 30 35"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") + ", ends during pause " + std::to_string(c.endsAt));
    Sandbox box;
    const std::string hook =
        c.endsAt > 0 ? "if [ \"$1\" = " + std::to_string(c.endsAt) + " ]; then " + EndStandIn(program) + "; fi" : "";
    ProcResult r = RunSetup(box, medium, c.args, {.env = TestClockEnv(clock, hook)}, kEarlierRunning);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(ClockPauses(SandboxFile(box, clock)), c.pauses);
    // The question was answered on the command line: it and every look of the wait are on
    // standard output, a line each.
    EXPECT_EQ(WaitLooks(r.out, "Still running after (\\d+) seconds: OPQ \\(" + StandInPid(box, program) + "\\)"),
              c.looks)
        << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
      std::vector<std::string> out = Lines(r.out);
      ASSERT_FALSE(out.empty());
      EXPECT_TRUE(std::regex_match(out.back(), std::regex(kSummaryUsr))) << r.out;
    } else {
      EXPECT_EQ(r.err, c.err + "\n");
    }
  }
}

// Answers typed to the running-programs question, in English and French: a choice that is
// neither 1 nor 2 gets its reason and the question again; a wait shows at each look what
// still runs and the seconds waited.
TEST(Outcomes, TypedAnswersToTheRunningProgramsQuestion) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-outcomes");
  const std::string medium = MakeMedium(tmp, "clocked", SourceFile("samples/pkg"), {"--setup", TestClockSetup()});
  const std::string program = "/tmp/opzz-programs/OPQ", clock = "/tmp/opzz-programs/clock";
  struct Case {
    std::string lang, input;
    int endsAt;
    std::string question, reason, look;  // look: a regex with the seconds as its group
    int questions, refused;
    std::string looks;
  } cases[] = {
      {"C", "x\n1\n", 3, "\nEnter a selection:  \n", "Enter 1 or 2.\n", "Still running after (\\d+) seconds: OPQ \\(PID\\)", 2, 1,
       "5 10"},
      // A round of six looks, then the question again; the seconds go on from there.
      {"C", "1\n\n1\n", 8, "\nEnter a selection:  \n", "Enter 1 or 2.\n", "Still running after (\\d+) seconds: OPQ \\(PID\\)", 3, 1,
       "5 10 15 20 25 30 35"},
      {"fr_FR.UTF-8", "3\noui\n1\n", 2, "\nVotre choix :  \n", "Entrez 1 ou 2.\n",
       "Toujours en cours après (\\d+) secondes : OPQ \\(PID\\)", 3, 2, "5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lang + " input '" + c.input + "'");
    Sandbox box;
    const std::string hook = "if [ \"$1\" = " + std::to_string(c.endsAt) + " ]; then " + EndStandIn(program) + "; fi";
    std::vector<std::string> env = TestClockEnv(clock, hook);
    env.push_back("LANG=" + c.lang);
    ProcResult r = RunSetup(box, medium, {}, {.env = env, .input = c.input}, kEarlierRunning);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Without a terminal the question stays on standard output; each refused choice gets
    // its reason on a line of its own.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Count(r.out, c.question), static_cast<std::size_t>(c.questions)) << r.out;
    EXPECT_EQ(Count(r.out, c.question + c.reason), static_cast<std::size_t>(c.refused)) << r.out;
    std::string look = c.look;
    look.replace(look.find("PID"), 3, StandInPid(box, program));
    EXPECT_EQ(WaitLooks(r.out, look), c.looks) << r.out;
  }
}

// A UTF-8 text of Latin-1 characters in ISO 8859-1.
std::string Latin1(const std::string &utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size())
      out += static_cast<char>((c == 0xc3 ? 0xc0 : 0x80) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
    else
      out += utf8[i];
  }
  return out;
}

// French runs: what a person reads comes in French, in the terminal's character set; the log
// keeps its English lines. The installer's other texts follow the language of its setup
// messages, which only fr_FR selects.
TEST(Outcomes, InFrenchEveryWayARunEndsIsFrench) {
  OPZZ_REQUIRE_SANDBOX();
  std::string why;
  const std::string locales = TestLocales(&why);
  if (locales.empty()) GTEST_SKIP() << why;
  Media media;
  const std::string failingChgrp = "printf '#!/bin/sh\\nexit 1\\n' > /usr/sbin/chgrp; chmod 755 /usr/sbin/chgrp";
  struct Case {
    std::string name, locale;
    std::vector<std::string> args;
    std::string pre, user, input;
    int status;
    std::string err, out;  // the last line of each, in UTF-8 ("" for none at all)
    std::string logged;    // a line the log has
  } cases[] = {
      {"installed", "fr_FR.UTF-8", {"install", "/opt"}, "", "", "", 0, "",
       "setup : opzz 4.30.26 est installé dans /opt/Orvan/opzz (lien standard /usr/Orvan/opzz), système "
       "d'impression BSD, 0 avertissement, journal /tmp/setup.log",
       ""},
      {"installed, in ISO 8859-1", "fr_FR.ISO-8859-1", {}, "", "", "", 0, "",
       "setup : opzz 4.30.26 est installé dans /usr/Orvan/opzz (l'emplacement standard), système d'impression "
       "BSD, 0 avertissement, journal /tmp/setup.log",
       ""},
      {"not root", "fr_FR.ISO-8859-1", {}, "", "nobody", "", 5,
       "ERREUR : setup doit être lancé par root, non par nobody : rien n'a été installé ; voir /tmp/setup.log",
       "", "ERROR: setup must be run by root, not by nobody: nothing was installed"},
      {"failing command", "fr_FR.UTF-8", {"install", "/opt"}, failingChgrp, "", "", 1,
       "ERREUR : chgrp s'est terminé avec le statut 1 (chgrp -R -- 'root' '/opt/Orvan/opzz/opqadmin') ; voir "
       "/tmp/setup.log",
       "", "ERROR: chgrp exited with status 1"},
      {"no at the daemon question", "fr_FR.UTF-8", {}, kEarlierDaemon, "", "non\n", 6,
       "ERREUR : arrêt à la question sur l'ancien démon d'impression : la réponse était non ; voir /tmp/setup.log",
       "Voulez-vous poursuivre l'installation ? [yn] ",
       "ERROR: stopped at the question about the earlier print daemon: the answer was no"},
      {"wrong command line", "fr_FR.UTF-8", {"--bogus"}, "", "", "", 2,
       "Essayez « setup --help » pour plus d'informations.", "", ""},
      {"help", "fr_FR.ISO-8859-1", {"--help"}, "", "", "", 0, "", "  128+N  arrêté par le signal N", ""},
      // Canadian French selects English setup messages: the rest stays English with them.
      {"other French", "fr_CA.UTF-8", {"install", "/opt"}, "", "", "", 0, "",
       "setup: installed opzz 4.30.26 in /opt/Orvan/opzz (standard link /usr/Orvan/opzz), print system BSD, 0 "
       "warnings, log /tmp/setup.log",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name + " (" + c.locale + ")");
    Sandbox box;
    SandboxOptions o{.user = c.user, .env = {"LANG=" + c.locale, "LOCPATH=" + locales}, .input = c.input};
    ProcResult r = RunSetup(box, media.good, c.args, o, c.pre);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const bool latin1 = c.locale.find("ISO-8859-1") != std::string::npos;
    for (const auto &[text, expected] : {std::pair{r.err, c.err}, std::pair{r.out, c.out}}) {
      std::vector<std::string> lines = Lines(text);
      if (expected.empty()) continue;
      ASSERT_FALSE(lines.empty()) << r.out << r.err;
      EXPECT_EQ(lines.back(), latin1 ? Latin1(expected) : expected) << text;
    }
    if (c.status == 2) {
      EXPECT_EQ(Lines(r.err).front(), "setup: option inconnue « --bogus »");
    }
    if (!c.logged.empty()) {
      EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find(c.logged), std::string::npos);
    }
  }
}

TEST(Outcomes, VersionAndHelpLeaveTheLogAlone) {
  OPZZ_REQUIRE_SANDBOX();
  Media media;
  for (const char *request : {"--version", "--help"}) {
    SCOPED_TRACE(request);
    Sandbox box;
    ProcResult r = RunSetup(box, media.good, {request}, {}, "echo 'an earlier run' > /tmp/setup.log");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SandboxFile(box, "/tmp/setup.log"), "an earlier run\n");
    if (std::string(request) == "--version") {
      EXPECT_EQ(r.out, "setup 4.30.26\n");
    } else {
      EXPECT_NE(r.out.find("Exit status:\n  0    installed"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\n  8    installed, but commands failed"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
