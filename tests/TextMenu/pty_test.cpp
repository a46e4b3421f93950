// The pick screen and the pass phrase on a real pseudo-terminal of a fixed size.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "TextMenu/TextMenu.h"
#include "TextMenu/menu_int.h"
#include "menu_test_util.h"

namespace {

using opzz::test::CatalogueText;
using opzz::test::FormatText;

// A child process on the slave side of a pseudo-terminal of the given size; the test
// reads the terminal's output and types on it.
class Pty {
 public:
  Pty(int columns, int rows, const std::function<int()> &body) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    std::fflush(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      alarm(60);
      // The terminal's signals act as they do by default, whatever this test was started
      // with (a suite started in the background has SIGINT and SIGQUIT ignored).
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      setenv("TERM", "xterm", 1);  // a terminal that takes cursor sequences
      int rc = body();
      std::fflush(nullptr);
      _exit(rc);
    }
  }
  ~Pty() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until pattern appears after what earlier calls consumed; false at the end of the
  // output or after the time limit (a hung child must not hang the test).
  bool Expect(const std::string &pattern, int seconds = 20) {
    for (int waited = 0;;) {
      size_t at = output.find(pattern, seen_);
      if (at != std::string::npos) {
        seen_ = at + pattern.size();
        return true;
      }
      if (waited >= seconds * 10 || !readSome(100)) {
        if (waited >= seconds * 10) return false;
        ++waited;
        if (eof_) return false;
      }
    }
  }
  void Send(const std::string &text) {
    if (write(master_, text.data(), text.size()) < 0) ADD_FAILURE() << "write: " << errno;
  }
  // Waits for the child; its exit status, or 128 + the signal that ended it.
  int Wait() {
    while (readSome(100)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    while (readSome(10)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Waits until the terminal's echo is switched on or off (the master side reports the
  // settings of the slave side).
  bool WaitEcho(bool on, int seconds = 20) {
    for (int i = 0; i < seconds * 100; ++i) {
      termios t;
      if (tcgetattr(master_, &t) == 0 && ((t.c_lflag & ECHO) != 0) == on) return true;
      readSome(10);
    }
    return false;
  }
  // Output not yet consumed by Expect.
  std::string Rest() const { return output.substr(seen_); }

  std::string output;

 private:
  // Reads what is there within ms; false when nothing came.
  bool readSome(int ms) {
    if (eof_) return false;
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;  // EIO once the slave side is closed
      return false;
    }
    output.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  size_t seen_ = 0;
  bool eof_ = false;
  bool reaped_ = false;
};

// The rows of the last pick screen printed: what follows the last clear, row after row.
std::vector<std::string> LastScreen(const std::string &output, int width, int height) {
  const std::string clear = "\033[H\033[2J";
  size_t at = output.rfind(clear);
  std::vector<std::string> rows;
  if (at == std::string::npos) return rows;
  std::string image = output.substr(at + clear.size(), static_cast<size_t>(width) * height - 1);
  for (int r = 0; r < height; ++r) rows.push_back(image.substr(static_cast<size_t>(r) * width, width));
  return rows;
}

class PickScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { opzz::test::UseCatalogue(); }
};

intptr_t noteChange(TextMenu *, TextMenuItem *item) {
  std::printf("<changed %d>", item->value.i);
  return 0;
}

// Runs the pick screen of a menu whose only item is item (answer: the answer given with the
// call) and prints the item's value afterwards as "<value N>".
int pickAndShow(TextMenuItem item, const char *answer = nullptr) {
  TextMenuItem items[] = {item, {nullptr}};
  TextMenu menu{"M"};
  menu.items = items;
  InitMenu(&menu);
  ProcessStateValue(&menu, 0, answer);
  std::printf("<value %d>", items[0].value.i);
  return 0;
}

TEST_F(PickScreen, PickManyDialogOnOnePage) {
  const int width = 60, height = 16;
  Pty pty(width, height, [] {
    char options[] = "_Tray 1,_Tray 2,_Manual feed, Envelope";
    return pickAndShow({"Paper trays", ITEM_PICKMANY, VIS_NORMAL, nullptr, options, nullptr, 1, 1,
                        0, noteChange},
                       "2, 3");
  });
  ASSERT_TRUE(pty.started());
  const std::string prompt = CatalogueText(25, 205);
  ASSERT_TRUE(pty.Expect("<changed 7>"));  // the answer given with the call: 1 + 2 + 4
  ASSERT_TRUE(pty.Expect(prompt));
  std::vector<std::string> rows = LastScreen(pty.output, width, height);
  ASSERT_EQ(rows.size(), static_cast<size_t>(height));
  const std::string title = "Paper trays";
  EXPECT_EQ(rows[0].substr((width - title.size()) / 2, title.size()), title);
  EXPECT_EQ(rows[2].substr(0, 19), " ->  1) Tray 1     ");
  EXPECT_EQ(rows[3].substr(0, 19), " ->  2) Tray 2     ");
  EXPECT_EQ(rows[4].substr(0, 20), " ->  3) Manual feed ");
  EXPECT_EQ(rows[5].substr(0, 19), "        Envelope   ");  // disabled: no number
  // The frame: the keys, the current selection and the prompt on the last three rows.
  EXPECT_EQ(rows[height - 3].substr(0, CatalogueText(25, 201).size()), CatalogueText(25, 201));
  EXPECT_EQ(rows[height - 3].substr(width / 2, CatalogueText(25, 202).size()),
            CatalogueText(25, 202));
  const std::string selection = FormatText(25, 203, "Tray 1 Tray 2 Manual feed ");
  EXPECT_EQ(rows[height - 2].substr(0, selection.size()), selection);
  EXPECT_EQ(rows[height - 2].substr(selection.size()), std::string(width - selection.size(), ' '));
  EXPECT_EQ(rows[height - 1].substr(0, prompt.size()), prompt);
  // The cursor stands after the prompt on the last row.
  EXPECT_TRUE(pty.Expect("\033[" + std::to_string(height) + ";" +
                         std::to_string(prompt.size() + 1) + "H"));

  pty.Send("1\n");  // switches option 1 off
  ASSERT_TRUE(pty.Expect("<changed 6>"));
  ASSERT_TRUE(pty.Expect(prompt));
  pty.Send("4 9\n");  // a disabled option and one beyond the list change nothing
  ASSERT_TRUE(pty.Expect(prompt));
  // The selection row says why, once.
  rows = LastScreen(pty.output, width, height);
  ASSERT_EQ(rows.size(), static_cast<size_t>(height));
  EXPECT_EQ(rows[height - 2].substr(0, 21), "There is no option 4.");
  pty.Send(CatalogueText(25, 201).substr(0, 1) + "\n");
  ASSERT_TRUE(pty.Expect("<value 6>"));
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.output.find("<changed 14>"), std::string::npos);
}

TEST_F(PickScreen, PagesAndCancel) {
  const int width = 60, height = 12;  // six option rows a column
  // The cancel key and Escape both go back to the value the screen opened with.
  for (const std::string &cancel : {CatalogueText(25, 202).substr(0, 1) + "\n", std::string("\033")}) {
    SCOPED_TRACE(cancel == "\033" ? "Escape" : "the cancel key");
    Pty pty(width, height, [] {
      std::string list;
      for (int k = 1; k <= 30; ++k) list += (k > 1 ? ",_Option " : "_Option ") + std::to_string(k);
      return pickAndShow(
          {"Size", ITEM_PICKONE, VIS_NORMAL, nullptr, list.data(), nullptr, 4, 4, 0, noteChange});
    });
    ASSERT_TRUE(pty.started());
    const std::string prompt = CatalogueText(25, 205);
    ASSERT_TRUE(pty.Expect(prompt));
    std::vector<std::string> rows = LastScreen(pty.output, width, height);
    ASSERT_EQ(rows.size(), static_cast<size_t>(height));
    EXPECT_EQ(rows[2].substr(0, 16), "     1) Option 1");
    EXPECT_NE(rows[6].find(" ->  5) Option 5"), std::string::npos);
    EXPECT_NE(rows[2].find("13) Option 13"), std::string::npos);  // three columns on a page
    EXPECT_EQ(rows[2].find("19)"), std::string::npos);

    pty.Send("\n");  // the next page
    ASSERT_TRUE(pty.Expect(prompt));
    rows = LastScreen(pty.output, width, height);
    EXPECT_NE(rows[2].find("19) Option 19"), std::string::npos);
    EXPECT_EQ(rows[2].find(" 1) Option 1 "), std::string::npos);
    pty.Send("22\n");
    ASSERT_TRUE(pty.Expect("<changed 21>"));
    ASSERT_TRUE(pty.Expect(prompt));
    rows = LastScreen(pty.output, width, height);
    EXPECT_NE(rows[5].find(" -> 22) Option 22"), std::string::npos);  // the same page again
    pty.Send("\n");  // after the last page: the first again
    ASSERT_TRUE(pty.Expect(prompt));
    rows = LastScreen(pty.output, width, height);
    EXPECT_EQ(rows[2].substr(0, 16), "     1) Option 1");
    pty.Send(cancel);  // back to the first value
    ASSERT_TRUE(pty.Expect("<changed 4>"));
    ASSERT_TRUE(pty.Expect("<value 4>"));
    EXPECT_EQ(pty.Wait(), 0);
  }
}

TEST_F(PickScreen, TerminalTooSmall) {
  Pty pty(30, 6, [] {
    char options[] = "_a,_b";
    return pickAndShow({"P", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 1});
  });
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect(FormatText(25, 207, 30, 6)));
  const int keys = static_cast<int>(CatalogueText(25, 201).size() + CatalogueText(25, 202).size());
  ASSERT_TRUE(pty.Expect(FormatText(25, 208, keys > 21 ? keys : 21, 7).substr(0, 20)));
  pty.Send("\n");
  ASSERT_TRUE(pty.Expect("<value 1>"));
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.output.find("\033[H\033[2J"), std::string::npos);
}

