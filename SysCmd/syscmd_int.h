// Internals shared by the command runner, the output capture and the probes.
#ifndef OPZZ_SYSCMD_INT_H
#define OPZZ_SYSCMD_INT_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SysCmd/SysCmd.h"
#include "utils/utils.h"

// The first row that names a command; the rows before it are raw.
constexpr int kFirstCommandRow = kRowCancel;

// Longest complete shell line the runners build (their buffers hold 4,096 characters).
constexpr std::size_t MAX_CMD_LINE = 4095;

// --- process.cpp: spawning, waiting, pipes, signals, pauses ---
// A file a started program is given: descriptor, open flags and path (created 0666 less the
// umask, as the shell's redirections are).
struct StartRedirect {
  int fd;
  int flags;
  std::string path;
};
// Starts words[0] with words as its arguments, env as its environment and the redirections
// opened in order, with RunShellCommand's signal handling, and waits for it: 0 with the wait
// status, -1 when it did not start (a redirection or the start failed), else the wait's
// error number.
int RunProgram(const std::vector<std::string> &words, const std::vector<std::string> &env,
               const std::vector<StartRedirect> &redirects, int *waitStatus);
// kill(2): 0, or the error number.
int SignalProcess(long pid, int sig);
// Waits the given seconds: the entry waits, the one-second retries and the pause after a
// kill all come through here, to pSysCmdPause.
void PauseSeconds(unsigned seconds);
// The pause PauseSeconds makes: SleepSeconds, which sleeps the whole time (resumed after a
// signal), unless a test puts a shorter or a recording one in.
extern void (*pSysCmdPause)(unsigned seconds);
void SleepSeconds(unsigned seconds);

// --- cmdline.cpp: building lines, judging results ---
// The text itself when it is a plain word of the shell (letters, digits and "/._+-:,=@%"),
// else its single-quoted form, so that a path from outside stays one word.
std::string ShellWord(std::string_view text);
// "<dir>/<name>" of an entry as one shell word.
std::string EntryPath(const ComEntry &entry);

// --- comlist.cpp ---
// The file-system space report of the disk probes, looked up like a table row.
extern ComEntry ReportEntry;
// Builds FullSearchPath when it does not exist yet.
void BuildFullSearchPath(void);
// On-demand lookup of one entry through FullSearchPath; 1 when found.
int LookUpEntry(ComEntry &entry);
// "ERROR: unable to locate system command '<name>'" on standard error, exit status 0.
[[noreturn]] void CommandNotFound(const char *name);

// --- output.cpp ---
// Runs "<entry path> <flags> <text>" (with prefix before it) through a pipe and keeps the
// lines holding pattern; null when none was kept.
CmdOutputLine *CaptureEntryOutput(ComEntry &entry, const char *prefix, const char *pattern,
                                  const std::string &text);

// --- builtin.cpp, builtin_copy.cpp, builtin_files.cpp: simple commands in this process ---
// What a command carried out in this process wrote, in order (descriptor 1 or 2 and the
// text), and the exit status the program would have given.
struct BuiltinRun {
  int status = 0;
  std::vector<std::pair<int, std::string>> output;
  const char *program = "";  // the program as started (its path), which starts its messages
  // "<program>: <what> '<name>': <reason>" on standard error, and status 1.
  void fail(const std::string &what, const std::string &name, int err);
};
// Commands the runner carried out in its own process so far (tests look at it).
extern long SysCmdInProcessCount;
// Carries out words (words[0] the program as the table found it, the rest its arguments) in
// this process when the line is one of the cases proven to do exactly what the program does,
// and gives true with the outcome. False when the program must run instead: nothing was
// changed then.
bool RunBuiltin(const ComEntry &entry, const std::vector<std::string> &words, BuiltinRun *run);

// The operands of args when they are exactly the options opts, then "--" or not, then count
// operands (none starting with "-" without "--"); false otherwise.
bool BuiltinOperands(const std::vector<std::string> &args, std::initializer_list<const char *> opts,
                     std::size_t count, std::vector<std::string> *operands);
// A name the messages show as '<name>' (no quote, control or non-ASCII byte in it).
bool BuiltinPlainName(const std::string &name);
// A plain name in the quotes of the locale, as the messages that quote it so show it: '<name>'
// in the C locale, with typographic quotes in a UTF-8 locale.
std::string BuiltinQuoteLocale(const std::string &name);
// The copy watch (pSysCmdCopyWatch) told of a change of path's attributes.
void BuiltinChanged(const std::string &path);

// Each carries out one command's arguments (after the program) as above.
bool BuiltinCp(const std::vector<std::string> &args, bool recursive, BuiltinRun *run);
bool BuiltinChmod(const std::vector<std::string> &args, BuiltinRun *run);
bool BuiltinChown(const std::vector<std::string> &args, bool group, BuiltinRun *run);
bool BuiltinLn(const std::vector<std::string> &args, BuiltinRun *run);
bool BuiltinMv(const std::vector<std::string> &args, BuiltinRun *run);
bool BuiltinMkdir(const std::vector<std::string> &args, BuiltinRun *run);
bool BuiltinRm(const std::vector<std::string> &args, bool recursive, BuiltinRun *run);
bool BuiltinTouch(const std::vector<std::string> &args, BuiltinRun *run);

#endif // OPZZ_SYSCMD_INT_H
