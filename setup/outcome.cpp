// How a run ends: the options for unattended runs, the error line of every way of not
// installing, and the closing summary of an installation.
#include <cctype>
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
std::string endText;            // its text as shown (the log has the English one)
std::string endEnglish;         // its English text (the --json document's)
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
std::vector<std::string> failedSteps, failedStepsShown;  // SetupFailed's records, in order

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
  fprintf(stderr, LocalMessage("ERROR: %s%s\n"), text.c_str(), SeeLogHint());
  fflush(stderr);
}

// One conversion of a format ("%-5s", "%zu", "%.1e", ...), from its "%" to its letter; *end
// is set past it. Null when the format ends inside it.
std::string conversionAt(const char *at, const char **end) {
  const char *p = at + 1;
  while (*p && strchr("-+ #0'", *p)) ++p;
  while (*p && (isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '.')) ++p;
  while (*p && strchr("hlLqjzt", *p)) ++p;
  if (*p == '\0') return "";
  *end = p + 1;
  return std::string(at, static_cast<std::size_t>(p + 1 - at));
}

// The argument of one conversion taken from args and formatted by it alone; a text argument
// that is a message of its own (a role, a reason) is shown translated too.
std::string formatOne(const std::string &conversion, va_list *args) {
  char buf[4096];
  const char letter = conversion.back();
  const bool longLong = conversion.find("ll") != std::string::npos || conversion.find('j') != std::string::npos;
  const bool sized = conversion.find('z') != std::string::npos || conversion.find('t') != std::string::npos;
  const bool isLong = !longLong && conversion.find('l') != std::string::npos;
  if (conversion.find('*') != std::string::npos) return "";  // not used by the installer's texts
  if (letter == 's') {
    snprintf(buf, sizeof buf, conversion.c_str(), LocalMessage(va_arg(*args, const char *)));
  } else if (strchr("diouxXc", letter)) {
    if (longLong)
      snprintf(buf, sizeof buf, conversion.c_str(), va_arg(*args, long long));
    else if (sized)
      snprintf(buf, sizeof buf, conversion.c_str(), va_arg(*args, size_t));
    else if (isLong)
      snprintf(buf, sizeof buf, conversion.c_str(), va_arg(*args, long));
    else
      snprintf(buf, sizeof buf, conversion.c_str(), va_arg(*args, int));
  } else if (strchr("eEfFgGaA", letter)) {
    snprintf(buf, sizeof buf, conversion.c_str(), va_arg(*args, double));
  } else if (letter == 'p') {
    snprintf(buf, sizeof buf, conversion.c_str(), va_arg(*args, void *));
  } else {
    return conversion;
  }
  return buf;
}

// The text a person reads: the translation of format filled with args, the text arguments
// translated where they are messages themselves. Every translation has the conversions of
// its English text in the same order, so the arguments are taken as the English text
// takes them.
std::string shownText(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::string out;
  for (const char *p = LocalMessage(format); *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    const char *end = p + 1;
    std::string conversion = conversionAt(p, &end);
    if (conversion.empty()) break;
    out += formatOne(conversion, &copy);
    p = end;
  }
  va_end(copy);
  return out;
}

// The English text of format and args into the log as an error entry (and into *english);
// gives the text a person reads.
std::string logAndShow(std::string *english, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  *english = formatText(format, copy);
  PutLogMsg("ERROR: %s\n", english->c_str());
  va_end(copy);
  return shownText(format, args);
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

std::string warnings(int n) { return CountedMessage(n, "%d warning", "%d warnings", "0 warnings"); }
std::string failedCommands(int n) {
  return CountedMessage(n, "%d failed command", "%d failed commands", "0 failed commands");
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
  std::string english;
  std::string text = logAndShow(&english, format, args);
  va_end(args);
  printEnd(text);
  if (flSetupJson) printFailureDocument(status, english.c_str());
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
  endText = logAndShow(&endEnglish, format, args);
  va_end(args);
  endStatus = status;
}

int SetupStopStatus(void) { return endStatus; }

namespace {

// A failed step of format and args: in the log (in English) and kept for the summary; with
// strict set it ends the run instead, as SetupFail does.
void recordFailed(bool strict, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::string text = formatText(format, args);
  std::string shown = shownText(format, copy);
  va_end(copy);
  if (strict) {
    PutLogMsg("ERROR: %s\n", text.c_str());
    printEnd(shown);
    exit(SETUP_EXIT_FATAL);
  }
  PutLogMsg("WARNING_MSG: %s\n", text.c_str());
  LogWarningCount++;
  failedSteps.push_back(text);
  failedStepsShown.push_back(shown);
}

}  // namespace

void SetupFailed(const char *format, ...) {
  va_list args;
  va_start(args, format);
  recordFailed(flSetupStrict, format, args);
  va_end(args);
}

void SetupFailedCleanUp(const char *format, ...) {
  va_list args;
  va_start(args, format);
  recordFailed(false, format, args);
  va_end(args);
}

void SetupEnd(void) {
  if (endStatus != SETUP_EXIT_OK) {
    printEnd(endText);
    if (flSetupJson) printFailureDocument(endStatus, endEnglish.c_str());
    HistoryEnd(endStatus);
    exit(endStatus);
  }
  if (flSetupJson) PrintJsonDocument(installedDocument(SysCmdFailureCount()).c_str());
  std::string app = pAppDir ? pAppDir : "";
  std::string where = LocalMessage(app == "/usr/Orvan/opzz" ? " (the standard location)"
                                                            : " (standard link /usr/Orvan/opzz)");
  int failed = SysCmdFailureCount() + static_cast<int>(failedSteps.size());
  std::string print = trimmed(pPrintSystem);
  if (print.empty()) print = LocalMessage("unknown");
  printLaterWarnings();
  if (flDryRun) {
    printf(LocalMessage("%s: dry run: a real run would install opzz %s in %s%s, print system %s; nothing was"
                        " changed, log %s\n"),
           my_name, packageVersion().c_str(), app.c_str(), where.c_str(), print.c_str(), LogFileName());
    fflush(stdout);
    exit(SETUP_EXIT_OK);
  }
  std::string kept = KeptGenerationLine();
  if (!kept.empty()) {
    fputs(kept.c_str(), stdout);
    PutLogMsg("%s", kept.c_str());
  }
  printf(LocalMessage("%s: installed opzz %s in %s%s, print system %s, %s%s, log %s\n"), my_name,
         packageVersion().c_str(), app.c_str(), where.c_str(), print.c_str(), warnings(LogWarningCount).c_str(),
         failed ? (LocalMessage(", ") + failedCommands(failed)).c_str() : "", LogFileName());
  fflush(stdout);
  HistoryEnd(failed == 0 ? SETUP_EXIT_OK : SETUP_EXIT_PARTIAL);
  if (failed == 0) exit(SETUP_EXIT_OK);
  for (int i = 0; i < SysCmdFailureCount(); i++)
    fprintf(stderr, LocalMessage("WARNING: failed: %s\n"), ShowControls(SysCmdFailureShown(i)).c_str());
  for (const std::string &step : failedStepsShown)
    fprintf(stderr, LocalMessage("WARNING: failed: %s\n"), ShowControls(step.c_str()).c_str());
  fprintf(stderr, LocalMessage("ERROR: installed with %s%s\n"), failedCommands(failed).c_str(), SeeLogHint());
  exit(SETUP_EXIT_PARTIAL);
}