// Reads a pass phrase and reports it with the terminal's echo state afterwards.
int readAndReport() {
  char *phrase = GetPassPhrase("Pass: ");
  termios t;
  tcgetattr(0, &t);
  std::printf("<got %s|%zu|echo %d>\n", phrase, std::strlen(phrase), (t.c_lflag & ECHO) ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

TEST(PassPhrase, EchoIsOffAndRestored) {
  Pty pty(80, 24, readAndReport);
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect("Pass: "));
  ASSERT_TRUE(pty.WaitEcho(false));
  pty.Send("secret words\n");
  ASSERT_TRUE(pty.Expect("<got secret words|12|echo 1>"));
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.output.find("secret words"), pty.output.find("<got ") + 5);  // never echoed
  EXPECT_NE(pty.output.find("Pass: \r\n<got"), std::string::npos);  // the line end it writes
}

TEST(PassPhrase, LongPhraseIsCut) {
  Pty pty(80, 24, readAndReport);
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect("Pass: "));
  ASSERT_TRUE(pty.WaitEcho(false));
  pty.Send(std::string(256, 'a') + std::string(44, 'b') + "\n");
  ASSERT_TRUE(pty.Expect("<got " + std::string(256, 'a') + "|256|echo 1>"));
  EXPECT_EQ(pty.Wait(), 0);
}

