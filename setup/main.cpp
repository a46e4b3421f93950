// Installer entry: command line, work area, earlier installation, target and final clean-up.
#include "setup/setup.h"
#include "setup/manifest_int.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"

char *pOrvanInstallDir = nullptr;
char *pPathToSetup = nullptr;
char *pCmdLineInstallDir = nullptr;
char *pCurrentInstallDir = nullptr;
char *pTargetInstallDir = nullptr;
char *pAppDir = nullptr;
unsigned char flCreatedTmpDir = 0;
const char *InstallInfo[6] = {};
const char *InstallSiteInfo[5] = {};

namespace {

// Words every path of the installation is built from.
const char kMaker[] = "Orvan";
const char kProduct[] = "opzz";
const char kDefaultTarget[] = "/usr";
// The standard location: the application directory itself, or a link to it.
const char kStandardLocation[] = "/usr/Orvan/opzz";

const char kUsage[] =
    "usage: %s [OPTION]... [WORK_AREA_PARENT] [TARGET]\n"
    "       %s [OPTION]... install TARGET\n"
    "       %s -v | --version | -h | --help\n"
    "       %s --list | --history | [--quiet] verify | [--yes] uninstall | recover | rollback\n"
    "Installs the package from this medium into TARGET/Orvan/opzz (default: the earlier\n"
    "installation's directory, else /usr), working in WORK_AREA_PARENT/OrvanInstall\n"
    "(default /tmp/OrvanInstall). The log is /tmp/%s.log.\n";

// Closing part of the usage: what every option does, then the exit statuses.
const char kUsageTail[] =
    "\n"
    "Answers for unattended runs (without them every question is asked on the terminal):\n"
    "  --yes                     continue at every question; wait for running programs\n"
    "  --wait-for-programs SECS  wait at most SECS seconds for running programs to end,\n"
    "                            then stop (status 6)\n"
    "  --answer NAME=VALUE       answer one question as typed at its prompt:\n"
    "                              programs=1 (wait) or 2 (quit): programs still running\n"
    "                              daemon=y, yes, n (remove its start links) or no:\n"
    "                              an earlier print daemon was found\n"
    "Other options:\n"
    "  --keyring FILE            install only a medium whose SHA256SUMS carries a good\n"
    "                            signature (SHA256SUMS.sig) by a key of FILE, checked with\n"
    "                            gpgv (else status 10; no SHA256SUMS at all: status 4)\n"
    "  --require-checksums       refuse a medium without SHA256SUMS (status 4); without\n"
    "                            this option it installs unchecked, with a warning\n"
    "  --dry-run                 show every command the run would carry out (as the log\n"
    "                            shows it) and every file it would write, changing\n"
    "                            nothing: the medium is unpacked in a scratch area that\n"
    "                            is removed afterwards\n"
    "  --quiet                   print errors only (no dots, messages, questions or summary)\n"
    "  --keep-work-area          keep the work area on every way out (it is removed\n"
    "                            otherwise, also when the run fails)\n"
    "  --strict                  a failing copy or other logged command ends the run (1)\n"
    "  --json                    print one JSON document on standard output instead of\n"
    "                            the summary, the dry run's lines, the list or verify's\n"
    "                            lines (nothing else goes there, as with --quiet;\n"
    "                            see setup(8))\n"
    "  --keep-generations N      keep the N installations before this one when a run\n"
    "                            replaces them (default 1; 0 keeps none and removes\n"
    "                            those kept before), in /var/lib/opzz/generations\n"
    "  --unsafe-io               do not sync the installed files to the disk before the\n"
    "                            manifest names them (faster, for throwaway machines;\n"
    "                            after a power cut the next run installs again what was lost)\n"
    "  -v                        show the name and the version on standard error\n"
    "  --version                 show the name and the version on standard output\n"
    "  -h, --help                show this help\n"
    "Installed paths (see /var/lib/opzz/manifest):\n"
    "  --list                    show every path the installation created or replaced\n"
    "  --generation previous     with --list: those of the previous generation (the\n"
    "                            newest kept; none: status 13)\n"
    "  verify                    compare each of them with the disk (kind, mode, owner,\n"
    "                            group, link text, SHA-256): a line for each that differs,\n"
    "                            in the form of rpm -V (\"missing\", or the columns\n"
    "                            S M 5 D L U G T P with a letter where it differs); with\n"
    "                            --quiet only the status tells (0 intact, 12 differs);\n"
    "                            with --json one JSON document of them\n"
    "  uninstall                 remove them (asks first, unless --yes); changed files\n"
    "                            are kept as NAME.save\n"
    "  rollback                  put the previous generation back (kept by the run that\n"
    "                            replaced it; see --keep-generations), journaled as an\n"
    "                            installation is; a second rollback goes forward again;\n"
    "                            --dry-run shows what it would change (none kept: 13)\n"
    "  recover                   undo a run that was killed (the next run does it too);\n"
    "                            an installation that was not synced is checked for files\n"
    "                            that lost its writes (named; status 1)\n"
    "  --history                 show the runs that changed the system, oldest first:\n"
    "                            time, what ran, versions from and to, target, exit\n"
    "                            status, paths changed (see /var/lib/opzz/history)\n"
    "A run that does not complete (a failure, a full file system, quit at a question,\n"
    "SIGINT, SIGTERM, SIGHUP) is undone: the system is left as it was before it.\n"
    "Options may stand anywhere; \"--\" ends them. A medium with SHA256SUMS is checked\n"
    "against it: each file as it is copied into the work area, before anything else is\n"
    "changed (a missing or damaged file: status 4); only the copies are used.\n"
    "\n"
    "Exit status:\n"
    "  0    installed (or -v, --version, --help answered)\n"
    "  1    a command that must succeed failed\n"
    "  2    wrong command line, or the work area cannot be made\n"
    "  3    not enough disk space\n"
    "  4    medium incomplete or damaged (size file, medium list, archive piece or\n"
    "       package list missing or unreadable)\n"
    "  5    not run by root\n"
    "  6    stopped at a question (quit, \"no\", or no answer could come)\n"
    "  7    a system command the run needs cannot be found\n"
    "  8    installed, but commands failed (each is named on standard error)\n"
    "  9    a directory the run depends on can be changed by another user\n"
    "  10   the medium is not signed by a trusted key (--keyring)\n"
    "  11   another run is busy, or recovery failed\n"
    "  12   verify: the installation differs from its manifest\n"
    "  13   rollback: no previous generation is kept\n"
    "  128+N  ended by signal N\n";

void printUsage(FILE *to) {
  fprintf(to, LocalLines(kUsage), my_name, my_name, my_name, my_name, my_name);
  fputs(LocalLines(kUsageTail), to);
  fflush(to);
}

// One line naming the mistake and where the usage is; the usage itself would bury it.
[[noreturn]] void usageError(const char *format, const char *arg) {
  char text[512];
  snprintf(text, sizeof text, LocalMessage(format), arg);
  exit(UsageError("%s", text));
}

// ---- Options ----
// Each option is one row: its spelling, whether it takes a value (as the next argument or
// after "="), and what it sets. Options are read before the log starts, so that a wrong
// command line, --help and --version leave an earlier run's log alone.

void optHelp(const char *) {
  printUsage(stdout);
  exit(SETUP_EXIT_OK);
}

void optVersion(const char *) {
  printf("%s %s\n", my_name, OPZZ_SETUP_VERSION);
  fflush(stdout);
  exit(SETUP_EXIT_OK);
}

void optKeyring(const char *file) {
  if (file[0] == '\0') usageError("%s needs a file", "--keyring");
  UseKeyring(file);
}
void optDryRun(const char *) { flDryRun = 1; }
void optRequireChecksums(const char *) { flRequireChecksums = 1; }
void optKeepWorkArea(const char *) { flKeepWorkArea = 1; }
void optUnsafeIo(const char *) { flUnsafeIo = 1; }
void optList(const char *) { exit(ListManifest()); }
void optHistory(const char *) { exit(HistoryCommand()); }
void optGeneration(const char *value) {
  if (strcmp(value, "previous") != 0) usageError("--generation takes 'previous', not '%s'", value);
  flGenerationPrevious = 1;
}
void optKeepGenerations(const char *value) {
  char *end = nullptr;
  long n = strtol(value, &end, 10);
  if (value[0] < '0' || value[0] > '9' || *end != '\0' || n > 99)
    usageError("--keep-generations takes a number (0 to 99), not '%s'", value);
  SetupKeepGenerations = static_cast<int>(n);
}
void optYes(const char *) { flSetupYes = 1; }
void optQuiet(const char *) { flSetupQuiet = 1; }
void optStrict(const char *) { flSetupStrict = 1; }
void optJson(const char *) { flSetupJson = 1; }

void optWaitForPrograms(const char *value) {
  char *end = nullptr;
  long seconds = strtol(value, &end, 10);
  if (value[0] < '0' || value[0] > '9' || *end != '\0' || seconds > 86400)
    usageError("--wait-for-programs takes a number of seconds (0 to 86400), not '%s'", value);
  SetupWaitForPrograms = static_cast<int>(seconds);
}

void optAnswer(const char *value) {
  if (!SetAnswer(value))
    usageError("--answer takes programs=1|2 or daemon=y|yes|n|no, not '%s'", value);
}

struct LongOption {
  const char *name;
  bool takesValue;
  void (*apply)(const char *value);
};

const LongOption kOptions[] = {
    {"-h", false, optHelp},
    {"--help", false, optHelp},
    {"--version", false, optVersion},
    {"--yes", false, optYes},
    {"--wait-for-programs", true, optWaitForPrograms},
    {"--answer", true, optAnswer},
    {"--quiet", false, optQuiet},
    {"--strict", false, optStrict},
    {"--keyring", true, optKeyring},
    {"--require-checksums", false, optRequireChecksums},
    {"--dry-run", false, optDryRun},
    {"--keep-work-area", false, optKeepWorkArea},
    {"--unsafe-io", false, optUnsafeIo},
    {"--list", false, optList},
    {"--json", false, optJson},
    {"--history", false, optHistory},
    {"--keep-generations", true, optKeepGenerations},
    {"--generation", true, optGeneration},
};

// The row of arg ("--name" or "--name=value"), or null; *value is set for the "=" form.
const LongOption *findOption(const char *arg, const char **value) {
  *value = nullptr;
  for (const LongOption &o : kOptions) {
    size_t n = strlen(o.name);
    if (strncmp(arg, o.name, n) != 0) continue;
    if (arg[n] == '\0') return &o;
    if (arg[n] == '=' && o.takesValue) {
      *value = arg + n + 1;
      return &o;
    }
  }
  return nullptr;
}

// Command words: the first positional word may be one of them. "install" takes the target
// as its operand.
enum Command { kNoCommand, kInstall };
const char kCommandWords[] = ",install";

// The arguments left once the options are taken out, in their order. "-v" counts among
// them (it acts at its place, after what stands before it); after "--" it is a word too.
struct Positional {
  char *arg;
  bool versionFlag;
};
std::vector<Positional> positional;
bool optionsRead = false;

// A pool copy of a directory argument as an absolute path: a relative one is taken from the
// directory setup was started in, since the run later changes its working directory (and
// the clean-up removes the work area from "/").
char *absoluteArg(const char *arg) {
  if (arg[0] == '/') return SaveStr_(arg);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return SaveStr_(arg);
  return strcmp(cwd, "/") == 0 ? SaveStr("/%s", arg) : SaveStr("%s/%s", cwd, arg);
}

// The start path of the installer. Started by a bare name, it was found on PATH: the medium
// is the first PATH directory that holds an executable of that name, as the shell chose it
// (the working directory would be taken for the medium otherwise).
std::string startPath(const char *start) {
  if (strchr(start, '/') != nullptr || start[0] == '\0') return start;
  const char *dirs = getenv("PATH");
  for (const char *from = dirs; from != nullptr;) {
    const char *colon = strchr(from, ':');
    int length = colon ? static_cast<int>(colon - from) : static_cast<int>(strlen(from));
    char candidate[PATH_MAX];
    // An empty PATH entry is the working directory.
    int n = length == 0 ? snprintf(candidate, sizeof candidate, "./%s", start)
                        : snprintf(candidate, sizeof candidate, "%.*s/%s", length, from, start);
    struct stat st;
    if (n > 0 && static_cast<size_t>(n) < sizeof candidate && stat(candidate, &st) == 0 &&
        S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
      return candidate;
    from = colon ? colon + 1 : nullptr;
  }
  return start;
}

// A work-area parent argument: <dir>/OrvanInstall becomes the work area; the directory is
// created when missing, and the run ends with status 2 when it cannot be.
void setWorkAreaParent(const char *arg) {
  char *dir = absoluteArg(arg);
  size_t len = strlen(dir);
  // "/" keeps its slash: the work area is then /OrvanInstall, not an empty parent.
  if (len > 1 && dir[len - 1] == '/') dir[len - 1] = '\0';
  pOrvanInstallDir = strcmp(dir, "/") == 0 ? SaveStr("/%sInstall", kMaker)
                                           : SaveStr("%s/%sInstall", dir, kMaker);
  RequireSafeWorkAreaParent(dir);
  if (FindFile(dir, nullptr)) return;
  flCreatedTmpDir = 1;
  // mkdir -p in logged mode: a failure must reach the report below (message 3, status 2)
  // instead of ending the run as a fatal command.
  SysCmd(kRowMkdir, kLogged, "%s", ShellQuote(dir));
  if (!flDryRun && !FindFile(dir, nullptr)) {
    EndProgressLine();
    printf(nlsSetupStrCvt(3), dir);
    printf("\n\n");
    SetupFail(SETUP_EXIT_USAGE, "the work-area parent %s cannot be created (mkdir -p)", dir);
  }
}

// Moves the earlier installation <current>/Orvan/opzz to <target>/Orvan/opzz and makes the
// standard location lead to it.
void relocatePreviousInstallation(const char *current, const char *target) {
  char *newApp = SaveStr("%s/%s/%s", target, kMaker, kProduct);
  JournalReplace(newApp);
  SysCmd(kRowRmR, kLogged, "%s", ShellQuote(newApp));
  JournalAttrs(SaveStr("%s/%s", target, kMaker), 0);
  CreateFile(SaveStr("%s/%s", target, kMaker), nullptr, "755", nullptr, nullptr);
  JournalRelocation(SaveStr("%s/%s/%s", current, kMaker, kProduct), newApp);
  SysCmd(kRowMv, kFatal, "-f %s %s", ShellQuote(SaveStr("%s/%s/%s", current, kMaker, kProduct)),
         ShellQuote(SaveStr("%s/%s", target, kMaker)));
  if (flDryRun) DryRunMade(newApp, SaveStr("%s/%s/%s", current, kMaker, kProduct));
  if (strcmp(newApp, kStandardLocation) != 0) {
    JournalReplace(kStandardLocation);
    SysCmd(kRowRm, kLogged, "%s", kStandardLocation);
    SysCmd(kRowLn, kFatal, "-s %s %s", ShellQuote(newApp), kStandardLocation);
  }
}

// 1 when <target>/Orvan/opzz names the directory <current>/Orvan/opzz itself under another
// spelling ("/opt//", "/opt/.", a linked parent). The relocation removes the new place before
// the move, so it must not run then: it would delete the installation it is meant to move.
// The last component is not followed: a link at the new place is replaced, not its target.
bool sameApplicationDirectory(const char *current, const char *target) {
  char currentApp[PATH_MAX];
  char newMaker[PATH_MAX];
  if (realpath(SaveStr("%s/%s/%s", current, kMaker, kProduct), currentApp) == nullptr) return false;
  if (realpath(SaveStr("%s/%s", target, kMaker), newMaker) == nullptr) return false;
  return strcmp(SaveStr("%s/%s", strcmp(newMaker, "/") == 0 ? "" : newMaker, kProduct), currentApp) == 0;
}

// Runs <pAppDir>/opqadmin with one option through the shell, unlogged, and prints a dot.
void runQueueAdmin(const char *option) {
  fflush(stdout);
  char *program = SaveStr("%s/opqadmin", pAppDir);
  char *command = SaveStr("%s %s", ShellQuote(program), option);
  if (flDryRun) {
    DryRunRun(command);
    return;
  }
  // Where the package is not (a run stopped before it installed anything) nothing is started;
  // nor by a run that is not root's, which changed nothing.
  if (geteuid() != 0 || access(program, X_OK) != 0) return;
  if (system(command) == -1) {
    // The shell could not be started; the clean-up goes on all the same.
  }
  printf(".");
  fflush(stdout);
  flDotsOpen = 1;
}

}  // namespace

char *StripToBaseName(char *path) {
  if (path == nullptr) return nullptr;
  if (char *at = strstr(path, kProduct)) *at = '\0';
  if (char *at = strstr(path, kMaker)) *at = '\0';
  size_t len = strlen(path);
  if (len > 1 && path[len - 1] == '/') path[len - 1] = '\0';
  return path;
}

void readSetupOptions(int argc, char **argv) {
  positional.clear();
  optionsRead = true;
  // --json shapes what the options that answer at once (--list) print, wherever it stands.
  // So does --generation.
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (strcmp(argv[i], "--json") == 0) flSetupJson = 1;
    if (strcmp(argv[i], "--generation") == 0 && i + 1 < argc) optGeneration(argv[i + 1]);
    if (strncmp(argv[i], "--generation=", 13) == 0) optGeneration(argv[i] + 13);
  }
  bool optionsEnded = false;
  for (int i = 1; i < argc; i++) {
    char *arg = argv[i];
    if (optionsEnded || arg[0] != '-') {
      positional.push_back({arg, false});
      continue;
    }
    if (strcmp(arg, "-v") == 0) {
      positional.push_back({arg, true});
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    // Anything else that starts with "-" names no directory: it would reach mkdir as an
    // option or make a directory of that name.
    const char *value = nullptr;
    const LongOption *option = findOption(arg, &value);
    if (option == nullptr) usageError("unknown option '%s'", arg);
    if (option->takesValue && value == nullptr) {
      if (i + 1 >= argc) usageError("%s needs a value", option->name);
      value = argv[++i];
    }
    option->apply(value);
  }
}

void parseCommandLineOptions(int argc, char **argv) {
  if (!optionsRead) readSetupOptions(argc, argv);
  // Positions count the words left, from 1; options hold none.
  int count = static_cast<int>(positional.size());
  for (int i = 0; i < count; i++) {
    char *arg = positional[i].arg;
    int position = i + 1;
    if (positional[i].versionFlag) {
      fprintf(stderr, "%s %s\n", my_name, OPZZ_SETUP_VERSION);
      exit(SETUP_EXIT_OK);
    }
    // An empty argument names nothing: it is passed over (it still holds its position).
    if (arg[0] == '\0') continue;
    switch (FindToken(arg, kCommandWords)) {
      case kInstall:  // install <target>
        if (i + 1 < count && !positional[i + 1].versionFlag) {
          i++;
          if (positional[i].arg[0] != '\0')
            pCmdLineInstallDir = StripToBaseName(absoluteArg(positional[i].arg));
        }
        break;
      default:
        if (position == 2)
          pCmdLineInstallDir = StripToBaseName(absoluteArg(arg));
        else
          setWorkAreaParent(arg);
        break;
    }
  }
}

char *locatePreviousInstallation(void) {
  struct stat st;
  if (lstat(kStandardLocation, &st) != 0) return nullptr;
  char text[256];
  ssize_t n = readlink(kStandardLocation, text, sizeof text - 1);
  if (n < 0) return SaveStr_(kDefaultTarget);
  text[n] = '\0';
  if (text[0] == '/') {
    if (stat(text, &st) == 0 && S_ISDIR(st.st_mode)) return StripToBaseName(SaveStr_(text));
  } else {
    // A relative link text is relative to the link's own directory; the resolved path gives
    // the directory that holds Orvan/opzz.
    char resolved[PATH_MAX];
    if (realpath(kStandardLocation, resolved) != nullptr && stat(resolved, &st) == 0 &&
        S_ISDIR(st.st_mode))
      return StripToBaseName(SaveStr_(resolved));
  }
  // Dangling, or not a directory: the link leads nowhere useful.
  JournalReplace(kStandardLocation);
  SysCmd(kRowRm, kLogged, "%s", kStandardLocation);
  return nullptr;
}

void OrvanClean(const char *workArea) {
  if (chdir("/") != 0) {
    // "/" always exists; the removal below names an absolute path anyway.
  }
  if (!flKeepWorkArea) SysCmd(kRowRmR, kLogged, "%s", ShellQuote(workArea));
  if (flCreatedTmpDir && !flKeepWorkArea) {
    if (chdir("/usr") != 0) {
      // As above: the path removed is absolute.
    }
    SysCmd(kRowRmR, kLogged, "%s", ShellQuote(workArea));
  }
  // What the package's program writes in its directory is undone with the run.
  JournalGuard(pAppDir);
  runQueueAdmin("-upgrade");
  runQueueAdmin("-clean");
  printf("\n");
  fflush(stdout);
  flDotsOpen = 0;
}

int main(int argc, char **argv) {
  // The modes the run gives what it makes are its own, whatever mask the caller left.
  if (geteuid() == 0) umask(022);
  flUseLog = 1;
  // A run that is not root's ends with one error line; root's log, which it cannot write,
  // is named on that line.
  if (geteuid() != 0) flLogReportOnErrorLine = 1;
  pOrvanInstallDir = SaveStr("/tmp/%sInstall", kMaker);
  LineBuf[0] = '\0';
  const char *start = argc > 0 ? argv[0] : "setup";
  pPathToSetup = GetToolPath(startPath(start).c_str());
  my_name = SaveStr_(StripPath(start));
  UseSetupLanguage();
  // Commands come from the fixed trusted directories, never from the caller's PATH, and
  // every child gets that PATH.
  UseTrustedSearchPath(kSecureSearchPath);
  // Undoing an interrupted run continues that run's log, and takes no options.
  if (argc > 1 && strcmp(argv[1], "recover") == 0) exit(RecoverCommand(argc, argv));
  // The options are read before the log starts: the first log entry empties the log, which
  // may still hold an earlier run's story, and --help, --version or a wrong command line
  // must leave it alone.
  readSetupOptions(argc, argv);
  // --list, which --generation goes with, has answered already.
  if (flGenerationPrevious) usageError("%s goes with --list", "--generation");
  // verify only reads: it leaves the log alone and needs no command table.
  if (!positional.empty() && strcmp(positional[0].arg, "verify") == 0) {
    if (positional.size() > 1) usageError("verify takes no operand, not '%s'", positional[1].arg);
    exit(VerifyCommand());
  }
  StartSetupRun();
  InitSysCmdList();
  WatchCopies();
  if (!positional.empty() && strcmp(positional[0].arg, "uninstall") == 0) {
    if (positional.size() > 1) usageError("uninstall takes no operand, not '%s'", positional[1].arg);
    int status = UninstallCommand();
    HistoryEnd(status);
    exit(status);
  }
  if (!positional.empty() && strcmp(positional[0].arg, "rollback") == 0) {
    if (positional.size() > 1) usageError("rollback takes no operand, not '%s'", positional[1].arg);
    int status = RollbackCommand();
    HistoryEnd(status);
    exit(status);
  }

  for (int i = 0; i < 5; i++) InstallInfo[i] = nlsSetupStrCvt(10 + i);
  InstallInfo[5] = nullptr;
  InstallSiteInfo[0] = nlsSetupStrCvt(10);
  InstallSiteInfo[1] = nlsSetupStrCvt(11);
  InstallSiteInfo[2] = nlsSetupStrCvt(17);
  InstallSiteInfo[3] = nlsSetupStrCvt(18);
  InstallSiteInfo[4] = nullptr;

  if (flDryRun) DryRunStart();
  parseCommandLineOptions(argc, argv);
  RequireSafeRunPaths();
  verifyMedium(pPathToSetup);
  if (!flDryRun) JournalBegin(pOrvanInstallDir);
  pCurrentInstallDir = locatePreviousInstallation();
  if (pCmdLineInstallDir != nullptr)
    pTargetInstallDir = pCmdLineInstallDir;
  else if (pCurrentInstallDir != nullptr)
    pTargetInstallDir = pCurrentInstallDir;
  else
    pTargetInstallDir = SaveStr_(kDefaultTarget);
  pAppDir = SaveStr("%s/%s/%s", pTargetInstallDir, kMaker, kProduct);

  RequireSafeRunPaths();

  FreeSpaceForInstall(pOrvanInstallDir, pTargetInstallDir, kMaker);

  // Quitting here leaves everything as it was: no clean-up.
  if (pCurrentInstallDir != nullptr &&
      QuitForRunningProcesses(pBinaryInstanceCheckList, SaveStr("%s/%s/%s", pCurrentInstallDir, kMaker, kProduct)))
    SetupEnd();

  flSysCmdStrict = flSetupStrict;
  if (flDryRun) pOrvanInstallDir = DryRunScratch(pOrvanInstallDir);
  // The medium is copied and checked before anything else changes; everything after reads
  // the copy.
  copyMediumToWorkArea(pOrvanInstallDir);
  if (pCurrentInstallDir != nullptr && strcmp(pTargetInstallDir, pCurrentInstallDir) != 0 &&
      !sameApplicationDirectory(pCurrentInstallDir, pTargetInstallDir))
    relocatePreviousInstallation(pCurrentInstallDir, pTargetInstallDir);
  installFromSite(pOrvanInstallDir);
  if (!flInstallComplete) JournalAbandon();
  if (flInstallComplete) JournalFindLeftovers();
  OrvanClean(pOrvanInstallDir);
  if (flInstallComplete) JournalCommit();
  SetupEnd();
}
