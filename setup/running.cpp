// The question about the package's programs that still run.
#include "setup/setup.h"

#include <stdio.h>
#include <unistd.h>

#include "setup/running_int.h"

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"

const char *pBinaryInstanceCheckList = ",opadmin,opqadmin,oprint,opropzztty,OPQ,OPRM,osf,driver,";

void SetupSleep(unsigned seconds) { sleep(seconds); }

void (*pRunningProgramsPause)(unsigned seconds) = SetupSleep;

namespace {

// Looks for the programs; 1 while one of them runs.
bool anyRunning(const char *programs) {
  char *running = CheckProcTableForExecs(programs);
  if (running == nullptr) return false;
  PutMem(running);
  return true;
}

}  // namespace

int QuitForRunningProcesses(const char *programs, const char *programDir) {
  // Only the installation's own programs count, not whatever another user names so.
  pProcessProgramDir = programDir;
  // An answer from the command line: the one given for this question, else "wait" for
  // --yes or --wait-for-programs. A limit on the wait counts from the first look.
  const char *given = pAnswerPrograms;
  if (given == nullptr && (flSetupYes || SetupWaitForPrograms >= 0)) given = "1";
  int waited = 0;
  for (;;) {
    char *running = CheckProcTableForExecs(programs);
    if (running == nullptr) return 0;
    fputs(nlsSetupStrCvt(66), stdout);
    flDotsOpen = 0;  // the question starts a line of its own
    printf("%s\n", running);
    PutMem(running);
    for (int message = 67; message <= 70; message++) fputs(nlsSetupStrCvt(message), stdout);
    fflush(stdout);

    int choice;
    if (given != nullptr) {
      choice = given[0];
      printf("%c\n", choice);
      fflush(stdout);
    } else {
      // The answer is the first character of a line; the rest of the line, its end
      // included, is skipped, so that an empty line or a longer answer does not shift later
      // answers.
      choice = getchar();
      if (choice == EOF) {
        // No answer can come any more: leave rather than ask again without end.
        printf("\n");
        fflush(stdout);
        SetupStop(SETUP_EXIT_STOPPED,
                  "no answer to the question about running programs (end of input); answer it "
                  "with --answer programs=1|2, --wait-for-programs SECONDS or --yes");
        return 1;
      }
      for (int c = choice; c != '\n' && c != EOF;) c = getchar();
    }

    if (choice == '1') {
      for (int look = 0; look < 6; look++) {
        if (SetupWaitForPrograms >= 0 && waited >= SetupWaitForPrograms) {
          SetupStop(SETUP_EXIT_STOPPED, "programs of the package still run after %d seconds", waited);
          return 1;
        }
        int pause = 5;
        if (SetupWaitForPrograms >= 0 && SetupWaitForPrograms - waited < pause)
          pause = SetupWaitForPrograms - waited;
        pRunningProgramsPause(static_cast<unsigned>(pause));
        waited += pause;
        if (!anyRunning(programs)) return 0;
      }
    } else if (choice == '2') {
      SetupStop(SETUP_EXIT_STOPPED, "stopped at the question about running programs: quit was chosen");
      return 1;
    }
  }
}
