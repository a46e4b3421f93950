// The test clock of the installer's test build (setup_testclock, run only by the tests):
// with OPZZ_TEST_CLOCK naming a file, the pauses between two looks at the package's running
// programs take no time. Each is appended to that file as a line of its seconds; then, when
// OPZZ_TEST_CLOCK_HOOK holds shell text, /bin/sh runs it with the pause's number (from 1) and
// its seconds as $1 and $2, and the pause ends when the hook does: the hook is what happens
// while the time passes. Without OPZZ_TEST_CLOCK the pauses sleep, as in the installer.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/running_int.h"

extern char **environ;

namespace {

int pauses = 0;

void clockPause(unsigned seconds) {
  const char *record = getenv("OPZZ_TEST_CLOCK");
  if (record == nullptr || *record == '\0') {
    SetupSleep(seconds);
    return;
  }
  if (FILE *f = fopen(record, "a")) {
    fprintf(f, "%u\n", seconds);
    fclose(f);
  }
  const char *hook = getenv("OPZZ_TEST_CLOCK_HOOK");
  if (hook == nullptr || *hook == '\0') return;
  fflush(nullptr);
  std::string text = hook, number = std::to_string(++pauses), length = std::to_string(seconds);
  char sh[] = "/bin/sh", c[] = "-c", name[] = "clock";
  char *argv[] = {sh, c, text.data(), name, number.data(), length.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) return;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

const bool installed = [] {
  pRunningProgramsPause = clockPause;
  return true;
}();

}  // namespace