// The reader's clock in the time-out case: it stands still but for the waits, which end
// only once the test has typed, and each writes down how long it was asked to wait.
namespace testclock {
long long now = 5000000;
int typed = -1;  // the test writes a byte here once it has typed
std::string waits;

long long clock() { return now; }

// The first wait is cut short after twenty seconds (as by a spurious wake-up), the next runs
// its time out.
int wait(pollfd *, nfds_t, const timespec *timeout, const sigset_t *) {
  const long long asked = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_nsec / 1000000;
  waits += (waits.empty() ? "" : " ") + std::to_string(asked);
  if (waits.find(' ') == std::string::npos) {
    now += 20000;
    errno = EAGAIN;
    return -1;
  }
  char c;
  if (read(typed, &c, 1) != 1) return -1;
  now += asked;
  return 0;
}
}  // namespace testclock

// The budget (60 seconds) runs out while a line is only begun: the phrase is empty. The
// budget counts from the start of the read, not from each wait.
TEST(PassPhrase, TimeOutGivesWhatWasRead) {
  int typed[2];
  ASSERT_EQ(pipe(typed), 0);
  Pty pty(80, 24, [&] {
    close(typed[1]);
    testclock::typed = typed[0];
    pPassPhraseClock = testclock::clock;
    pPassPhraseWait = testclock::wait;
    int rc = readAndReport();
    std::printf("<waits %s>\n", testclock::waits.c_str());
    return rc;
  });
  close(typed[0]);
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect("Pass: "));
  ASSERT_TRUE(pty.WaitEcho(false));
  pty.Send("unfinished");  // no line end
  ASSERT_EQ(write(typed[1], "t", 1), 1);
  close(typed[1]);
  ASSERT_TRUE(pty.Expect("<got |0|echo 1>"));
  ASSERT_TRUE(pty.Expect("<waits 60000 40000>"));
  EXPECT_EQ(pty.Wait(), 0);
}

