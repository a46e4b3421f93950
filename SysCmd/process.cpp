// Starting shells, waiting for them, pipes, signals and pauses: the runner's edge to the OS.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SysCmd/syscmd_int.h"

extern char **environ;

namespace {

// Restores the signal state the runner changed while waiting for a child.
struct SignalGuard {
  struct sigaction oldInt {}, oldQuit {};
  sigset_t oldMask {};
  SignalGuard() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    // A program that handles SIGINT itself (to undo its work) keeps its handler: an
    // interrupt must reach it even while a command runs.
    if (oldInt.sa_handler != SIG_DFL && oldInt.sa_handler != SIG_IGN) sigaction(SIGINT, &oldInt, nullptr);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &oldMask);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  }
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;
};

// Starts path with argv and envp as the runner does (SIGINT and SIGQUIT ignored and SIGCHLD
// blocked while it runs, their former handling restored in the child) and waits for it.
// 0 with the wait status; the error number of the start (*started false) or of the wait.
int spawnAndWait(const char *path, char *const argv[], char *const envp[],
                 const posix_spawn_file_actions_t *actions, bool *started, int *waitStatus) {
  *waitStatus = 0;
  *started = false;
  fflush(nullptr);  // output buffered so far must not be written twice or out of order
  SignalGuard guard;

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (guard.oldInt.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
  if (guard.oldQuit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &guard.oldMask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path, actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  *started = true;

  for (;;) {
    pid_t got = waitpid(pid, waitStatus, 0);
    if (got == pid) return 0;
    if (got < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

int RunShellCommand(const char *shell, const char *line, int *waitStatus) {
  char argC[] = "-c";
  char *argv[] = {const_cast<char *>(shell), argC, const_cast<char *>(line), nullptr};
  bool started;
  return spawnAndWait(shell, argv, environ, nullptr, &started, waitStatus);
}

int RunProgram(const std::vector<std::string> &words, const std::vector<std::string> &env,
               const std::vector<StartRedirect> &redirects, int *waitStatus) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const StartRedirect &r : redirects)
    posix_spawn_file_actions_addopen(&actions, r.fd, r.path.c_str(), r.flags, 0666);
  std::vector<char *> argv, envp;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  bool started;
  int rc = spawnAndWait(argv[0], argv.data(), envp.data(), &actions, &started, waitStatus);
  posix_spawn_file_actions_destroy(&actions);
  return started ? rc : -1;
}

FILE *OpenCmdPipe(const char *line) {
  fflush(nullptr);
  return popen(line, "r");
}

void CloseCmdPipe(FILE *pipe) {
  if (pipe) pclose(pipe);
}

int SignalProcess(long pid, int sig) {
  if (pid <= 0) return EINVAL;  // 0 and negatives would signal whole process groups
  return kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : errno;
}

void SleepSeconds(unsigned seconds) {
  // nanosleep gives back what is left to the nanosecond; sleep(3) would drop the part of a
  // second left when a signal comes.
  timespec left{static_cast<time_t>(seconds), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void (*pSysCmdPause)(unsigned seconds) = SleepSeconds;

void PauseSeconds(unsigned seconds) { pSysCmdPause(seconds); }
