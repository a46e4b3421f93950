// setup uninstall: removes exactly what the manifest lists, newest first, the manifest last.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// 1 yes, 0 no or no answer.
int confirm(const Manifest &m) {
  FILE *to = QuestionOutput(0);
  fprintf(to, LocalMessage("Remove the installation in %s (%zu paths)? [yn] "), EscapeField(m.app).c_str(),
          m.entries.size());
  fflush(to);
  for (;;) {
    if (!Gets(LineBuf, 511)) {
      fputs("\n", to);
      fflush(to);
      return 0;
    }
    AnswerRead(to);
    switch (YesNoAnswerOf(GetToken(LineBuf, " \t\r\n"))) {
      case 1:
        return 1;
      case 0:
        return 0;
      default:
        AnswerRefused(to, nlsSetupQuestion(SQ_DAEMON_REFUSED));
        fputs(LocalMessage("Remove the installation? [yn] "), to);
        fflush(to);
        break;
    }
  }
}

}  // namespace

int UninstallCommand(void) {
  bool yes = flSetupYes != 0;
  if (geteuid() != 0) {
    fprintf(stderr, LocalMessage("%s: uninstall must be run by root\n"), my_name);
    return SETUP_EXIT_NOT_ROOT;
  }
  struct stat st;
  if (lstat(kStateDir, &st) == 0) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
      fprintf(stderr, LocalMessage("ERROR: %s must be a directory of root's that no one else can write\n"),
              kStateDir);
      return SETUP_EXIT_UNSAFE;
    }
  }
  // The lock every run takes (see the journal); held until the process ends.
  int fd = open("/var/lib", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    fprintf(stderr, LocalMessage("ERROR: another run of %s is in progress (/var/lib is locked)\n"), my_name);
    return SETUP_EXIT_BUSY;
  }
  if (lstat((std::string(kStateDir) + "/journal/log").c_str(), &st) == 0) {
    fprintf(stderr, LocalMessage("ERROR: an interrupted run must be undone first: run \"%s recover\"\n"), my_name);
    return SETUP_EXIT_BUSY;
  }

  Manifest m;
  std::string reason;
  if (!ReadManifest(kManifestPath, &m, &reason)) {
    if (reason == "absent")
      fprintf(stderr, LocalMessage("%s: no installation is recorded (%s is absent)\n"), my_name, kManifestPath);
    else
      fprintf(stderr, LocalMessage("ERROR: can't read %s: %s\n"), kManifestPath, reason.c_str());
    return SETUP_EXIT_FATAL;
  }
  // The manifest decides what is removed: it must be root's and no one else's to change.
  if (lstat(kManifestPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0) {
    fprintf(stderr, LocalMessage("ERROR: %s must be a file of root's that no one else can write\n"), kManifestPath);
    return SETUP_EXIT_UNSAFE;
  }
  if (!yes && !confirm(m)) return SETUP_EXIT_STOPPED;

  pAppDir = SaveStr_(m.app.c_str());
  if (QuitForRunningProcesses(pBinaryInstanceCheckList)) return SETUP_EXIT_STOPPED;
  PutLogMsg("uninstall of %s (package %s)\n", EscapeField(m.app).c_str(),
            EscapeField(m.version).c_str());
  // The package's own clean-up, run as the installer runs it: directly through the shell.
  std::string admin = m.app + "/opqadmin";
  if (access(admin.c_str(), X_OK) == 0) {
    fflush(stdout);
    if (system(SaveStr("%s -clean", ShellQuote(admin.c_str()))) == -1) {
      // The shell could not be started; the removal goes on all the same.
    }
  }

  unlink((m.app + "/" + kAppManifestName).c_str());
  int failed = RemoveListedPaths(m.entries);
  if (failed > 0) {
    fprintf(stderr, LocalMessage("ERROR: %d paths could not be removed; the manifest %s is kept\n"), failed,
            kManifestPath);
    return SETUP_EXIT_FATAL;
  }
  if (unlink(kManifestPath) != 0 && errno != ENOENT) {
    fprintf(stderr, LocalMessage("ERROR: couldn't remove %s: %s\n"), kManifestPath, strerror(errno));
    return SETUP_EXIT_FATAL;
  }
  rmdir(kStateDir);  // only when empty
  printf(LocalMessage("Removed the installation in %s.\n"), EscapeField(m.app).c_str());
  PutLogMsg("Removed the installation in %s.\n", EscapeField(m.app).c_str());
  fflush(stdout);
  return SETUP_EXIT_OK;
}
