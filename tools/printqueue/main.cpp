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
    "  test NAME                print a test page through NAME and wait (at most 60\n"
    "                           seconds) until the print system has finished with it\n"
    "\n"
    "NAME is made of letters, digits, \"-\" and \"_\" (at most 127 characters).\n"
    "\n"
    "Options:\n"
    "  --system SYSTEM  the print system: cups, lprng or bsd (default: the one the\n"
    "                   installer recorded in /usr/Orvan/opzz/.op_cfg)\n"
    "  --device URI     (add) where the queue sends what the driver writes\n"
    "  --json           (list) print one JSON document instead: {\"system\": ...,\n"
    "                   \"queues\": [{\"name\": ..., \"device\": ...}, ...]}\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "CUPS queues use a PPD whose filter (orvan-opzz in CUPS's filter directory) runs the\n"
    "queue interface script; LPRng and BSD lpd queues are printcap entries in\n"
    "/etc/printcap with the script as input filter (if=) and a spool directory below\n"
    "/var/spool/lpd. Every command the changes run is recorded in /tmp/printqueue.log.\n"
    "\n"
    "Exit status: 0 done; 1 the print system refused or failed; 2 usage error (also an\n"
    "unknown queue or a name already taken); 5 add or remove not run by root; 7 a command\n"
    "of the print system is missing, or no installation; 9 a directory add writes in can be\n"
    "changed by a user other than root.\n";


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
  std::string path = std::string(kAppDir) + "/.op_cfg";
  char *text = GetSavedFileContent(path.c_str(), nullptr);
  std::string last;
  if (text) {
    std::string all = text, w;
    PutMem(text);
    all += ' ';
    for (char c : all) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        w += c;
        continue;
      }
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

const char *systemName(System s) {
  return s == System::Cups ? "CUPS" : s == System::Lprng ? "LPRng" : "BSD lpd";
}

// The queues as one JSON document.
std::string listJson(System system, const std::vector<Queue> &queues) {
  std::string doc = std::string("{\"system\": ") + JsonString(systemName(system)) + ", \"queues\": [";
  for (std::size_t i = 0; i < queues.size(); i++)
    doc += std::string(i ? ", " : "") + "{\"name\": " + JsonString(queues[i].name.c_str()) +
           ", \"device\": " + JsonString(queues[i].device.c_str()) + "}";
  return doc + "]}";
}

std::string testPage(const std::string &name) {
  time_t now = time(nullptr);
  char when[64];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", localtime(&now));
  return "opzz test page\n\nqueue: " + name + "\nsent:  " + when +
         "\n\nThis page went through the print system to the installed opzz driver.\n";
}

}  // namespace