// The reader as built waits on the monotonic clock and ppoll.
TEST(PassPhrase, ClockAndWaitAreTheSystemsByDefault) {
  EXPECT_EQ(PassPhraseBudget, 60);
  EXPECT_EQ(pPassPhraseWait, &ppoll);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long before = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const long long seen = pPassPhraseClock();
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long after = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, after);
}

// A small job-control shell on the terminal: the reader runs as the foreground job in its
// own process group; the shell reports the terminal's echo state whenever the job stops or
// ends, and continues a stopped job in the foreground.
int shellAroundReader() {
  signal(SIGTTOU, SIG_IGN);
  int go[2];
  if (pipe(go) != 0) return 90;
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(91);
    signal(SIGTTOU, SIG_DFL);
    _exit(readAndReport());
  }
  setpgid(job, job);
  tcsetpgrp(0, job);
  if (write(go[1], "g", 1) != 1) return 92;
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) return 93;
    tcsetpgrp(0, getpgrp());
    termios t;
    tcgetattr(0, &t);
    const int echo = (t.c_lflag & ECHO) ? 1 : 0;
    if (WIFSTOPPED(status)) {
      std::printf("<stopped by %d, echo %d>\n", WSTOPSIG(status), echo);
      std::fflush(stdout);
      tcsetpgrp(0, job);
      kill(-job, SIGCONT);
      continue;
    }
    std::printf("<ended %d, echo %d>\n", WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                             : WEXITSTATUS(status), echo);
    return 0;
  }
}

TEST(PassPhrase, SuspensionRestoresTheTerminalAndRestartsTheRead) {
  Pty pty(80, 24, shellAroundReader);
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect("Pass: "));
  ASSERT_TRUE(pty.WaitEcho(false));
  pty.Send("par");
  pty.Send("\x1a");  // the suspend character: SIGTSTP to the foreground job
  ASSERT_TRUE(pty.Expect("<stopped by " + std::to_string(SIGTSTP) + ", echo 1>")) << pty.output;
  ASSERT_TRUE(pty.Expect("Pass: "));  // continued: a fresh prompt
  ASSERT_TRUE(pty.WaitEcho(false));
  pty.Send("fresh\n");
  ASSERT_TRUE(pty.Expect("<got fresh|5|echo 1>")) << pty.output;
  ASSERT_TRUE(pty.Expect("<ended 0, echo 1>"));
  EXPECT_EQ(pty.Wait(), 0);
}

