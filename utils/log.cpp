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

namespace {

bool firstLogWrite = true;  // the first message of the process empties the log

// Creates a missing log exclusively (never through a planted link) with mode 666.
int createLog(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0666);
  if (fd >= 0) fchmod(fd, 0666);  // the umask must not narrow a new log's mode
  return fd;
}

// Opens the log for appending. The log lives in world-writable /tmp and is written by root:
// it is opened without blocking and without following a link, and must be a regular file
// with one name, owned by us. On the first write of the run anything else there (another
// user's file, a FIFO, a device, a link) is replaced by a new log of our own, which nobody
// can swap in a sticky /tmp. Returns the descriptor or -1.
int openLogSafely(const std::string &path, bool first) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return createLog(path);
  struct stat st {};
  bool ours = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              st.st_uid == geteuid();
  if (!ours) {
    if (fd >= 0) close(fd);
    if (!first || (unlink(path.c_str()) != 0 && errno != ENOENT)) return -1;
    return createLog(path);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (first && ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

const char *programName() { return my_name ? my_name : ""; }

std::string seeLog;  // text of SeeLogHint

}  // namespace

const char *LocalMessage(const char *english) {
  return pLocalMessage != nullptr && english != nullptr ? pLocalMessage(english) : english;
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
  std::string path = LogFilePath();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    int fd = createLog(path);
    if (fd < 0) return false;
    close(fd);
    if (lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

void PutLogMsg(const char *format, ...) {
  if (!flUseLog) return;
  pLogPath = "/tmp";
  bool truncate = firstLogWrite;
  firstLogWrite = false;
  std::string path = LogFilePath();

  int fd = openLogSafely(path, truncate);
  if (fd >= 0) pLog = fdopen(fd, "a");
  if (!pLog) {
    if (fd >= 0) close(fd);
    fprintf(stderr, LocalMessage("ERROR: couldn't open %s\n"), path.c_str());
    return;
  }
  va_list args;
  va_start(args, format);
  vfprintf(pLog, format, args);
  va_end(args);
  fclose(pLog);
  pLog = nullptr;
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
  if (!flUseLog || firstLogWrite) return "";
  char text[PATH_MAX + 64];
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