int Main(int argc, char **argv) {
  my_name = const_cast<char *>("printqueue");
  NlsUseMessages();
  std::vector<std::string> words;
  std::string systemOpt, device;
  bool haveDevice = false, json = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      fputs(LocalLines(kUsage), stdout);
      return EXIT_OK;
    }
    if (a == "--system" || a == "--device") {
      if (i + 1 >= argc) return UsageError("option %s needs a value", a.c_str());
      (a == "--system" ? systemOpt : device) = argv[++i];
      if (a == "--device") haveDevice = true;
    } else if (a == "--json") {
      json = true;
    } else if (a.rfind("--system=", 0) == 0) {
      systemOpt = a.substr(9);
    } else if (a.rfind("--device=", 0) == 0) {
      device = a.substr(9);
      haveDevice = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '%s'", a.c_str());
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) return UsageError("no command given");
  const std::string command = words[0];
  const bool named = command == "add" || command == "remove" || command == "test";
  if (!named && command != "list") return UsageError("unknown command '%s'", command.c_str());
  if (words.size() != (named ? 2u : 1u))
    return named ? UsageError("%s takes one queue name", command.c_str()) : UsageError("list takes no argument");
  if (haveDevice && command != "add") return UsageError("--device belongs to add");
  if (json && command != "list") return UsageError("--json belongs to list");
  const std::string name = named ? words[1] : "";
  if (named && !validName(name))
    return UsageError("queue name '%s' refused: use letters, digits, - and _ (at most 127 characters)",
                      name.c_str());
  if (haveDevice && (device.empty() || device.find_first_of("\n\r") != std::string::npos))
    return UsageError("empty or multi-line device refused");

  System system = System::Cups;
  if (!systemOpt.empty()) {
    if (systemOpt == "cups") system = System::Cups;
    else if (systemOpt == "lprng") system = System::Lprng;
    else if (systemOpt == "bsd") system = System::Bsd;
    else return UsageError("unknown print system %s (cups, lprng or bsd)", systemOpt.c_str());
  }

  // What add makes gets the modes it names, whatever mask the caller left.
  if (geteuid() == 0) umask(022);
  flUseLog = 1;
  // The log records device URIs, which may carry a password.
  LogFileMode = 0600;
  my_name = SaveStr_("printqueue");
  // Commands (cups-config among them) come from the fixed trusted directories, never from
  // the caller's PATH, and every command gets that PATH.
  UseTrustedSearchPath(kSecureSearchPath);
  struct stat st;
  if (stat(kInterface, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, LocalMessage("printqueue: no installation: %s is missing (install the package first)\n"),
            kInterface);
    return EXIT_NO_COMMAND;
  }
  std::string word;
  if (systemOpt.empty() && !recordedSystem(&system, &word)) {
    fprintf(stderr,
            "printqueue: the installation records the print system %s, which this tool does "
            "not serve; name one with --system cups|lprng|bsd\n",
            word.c_str());
    return EXIT_USAGE;
  }
  if ((command == "add" || command == "remove") && geteuid() != 0) {
    fprintf(stderr, LocalMessage("printqueue: %s must be run by root\n"), command.c_str());
    return EXIT_NOT_ROOT;
  }

  InitSysCmdList();
  PutLogMsg("printqueue %s%s%s on %s\n", command.c_str(), named ? " " : "", name.c_str(),
            systemName(system));
  int status = EXIT_OK;
  if (command == "list") {
    std::vector<Queue> queues = system == System::Cups ? CupsList() : LpdList();
    if (json) printf("%s\n", listJson(system, queues).c_str());
    for (const Queue &q : json ? std::vector<Queue>() : queues) printf("%s %s\n", q.name.c_str(), q.device.c_str());
  } else if (command == "add") {
    if (!haveDevice) device = "file:///dev/null";
    status = system == System::Cups ? CupsAdd(name, device) : LpdAdd(system, name, device);
    if (status == EXIT_OK)
      printf(LocalMessage("\nqueue %s added on %s (device %s)\n"), name.c_str(), systemName(system),
             device.c_str());
  } else if (command == "remove") {
    status = system == System::Cups ? CupsRemove(name) : LpdRemove(system, name);
    if (status == EXIT_OK) printf(LocalMessage("\nqueue %s removed\n"), name.c_str());
  } else {
    status = system == System::Cups ? CupsTest(name, testPage(name))
                                    : LpdTest(system, name, testPage(name));
    if (status == EXIT_OK) printf(LocalMessage("\ntest page through %s printed\n"), name.c_str());
  }
  Cleanup();
  PutLogMsg("printqueue %s: exit status %d\n", command.c_str(), status);
  return status;
}

// ---- shared helpers ----

namespace {
std::string scratch;
}

const std::string &ScratchDir() {
  if (scratch.empty()) {
    char tmpl[] = "/tmp/printqueue.XXXXXX";
    if (char *dir = mkdtemp(tmpl)) scratch = dir;
  }
  return scratch;
}

void Cleanup() {
  if (scratch.empty()) return;
  SysCmd(kRowRmR, kSilent, "%s", ShellQuote(scratch.c_str()));
  scratch.clear();
}

std::string ScratchFile(const std::string &name, const std::string &text, int mode) {
  const std::string &dir = ScratchDir();
  if (dir.empty()) {
    fprintf(stderr, LocalMessage("printqueue: cannot make a scratch directory in /tmp\n"));
    return "";
  }
  std::string path = dir + "/" + name;
  if (!CreateTextFile(path.c_str(), "w", mode, "%s", text.c_str())) return "";
  return path;
}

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

int NeedCommands(std::initializer_list<int> rows) {
  for (int row : rows) {
    if (TestCmd(row)) continue;
    fprintf(stderr, LocalMessage("printqueue: the print system's command %s cannot be found\n"),
            ComList[row].name);
    return EXIT_NO_COMMAND;
  }
  return EXIT_OK;
}

int Failed(const char *what) {
  fprintf(stderr, LocalMessage("\nprintqueue: %s failed (its output is in /tmp/printqueue.log)\n"), what);
  return EXIT_FAILED;
}

void PauseBriefly() {
  struct timespec ts = {0, 200 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace printqueue

int main(int argc, char **argv) { return printqueue::Main(argc, argv); }