TEST(PassPhrase, InterruptEndsTheProcessWithTheTerminalRestored) {
  Pty pty(80, 24, shellAroundReader);
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect("Pass: "));
  ASSERT_TRUE(pty.WaitEcho(false));
  pty.Send("\x03");  // the interrupt character
  ASSERT_TRUE(pty.Expect("<ended " + std::to_string(128 + SIGINT) + ", echo 1>")) << pty.output;
  EXPECT_EQ(pty.Wait(), 0);
}

TEST(PassPhrase, WithoutTerminalReadsStandardInput) {
  auto r = opzz::test::RunInChild("from a file\nsecond line\n", [] {
    setsid();  // no controlling terminal: /dev/tty cannot be opened
    char *phrase = GetPassPhrase("Pass: ");
    std::printf("<%s>", phrase);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<from a file>");
  EXPECT_EQ(r.err, "Pass: \n");
}

}  // namespace

namespace {

TEST(TerminalKinds, RefreshOnATerminalLeavesOutTheLastCell) {
  struct {
    int width, height;
    const char *cells, *out;
  } cases[] = {{3, 2, "abcdef", "abcde"}, {3, 3, "a\nbcdefgh", "abcdefg"}};
  for (const auto &c : cases) {
    Pty pty(40, 10, [&c] {
      std::string cells(c.cells);
      ScreenImage image{c.width, c.height, 0, 1, 0, 0, 0, 0, cells.data()};
      Refresh(&image);
      std::printf("<done>");
      return 0;
    });
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.Expect("<done>"));
    EXPECT_EQ(pty.output, std::string(c.out) + "<done>");
    EXPECT_EQ(pty.Wait(), 0);
  }
}

TEST(TerminalKinds, BoxedMessageIsAddressedOnATerminal) {
  Pty pty(40, 10, [] {
    static char cells[400];
    std::memset(cells, ' ', sizeof cells);
    ScreenImage image{40, 10, 5, 7, 0, 0, 0, 0, cells};
    SetOvlInfo(&image, 2, 1, 6, 2);
    Overlay(&image, "Hello world\nBye", 0);
    std::printf("<done>");
    return 0;
  });
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.Expect("<done>"));
  EXPECT_EQ(pty.output,
            "\033[2;3H**********"
            "\033[3;3H* Hello  *"
            "\033[4;3H* world  *"
            "\033[5;3H* Bye    *"
            "\033[6;3H**********"
            "\033[7;6H"  // back at the write position: column 5 of the image's row 7
            "<done>");
  EXPECT_EQ(pty.Wait(), 0);
}

TEST(TerminalKinds, NoCursorOrClearSequencesWithoutATerminalThatTakesThem) {
  opzz::test::UseCatalogue();
  for (const char *term : {"dumb", "", "xterm"}) {
    SCOPED_TRACE(term);
    Pty pty(60, 16, [term] {
      if (*term)
        setenv("TERM", term, 1);
      else
        unsetenv("TERM");
      char options[] = "_a,_b";
      TextMenuItem items[] = {{"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 0},
                              {nullptr}};
      TextMenu menu{"Menu"};
      menu.items = items;
      InitMenu(&menu);
      PrintMenu(&menu, 4, 4);
      ProcessStateValue(&menu, 0, nullptr);
      std::printf("<value %d>", items[0].value.i);
      return 0;
    });
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.Expect(CatalogueText(25, 205)));
    pty.Send("2\n");
    ASSERT_TRUE(pty.Expect(CatalogueText(25, 205)));
    pty.Send(CatalogueText(25, 201).substr(0, 1) + "\n");
    ASSERT_TRUE(pty.Expect("<value 1>"));
    EXPECT_EQ(pty.Wait(), 0);
    const bool sequences = pty.output.find('\033') != std::string::npos;
    EXPECT_EQ(sequences, std::string(term) == "xterm");
    if (!sequences) {
      // The pick screen comes as lines.
      // The pick screen starts on a line of its own, after the menu's prompt.
      EXPECT_NE(pty.output.find(": \r\n" + std::string(28, ' ') + "Pick\r\n\r\n"
                                " ->  1) a\r\n     2) b\r\n"),
                std::string::npos)
          << pty.output;
    }
  }
}

}  // namespace
