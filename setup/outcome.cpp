// How a run ends: the options for unattended runs, the error line of every way of not
// installing, and the closing summary of an installation.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

unsigned char flSetupYes = 0;
unsigned char flSetupQuiet = 0;
unsigned char flSetupStrict = 0;
unsigned char flSetupJson = 0;
int SetupWaitForPrograms = -1;
const char *pAnswerPrograms = nullptr;
const char *pAnswerDaemon = nullptr;
const char *pPrintSystem = nullptr;

namespace {

int endStatus = SETUP_EXIT_OK;  // recorded by SetupStop; the first one counts
std::string endText;
std::string laterWarnings;      // warnings kept for the summary of a run that installs

// Prints the warnings kept for the end of the run on standard error.
void printLaterWarnings(void) {
  if (laterWarnings.empty()) return;
  fflush(stdout);
  fputs(laterWarnings.c_str(), stderr);
  fflush(stderr);
  laterWarnings.clear();
}
int jsonFd = -1;  // the standard output the document goes to (--json), once it is set aside
std::vector<std::string> failedSteps;  // SetupFailed's records, in order

std::string formatText(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return "";
  std::string text(static_cast<std::size_t>(n), '\0');
  vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// The error line of a run that ends without installing, on standard error on a line of its
// own, ending with where the log is.
void printEnd(const std::string &text) {
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, "ERROR: %s%s\n", text.c_str(), SeeLogHint());
  fflush(stderr);
}

// " BSD " -> "BSD".
std::string trimmed(const char *word) {
  std::string text = word ? word : "";
  std::size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// The package version: the medium's one-line file "version" when it counts, else the
// installer's own.
std::string packageVersion(void) {
  std::string version;
  if (const char *medium = MediumVersion()) {
    char line[128];
    snprintf(line, sizeof line, "%s", medium);
    version = trimmed(strtok(line, "\r\n"));
  }
  return version.empty() ? OPZZ_SETUP_VERSION : version;
}

std::string counted(int n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string jsonText(const std::string &text) { return JsonText(text.data(), text.size()); }

// The fields every document of a run that ends shares: its status, the log and, once the
// target is known, what was (or would be) installed where.
std::string endFields(int status) {
  std::string doc = "\"exit_status\": " + std::to_string(status) + ", \"log\": " + jsonText(LogFileName());
  if (pAppDir == nullptr) return doc;
  std::string print = trimmed(pPrintSystem);
  doc += ", \"package\": \"opzz\", \"version\": " + jsonText(packageVersion()) + ", \"app\": " +
         jsonText(pAppDir) + ", \"standard_location\": \"/usr/Orvan/opzz\", \"print_system\": " +
         (print.empty() ? std::string("null") : jsonText(print));
  return doc;
}

// The document of a run that installed (or showed what it would install).
std::string installedDocument(int failed) {
  std::string doc = "{\"installed\": " + std::string(flDryRun ? "false" : "true") +
                    ", \"dry_run\": " + (flDryRun ? "true" : "false") + ", " +
                    endFields(failed ? SETUP_EXIT_PARTIAL : SETUP_EXIT_OK) +
                    ", \"warnings\": " + std::to_string(LogWarningCount) + ", \"failed_commands\": [";
  for (int i = 0; i < failed; i++) doc += (i ? ", " : "") + jsonText(SysCmdFailure(i));
  doc += "]";
  if (flDryRun) doc += ", \"steps\": " + std::string(DryRunStepsJson());
  const KeptGeneration &kept = GenerationKeptNow();
  if (kept.number != 0)
    doc += ", \"kept_generation\": {\"number\": " + std::to_string(kept.number) + ", \"version\": " +
           jsonText(kept.version) + ", \"files\": " + std::to_string(kept.files) + ", \"bytes\": " +
           std::to_string(kept.bytes) + "}";
  return doc + "}";
}

}  // namespace

int SetAnswer(const char *nameValue) {
  const char *eq = strchr(nameValue, '=');
  if (eq == nullptr) return 0;
  std::string name(nameValue, static_cast<std::size_t>(eq - nameValue));
  const char *value = eq + 1;
  if (name == "programs" && FindToken(value, ",1,2,") != 0) {
    pAnswerPrograms = value;
    return 1;
  }
  if (name == "daemon" && FindToken(value, ",y,yes,n,no,") != 0) {
    pAnswerDaemon = value;
    return 1;
  }
  return 0;
}

namespace {

// The document of a run that ends without installing.
void printFailureDocument(int status, const char *text) {
  PrintJsonDocument(("{\"installed\": false, " + endFields(status) + ", \"error\": " + jsonText(text) + "}").c_str());
}

}  // namespace

void PrintJsonDocument(const char *doc) {
  fflush(stdout);
  int fd = jsonFd >= 0 ? jsonFd : STDOUT_FILENO;
  std::string text = std::string(doc) + "\n";
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void StartSetupRun(void) {
  ExitStatusInput = SETUP_EXIT_MEDIUM;
  ExitStatusNoCommand = SETUP_EXIT_NO_COMMAND;
  // The document is the only text on standard output: it is set aside for it, and
  // everything else written there goes nowhere, as with --quiet.
  if (flSetupJson) {
    jsonFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // Library failures that end the run (a fatal command) tell it in the document too.
    pErrorExitHook = printFailureDocument;
  }
  if (flSetupQuiet || flSetupJson) {
    // Errors only: standard output (the dots, the messages, the summary, and what the
    // package's own programs print there) goes nowhere.
    fflush(stdout);
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
  }
}

void SetupFail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  PutLogMsg("ERROR: %s\n", text.c_str());
  printEnd(text);
  if (flSetupJson) printFailureDocument(status, text.c_str());
  exit(status);
}

void SetupWarn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  PutLogMsg("WARNING_MSG: %s\n", text.c_str());
  LogWarningCount++;
  // Shown before the summary of a run that installs; a run that does not install ends with
  // its one error line (the log has the warning).
  laterWarnings += "WARNING: " + text + "\n";
}

void SetupStop(int status, const char *format, ...) {
  if (endStatus != SETUP_EXIT_OK) return;
  va_list args;
  va_start(args, format);
  endText = formatText(format, args);
  va_end(args);
  endStatus = status;
  PutLogMsg("ERROR: %s\n", endText.c_str());
}

int SetupStopStatus(void) { return endStatus; }

namespace {

void recordFailed(const std::string &text) {
  PutLogMsg("WARNING_MSG: %s\n", text.c_str());
  LogWarningCount++;
  failedSteps.push_back(text);
}

}  // namespace

void SetupFailed(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  if (flSetupStrict) SetupFail(SETUP_EXIT_FATAL, "%s", text.c_str());
  recordFailed(text);
}

void SetupFailedCleanUp(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  recordFailed(text);
}

void SetupEnd(void) {
  if (endStatus != SETUP_EXIT_OK) {
    printEnd(endText);
    if (flSetupJson) printFailureDocument(endStatus, endText.c_str());
    HistoryEnd(endStatus);
    exit(endStatus);
  }
  if (flSetupJson) PrintJsonDocument(installedDocument(SysCmdFailureCount()).c_str());
  std::string app = pAppDir ? pAppDir : "";
  std::string where = app == "/usr/Orvan/opzz" ? " (the standard location)"
                                               : " (standard link /usr/Orvan/opzz)";
  int failed = SysCmdFailureCount() + static_cast<int>(failedSteps.size());
  std::string print = trimmed(pPrintSystem);
  printLaterWarnings();
  if (flDryRun) {
    printf("%s: dry run: a real run would install opzz %s in %s%s, print system %s; nothing was"
           " changed, log %s\n",
           my_name, packageVersion().c_str(), app.c_str(), where.c_str(),
           print.empty() ? "unknown" : print.c_str(), LogFileName());
    fflush(stdout);
    exit(SETUP_EXIT_OK);
  }
  std::string kept = KeptGenerationLine();
  if (!kept.empty()) {
    fputs(kept.c_str(), stdout);
    PutLogMsg("%s", kept.c_str());
  }
  printf("%s: installed opzz %s in %s%s, print system %s, %s%s, log %s\n", my_name,
         packageVersion().c_str(), app.c_str(), where.c_str(), print.empty() ? "unknown" : print.c_str(),
         counted(LogWarningCount, "warning", "warnings").c_str(),
         failed ? (", " + counted(failed, "failed command", "failed commands")).c_str() : "",
         LogFileName());
  fflush(stdout);
  HistoryEnd(failed == 0 ? SETUP_EXIT_OK : SETUP_EXIT_PARTIAL);
  if (failed == 0) exit(SETUP_EXIT_OK);
  for (int i = 0; i < SysCmdFailureCount(); i++)
    fprintf(stderr, "WARNING: failed: %s\n", ShowControls(SysCmdFailure(i)).c_str());
  for (const std::string &step : failedSteps) fprintf(stderr, "WARNING: failed: %s\n", ShowControls(step.c_str()).c_str());
  fprintf(stderr, "ERROR: installed with %s%s\n", counted(failed, "failed command", "failed commands").c_str(),
          SeeLogHint());
  exit(SETUP_EXIT_PARTIAL);
}
