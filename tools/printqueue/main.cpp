// printqueue: adds, removes, lists and tests print queues that hand their jobs to the
// installed opzz driver, on CUPS, LPRng or BSD lpd.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "SysCmd/SysCmd.h"
#include "printqueue.h"
#include "utils/utils.h"

namespace printqueue {
namespace {

// Turns the command line into one request, picks the print system and hands the work to the CUPS
// or the LPRng and BSD lpd functions declared in printqueue.h. Main sets the order: the command
// line is checked first, then log, umask and search path are set, then the installation, print
// system and root checks follow, and only after these does a command run. Each step gives an exit
// status, and the first one that is not EXIT_OK ends the run. The second half holds helpers for
// those backends; they share one scratch directory, made on first use and removed by Cleanup after
// the command, whether it succeeded or not.
const char kUsage[] =
    "Usage: printqueue [--system cups|lprng|bsd] COMMAND [ARGUMENTS]\n"
    "\n"
    "Print queues whose jobs go to the installed opzz driver (the installation the\n"
    "standard link /usr/Orvan/opzz leads to, through its queue interface script).\n"
    "\n"
    "Commands:\n"
    "  add NAME [--device URI]  create the queue NAME (default device file:///dev/null);\n"
    "                           on LPRng and BSD lpd the device is a path (/dev/lp0) or a\n"
    "                           file: URI of one\n"
    "  remove NAME              delete the queue NAME (only a queue of this driver)\n"
    "  list                     print the queues of this driver, one a line: NAME DEVICE\n"
    "  test NAME [--timeout SECONDS]\n"
    "                           print a test page through NAME and wait (at most 60\n"
    "                           seconds, or SECONDS) until the print system has finished\n"
    "                           with it; a page still waiting then is reported with the\n"
    "                           print system's own account of the queue\n"
    "\n"
    "NAME is made of letters, digits, \"-\" and \"_\" (at most 127 characters).\n"
    "\n"
    "Options:\n"
    "  --system SYSTEM  the print system: cups, lprng or bsd (default: the one the\n"
    "                   installer recorded in /usr/Orvan/opzz/.op_cfg)\n"
    "  --device URI     (add) where the queue sends what the driver writes; one the\n"
    "                   print system cannot write to is refused\n"
    "  --timeout SECS   (test) how long to wait for the page (default 60)\n"
    "  --json           (list) print one JSON document instead: {\"system\": ...,\n"
    "                   \"queues\": [{\"name\": ..., \"device\": ...}, ...]}\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "CUPS queues use a PPD whose filter (orvan-opzz in CUPS's filter directory) runs the\n"
    "queue interface script with every job as it was sent; LPRng and BSD lpd queues are\n"
    "printcap entries in /etc/printcap whose input filter (if=) is printqueue's own\n"
    "/usr/local/lib/printqueue/orvan-opzz, which hands the job to the driver as the\n"
    "queue interface script does and its output on to the device, with a spool directory\n"
    "below /var/spool/lpd. list and test serve every user; the commands root runs are\n"
    "recorded in /tmp/printqueue.log (other users' runs write no log).\n"
    "\n"
    "Exit status: 0 done; 1 the print system refused or failed (test: the page did not\n"
    "print); 2 usage error (also an unknown queue, a name already taken or a device the\n"
    "print system cannot write to); 5 add or remove not run by root; 7 a command of the\n"
    "print system is missing, or no installation; 9 a directory add writes in can be\n"
    "changed by a user other than root.\n";

// The ranges are spelled out instead of using isalnum, so the locale cannot widen the set: an
// accented letter is refused byte by byte. The length counts bytes.
bool validName(const std::string &name) {
  if (name.empty() || name.size() > 127) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The print system the installer recorded: the last known word of the flag file wins.
bool recordedSystem(System *system, std::string *word) {
  // A file that cannot be read leaves last empty and ends like a file without a known word: false,
  // with "V5" as the word to report.
  std::string path = std::string(kAppDir) + "/.op_cfg";
  char *text = GetSavedFileContent(path.c_str(), nullptr);
  std::string last;
  if (text) {
    std::string all = text, w;
    PutMem(text);
    // A word is judged only when a blank follows it, so the added space makes the loop judge a
    // last word that ends the file.
    all += ' ';
    for (char c : all) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        w += c;
        continue;
      }
      // V5 and AIX count as known although no queue can be made for them. A file holding "CUPS V5"
      // therefore ends with last = "V5" and gives false, instead of falling back to the earlier
      // CUPS.
      if (!w.empty() && FindToken(w.c_str(), ",LPRng,V5,AIX,BSD,CUPS,")) last = w;
      w.clear();
    }
  }
  *word = last.empty() ? "V5" : last;
  if (last == "CUPS") *system = System::Cups;
  else if (last == "LPRng") *system = System::Lprng;
  else if (last == "BSD") *system = System::Bsd;
  else return false;
  return true;
}

// These are display names, not the words --system takes. listJson prints them too, so a change
// here changes the JSON: a BSD system appears as "BSD lpd", not "bsd".
const char *systemName(System s) {
  return s == System::Cups ? "CUPS" : s == System::Lprng ? "LPRng" : "BSD lpd";
}

// The queues as one JSON document.
std::string listJson(System system, const std::vector<Queue> &queues) {
  // The separator goes before each entry but the first, so an empty list gives {"system": "CUPS",
  // "queues": []}.
  std::string doc = std::string("{\"system\": ") + JsonString(systemName(system)) + ", \"queues\": [";
  for (std::size_t i = 0; i < queues.size(); i++)
    doc += std::string(i ? ", " : "") + "{\"name\": " + JsonString(queues[i].name.c_str()) +
           ", \"device\": " + JsonString(queues[i].device.c_str()) + "}";
  return doc + "]}";
}

// The time is the local one at the moment of the call, so runCommand builds the page just before
// it hands it over. The stamp takes 19 characters for a four-digit year, well within the buffer.
std::string testPage(const std::string &name) {
  time_t now = time(nullptr);
  char when[64];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", localtime(&now));
  return "opzz test page\n\nqueue: " + name + "\nsent:  " + when +
         "\n\nThis page went through the print system to the installed opzz driver.\n";
}

}  // namespace

namespace {

// What the command line asks for.
struct Request {
  std::string command, name, systemOpt, device;
  // The flags record that an option was given at all. An empty --device can thus be refused while
  // an absent one gets the default, and an option given to the wrong command is noticed.
  bool haveDevice = false;
  bool haveTimeout = false;
  bool json = false;  // list: one JSON document
  int seconds = kWaitSeconds;  // test: the longest wait for the page
};

// "--name VALUE" or "--name=VALUE" at argv[*i]: true with *value set (and *i moved past
// it), false when argv[*i] is another word; *error when the value is missing.
bool optionValue(int argc, char **argv, int *i, const std::string &name, std::string *value,
                 bool *error) {
  std::string a = argv[*i];
  // rfind with position 0 tests for a prefix only. For "--timeout=30" the name has 9 characters,
  // so the value starts at 10 and is "30"; "--device=" matches as well, with an empty value.
  if (a.rfind(name + "=", 0) == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  if (a != name) return false;
  // Returns true although there is no value: the word was recognised, so readWords stays in this
  // option's branch and reports the missing value instead of an unknown option.
  if (*i + 1 >= argc) {
    *error = true;
    return true;
  }
  *value = argv[++*i];
  // The following word is taken as the value whatever it looks like, even when it starts with a
  // dash. Moving *i keeps the caller's loop from reading it again as a word of its own.
  return true;
}

// Reads the command line into *r: EXIT_OK, -1 after --help, else a usage error's status.
int readWords(int argc, char **argv, Request *r, std::vector<std::string> *words) {
  // Words are handled from left to right, so an error in front of --help is reported and one
  // behind it is not looked at.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], timeout;
    bool missing = false;
    if (a == "-h" || a == "--help") {
      fputs(LocalLines(kUsage), stdout);
      return -1;
    }
    if (a == "--json") {
      r->json = true;
    } else if (optionValue(argc, argv, &i, "--system", &r->systemOpt, &missing)) {
    } else if (optionValue(argc, argv, &i, "--device", &r->device, &missing)) {
      r->haveDevice = true;
    } else if (optionValue(argc, argv, &i, "--timeout", &timeout, &missing)) {
      r->haveTimeout = true;
      char *end = nullptr;
      long n = strtol(timeout.c_str(), &end, 10);
      // A missing value is left to the check at the end of the loop, which has the fitting
      // message. Otherwise the whole word must be a number: "30s" stops at the "s" and is refused,
      // and a number too big for long comes back as LONG_MAX, which the upper limit refuses. The
      // empty text needs its own test because strtol leaves end at its terminator.
      if (!missing && (timeout.empty() || *end != '\0' || n < 1 || n > 86400))
        return UsageError("--timeout takes a number of seconds (1 to 86400), not '%s'", timeout.c_str());
      r->seconds = static_cast<int>(n);
    } else if (a.size() > 1 && a[0] == '-') {
      // A single "-" does not come here; it counts as an ordinary word.
      return UsageError("unknown option '%s'", a.c_str());
    } else {
      words->push_back(a);
    }
    // Only the two-word form can lack its value, so a is the bare option name here, without "=".
    if (missing) return UsageError("option %s needs a value", a.c_str());
  }
  return EXIT_OK;
}

// Options are checked against the command only after all words are read, so they may stand before
// or after it: "--json list" and "list --json" are the same. The -1 of --help passes through
// unchanged for Main to turn into success.
int readCommandLine(int argc, char **argv, Request *r) {
  std::vector<std::string> words;
  if (int s = readWords(argc, argv, r, &words); s != EXIT_OK) return s;
  if (words.empty()) return UsageError("no command given");
  r->command = words[0];
  const bool named = r->command == "add" || r->command == "remove" || r->command == "test";
  if (!named && r->command != "list") return UsageError("unknown command '%s'", r->command.c_str());
  // The count includes the command itself: "add office" makes two words, "list" one.
  if (words.size() != (named ? 2u : 1u))
    return named ? UsageError("%s takes one queue name", r->command.c_str()) : UsageError("list takes no argument");
  if (r->haveDevice && r->command != "add") return UsageError("--device belongs to add");
  if (r->haveTimeout && r->command != "test") return UsageError("--timeout belongs to test");
  if (r->json && r->command != "list") return UsageError("--json belongs to list");
  r->name = named ? words[1] : "";
  if (named && !validName(r->name))
    return UsageError("queue name '%s' refused: use letters, digits, - and _ (at most 127 characters)",
                      r->name.c_str());
  // A line break in a device would spread one queue over several lines of list's output, which
  // gives each queue a single line.
  if (r->haveDevice && (r->device.empty() || r->device.find_first_of("\n\r") != std::string::npos))
    return UsageError("empty or multi-line device refused");
  if (!r->systemOpt.empty() && r->systemOpt != "cups" && r->systemOpt != "lprng" && r->systemOpt != "bsd")
    return UsageError("unknown print system %s (cups, lprng or bsd)", r->systemOpt.c_str());
  // Filled in last, so the checks above see only a device the user gave.
  if (!r->haveDevice) r->device = "file:///dev/null";
  return EXIT_OK;
}

// The print system named on the command line, else the one the installation records:
// EXIT_OK, or a status after its message.
int chooseSystem(const Request &r, System *system) {
  if (!r.systemOpt.empty()) {
    // readCommandLine has already refused other words, so the last branch can only mean bsd. A new
    // system has to be added in both places.
    if (r.systemOpt == "cups") *system = System::Cups;
    else if (r.systemOpt == "lprng") *system = System::Lprng;
    else *system = System::Bsd;
    return EXIT_OK;
  }
  std::string word;
  if (recordedSystem(system, &word)) return EXIT_OK;
  fprintf(stderr,
          "printqueue: the installation records the print system %s, which this tool does "
          "not serve; name one with --system cups|lprng|bsd\n",
          word.c_str());
  return EXIT_USAGE;
}

// Relies on readCommandLine letting only four commands through: the final else takes whatever is
// left as test. The messages here report success only; on failure just the status is passed on.
int runCommand(const Request &r, System system) {
  const bool cups = system == System::Cups;
  if (r.command == "list") {
    std::vector<Queue> queues = cups ? CupsList() : LpdList();
    if (r.json) printf("%s\n", listJson(system, queues).c_str());
    else
      for (const Queue &q : queues) printf("%s %s\n", q.name.c_str(), q.device.c_str());
    return EXIT_OK;
  }
  int status = EXIT_OK;
  if (r.command == "add") {
    // LPRng and BSD lpd share one set of functions, told apart by the system argument; CUPS has
    // its own.
    status = cups ? CupsAdd(r.name, r.device) : LpdAdd(system, r.name, r.device);
    if (status == EXIT_OK)
      printf(LocalMessage("\nqueue %s added on %s (device %s)\n"), r.name.c_str(), systemName(system),
             r.device.c_str());
  } else if (r.command == "remove") {
    status = cups ? CupsRemove(r.name) : LpdRemove(system, r.name);
    if (status == EXIT_OK) printf(LocalMessage("\nqueue %s removed\n"), r.name.c_str());
  } else {
    status = cups ? CupsTest(r.name, testPage(r.name), r.seconds)
                  : LpdTest(system, r.name, testPage(r.name), r.seconds);
    if (status == EXIT_OK) printf(LocalMessage("\ntest page through %s printed\n"), r.name.c_str());
  }
  return status;
}

}  // namespace

int Main(int argc, char **argv) {
  my_name = const_cast<char *>("printqueue");
  NlsUseMessages();
  Request r;
  // Comes before the checks of the installation, so --help and usage errors work on a machine
  // where the driver is not installed. The negative status stands for help already printed.
  if (int s = readCommandLine(argc, argv, &r); s != EXIT_OK) return s < 0 ? EXIT_OK : s;
  // Only root's runs keep the log: another user's list or test changes nothing, and the
  // log root left in /tmp is not theirs to write.
  flUseLog = geteuid() == 0;
  // What add makes gets the modes it names, whatever mask the caller left.
  if (geteuid() == 0) umask(022);
  // The log records device URIs, which may carry a password.
  LogFileMode = 0600;
  my_name = SaveStr_("printqueue");
  // Commands (cups-config among them) come from the fixed trusted directories, never from
  // the caller's PATH, and every command gets that PATH.
  UseTrustedSearchPath(kSecureSearchPath);
  struct stat st;
  // stat follows symbolic links, so a link to the script is accepted as long as it leads to a
  // regular file.
  if (stat(kInterface, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, LocalMessage("printqueue: no installation: %s is missing (install the package first)\n"),
            kInterface);
    return EXIT_NO_COMMAND;
  }
  // The starting value is never used: chooseSystem sets it whenever it gives EXIT_OK.
  System system = System::Cups;
  if (int s = chooseSystem(r, &system); s != EXIT_OK) return s;
  if ((r.command == "add" || r.command == "remove") && geteuid() != 0) {
    fprintf(stderr, LocalMessage("printqueue: %s must be run by root\n"), r.command.c_str());
    return EXIT_NOT_ROOT;
  }

  // Stands after the search path is set and before runCommand, whose work refers to commands by
  // their table row.
  InitSysCmdList();
  PutLogMsg("printqueue %s%s%s on %s\n", r.command.c_str(), r.name.empty() ? "" : " ",
            r.name.c_str(), systemName(system));
  // The status is kept rather than returned at once so that Cleanup also runs after a failed
  // command. The returns further up need no Cleanup, since no scratch directory has been made by
  // then.
  int status = runCommand(r, system);
  Cleanup();
  PutLogMsg("printqueue %s: exit status %d\n", r.command.c_str(), status);
  return status;
}

// ---- shared helpers ----

namespace {
// Empty means that no directory exists at present; ScratchDir and Cleanup both decide by this.
std::string scratch;
}

const std::string &ScratchDir() {
  if (scratch.empty()) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. It makes the
    // directory with mode 0700. On failure scratch stays empty, the caller gets "", and the next
    // call tries again.
    char tmpl[] = "/tmp/printqueue.XXXXXX";
    if (char *dir = mkdtemp(tmpl)) scratch = dir;
  }
  return scratch;
}

