// The command runner: builds one shell line per command, logs it, runs it and judges it.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

extern char **environ;

namespace {

// Redirection of a mode, "" when the mode adds none.
std::string redirection(int mode, bool logged) {
  if (mode == kSilent) return " 1>/dev/null 2>/dev/null";
  if ((mode != kLogged && mode != kFatal) || !logged) return "";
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

// ---- Starting a simple command without its shell ----
//
// A line of one simple command whose words need no expansion is started directly, with the
// redirections, environment and signal state the shell (dash) would give it after "exec":
// the same program, arguments, open files and exit status, one process fewer to start.
// Every line it does not read exactly as the shell would goes to the shell.

struct DirectLine {
  std::vector<std::string> words;
  std::vector<StartRedirect> redirects;
};

// Reads line as the shell would when it has nothing to expand: blanks and tabs separate
// words, single quotes, double quotes and backslashes quote, and ">", ">>" and "<" (after an
// optional one-digit descriptor) redirect to the next word. False for anything the shell
// would treat on its own: parameters, substitutions, patterns, a tilde, a comment, other
// operators, an unfinished quote, a first word that is not an absolute path.
bool parseDirect(const std::string &line, DirectLine *out) {
  out->words.clear();
  out->redirects.clear();
  struct Token {
    bool op;
    std::string text;  // a word's text
    int fd;            // an operator's descriptor
    int flags;
  };
  std::vector<Token> tokens;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    bool started = false, digitsOnly = true;
    if (line[i] == '#' || line[i] == '~') return false;
    for (; i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '<' && line[i] != '>';) {
      const char c = line[i];
      started = true;
      if (c == '\'') {
        std::size_t end = line.find('\'', i + 1);
        if (end == std::string::npos) return false;
        word.append(line, i + 1, end - i - 1);
        i = end + 1;
        digitsOnly = false;
      } else if (c == '"') {
        std::size_t j = i + 1;
        for (; j < n && line[j] != '"'; ++j) {
          if (line[j] == '$' || line[j] == '`') return false;
          if (line[j] == '\\' && j + 1 < n && std::strchr("$`\"\\\n", line[j + 1])) ++j;
          word += line[j];
        }
        if (j >= n) return false;
        i = j + 1;
        digitsOnly = false;
      } else if (c == '\\') {
        if (i + 1 >= n || line[i + 1] == '\n') return false;
        word += line[i + 1];
        i += 2;
        digitsOnly = false;
      } else if (std::strchr("$`*?[;&|(){}!\n", c)) {
        return false;
      } else {
        if (c < '0' || c > '9') digitsOnly = false;
        word += c;
        ++i;
      }
    }
    bool isOperator = i < n && (line[i] == '<' || line[i] == '>');
    int fd = -1;
    if (started && isOperator && digitsOnly) {
      if (word.size() != 1) return false;  // a descriptor above 9: the shell's own reading
      fd = word[0] - '0';
    } else if (started) {
      tokens.push_back({false, word, -1, 0});
    }
    if (!isOperator) continue;
    int flags;
    if (line[i] == '>') {
      if (i + 1 < n && line[i + 1] == '>') {
        flags = O_WRONLY | O_CREAT | O_APPEND;
        i += 2;
      } else {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        i += 1;
      }
      if (fd < 0) fd = 1;
    } else {
      flags = O_RDONLY;
      i += 1;
      if (fd < 0) fd = 0;
    }
    // ">&", ">|", "<<", "<&", "<>" and their kin are left to the shell.
    if (i < n && std::strchr("<>&|(", line[i])) return false;
    tokens.push_back({true, "", fd, flags});
  }
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    if (!tokens[t].op) {
      out->words.push_back(tokens[t].text);
      continue;
    }
    if (t + 1 >= tokens.size() || tokens[t + 1].op) return false;
    out->redirects.push_back({tokens[t].fd, tokens[t].flags, tokens[t + 1].text});
    ++t;
  }
  return !out->words.empty() && !out->words[0].empty() && out->words[0][0] == '/';
}

// True when shellPath is dash, whose environment and redirections the direct start gives.
bool shellIsDash(const std::string &shellPath) {
  static std::map<std::string, bool> known;
  auto it = known.find(shellPath);
  if (it != known.end()) return it->second;
  char resolved[PATH_MAX];
  bool dash = false;
  if (realpath(shellPath.c_str(), resolved) != nullptr) {
    const char *base = std::strrchr(resolved, '/');
    dash = base != nullptr && std::strcmp(base + 1, "dash") == 0;
  }
  known[shellPath] = dash;
  return dash;
}

