// Bash completion of setup and printqueue, run in a bash started here with Debian's
// bash-completion: the words offered after each typed line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace opzz::test;

std::string Quote(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The words the completion of program offers for line (the cursor at its end), one a line,
// sorted; in dir, with bin first on PATH.
std::set<std::string> Offered(const std::string &program, const std::vector<std::string> &line,
                              const std::string &dir, const std::string &bin) {
  std::string words;
  for (const std::string &w : line) words += " " + Quote(w);
  std::string script =
      "source /usr/share/bash-completion/bash_completion || exit 9\n"
      "source " + Quote(SourceFile("data/bash-completion/" + program)) + " || exit 9\n"
      "COMP_WORDS=(" + words + ")\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "fn=$(complete -p " + program + " | sed 's/.* -F \\([^ ]*\\) .*/\\1/')\n"
      "$fn \"${COMP_WORDS[0]}\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  ProcResult r = RunProgram({"bash", "--norc", "--noprofile", "-c", script},
                            {.env = {"PATH=" + bin + ":/usr/bin:/bin"}, .cwd = dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> out;
  std::istringstream in(r.out);
  for (std::string w; std::getline(in, w);)
    if (!w.empty()) out.insert(w);
  return out;
}

std::string Joined(const std::set<std::string> &words) {
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct Case {
  std::vector<std::string> line;  // the words typed, the last one being completed
  std::string offered;            // the words offered, sorted
};

TEST(Completion, SetupOffersItsCommandsOptionsAnswersAndDirectories) {
  TempDir tmp;
  MakeDirs(tmp / "work/opt");
  MakeDirs(tmp / "work/srv");
  WriteFile(tmp / "work/keys.gpg", "");
  const std::string setup = BuiltProgram("setup");
  const std::vector<Case> cases = {
      {{setup, ""}, "install opt recover rollback srv uninstall verify"},
      {{setup, "ro"}, "rollback"},
      {{setup, "in"}, "install"},
      {{setup, "install", ""}, "opt srv"},
      {{setup, "--yes", "un"}, "uninstall"},
      {{setup, "/data", ""}, "opt srv"},
      {{setup, "--answer", ""}, "daemon=n daemon=no daemon=y daemon=yes programs=1 programs=2"},
      {{setup, "--answer", "p"}, "programs=1 programs=2"},
      {{setup, "--keyring", "k"}, "keys.gpg"},
      {{setup, "--keyring", "keys.gpg", "--wait-for-programs", ""}, ""},
      {{setup, "--ke"}, "--keep-generations --keep-work-area --keyring"},
      {{setup, "--keep-generations", ""}, ""},
      {{setup, "--list", "--generation", ""}, "previous"},
      {{setup, "--keep-generations", "2", "in"}, "install"},
  };
  for (const Case &c : cases) {
    std::string typed;
    for (std::size_t i = 1; i < c.line.size(); i++) typed += " " + c.line[i];
    SCOPED_TRACE("setup" + typed);
    EXPECT_EQ(Joined(Offered("setup", c.line, tmp / "work", tmp / "bin")), c.offered);
  }
  // Every option the installer's --help names, as it names them.
  std::set<std::string> options = Offered("setup", {setup, "-"}, tmp / "work", tmp / "bin");
  for (const std::string &o : HelpOptions(RunProgram({setup, "--help"}).out)) {
    SCOPED_TRACE(o);
    EXPECT_TRUE(options.count(o)) << Joined(options);
  }
}

TEST(Completion, PrintqueueOffersCommandsSystemsAndTheQueuesItLists) {
  TempDir tmp;
  MakeDirs(tmp / "work");
  // A printqueue whose list names two queues, and records the arguments it was given.
  WriteFile(tmp / "bin/printqueue",
            "#!/bin/sh\necho \"$*\" >>" + Quote(tmp / "calls") +
                "\n[ \"$1 $2 $3\" = '--system lprng list' ] && { echo 'lp9 /dev/lp9'; exit 0; }\n"
                "[ \"$1\" = list ] && printf 'q1 file:/dev/null\\nlaser /dev/lp0\\n'\nexit 0\n",
            0755);
  const std::vector<Case> cases = {
      {{"printqueue", ""}, "add list remove test"},
      {{"printqueue", "r"}, "remove"},
      {{"printqueue", "remove", ""}, "laser q1"},
      {{"printqueue", "test", "l"}, "laser"},
      {{"printqueue", "add", "q"}, "q1"},
      {{"printqueue", "remove", "q1", ""}, ""},
      {{"printqueue", "list", ""}, ""},
      {{"printqueue", "--system", ""}, "bsd cups lprng"},
      {{"printqueue", "--system", "lprng", "remove", ""}, "lp9"},
      {{"printqueue", "--system", "cups", ""}, "add list remove test"},
      {{"printqueue", "-"}, "--help --system -h"},
      {{"printqueue", "add", "q1", "--"}, "--device --help --system"},
  };
  for (const Case &c : cases) {
    std::string typed;
    for (const std::string &w : c.line) typed += " " + w;
    SCOPED_TRACE(typed);
    EXPECT_EQ(Joined(Offered("printqueue", c.line, tmp / "work", tmp / "bin")), c.offered);
  }
  // The queues come from printqueue list itself: only asked for where a queue name goes.
  EXPECT_EQ(ReadFile(tmp / "calls"), "list\nlist\nlist\n--system lprng list\n");
}

}  // namespace
