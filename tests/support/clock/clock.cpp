// The test clock of the installer's test build (setup_testclock, run only by the tests):
// with OPZZ_TEST_CLOCK naming a file, no pause takes time. Each is appended to that file as
// "programs <seconds>" (between two looks at the package's running programs) or
// "command <seconds>" (the command runner's pauses); then, when OPZZ_TEST_CLOCK_HOOK holds
// shell text, /bin/sh runs it with the pause's number (from 1), its kind and its seconds as
// $1, $2 and $3, and the pause ends when the hook does: the hook is what happens while the
// time passes. Without OPZZ_TEST_CLOCK the pauses sleep, as in the installer.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SysCmd/syscmd_int.h"
#include "setup/running_int.h"

extern char **environ;

namespace {

int pauses = 0;

// Records the pause and runs the hook; false when the test clock is off.
bool tick(const char *kind, unsigned seconds) {
  const char *record = getenv("OPZZ_TEST_CLOCK");
  if (record == nullptr || *record == '\0') return false;
  if (FILE *f = fopen(record, "a")) {
    fprintf(f, "%s %u\n", kind, seconds);
    fclose(f);
  }
  std::string number = std::to_string(++pauses), length = std::to_string(seconds);
  const char *hook = getenv("OPZZ_TEST_CLOCK_HOOK");
  if (hook == nullptr || *hook == '\0') return true;
  fflush(nullptr);
  char sh[] = "/bin/sh", c[] = "-c", name[] = "clock";
  std::string text = hook, what = kind;
  char *argv[] = {sh, c, text.data(), name, number.data(), what.data(), length.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) return true;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void programsPause(unsigned seconds) {
  if (!tick("programs", seconds)) SetupSleep(seconds);
}

void commandPause(unsigned seconds) {
  if (!tick("command", seconds)) SleepSeconds(seconds);
}

const bool installed = [] {
  pRunningProgramsPause = programsPause;
  pSysCmdPause = commandPause;
  return true;
}();

}  // namespace