void Cleanup() {
  // Without this a run that made no scratch directory, such as one that needed no files, would
  // start a removal with an empty path.
  if (scratch.empty()) return;
  SysCmd(kRowRmR, kSilent, "%s", ShellQuote(scratch.c_str()));
  // Makes a second Cleanup do nothing and lets a later ScratchDir make a new directory.
  scratch.clear();
}

std::string ScratchFile(const std::string &name, const std::string &text, int mode) {
  const std::string &dir = ScratchDir();
  if (dir.empty()) {
    fprintf(stderr, LocalMessage("printqueue: cannot make a scratch directory in /tmp\n"));
    return "";
  }
  std::string path = dir + "/" + name;
  // The text goes through "%s" so that percent signs in it are written as they are and not read as
  // conversions.
  if (!CreateTextFile(path.c_str(), "w", mode, "%s", text.c_str())) return "";
  return path;
}

// Empty lines are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    // A last line without a line end runs to the end of the text; pos then becomes size + 1, which
    // ends the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

// Copies each line into a string before the chain is released, so the result does not depend on
// the command table's memory. A null chain gives an empty vector.
std::vector<std::string> Output(int row, const std::string &text) {
  std::vector<std::string> lines;
  CmdOutputLine *chain = GetCmdResponse(row, nullptr, "%s", text.c_str());
  for (CmdOutputLine *l = chain; l; l = l->next) {
    std::string line = l->text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  FreeResponseList(chain);
  return lines;
}

// Stops at the first row that is not found, so the message names one command even if several are
// missing.
int NeedCommands(std::initializer_list<int> rows) {
  for (int row : rows) {
    if (TestCmd(row)) continue;
    fprintf(stderr, LocalMessage("printqueue: the print system's command %s cannot be found\n"),
            ComList[row].name);
    return EXIT_NO_COMMAND;
  }
  return EXIT_OK;
}

// The log is mentioned only when this run writes one, which Main allows for root alone. Callers
// can return the result directly as their status.
int Failed(const char *what) {
  if (flUseLog)
    fprintf(stderr, LocalMessage("\nprintqueue: %s failed (its output is in /tmp/printqueue.log)\n"), what);
  else
    fprintf(stderr, LocalMessage("\nprintqueue: %s failed\n"), what);
  return EXIT_FAILED;
}

void PauseBriefly() {
  // 200 * 1000 * 1000 nanoseconds are 0.2 seconds, about five looks a second. A signal can end the
  // sleep early and the result is ignored, so counting pauses does not measure time exactly.
  struct timespec ts = {0, 200 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace printqueue

int main(int argc, char **argv) { return printqueue::Main(argc, argv); }
