// Keys from a terminal in raw mode, and a terminal given back as it was on every way out.
#include "TextMenu/TextMenu.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "TextMenu/menu_int.h"

namespace {

// The terminal's own settings while raw mode is on; written by TermRawBegin.
termios cooked;
volatile sig_atomic_t rawOn = 0;
// A window change (or a return from a stop) that the reader has not reported yet.
volatile sig_atomic_t resized = 0;

// Shows the cursor and ends reverse video; on the ways out (a signal, exit) the whole screen
// also scrolls again, the cursor kept where it is.
const char kResetModes[] = "\033[0m\033[?25h";
const char kResetScreen[] = "\033[0m\033[?25h\0337\033[r\0338";

const int kLeaveSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction savedLeave[sizeof kLeaveSignals / sizeof kLeaveSignals[0]];
struct sigaction savedStop, savedWinch;
bool handlersSet = false;

void writeAll(const char *text, size_t size) {
  ssize_t ignored = write(STDOUT_FILENO, text, size);
  (void)ignored;
}

// The terminal's own settings again; whole says whether the scroll region goes too.
void restoreTerminal(bool whole = true) {
  if (!rawOn) return;
  rawOn = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
  if (whole)
    writeAll(kResetScreen, sizeof kResetScreen - 1);
  else
    writeAll(kResetModes, sizeof kResetModes - 1);
}

void applyRaw() {
  termios raw = cooked;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Keys typed ahead stay: the change is made at once, not after draining input.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawOn = 1;
}

// A signal that ends the program: the terminal first (also a scroll region set while it
// was not raw), then the signal's own action.
void onLeaveSignal(int sig) {
  const int saved = errno;
  if (rawOn)
    restoreTerminal();
  else
    writeAll(kResetScreen, sizeof kResetScreen - 1);
  for (size_t k = 0; k < sizeof kLeaveSignals / sizeof kLeaveSignals[0]; ++k)
    if (kLeaveSignals[k] == sig) sigaction(sig, &savedLeave[k], nullptr);
  handlersSet = false;
  raise(sig);
  errno = saved;
}

// A stop (Ctrl-Z): the terminal as it was while stopped, raw again on return. The stop is
// sent again with the signal's own action and let through: the handler runs with SIGTSTP
// blocked, so it would stay pending and come back to this handler the moment it returns.
void onStop(int) {
  const int saved = errno;
  const bool wasRaw = rawOn;
  restoreTerminal();
  struct sigaction mine;
  sigaction(SIGTSTP, &savedStop, &mine);
  raise(SIGTSTP);
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, &before);  // the process stops here until continued
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  if (wasRaw) applyRaw();
  resized = 1;  // the screen is to be drawn again
  errno = saved;
}

void onWinch(int) { resized = 1; }

void setHandlers() {
  if (handlersSet) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read ends at once with EINTR
  action.sa_handler = onLeaveSignal;
  for (size_t k = 0; k < sizeof kLeaveSignals / sizeof kLeaveSignals[0]; ++k) {
    sigaction(kLeaveSignals[k], nullptr, &savedLeave[k]);
    // A signal the program ignores stays ignored.
    if (savedLeave[k].sa_handler != SIG_IGN) sigaction(kLeaveSignals[k], &action, nullptr);
  }
  action.sa_handler = onStop;
  sigaction(SIGTSTP, nullptr, &savedStop);
  if (savedStop.sa_handler != SIG_IGN) sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = onWinch;
  sigaction(SIGWINCH, &action, &savedWinch);
  handlersSet = true;
}

void restoreHandlers() {
  if (!handlersSet) return;
  for (size_t k = 0; k < sizeof kLeaveSignals / sizeof kLeaveSignals[0]; ++k)
    if (savedLeave[k].sa_handler != SIG_IGN) sigaction(kLeaveSignals[k], &savedLeave[k], nullptr);
  sigaction(SIGTSTP, &savedStop, nullptr);
  sigaction(SIGWINCH, &savedWinch, nullptr);
  handlersSet = false;
}

void restoreAtExit() {
  restoreTerminal();
  restoreHandlers();
}

