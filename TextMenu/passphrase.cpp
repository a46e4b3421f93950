// Pass-phrase input from the terminal with echo off, surviving job-control stops.
#include "TextMenu/TextMenu.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "TextMenu/menu_int.h"

int PassPhraseBudget = 60;

namespace {

long long monotonicMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

long long (*pPassPhraseClock)() = monotonicMillis;
int (*pPassPhraseWait)(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask) = ppoll;

namespace {

constexpr int PHRASE_MAX = 256;

// The last signal caught while a pass phrase was read; 0 when none.
volatile sig_atomic_t signo = 0;

const int caughtSignals[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int SIGNAL_COUNT = sizeof caughtSignals / sizeof caughtSignals[0];

void writeAll(int fd, const char *text, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// Reads one phrase into buf (at most PHRASE_MAX characters). Gives the error number of
// the last call.
int readPhrase(const char *prompt, char *buf) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  int in = tty >= 0 ? tty : STDIN_FILENO;
  int out = tty >= 0 ? tty : STDERR_FILENO;
  if (prompt) writeAll(out, prompt, std::strlen(prompt));

  struct sigaction action, saved[SIGNAL_COUNT];
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a caught signal ends the wait
  for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(caughtSignals[i], &action, &saved[i]);
  // The signals are let through only while waiting, so that one that comes between two
  // waits still ends the next wait instead of being noticed only after the time-out.
  sigset_t caught, original, waitMask;
  sigemptyset(&caught);
  for (int sig : caughtSignals) sigaddset(&caught, sig);
  sigprocmask(SIG_BLOCK, &caught, &original);
  waitMask = original;
  for (int sig : caughtSignals) sigdelset(&waitMask, sig);

  termios found, used;
  if (tcgetattr(in, &found) == 0) {
    used = found;
    used.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(in, TCSAFLUSH, &used);
  } else {
    std::memset(&found, 0, sizeof found);
    std::memset(&used, 0, sizeof used);
  }

  int len = 0;
  const long long deadline = pPassPhraseClock() + static_cast<long long>(PassPhraseBudget) * 1000;
  while (len < PHRASE_MAX) {
    long long left = deadline - pPassPhraseClock();
    if (left <= 0) break;
    pollfd pfd = {in, POLLIN, 0};
    timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    int ready = pPassPhraseWait(&pfd, 1, &wait, &waitMask);
    if (ready < 0 && errno == EAGAIN) continue;
    if (ready <= 0) break;  // time-out, or a caught signal
    char c;
    if (read(in, &c, 1) != 1) break;
    if (c == '\n' || c == '\r') break;
    buf[len++] = c;
  }
  buf[len] = '\0';
  const int err = errno;
  // A signal still pending is taken now, while the handler is in place.
  sigprocmask(SIG_SETMASK, &original, nullptr);

  if (!(used.c_lflag & ECHO)) writeAll(out, "\n", 1);
  if (std::memcmp(&used, &found, sizeof used) != 0) tcsetattr(in, TCSAFLUSH, &found);
  for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(caughtSignals[i], &saved[i], nullptr);
  if (tty >= 0) close(tty);
  return err;
}

}  // namespace

void handler(int sig) { signo = sig; }

char *GetPassPhrase(const char *prompt) {
  static char phrase[PHRASE_MAX + 1];
  int err;
  for (;;) {
    signo = 0;
    err = readPhrase(prompt, phrase);
    const int sig = signo;
    if (!sig) break;
    // Let the signal take the effect of its own action, now that everything is restored.
    kill(getpid(), sig);
    signo = 0;
    if (sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU) break;
    // Continued after a stop: start over with a fresh prompt.
  }
  char *copy = SaveStr_(phrase);
  // The secret does not stay behind in the static buffer.
  explicit_bzero(phrase, sizeof phrase);
  errno = err;
  return copy;
}
