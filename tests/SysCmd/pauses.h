// The runner's pauses, recorded instead of slept, for the tests of this folder.
#ifndef OPZZ_TESTS_SYSCMD_PAUSES_H
#define OPZZ_TESTS_SYSCMD_PAUSES_H

#include <dirent.h>
#include <time.h>

#include <functional>
#include <string>

#include "SysCmd/syscmd_int.h"
#include "support/support.h"

namespace syscore_test {

// While one lives, every pause of the library is written down ("1 1 2", in seconds) and
// returns at once; meanwhile(n), for the n-th pause counting from 1, stands for what happens
// while that time passes. The sleeping pause comes back at the end.
class RecordedPauses {
 public:
  explicit RecordedPauses(std::function<void(int)> meanwhile = {}) {
    state() = {"", 0, std::move(meanwhile)};
    pSysCmdPause = record;
  }
  ~RecordedPauses() {
    pSysCmdPause = SleepSeconds;
    state() = {};
  }
  RecordedPauses(const RecordedPauses &) = delete;
  RecordedPauses &operator=(const RecordedPauses &) = delete;

  // The pauses so far, in seconds, separated by blanks.
  static std::string text() { return state().text; }

 private:
  struct State {
    std::string text;
    int count = 0;
    std::function<void(int)> meanwhile;
  };
  static State &state() {
    static State s;
    return s;
  }
  static void record(unsigned seconds) {
    State &s = state();
    s.text += (s.text.empty() ? "" : " ") + std::to_string(seconds);
    if (s.meanwhile) s.meanwhile(++s.count);
  }
};

// Waits until a process runs the program of that name (its /proc/PID/comm), for at most
// twenty seconds; false when none did.
inline bool WaitForProgram(const std::string &name) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (DIR *proc = opendir("/proc")) {
      bool found = false;
      while (dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        if (opzz::test::ReadFile(std::string("/proc/") + e->d_name + "/comm") == name + "\n") found = true;
      }
      closedir(proc);
      if (found) return true;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace syscore_test

#endif  // OPZZ_TESTS_SYSCMD_PAUSES_H
