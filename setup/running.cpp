// The question about the package's programs that still run.
#include "setup/setup.h"

#include <stdio.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"

const char *pBinaryInstanceCheckList = ",opadmin,opqadmin,oprint,opropzztty,OPQ,OPRM,osf,driver,";

namespace {

// Looks for the programs; 1 while one of them runs.
bool anyRunning(const char *programs) {
  char *running = CheckProcTableForExecs(programs);
  if (running == nullptr) return false;
  PutMem(running);
  return true;
}

}  // namespace

int QuitForRunningProcesses(const char *programs) {
  for (;;) {
    char *running = CheckProcTableForExecs(programs);
    if (running == nullptr) return 0;
    fputs(nlsSetupStrCvt(66), stdout);
    printf("%s\n", running);
    PutMem(running);
    for (int message = 67; message <= 70; message++) fputs(nlsSetupStrCvt(message), stdout);
    fflush(stdout);

    // The answer is the first character of a line; the rest of the line, its end included,
    // is skipped, so that an empty line or a longer answer does not shift later answers.
    int choice = getchar();
    if (choice == EOF) {
      // No answer can come any more: leave rather than ask again without end.
      printf("\n");
      fflush(stdout);
      return 1;
    }
    for (int c = choice; c != '\n' && c != EOF;) c = getchar();

    if (choice == '1') {
      for (int look = 0; look < 6; look++) {
        sleep(5);
        if (!anyRunning(programs)) return 0;
      }
    } else if (choice == '2') {
      return 1;
    }
  }
}
