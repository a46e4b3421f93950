// The question about the package's programs that still run.
#include "setup/setup.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "setup/running_int.h"

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"

const char *pBinaryInstanceCheckList = ",opadmin,opqadmin,oprint,opropzztty,OPQ,OPRM,osf,driver,";

void SetupSleep(unsigned seconds) { sleep(seconds); }

void (*pRunningProgramsPause)(unsigned seconds) = SetupSleep;

namespace {

// The running lines ("<name> ( <pid> <pid> )\n" each) as one line: "OPQ (41), osf (42 43)".
std::string oneLine(const char *running) {
  std::string out;
  for (const char *p = running; *p; ++p) {
    if (*p == '\n') {
      if (p[1] != '\0') out += ", ";
    } else if (!(*p == ' ' && ((p > running && p[-1] == '(') || p[1] == ')'))) {
      out += *p;
    }
  }
  return out;
}

// Seconds waited and what still runs, as the wait shows it.
std::string waitingText(int waited, const char *running) {
  std::string what = oneLine(running);
  int n = snprintf(nullptr, 0, nlsSetupQuestion(SQ_PROGRAMS_WAITING), waited, what.c_str());
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  snprintf(text.data(), text.size() + 1, nlsSetupQuestion(SQ_PROGRAMS_WAITING), waited, what.c_str());
  return text;
}

// Answer 1: up to six looks, a pause before each, showing at each what still runs and the
// seconds waited so far (*waited, counted over every wait of the question). 0 once none
// runs, 1 when they still run after the six looks, -1 when the wait of --wait-for-programs
// is over (the stop is recorded).
int waitForPrograms(FILE *to, const char *programs, int *waited) {
  StatusLine line;
  StatusLineStart(&line, to);
  for (int look = 0; look < 6; look++) {
    if (SetupWaitForPrograms >= 0 && *waited >= SetupWaitForPrograms) {
      StatusLineEnd(&line);
      SetupStop(SETUP_EXIT_STOPPED, "programs of the package still run after %d seconds", *waited);
      return -1;
    }
    int pause = 5;
    if (SetupWaitForPrograms >= 0 && SetupWaitForPrograms - *waited < pause) pause = SetupWaitForPrograms - *waited;
    pRunningProgramsPause(static_cast<unsigned>(pause));
    *waited += pause;
    char *running = CheckProcTableForExecs(programs);
    if (running == nullptr) {
      StatusLineEnd(&line);
      return 0;
    }
    EndOpenPrompt(to);
    StatusLineShow(&line, waitingText(*waited, running).c_str());
    PutMem(running);
  }
  StatusLineEnd(&line);
  return 1;
}

// Shows the question about the running programs (the list of what runs) on "to".
void showQuestion(FILE *to, const char *running) {
  fputs(nlsSetupStrCvt(66), to);
  QuestionStarts(to);
  fprintf(to, "%s\n", running);
  for (int message = 67; message <= 70; message++) fputs(nlsSetupStrCvt(message), to);
  fflush(to);
}

// The answer: the given one (shown as if typed), else the first character of a line of
// standard input; the rest of the line, its end included, is skipped, so that an empty line
// or a longer answer does not shift later answers. EOF when input ended.
int readChoice(FILE *to, const char *given) {
  if (given != nullptr) {
    fprintf(to, "%c\n", given[0]);
    fflush(to);
    return given[0];
  }
  int choice = getchar();
  if (choice == EOF) return EOF;
  for (int c = choice; c != '\n' && c != EOF;) c = getchar();
  AnswerRead(to);
  return choice;
}

}  // namespace

int QuitForRunningProcesses(const char *programs, const char *programDir) {
  // Only the installation's own programs count, not whatever another user names so.
  pProcessProgramDir = programDir;
  // An answer from the command line: the one given for this question, else "wait" for
  // --yes or --wait-for-programs. A limit on the wait counts from the first look.
  const char *given = pAnswerPrograms;
  if (given == nullptr && (flSetupYes || SetupWaitForPrograms >= 0)) given = "1";
  FILE *to = QuestionOutput(given != nullptr);
  int waited = 0;
  for (;;) {
    char *running = CheckProcTableForExecs(programs);
    if (running == nullptr) return 0;
    showQuestion(to, running);
    PutMem(running);

    int choice = readChoice(to, given);
    if (choice == EOF) {
      // No answer can come any more: leave rather than ask again without end.
      fputs("\n", to);
      fflush(to);
      SetupStop(SETUP_EXIT_STOPPED,
                "no answer to the question about running programs (end of input); answer it "
                "with --answer programs=1|2, --wait-for-programs SECONDS or --yes");
      return 1;
    }

    if (choice == '1') {
      int outcome = waitForPrograms(to, programs, &waited);
      if (outcome <= 0) return -outcome;
    } else if (choice == '2') {
      SetupStop(SETUP_EXIT_STOPPED, "stopped at the question about running programs: quit was chosen");
      return 1;
    } else {
      AnswerRefused(to, nlsSetupQuestion(SQ_PROGRAMS_REFUSED));
    }
  }
}
