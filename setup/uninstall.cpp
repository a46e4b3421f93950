// setup uninstall: removes exactly what the manifest lists, newest first, the manifest last;
// journaled as an installation is, so that a run that is killed is undone.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// Asks whether to go on; returns when the answer is yes, ends the run (status 6) when it is
// no or no answer can come. The prompt's line is ended before anything else is said.
void confirm(const Manifest &m) {
  std::string app = EscapeField(m.app);
  FILE *to = QuestionOutput(0);
  fprintf(to, LocalMessage("Remove the installation in %s (%zu paths)? [yn] "), app.c_str(), m.entries.size());
  fflush(to);
  for (;;) {
    if (!Gets(LineBuf, 511)) {
      fputs("\n", to);
      fflush(to);
      SetupFail(SETUP_EXIT_STOPPED,
                "no answer to the question whether to remove the installation in %s (end of input); "
                "answer it with --yes",
                app.c_str());
    }
    AnswerRead(to);
    switch (YesNoAnswerOf(GetToken(LineBuf, " \t\r\n"))) {
      case 1:
        EndOpenPrompt(to);
        fflush(to);
        return;
      case 0:
        EndOpenPrompt(to);
        fflush(to);
        SetupFail(SETUP_EXIT_STOPPED, "stopped at the question whether to remove the installation in %s: the answer was no",
                  app.c_str());
      default:
        AnswerRefused(to, nlsSetupQuestion(SQ_DAEMON_REFUSED));
        fputs(LocalMessage("Remove the installation? [yn] "), to);
        fflush(to);
        break;
    }
  }
}

}  // namespace

// Records how to undo each removal before the first one is made: a file or link kept whole,
// a directory's mode and owner, a changed file's move to <path>.save. Last entry first, as
// they are removed: the undo, going backwards, makes a directory again before what it held.
void JournalRemovals(const std::vector<ManifestEntry> &entries, const std::vector<RemoveAction> &actions) {
  for (std::size_t i = entries.size(); i-- > 0;) {
    const char *path = entries[i].path.c_str();
    switch (actions[i]) {
      case kActRmdir:
        JournalDirectory(path);
        break;
      case kActSave:
        JournalMove(path, (entries[i].path + ".save").c_str());
        break;
      case kActRemove:
        JournalReplace(path);
        break;
      default:
        break;
    }
  }
}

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
  // The lock every run takes, held until the process ends; an interrupted run is undone first.
  JournalBeginRemoval();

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
  if (!yes) confirm(m);
  // Files that lost what an unsynced run wrote are the package's, not edits: they go.
  AcceptDamagedFiles(&m, kManifestPath, [](const std::string &line) { PutLogMsg("%s", line.c_str()); });

  pAppDir = SaveStr_(m.app.c_str());
  if (QuitForRunningProcesses(pBinaryInstanceCheckList, pAppDir)) return SETUP_EXIT_STOPPED;
  PutLogMsg("uninstall of %s (package %s)\n", EscapeField(m.app).c_str(),
            EscapeField(m.version).c_str());

  // Each path is judged before the package's own clean-up runs: what that program changes or
  // makes afterwards is the package's, not an administrator's edit.
  std::vector<RemoveAction> actions;
  for (const ManifestEntry &e : m.entries) actions.push_back(JudgeListedPath(e));
  std::string appManifest = m.app + "/" + kAppManifestName;
  JournalGuard(m.app.c_str());
  JournalRemovals(m.entries, actions);
  JournalReplace(appManifest.c_str());

  // The package's own clean-up, run as the installer runs it: directly through the shell.
  std::string admin = m.app + "/opqadmin";
  if (access(admin.c_str(), X_OK) == 0) {
    fflush(stdout);
    if (system(SaveStr("%s -clean", ShellQuote(admin.c_str()))) == -1) {
      // The shell could not be started; the removal goes on all the same.
    }
  }
  JournalRemoveMade(m.app.c_str());

  int failed = 0;
  if (unlink(appManifest.c_str()) != 0 && errno != ENOENT) {
    // Left in place it would describe an installation that is gone.
    int err = errno;
    printf(LocalMessage("ERROR: couldn't remove %s: %s\n"), EscapeField(appManifest).c_str(), strerror(err));
    PutLogMsg("ERROR: couldn't remove %s: %s\n", EscapeField(appManifest).c_str(), strerror(err));
    ++failed;
  }
  failed += RemoveListedPaths(m.entries, nullptr, &actions);
  int manifestError = 0;
  if (failed == 0) {
    JournalReplace(kManifestPath);
    if (unlink(kManifestPath) != 0 && errno != ENOENT) manifestError = errno;
  }
  // The removals made stay: a path that could not be removed is named above, and the
  // manifest stays for a second uninstall to finish the work.
  std::string stayed = JournalCommitRemoval();
  int err = errno;
  HistoryCommitted("uninstall", m.version, "", m.target, m.entries.size());
  if (failed > 0) {
    fprintf(stderr, LocalMessage("ERROR: %d paths could not be removed; the manifest %s is kept\n"), failed,
            kManifestPath);
    return SETUP_EXIT_FATAL;
  }
  if (manifestError != 0) {
    fprintf(stderr, LocalMessage("ERROR: couldn't remove %s: %s\n"), kManifestPath, strerror(manifestError));
    return SETUP_EXIT_FATAL;
  }
  printf(LocalMessage("Removed the installation in %s.\n"), EscapeField(m.app).c_str());
  PutLogMsg("Removed the installation in %s.\n", EscapeField(m.app).c_str());
  fflush(stdout);
  if (!stayed.empty()) {
    // The installation is gone; the next run removes what stayed.
    fprintf(stderr, LocalMessage("WARNING: failed: couldn't remove %s: %s\n"), stayed.c_str(), strerror(err));
    PutLogMsg("WARNING_MSG: couldn't remove %s: %s\n", stayed.c_str(), strerror(err));
    return SETUP_EXIT_PARTIAL;
  }
  return SETUP_EXIT_OK;
}
