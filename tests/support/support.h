// Test helpers shared by every test program: temporary trees, real processes, the root sandbox.
#ifndef OPZZ_TEST_SUPPORT_H
#define OPZZ_TEST_SUPPORT_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace opzz::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
// A small linear congruential generator for repeatable test sequences: the numbers do not
// depend on the C++ library, so sequences and what was recorded from them stay the same.
struct Lcg {
  std::uint64_t s;
  unsigned next(unsigned n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>((s >> 33) % n);
  }
};

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "opzz");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Writes text to path (creating parent directories) with the given mode; fails the test on error.
void WriteFile(const std::string& path, std::string_view text, mode_t mode = 0644);
// Whole content of path; empty when it cannot be read (ReadsFile tells the difference).
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);  // lstat succeeds
void MakeDirs(const std::string& path, mode_t mode = 0755);
// Removes path and everything below it; absent is fine.
void RemoveTree(const std::string& path);

struct ProcResult {
  int status = -1;      // exit status, or 128 + signal number when killed
  bool signaled = false;
  bool timedOut = false;  // killed because it ran past the options' time-out
  std::string out;      // standard output
  std::string err;      // standard error
};

struct ProcOptions {
  std::string input;                 // written to standard input, which is then closed
  bool inheritEnv = true;            // start from this process's environment
  std::vector<std::string> env;      // NAME=VALUE added (or replacing); "NAME" alone unsets
  std::string cwd;                   // working directory; empty keeps ours
  int timeoutSeconds = 120;          // SIGKILL after this long
  bool mergeStderr = false;          // standard error into out
};

// Runs argv[0] (searched on PATH when it holds no "/") and waits for it.
ProcResult RunProgram(const std::vector<std::string>& argv, const ProcOptions& options = {});

// Shell one-liner: RunProgram({"/bin/sh", "-c", script}).
ProcResult RunShell(const std::string& script, const ProcOptions& options = {});

struct ChildResult {
  int status = -1;  // exit status (what the body returned, or gave exit()), or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ChildOptions {
  // When set: the child gets a private mount namespace with this directory bound on /tmp
  // (needs root; a child that cannot have it ends with status 120 before the body runs).
  std::string privateTmp;
  int timeoutSeconds = 30;  // SIGALRM after this long; 0 for no limit
};

// Runs body in a forked child of this test program, so it starts from the library state as it
// is here and whatever it changes (globals, the process's exit) stays in the child. Its
// standard input is the text given and its standard output and error are captured; the child
// exits with what body returns.
ChildResult RunInChild(const std::string& input, const std::function<int()>& body,
                       const ChildOptions& options = {});

// What the block pool holds now, in bytes: the used nodes of its shared blocks and the used
// length of its dedicated ones. A test compares it before and after to find memory not given
// back (other tests of the same program may leave allocations of their own).
std::size_t PoolInUse();

// Path of a program built in this build tree (OPZZ_BINARY_DIR/relative).
std::string BuiltProgram(std::string_view relative);
// Path of a file in the source tree (OPZZ_SOURCE_DIR/relative).
std::string SourceFile(std::string_view relative);

