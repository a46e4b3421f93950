// The run's log file in /tmp and the program's error reports.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"
#include "utils/utils_int.h"

char *my_name = nullptr;
const char *pUsageHint = nullptr;  // set by a tool from its catalogue
unsigned char flUseLog = 0;
unsigned char flSysCmdLog = 0;
const char *pLogPath = "/tmp";
FILE *pLog = nullptr;
int LogWarningCount = 0;
int ExitStatusInput = 1;
unsigned char flDotsOpen = 0;
unsigned char flProgressLine = 0;
const char *(*pLocalMessage)(const char *english) = nullptr;

int LogFileMode = 0644;
unsigned char flLogReportOnErrorLine = 0;

namespace {

// Puts a new empty log of ours with mode at path: made exclusively under a name nobody
// can guess and renamed over whatever stands there, so that no other user can slip anything
// in between (a sticky /tmp lets only the owner of an entry, or root, replace it). Returns
// the descriptor or -1.
int createLog(const std::string &path, mode_t mode) {
  std::string fresh = path + ".XXXXXX";
  int fd = mkostemp(fresh.data(), O_APPEND | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fchmod(fd, mode) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    unlink(fresh.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A log lives in world-writable /tmp and is written by root: it is opened without blocking
// and without following a link, and must be a regular file with one name, of ours, with the
// log's mode. Anything else there (another user's file, a FIFO, a device, a link, a file
// others may write) is replaced by a new log of our own, which nobody can swap in a sticky
// /tmp.
int OpenLogFile(const char *pathText, int logMode) {
  const std::string path = pathText;
  const mode_t mode = static_cast<mode_t>(logMode);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  bool ours = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              st.st_uid == geteuid() && (st.st_mode & 07777) == mode;
  if (!ours) {
    if (fd >= 0) close(fd);
    return createLog(path, mode);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

bool firstLogWrite = true;  // the first message of the process empties the log
bool logOpened = false;     // the log was opened (or found unusable) in this process
bool logEmptied = false;    // the log was emptied for this run
pid_t logReportPending = 0; // process whose log could not be had and that has not told it yet

void reportLog() {
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, LocalMessage("ERROR: couldn't open %s\n"), LogFilePath().c_str());
}

// At exit: the report no error line carried (never in a forked child).
void reportPendingLog() {
  if (logReportPending != getpid()) return;
  logReportPending = 0;
  reportLog();
}

// Opens the log once per process; a log that cannot be had is reported once, and the run
// goes on without it.
bool haveLog() {
  if (logOpened) return pLog != nullptr;
  logOpened = true;
  std::string path = LogFilePath();
  int fd = OpenLogFile(path.c_str(), LogFileMode);
  if (fd >= 0) pLog = fdopen(fd, "a");
  if (!pLog) {
    if (fd >= 0) close(fd);
    if (flLogReportOnErrorLine) {
      // Told by the error line the run ends with, or on a line of its own at the end.
      logReportPending = getpid();
      atexit(reportPendingLog);
      return false;
    }
    reportLog();
    return false;
  }
  // Unbuffered: each message reaches the file before the next command appends to it.
  setvbuf(pLog, nullptr, _IONBF, 0);
  return true;
}

const char *programName() { return my_name ? my_name : ""; }

std::string seeLog;  // text of SeeLogHint

}  // namespace

const char *LocalMessage(const char *english) {
  return pLocalMessage != nullptr && english != nullptr ? pLocalMessage(english) : english;
}

std::string CountedMessage(int n, const char *one, const char *many, const char *none) {
  char text[128];
  if (n == 0)
    snprintf(text, sizeof text, "%s", LocalMessage(none));
  else
    snprintf(text, sizeof text, LocalMessage(n == 1 ? one : many), n);
  return text;
}

char *LocalLines(const char *text) {
  std::string out;
  for (const char *line = text ? text : ""; *line;) {
    const char *end = strchr(line, '\n');
    std::string one(line, end ? static_cast<std::size_t>(end - line) : strlen(line));
    out += LocalMessage(one.c_str());
    if (!end) break;
    out += '\n';
    line = end + 1;
  }
  return SaveStr_(out.c_str());
}

std::string LogFilePath(void) {
  return std::string(pLogPath) + "/" + (my_name && *my_name ? my_name : "opzz") + ".log";
}

bool PrepareLogForCommands(void) {
  if (!haveLog()) return false;
  // Commands open the log by its name: it must still name the file the run holds open.
  struct stat named {}, held {};
  return lstat(LogFilePath().c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         fstat(fileno(pLog), &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

void PutLogMsg(const char *format, ...) {
  if (!flUseLog) return;
  pLogPath = "/tmp";
  firstLogWrite = false;
  if (!haveLog()) return;
  if (!logEmptied) {
    logEmptied = true;
    if (ftruncate(fileno(pLog), 0) != 0) {
      // An existing log of ours that cannot be emptied is appended to.
    }
  }
  va_list args;
  va_start(args, format);
  vfprintf(pLog, format, args);
  va_end(args);
}

const char *LogFileName(void) {
  static std::string path;
  path = LogFilePath();
  return path.c_str();
}

void EndProgressLine(void) {
  if (!flDotsOpen) return;
  flDotsOpen = 0;
  fputc('\n', stdout);
  fflush(stdout);
}

const char *SeeLogHint(void) {
  char text[PATH_MAX + 64];
  if (logReportPending && logReportPending == getpid()) {
    logReportPending = 0;
    snprintf(text, sizeof text, LocalMessage("; couldn't open %s"), LogFilePath().c_str());
    seeLog = text;
    return seeLog.c_str();
  }
  if (!flUseLog || firstLogWrite || !pLog) return "";
  snprintf(text, sizeof text, LocalMessage("; see %s"), LogFilePath().c_str());
  seeLog = text;
  return seeLog.c_str();
}

void (*pErrorExitHook)(int status, const char *text) = nullptr;

void ErrorMsg(int type, int status, const char *format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  if (format)
    vsnprintf(Line, sizeof Line, format, args);
  else
    Line[0] = '\0';
  va_end(args);
  // Line keeps the English text; the report shows the translated one.
  std::string shown = format ? FormatV(LocalMessage(format), copy) : "";
  va_end(copy);
  if (type == kReportWarn) {
    fflush(stdout);
    EndProgressLine();
    fprintf(stderr, LocalMessage("WARNING: %s\n"), ShowControls(shown.c_str()).c_str());
  } else if (type == kReportFatal) {
    fflush(stdout);
    EndProgressLine();
    fprintf(stderr, LocalMessage("ERROR: %s%s\n"), ShowControls(shown.c_str()).c_str(), SeeLogHint());
    if (pErrorExitHook) pErrorExitHook(status, Line);
    exit(status);
  }
}

void SysError(const char *format, ...) {
  int err = errno;
  fflush(stdout);
  fprintf(stderr, "\n%s: ", programName());
  va_list args;
  va_start(args, format);
  if (format) vfprintf(stderr, LocalMessage(format), args);
  va_end(args);
  fprintf(stderr, " : %s\n", strerror(err));
  exit(1);
}

void errormsg(const char *format, ...) {
  fprintf(stderr, "%s: ", programName());
  va_list args;
  va_start(args, format);
  if (format) vfprintf(stderr, LocalMessage(format), args);
  va_end(args);
  fputc('\n', stderr);
}

int UsageError(const char *format, ...) {
  fflush(stdout);
  fprintf(stderr, "%s: ", programName());
  va_list args;
  va_start(args, format);
  vfprintf(stderr, LocalMessage(format), args);
  va_end(args);
  fprintf(stderr, "\n");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  fprintf(stderr, pUsageHint ? pUsageHint : LocalMessage("Try '%s --help' for more information."), programName());
#pragma GCC diagnostic pop
  fprintf(stderr, "\n");
  return 2;
}

void exit_app(int status) { exit(status); }

int CreateTextFile(const char *path, const char *mode, int permissions, const char *format, ...) {
  FILE *f = path && mode ? fopen(path, mode) : nullptr;
  if (!f) {
    fflush(stdout);
    EndProgressLine();
    fprintf(stderr, LocalMessage("ERROR: couldn't open %s\n"), path ? path : "");
    return 0;
  }
  va_list args;
  va_start(args, format);
  if (format) vfprintf(f, format, args);
  va_end(args);
  if (permissions != 0) fchmod(fileno(f), static_cast<mode_t>(permissions));
  fclose(f);
  return 1;
}

int SysCmdP(int type, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = FormatV(format, args);
  va_end(args);

  if (type == kReportWarn || type == kReportFatal) printf("%s\n", line.c_str());
  int result = 0;
  std::string reason;
  if (line.size() > 511) {
    result = E2BIG;
    char text[128];
    snprintf(text, sizeof text, LocalMessage("command line of %zu characters is too long"), line.size());
    reason = text;
  } else {
    int waitStatus = 0;
    int startError = RunShellCommand("/bin/sh", line.c_str(), &waitStatus);
    DescribeStatus(nullptr, startError, waitStatus, &result, &reason);
  }
  if ((type == kReportWarn || type == kReportFatal) && result != 0) {
    fflush(stdout);
    if (type == kReportFatal) {
      fprintf(stderr, LocalMessage("ERROR: unable to locate system command '%s': %s\n"), line.c_str(), reason.c_str());
      exit(1);
    }
    fprintf(stderr, LocalMessage("ERROR: %s\n"), reason.c_str());
  }
  return pSysCmdPPause(kSysCmdPPauseLine);
}

const char *const kSysCmdPPauseLine = "/usr/bin/sleep 1";

int SysCmdPRunPause(const char *pLine) {
  int waitStatus = 0;
  int startError = RunShellCommand("/bin/sh", pLine, &waitStatus);
  return startError != 0 ? -1 : waitStatus;
}

int (*pSysCmdPPause)(const char *pLine) = SysCmdPRunPause;