// Bytes that stdin has read ahead from the terminal and not handed out yet.
bool bufferedInput() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// The next byte, or -1 at the end of input, -2 for a window change; with waitMillis >= 0
// -3 when nothing came within that time.
int nextByte(int waitMillis) {
  for (;;) {
    if (resized) {
      resized = 0;
      return -2;
    }
    if (waitMillis >= 0 && !bufferedInput()) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      const int n = poll(&fd, 1, waitMillis);
      if (n == 0) return -3;
      if (n < 0 && errno == EINTR) continue;
    }
    const int c = std::getc(stdin);
    if (c != EOF) return c;
    if (std::ferror(stdin) && errno == EINTR) {
      std::clearerr(stdin);
      continue;
    }
    return -1;
  }
}

// The key of an escape sequence whose ESC was read; a lone ESC is the Escape key.
int escapeKey() {
  // A sequence comes at once; a person's next key does not.
  constexpr int kSequenceMillis = 50;
  int c = nextByte(kSequenceMillis);
  if (c < 0) return c == -2 ? TK_RESIZE : TK_ESCAPE;
  if (c != '[' && c != 'O') return TK_ESCAPE;
  const bool ss3 = c == 'O';
  int number = 0;
  for (;;) {
    c = nextByte(kSequenceMillis);
    if (c < 0) return TK_ESCAPE;
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      continue;
    }
    if (c == ';') continue;  // modifiers are read and ignored
    break;
  }
  switch (c) {
    case 'A': return TK_UP;
    case 'B': return TK_DOWN;
    case 'C': return TK_RIGHT;
    case 'D': return TK_LEFT;
    case 'H': return TK_HOME;
    case 'F': return TK_END;
    case '~':
      if (ss3) return TK_NONE;
      switch (number) {
        case 1: case 7: return TK_HOME;
        case 4: case 8: return TK_END;
        case 3: return TK_DELETE;
        case 5: return TK_PGUP;
        case 6: return TK_PGDN;
        default: return TK_NONE;
      }
    default:
      return TK_NONE;
  }
}

int controlKey(int c) {
  switch (c) {
    case '\r': case '\n': return TK_ENTER;
    case 0x7f: case 0x08: return TK_BACKSPACE;
    case 0x01: return TK_HOME;       // Ctrl-A
    case 0x05: return TK_END;        // Ctrl-E
    case 0x02: return TK_LEFT;       // Ctrl-B
    case 0x06: return TK_RIGHT;      // Ctrl-F
    case 0x04: return TK_EOF;        // Ctrl-D
    case 0x0b: return TK_KILLEND;    // Ctrl-K
    case 0x15: return TK_KILL;       // Ctrl-U
    case 0x0c: return TK_REDRAW;     // Ctrl-L
    case '\t': return TK_TAB;
    default: return TK_NONE;         // other control characters are no text
  }
}

}  // namespace

int TermRawBegin(void) {
  if (rawOn) return 1;
  if (!isatty(STDIN_FILENO) || !cursorTerminal()) return 0;
  if (tcgetattr(STDIN_FILENO, &cooked) != 0) return 0;
  static bool registered = false;
  if (!registered) registered = std::atexit(restoreAtExit) == 0;
  setHandlers();
  std::fflush(stdout);
  applyRaw();
  return rawOn ? 1 : 0;
}

void TermRawEnd(void) {
  std::fflush(stdout);
  // The handlers stay for the run: a menu's scroll region is given back on a signal too.
  restoreTerminal(false);
}

int TermReadKey(TermKey *key) {
  if (!key) return TK_NONE;
  key->text[0] = '\0';
  std::fflush(stdout);
  for (;;) {
    int c = nextByte(-1);
    if (c == -1) return key->code = TK_EOF;
    if (c == -2) return key->code = TK_RESIZE;
    if (c == 0x1b) {
      const int k = escapeKey();
      if (k == TK_NONE) continue;
      return key->code = k;
    }
    if (c < 0x20 || c == 0x7f) {
      const int k = controlKey(c);
      if (k == TK_NONE) continue;
      return key->code = k;
    }
    // One character of the locale: its bytes up to the last.
    std::mbstate_t state{};
    size_t n = 0;
    for (;;) {
      key->text[n++] = static_cast<char>(c);
      wchar_t w;
      const size_t r = std::mbrtowc(&w, key->text + n - 1, 1, &state);
      if (r != static_cast<size_t>(-2) || n >= sizeof key->text - 1) break;
      c = nextByte(-1);
      if (c < 0) break;
    }
    key->text[n] = '\0';
    return key->code = TK_TEXT;
  }
}