// True when this process may set up sandboxes (root with mount namespaces).
bool CanUseSandbox();
// In a test body: GTEST_SKIP()s with the reason when sandboxes cannot be had here.
// Skipped only when not root: as root (as in CI) a sandbox that cannot be set up is a failure.
#define OPZZ_REQUIRE_SANDBOX()                                                     \
  do {                                                                             \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the sandbox";            \
    if (!::opzz::test::CanUseSandbox())                                            \
      GTEST_FAIL() << "running as root, but mount and process namespaces cannot be had"; \
  } while (0)

struct SandboxOptions {
  std::vector<std::pair<std::string, std::string>> tmpfs;  // {path inside, size like "4m"}
  std::vector<std::string> binds;   // host paths bound read-only at the same path ("SRC:DEST" too)
  std::string user;                 // run as this user instead of root
  bool net = false;                 // a network namespace of its own (loopback only, up)
  std::string cwd = "/";            // working directory inside
  // NAME=VALUE for the command (besides PATH, HOME, TERM, LANG=C and this process's sanitizer
  // options); "NAME" alone leaves that variable out (e.g. "LANG").
  std::vector<std::string> env;
  std::string input;                // standard input
  int timeoutSeconds = 300;
};

// A throwaway copy of the machine's root. Every Run() sees the changes of the runs before it;
// upper() holds exactly what they changed (overlay whiteouts mark removals). Files written
// below upper() before a run appear inside. The source and build trees are bound read-only.
class Sandbox {
 public:
  Sandbox();
  // A sandbox kept in dir (made when missing), which stays when the object ends: for one on a
  // file system the test made itself.
  explicit Sandbox(const std::string& dir);
  const std::string& dir() const { return dir_; }
  std::string upper() const { return dir_ + "/upper"; }
  // Host path of a sandbox path in the upper directory (upper() + inside).
  std::string Upper(std::string_view inside) const;
  ProcResult Run(const std::vector<std::string>& argv, const SandboxOptions& options = {}) const;
  ProcResult Shell(const std::string& script, const SandboxOptions& options = {}) const;
  // The shell command line that runs argv in the sandbox as Run does (for a terminal of
  // the test to run it: options.input and the time-out are not part of it).
  std::string CommandLine(const std::vector<std::string>& argv, const SandboxOptions& options = {}) const;

 private:
  std::vector<std::string> command(const std::vector<std::string>& argv, const SandboxOptions& options) const;
  std::optional<TempDir> own_;
  std::string dir_;
};

// Stand-ins for the package's programs, for runs that look for running programs: they run
// until the test lets them end, never for a time that races the installer's looks.
// Shell text, for the sandbox before the installer starts, that starts the program at path
// (its file name is the program's name) in the background and goes on once it runs: it
// writes its process number to <path>.pid, then waits on the FIFO <path>.run.
std::string StartStandIn(const std::string& path);
// Shell text that lets the stand-in at path end and goes on once it is gone (reaped by its
// parent); status 1 when it is still there after twenty seconds.
std::string EndStandIn(const std::string& path);

// The installer's test build (see support/clock/clock.cpp): its pauses between two looks at
// running programs take no time.
std::string TestClockSetup();
// The environment of a run of TestClockSetup() that records those pauses in the file record
// (inside the sandbox), a line of seconds each, and runs hook, shell text, at each: $1 is the
// pause's number (from 1), $2 its seconds.
std::vector<std::string> TestClockEnv(const std::string& record, const std::string& hook = "");
// The pauses of a record, separated by blanks ("5 5 2").
std::string ClockPauses(const std::string& record);

// The options a help text names: those that begin a line of its option lists ("  -C,
// --tool-dir DIR ...", "  --yes ...") and those in brackets on its usage lines
// ("[--strict]"); -h and --help left out.
std::set<std::string> HelpOptions(const std::string& help);

// What jq's filter gives of doc (compact, one line per result, without the last newline),
// after python3's json module found doc to be exactly one JSON document (a test failure
// and "" otherwise).
std::string JsonQuery(const std::string& doc, const std::string& filter);

// The .deb files of packages (and whatever of their dependencies this machine lacks, with
// their recommended packages too when recommends is set, as apt installs them by default),
// fetched once into <build>/cache/<name>. Empty with the reason in *why when they cannot be
// had; apt runs in a sandbox, so this machine's lists and caches stay as they are.
std::vector<std::string> DebianPackages(const std::string& name, const std::string& packages,
                                        std::string* why, bool recommends = false);

// A real terminal: a tmux server of its own (its socket in a temporary directory, removed
// with it) running one shell command line in a window of the given size, TERM=xterm. The
// command runs in the given locale (LANG and LC_ALL; LOCPATH set to TestLocales() when the
// locale is one of them); an ISO 8859 locale runs under luit, which turns the terminal's
// UTF-8 into the program's set and back.
class Tmux {
 public:
  Tmux(int width, int height, const std::string& command, const std::string& locale = "C.UTF-8");
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  bool started() const { return started_; }
  // The screen: its rows without trailing blanks, without the empty rows at its end.
  std::string Screen();
  // Polls the screen until text shows; false (with the screen in *last) after ten seconds.
  bool WaitFor(const std::string& text, std::string* last = nullptr);
  // Polls until the screen no longer shows text.
  bool WaitGone(const std::string& text);
  // Types text literally, then Enter.
  void Type(const std::string& line);
  // Sends keys by tmux's names ("Up", "PageDown", "Space", "Escape", "C-c", "a").
  void Keys(const std::vector<std::string>& keys);
  void Resize(int width, int height);
  // True when the command has ended (the pane is dead).
  bool Ended();
  // The exit status of the ended command, -1 while it runs.
  int Status();
  // A tmux format of the pane ("#{cursor_flag}").
  std::string Format(const std::string& format);

 private:
  int Run(std::vector<std::string> args, std::string* out = nullptr);
  TempDir dir_{"tmux"};
  std::string socket_;
  bool started_ = false;
};

// True when tmux is installed.
bool HaveTmux();

// Keys sent to a terminal (tmux's names; "-l" then text for literal text), then a text that
// shows once they have been handled.
struct TmuxStep {
  std::vector<std::string> keys;
  std::string ready;
};
// The screen after command ran in a Tmux of that size and locale through the steps; a step
// whose text does not show fails the test (with the screen) and gives "". With
// OPZZ_RECORD_SCREENS set each screen is also printed, to record a new expectation.
std::string TmuxScreenAfter(int width, int height, const std::string& command,
                            const std::string& locale, const std::vector<TmuxStep>& steps);

// A directory for LOCPATH with the locales fr_FR.UTF-8, fr_FR.ISO-8859-1, en_US.ISO-8859-1
// and ru_RU.KOI8-R, made once with localedef in <build>/locales (this machine's own locales
// stay as they are). Empty with the reason in *why when they cannot be made.
std::string TestLocales(std::string* why = nullptr);

}  // namespace opzz::test

#endif  // OPZZ_TEST_SUPPORT_H