bool validName(const char *entry, const char *equals) {
  if (equals == entry || (*entry >= '0' && *entry <= '9')) return false;
  for (const char *p = entry; p < equals; ++p)
    if (!(*p == '_' || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
      return false;
  return true;
}

// The environment dash hands to what it execs: the entries with a valid name (the last of
// each name), and PWD: the inherited value when it is an absolute name of the working
// directory, else the working directory's path. False when dash would give more than that
// (it sets PPID, IFS and OPTIND of its own when they are inherited) or the path is unknown.
bool shellEnvironment(std::vector<std::string> *env) {
  env->clear();
  std::map<std::string, std::size_t> at;
  const char *pwd = nullptr;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    const char *equals = std::strchr(*e, '=');
    if (equals == nullptr || !validName(*e, equals)) continue;
    std::string name(*e, static_cast<std::size_t>(equals - *e));
    if (name == "PPID" || name == "IFS" || name == "OPTIND") return false;
    if (name == "PWD") {
      pwd = equals + 1;
      continue;
    }
    auto it = at.find(name);
    if (it != at.end()) {
      (*env)[it->second] = *e;
    } else {
      at[name] = env->size();
      env->push_back(*e);
    }
  }
  struct stat named {}, here {};
  if (pwd != nullptr && (pwd[0] != '/' || stat(pwd, &named) != 0 || stat(".", &here) != 0 ||
                         named.st_dev != here.st_dev || named.st_ino != here.st_ino))
    pwd = nullptr;
  char cwd[PATH_MAX];
  if (pwd == nullptr) {
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    pwd = cwd;
  }
  env->push_back(std::string("PWD=") + pwd);
  return true;
}

// Starts the line's program as the shell's "exec" would and waits for it: 0 with the wait
// status, or -1 when it did not start (the environment is not one the shell would hand on,
// a redirection or the start failed): the line then goes to the shell.
int startDirect(const DirectLine &line, int *waitStatus) {
  std::vector<std::string> env;
  if (!shellEnvironment(&env)) return -1;
  return RunProgram(line.words, env, line.redirects, waitStatus);
}

// Failed commands of logged mode, each as "<reason> (<command> <text>)": in English, and as
// a person reads them.
std::vector<std::string> failures, failuresShown;

// "<reason> (<command> <text>)", or the reason alone.
std::string withCommand(const std::string &reason, const std::string &command) {
  return command.empty() ? reason : reason + " (" + command + ")";
}

// Reports a failure by the mode: mode 1 warns in the log and keeps it for the caller's
// account (with flSysCmdStrict it counts as fatal), mode 2 also prints the error with the
// command and what it worked on on standard error and ends the run with status 1. The log
// has the English reason; standard error the one shown.
void reportFailure(int mode, const std::string &reason, const std::string &shown, const std::string &command) {
  if (mode != kLogged && mode != kFatal) return;
  if (mode == kLogged && flSysCmdStrict) mode = kFatal;
  const char *kind = mode == kFatal ? "ERROR" : "WARNING_MSG";
  PutLogMsg("%s: %s\n", kind, reason.c_str());
  if (mode == kLogged) {
    LogWarningCount++;
    failures.push_back(withCommand(reason, command));
    failuresShown.push_back(withCommand(shown, command));
    return;
  }
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, LocalMessage("ERROR: %s%s\n"), withCommand(shown, command).c_str(), SeeLogHint());
  if (pErrorExitHook) pErrorExitHook(1, withCommand(reason, command).c_str());
  exit(1);
}

