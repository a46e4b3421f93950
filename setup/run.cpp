// The installation run: readiness check, directories, flag file, order of the steps.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "TextMenu/TextMenu.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// Policy patch script of the package, always addressed through the standard location.
const char *const kPolicyScript = "/usr/Orvan/opzz/selinux/VLOPatchSELinuxPolicy";

// The print-queue tool a medium may carry beside the installer, and where it is installed.
const char *const kQueueTool = "/usr/sbin/printqueue";
const char *const kQueueToolNew = "/usr/sbin/.printqueue.opzz-new";

// Asks whether to go on over the earlier print daemon, saying first what each answer does.
// 1 go on, 0 input ended; "no" ends the process at once. An answer given on the command line
// (--answer daemon=, --yes) is shown after the question as if typed.
int askAboutEarlierDaemon(void) {
  const char *given = pAnswerDaemon ? pAnswerDaemon : flSetupYes ? "y" : nullptr;
  FILE *to = QuestionOutput(given != nullptr);
  fprintf(to, nlsSetupStrWithDir(62, pTargetInstallDir), "Orvan", "Orvan", "Orvan", "opzz");
  fputs(nlsSetupQuestion(SQ_DAEMON_ANSWERS), to);
  QuestionStarts(to);
  for (;;) {
    fputs(nlsSetupStrCvt(63), to);
    fflush(to);
    if (given != nullptr) {
      fprintf(to, "%s\n", given);
      snprintf(LineBuf, 511, "%s", given);
    } else if (!Gets(LineBuf, 511)) {
      // Nobody is there to answer: do not install over the daemon, end the run orderly.
      fputs("\n", to);
      fflush(to);
      PutLogMsg("no answer to the continue question: installation not done\n");
      SetupStop(SETUP_EXIT_STOPPED,
                "no answer to the question about the earlier print daemon (end of input); "
                "answer it with --answer daemon=y|n|no or --yes");
      return 0;
    } else {
      AnswerRead(to);
    }
    switch (DaemonAnswerOf(GetToken(LineBuf, " \t\r\n"))) {
      case kDaemonContinue:
        return 1;
      case kDaemonRemoveLinks:  // the daemon's start and stop links go, the installation goes on
        JournalReplace("/etc/rc2.d/KOrvanPrintD");
        JournalReplace("/etc/rc2.d/SOrvanPrintD");
        DeleteFile("/etc/rc2.d", "KOrvanPrintD");
        DeleteFile("/etc/rc2.d", "SOrvanPrintD");
        return 1;
      case kDaemonStop:  // the work area stays as it is
        SetupFail(SETUP_EXIT_STOPPED, "stopped at the question about the earlier print daemon: the answer was no");
      default:
        AnswerRefused(to, nlsSetupQuestion(SQ_DAEMON_REFUSED));
        break;
    }
  }
}

// The medium's print-queue tool as copied into the work area ("printqueue", or "PRINTQUEUE"
// on an upper-case medium), null when the medium has none.
const char *mediumQueueTool(void) {
  for (const char *name : {"printqueue", "PRINTQUEUE"})
    if (FindFile(pOrvanInstallDir, name)) return SaveStr("%s/%s", pOrvanInstallDir, name);
  return nullptr;
}

// Installs the medium's printqueue as /usr/sbin/printqueue, root's, mode 755: written beside
// its place and renamed over it, so that a link there is replaced, never followed. A
// printqueue there that the earlier installation did not put there (another package's, the
// administrator's own) is left as it is.
void installQueueTool(void) {
  const char *from = mediumQueueTool();
  if (from == nullptr) return;
  if (FindFile(kQueueTool, nullptr) && !JournalPreviouslyInstalled(kQueueTool)) {
    EndProgressLine();
    printf(LocalMessage("%s: %s is not the installation's: it is kept, the medium's printqueue is not installed\n"),
           my_name, kQueueTool);
    PutLogMsg("%s is not the installation's: kept, printqueue not installed\n", kQueueTool);
    return;
  }
  JournalReplace(kQueueToolNew);
  JournalReplace(kQueueTool);
  if (FindFile(kQueueToolNew, nullptr)) SysCmd(kRowRm, kFatal, "%s", kQueueToolNew);
  SysCmd(kRowCp, kFatal, "%s %s", ShellQuote(from), kQueueToolNew);
  SysCmd(kRowChown, kFatal, "0:0 %s", kQueueToolNew);
  SysCmd(kRowChmod, kFatal, "755 %s", kQueueToolNew);
  SysCmd(kRowMv, kFatal, "%s %s", kQueueToolNew, kQueueTool);
  if (flDryRun) DryRunMade(kQueueTool, nullptr);
}

}  // namespace

