// The command runner: builds one shell line per command, logs it, runs it and judges it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

namespace {

// Redirection of a mode, "" when the mode adds none.
std::string redirection(int mode, bool logged) {
  if (mode == 0) return " 1>/dev/null 2>/dev/null";
  if ((mode != 1 && mode != 2) || !logged) return "";
  // The shell opens the log by its name: only a log that nobody else can replace is used.
  if (!flUseLog || !PrepareLogForCommands()) return " 1>>/dev/null 2>>/dev/null";
  std::string log = ShellWord(LogFilePath());
  return " 1>>" + log + " 2>>" + log;
}

// True when the shell line is one simple command: no unquoted list, pipe, background,
// grouping or substitution operator. Such a line may begin with "exec", so that the shell
// becomes the command instead of forking it.
bool simpleCommand(const std::string &line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '\\') {
      if (++i >= line.size()) return false;
      if (line[i] == '\n') return false;  // a continued line: leave it to the shell
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else if (c == '`' || (c == '$' && i + 1 < line.size() && line[i + 1] == '(')) return false;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (std::strchr(";&|()`\n{}!", c) || (c == '$' && i + 1 < line.size() && line[i + 1] == '(')) {
      return false;
    }
  }
  return quote == 0;
}

bool startable(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Failed commands of logged mode, each as "<reason> (<command> <text>)".
std::vector<std::string> failures;

// Reports a failure by the mode: mode 1 warns in the log and keeps it for the caller's
// account (with flSysCmdStrict it counts as fatal), mode 2 also prints the error with the
// command and what it worked on on standard error and ends the run with status 1.
void reportFailure(int mode, const std::string &reason, const std::string &command) {
  if (mode != 1 && mode != 2) return;
  if (mode == 1 && flSysCmdStrict) mode = 2;
  const char *kind = mode == 2 ? "ERROR" : "WARNING_MSG";
  PutLogMsg("%s: %s\n", kind, reason.c_str());
  std::string full = command.empty() ? reason : reason + " (" + command + ")";
  if (mode == 1) {
    LogWarningCount++;
    failures.push_back(full);
    return;
  }
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, "ERROR: %s%s\n", full.c_str(), SeeLogHint());
  exit(1);
}

void applyWaitRule(const ComEntry &entry) {
  if (entry.wait > 0) {
    PauseSeconds(static_cast<unsigned>(entry.wait));
  } else if (entry.wait == -1) {
    for (int tries = 0; tries <= 10; ++tries) {
      char *ids = GetSysPsIdList(entry.name);
      if (ids) {
        PutMem(ids);
        return;
      }
      if (tries < 10) PauseSeconds(1);
    }
    PutLogMsg("ERROR: Time out for command %s\n", entry.name);
    LogWarningCount++;
  }
}

}  // namespace

int (*pSysCmdHook)(const char *line, int logged) = nullptr;

int SysCmd(int row, int mode, const char *format, ...) {
  bool logged = row > 0;
  if (row < 0) row = -row;
  if (row >= COM_ROWS - 1) {
    reportFailure(mode, "no command in row " + std::to_string(row), "");
    return EINVAL;
  }
  ComEntry &entry = ComList[row];
  ComEntry &shell = ComList[31];

  if (flInitSysCmd) {
    if (row >= 2 && !entry.dir) FillCmdPath(row);
    if (!shell.dir) FillCmdPath(31);
  }

  // head: what the log shows before the caller's text; inner: what the shell runs.
  std::string head;
  std::string shellPath;
  if (row >= 2) {
    if (!entry.dir) CommandNotFound(entry.name);
    if (!shell.dir) CommandNotFound(shell.name);
    shellPath = std::string(shell.dir) + "/" + shell.name;
    head = EntryPath(entry) + " " + entry.flags + " ";
  }

  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  std::string inner = head + text;
  // What a report names: the command and the text it was given (its files).
  std::string command = std::string(row >= 2 ? entry.name : "") + (row >= 2 ? " " : "") + text;

  std::string redirect = redirection(mode, logged);
  // The whole line as the shell sees it: "<sh> -c "<inner><redirect>"" for command rows.
  std::size_t fullLength = inner.size() + redirect.size();
  if (row >= 2) fullLength += shellPath.size() + strlen(" -c \"") + strlen("\"");
  if (fullLength > MAX_CMD_LINE) {
    reportFailure(mode, std::string(row >= 2 ? entry.name : "command") + " not run: command line of " +
                            std::to_string(fullLength) + " characters is too long", "");
    return E2BIG;
  }

  if (pSysCmdHook) {
    std::string shown = row >= 2 ? shellPath + " -c \"" + inner : inner;
    if (pSysCmdHook(shown.c_str(), logged && (mode == 1 || mode == 2))) return 0;
  }

  if (logged && flSysCmdLog && (mode == 1 || mode == 2)) {
    fputs(".", stdout);
    fflush(stdout);
    flDotsOpen = 1;
    if (row >= 2)
      PutLogMsg("%s -c \"%s\n", shellPath.c_str(), inner.c_str());
    else
      PutLogMsg("%s\n", inner.c_str());
  }

  inner += redirect;
  int waitStatus = 0;
  // Command rows hand the line to the table's shell as one argument, so it is run exactly
  // as formatted; raw rows go to /bin/sh as system(3) would.
  // A command row's line starts with the command's path; when it is a single simple command
  // of a program that can be started, the shell execs it: one process instead of two. (A
  // program that cannot be started keeps the shell's own report, which "exec" would change.)
  // The logged line stays as it was.
  if (row >= 2 && simpleCommand(inner) && startable(std::string(entry.dir) + "/" + entry.name))
    inner.insert(0, "exec ");
  int startError = RunShellCommand(row >= 2 ? shellPath.c_str() : "/bin/sh", inner.c_str(), &waitStatus);
  int result = 0;
  std::string reason = DescribeStatus(row >= 2 ? entry.name : nullptr, startError, waitStatus, &result);
  if (result != 0) reportFailure(mode, reason, command);

  if (row >= 2) applyWaitRule(entry);
  return result;
}

int SysCmdFailureCount(void) { return static_cast<int>(failures.size()); }

const char *SysCmdFailure(int index) {
  if (index < 0 || index >= SysCmdFailureCount()) return nullptr;
  return failures[static_cast<std::size_t>(index)].c_str();
}