// A failure whose reason is a format of the runner's own: formatted in English and as shown.
__attribute__((format(printf, 2, 3))) void reportFormatted(int mode, const char *format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  std::string english = FormatV(format, args);
  std::string shown = FormatV(LocalMessage(format), copy);
  va_end(copy);
  va_end(args);
  reportFailure(mode, english, shown, "");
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

// Runs a line (its redirection appended) and waits for it: 0 with the wait status, or the
// error number of the start. Command rows hand the line to the table's shell as one
// argument, so it is run exactly as formatted; raw rows go to /bin/sh as system(3) would.
// A command row's line starts with the command's path; when it is a single simple command
// of a program that can be started, one process runs instead of two: the program itself
// when the line needs nothing of the shell but its reading of words and redirections
// (startDirect), else the shell execs it. (A program that cannot be started keeps the
// shell's own report, which "exec" would change.) The logged line stays as it was.
int runLine(const ComEntry &entry, bool commandRow, const std::string &shellPath, std::string line, int *waitStatus) {
  int startError = -1;
  if (commandRow && simpleCommand(line) && startable(std::string(entry.dir) + "/" + entry.name)) {
    DirectLine direct;
    if (shellIsDash(shellPath) && parseDirect(line, &direct)) startError = startDirect(direct, waitStatus);
    if (startError < 0) line.insert(0, "exec ");
  }
  if (startError < 0)
    startError = RunShellCommand(commandRow ? shellPath.c_str() : "/bin/sh", line.c_str(), waitStatus);
  return startError;
}

// Where the output of a command carried out in process goes: where the redirection of the
// mode would send the program's (discarded, appended to the log, or the runner's own).
void deliverOutput(const std::vector<std::pair<int, std::string>> &output, int mode, bool logged) {
  if (output.empty() || mode == kSilent) return;
  if (logged && (mode == kLogged || mode == kFatal)) {
    if (!flUseLog || !PrepareLogForCommands()) return;
    int fd = open(LogFilePath().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    for (const auto &[stream, text] : output)
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
    close(fd);
    return;
  }
  fflush(nullptr);
  for (const auto &[stream, text] : output)
    if (write(stream, text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
}

// Carries a command row's line (without redirection) out in this process when it is one of
// the simple commands the runner does itself (RunBuiltin), read as the shell would read it;
// true with the wait status it stands for.
bool runInProcess(const ComEntry &entry, const std::string &shellPath, const std::string &line, int mode, bool logged,
                  int *waitStatus) {
  if (!simpleCommand(line) || !shellIsDash(shellPath)) return false;
  DirectLine direct;
  if (!parseDirect(line, &direct) || !direct.redirects.empty()) return false;
  BuiltinRun run;
  if (!RunBuiltin(entry, direct.words, &run)) return false;
  deliverOutput(run.output, mode, logged);
  *waitStatus = W_EXITCODE(run.status, 0);
  ++SysCmdInProcessCount;
  return true;
}

}  // namespace

int (*pSysCmdHook)(const char *line, int logged) = nullptr;
long SysCmdInProcessCount = 0;

int SysCmd(int row, int mode, const char *format, ...) {
  bool logged = row > 0;
  if (row < 0) row = -row;
  if (row >= kRowEnd) {
    reportFormatted(mode, "no command in row %d", row);
    return EINVAL;
  }
  ComEntry &entry = ComList[row];
  ComEntry &shell = ComList[kRowSh];
  const bool commandRow = row >= kFirstCommandRow;

  if (flInitSysCmd) {
    if (commandRow && !entry.dir) FillCmdPath(row);
    if (!shell.dir) FillCmdPath(kRowSh);
  }

  // head: what the log shows before the caller's text; inner: what the shell runs.
  std::string head;
  std::string shellPath;
  if (commandRow) {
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
  std::string command = std::string(commandRow ? entry.name : "") + (commandRow ? " " : "") + text;

  std::string redirect = redirection(mode, logged);
  // The whole line as the shell sees it: "<sh> -c "<inner><redirect>"" for command rows.
  std::size_t fullLength = inner.size() + redirect.size();
  if (commandRow) fullLength += shellPath.size() + strlen(" -c \"") + strlen("\"");
  if (fullLength > MAX_CMD_LINE) {
    if (commandRow)
      reportFormatted(mode, "%s not run: command line of %zu characters is too long", entry.name, fullLength);
    else
      reportFormatted(mode, "command not run: command line of %zu characters is too long", fullLength);
    return E2BIG;
  }

  if (pSysCmdHook) {
    std::string shown = commandRow ? shellPath + " -c \"" + inner : inner;
    if (pSysCmdHook(shown.c_str(), logged && (mode == kLogged || mode == kFatal))) return 0;
  }

  if (logged && flSysCmdLog && (mode == kLogged || mode == kFatal)) {
    if (!flProgressLine) {
      fputs(".", stdout);
      fflush(stdout);
      flDotsOpen = 1;
    }
    if (commandRow)
      PutLogMsg("%s -c \"%s\n", shellPath.c_str(), inner.c_str());
    else
      PutLogMsg("%s\n", inner.c_str());
  }

  int waitStatus = 0;
  int startError = -1;
  if (commandRow && runInProcess(entry, shellPath, inner, mode, logged, &waitStatus)) startError = 0;
  if (startError < 0) startError = runLine(entry, commandRow, shellPath, inner + redirect, &waitStatus);
  int result = 0;
  std::string shown;
  std::string reason = DescribeStatus(commandRow ? entry.name : nullptr, startError, waitStatus, &result, &shown);
  if (result != 0) reportFailure(mode, reason, shown, command);

  if (commandRow) applyWaitRule(entry);
  return result;
}

int SysCmdFailureCount(void) { return static_cast<int>(failures.size()); }

const char *SysCmdFailure(int index) {
  if (index < 0 || index >= SysCmdFailureCount()) return nullptr;
  return failures[static_cast<std::size_t>(index)].c_str();
}

const char *SysCmdFailureShown(int index) {
  if (index < 0 || index >= SysCmdFailureCount()) return nullptr;
  return failuresShown[static_cast<std::size_t>(index)].c_str();
}