int readyForInstallation(void) {
  char *user = GetUserName();
  if (!user || strcmp(user, "root") != 0) {
    EndProgressLine();
    printf(nlsSetupStrCvt(35), user ? user : "", my_name);
    flExitTextMenu = 1;
    // A user known by the id alone is named so on the error line.
    std::string who = !user ? "an unknown user"
                      : strncmp(user, "User ID:", 8) == 0 ? "user id " + std::to_string(getuid())
                                                           : std::string(user);
    SetupStop(SETUP_EXIT_NOT_ROOT, "%s must be run by root, not by %s: nothing was installed", my_name,
              who.c_str());
    return 0;
  }
  if (!DryRunFindFile(pAppDir, "OPrintD") && !DryRunFindFile(pAppDir, "OPrintDStop")) return 1;
  return askAboutEarlierDaemon();
}

void createInstallationDirectories(const char *target) {
  if (strcmp(target, "/usr") == 0) {
    JournalAttrs(pAppDir, 0);
    CreateFile(pAppDir, nullptr, "755", nullptr, nullptr);
    return;
  }
  char *appDir = SaveStr("%s/%s/%s", target, "Orvan", "opzz");
  JournalAttrs(appDir, 0);
  CreateFile(appDir, nullptr, "775", nullptr, nullptr);
  JournalAttrs("/usr/Orvan", 0);
  if (GetFileType("/usr/Orvan") == 0) CreateFile("/usr/Orvan", nullptr, "775", nullptr, nullptr);
  JournalLink(appDir, "/usr/Orvan/opzz");
  SysCmd(kRowLn, kFatal, "-s %s %s", ShellQuote(appDir), "/usr/Orvan/opzz");
}

void createPrintingSubsystemFile(const char *appDir) {
  const char *word = " BSD ";
  if (SniffLprng()) word = " LPRng ";
  if (SniffCUPS()) word = " CUPS ";
  char *path = SaveStr("%s/%s", appDir, OPZZ_FLAG_FILE);
  if (flDryRun) {
    DryRunWrite(path);
    pPrintSystem = word;
    return;
  }
  if (ReplaceFile(path, word, 0644) == 1) {
    pPrintSystem = word;
    return;
  }
  int err = errno;
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, LocalMessage("ERROR: couldn't open %s\n"), path);
  SetupFailed("couldn't write %s: %s", path, strerror(err));
}

int Install(void) {
  if (!readyForInstallation()) return 0;

  if (flDryRun) DryRunResume();
  genZFile();
  unpackArchive();
  installQueueTool();

  if (!pCurrentInstallDir) {
    createInstallationDirectories(pTargetInstallDir);
    createPrintingSubsystemFile(pAppDir);
    createQueueScripts(OPZZ_SPOOL_DIR);
    JournalAttrs(OPZZ_SPOOL_DIR, 0);
    CreateFile(OPZZ_SPOOL_DIR, nullptr, "775", nullptr, nullptr);
    char *download = SaveStr("%s/%s/__%spa_download__", OPZZ_SPOOL_DIR, "opzz", "o");
    JournalAttrs(download, 0);
    CreateFile(download, nullptr, "777", nullptr, nullptr);
    if (ProcessPkgList("pkg") != 0) return 1;
    JournalGuard(pAppDir);
    SysCmd(kRowSh, kSilent, "%s", kPolicyScript);
  } else {
    // What only a first installation makes stays as it is.
    JournalKeep(pAppDir);
    if (strcmp(pTargetInstallDir, "/usr") != 0) {
      JournalKeep("/usr/Orvan");
      JournalKeep("/usr/Orvan/opzz");
    }
    JournalKeep(OPZZ_SPOOL_DIR);
    JournalKeep(SaveStr("%s/%s/__%spa_download__", OPZZ_SPOOL_DIR, "opzz", "o"));
    if (ProcessPkgList("pkg") != 0) return 1;
    createPrintingSubsystemFile(pAppDir);
    createQueueScripts(OPZZ_SPOOL_DIR);
  }

  char *maker = SaveStr("%s/Orvan", pTargetInstallDir);
  char *tty = SaveStr("%s/%spropzztty", pAppDir, "o");
  char *filter = SaveStr("%s/%ssf", pAppDir, "o");
  for (char *path : {maker, tty, filter}) JournalAttrs(path, 0);
  SysCmd(kRowChmod, kSilent, "755 %s", ShellQuote(maker));
  SysCmd(kRowChmod, kLogged, "4755 %s", ShellQuote(tty));
  SysCmd(kRowChmod, kLogged, "4755 %s", ShellQuote(filter));
  flInstallComplete = 1;
  return 0;
}
