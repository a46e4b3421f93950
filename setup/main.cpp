// Installer entry: command line, work area, earlier installation, target and final clean-up.
#include "setup/setup.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

// Command-table rows used here.
enum { kRowLn = 17, kRowMv = 25, kRowMkdir = 26, kRowRm = 29, kRowRmR = 30 };
// SysCmd modes.
enum { kLogged = 1, kFatal = 2 };

const char kUsage[] =
    "usage: %s [WORK_AREA_PARENT] [TARGET]\n"
    "       %s install TARGET\n"
    "       %s -v\n"
    "Installs the package from this medium into TARGET/Orvan/opzz (default: the earlier\n"
    "installation's directory, else /usr), working in WORK_AREA_PARENT/OrvanInstall\n"
    "(default /tmp/OrvanInstall). -v shows the version. The log is /tmp/%s.log.\n"
    "  --keyring FILE  install only a medium whose SHA256SUMS carries a good signature\n"
    "                  (SHA256SUMS.sig) by a key of FILE, checked with gpgv (else status 10)\n"
    "A medium with SHA256SUMS is checked against it before anything is changed\n"
    "(a missing or damaged file: status 4).\n";

// An argument that starts with "-" and is not -v names no directory: -h and --help show the
// usage (status 0), anything else is refused with it (status 2). It would otherwise reach
// mkdir as an option or make a directory of that name.
void refuseOption(const char *arg) {
  bool help = strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0;
  FILE *to = help ? stdout : stderr;
  if (!help) fprintf(to, "%s: unknown option '%s'\n", my_name, arg);
  fprintf(to, kUsage, my_name, my_name, my_name, my_name);
  fflush(to);
  exit(help ? 0 : 2);
}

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
  if (!FindFile(dir, nullptr)) {
    printf(nlsSetupStrCvt(3), dir);
    printf("\n\n");
    fflush(stdout);
    exit(2);
  }
}

// Moves the earlier installation <current>/Orvan/opzz to <target>/Orvan/opzz and makes the
// standard location lead to it.
void relocatePreviousInstallation(const char *current, const char *target) {
  char *newApp = SaveStr("%s/%s/%s", target, kMaker, kProduct);
  SysCmd(kRowRmR, kLogged, "%s", ShellQuote(newApp));
  CreateFile(SaveStr("%s/%s", target, kMaker), nullptr, "755", nullptr, nullptr);
  SysCmd(kRowMv, kFatal, "-f %s %s", ShellQuote(SaveStr("%s/%s/%s", current, kMaker, kProduct)),
         ShellQuote(SaveStr("%s/%s", target, kMaker)));
  if (strcmp(newApp, kStandardLocation) != 0) {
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
  char *command = SaveStr("%s %s", ShellQuote(SaveStr("%s/opqadmin", pAppDir)), option);
  if (system(command) == -1) {
    // The shell could not be started; the clean-up goes on all the same.
  }
  printf(".");
  fflush(stdout);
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

void parseCommandLineOptions(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    char *arg = argv[i];
    // An empty argument names nothing: it is passed over (it still holds its position).
    if (arg[0] == '\0') continue;
    switch (FindToken(arg, ",install,-v")) {
      case 1:  // install <target>
        // An option after it is no target: the next round handles it.
        if (i + 1 < argc && argv[i + 1][0] != '-') {
          i++;
          if (argv[i][0] != '\0') pCmdLineInstallDir = StripToBaseName(absoluteArg(argv[i]));
        }
        break;
      case 2:  // -v
        fprintf(stderr, "%s %s\n", my_name, OPZZ_SETUP_VERSION);
        exit(0);
      default:
        if (arg[0] == '-') refuseOption(arg);
        if (i == 2)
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
  SysCmd(kRowRm, kLogged, "%s", kStandardLocation);
  return nullptr;
}

void OrvanClean(const char *workArea) {
  if (chdir("/") != 0) {
    // "/" always exists; the removal below names an absolute path anyway.
  }
  SysCmd(kRowRmR, kLogged, "%s", ShellQuote(workArea));
  if (flCreatedTmpDir) {
    if (chdir("/usr") != 0) {
      // As above: the path removed is absolute.
    }
    SysCmd(kRowRmR, kLogged, "%s", ShellQuote(workArea));
  }
  runQueueAdmin("-upgrade");
  runQueueAdmin("-clean");
  printf("\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  flUseLog = 1;
  pOrvanInstallDir = SaveStr("/tmp/%sInstall", kMaker);
  LineBuf[0] = '\0';
  const char *start = argc > 0 ? argv[0] : "setup";
  pPathToSetup = GetToolPath(startPath(start).c_str());
  my_name = SaveStr_(StripPath(start));
  // A request for the usage is answered before the log starts: the first log entry empties
  // the log, which may still hold an earlier run's story.
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) refuseOption(argv[i]);
  InitSysCmdList();

  for (int i = 0; i < 5; i++) InstallInfo[i] = nlsSetupStrCvt(10 + i);
  InstallInfo[5] = nullptr;
  InstallSiteInfo[0] = nlsSetupStrCvt(10);
  InstallSiteInfo[1] = nlsSetupStrCvt(11);
  InstallSiteInfo[2] = nlsSetupStrCvt(17);
  InstallSiteInfo[3] = nlsSetupStrCvt(18);
  InstallSiteInfo[4] = nullptr;

  argc = takeMediumOptions(argc, argv);
  parseCommandLineOptions(argc, argv);
  RequireSafeRunPaths();
  verifyMedium(pPathToSetup);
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

  if (pCurrentInstallDir != nullptr && QuitForRunningProcesses(pBinaryInstanceCheckList)) exit(0);
  // Everything after reads the copy, which nobody but root can change.
  copyMediumToWorkArea(pOrvanInstallDir);

  if (pCurrentInstallDir != nullptr) {
    if (strcmp(pTargetInstallDir, pCurrentInstallDir) != 0 &&
        !sameApplicationDirectory(pCurrentInstallDir, pTargetInstallDir))
      relocatePreviousInstallation(pCurrentInstallDir, pTargetInstallDir);
  }

  installFromSite(pOrvanInstallDir);
  OrvanClean(pOrvanInstallDir);
  exit(0);
}
