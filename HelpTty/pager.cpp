// The help on a terminal that takes cursor sequences: the page in a window that
// pages and scrolls, its links numbered below the text, a position line,
// searches and the history.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HelpTty/HelpTty.h"
#include "HelpTty/help_int.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/TextMenu.h"

namespace {

// One line of the window: its bytes and where it starts in the page text (-1
// below it).
struct Line {
  std::string text;
  long offset;
};

// Text formatted with a catalogue format of numbers or texts.
template <typename... Args>
std::string formatted(const std::string &format, Args... args) {
  char buf[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format.c_str(), args...);
#pragma GCC diagnostic pop
  return buf;
}

class Pager {
 public:
  Pager() = default;
  void run();

 private:
  void layout();
  void build();
  void draw();
  void drawRow(int row, const std::string &text, bool reverse = false);
  int viewRows() const { return std::max(rows_ - 3, 1); }
  int lastTop() const { return std::max(static_cast<int>(lines_.size()) - viewRows(), 0); }
  void scrollTo(long top) { top_ = static_cast<int>(std::clamp<long>(top, 0, lastTop())); }
  void topAtOffset(long offset);
  long topOffset() const;
  void search(bool again);
  bool readPattern();
  void followLink(int number);
  std::string prompt() const;
  void history(int how);
  void move(int code, char c);
  // The keys of the common items (Exit, Contents, Back) from their catalogue
  // labels.
  int commonKey(int i) const { return HelpCommonItems[2 + i].key; }

  int columns_ = 80, rows_ = 24;
  std::vector<Line> lines_;
  std::vector<HtmlAnchor *> links_;
  int top_ = 0;
  std::string number_;   // link number typed so far
  std::string pattern_;  // the last search
  std::string message_;  // shown once on the last row
  bool done_ = false;
};

void Pager::layout() {
  columns_ = std::max(TermScreenColumns(), 20);
  rows_ = std::max(TermScreenRows(), 5);
  // One column stays free at the right, so that a full line never makes the
  // terminal wrap.
  if (HtmlLayoutWidth != columns_ - 1) {
    const long at = topOffset();
    HtmlRelayout(columns_ - 1);
    build();
    topAtOffset(at);
  }
}

// The page's lines, folded at the window's width, then its links as the menu
// numbers them.
void Pager::build() {
  lines_.clear();
  links_.clear();
  TtyHelpBuildMenuItems();  // the labels of the links and of the common items
  HtmlPage *page = pCurrentPage;
  const char *text = page && page->text ? page->text : "";
  for (const char *p = text; *p;) {
    const char *end = std::strchr(p, '\n');
    if (!end) end = p + std::strlen(p);
    std::string line(p, end);
    long offset = p - text;
    do {
      const size_t take =
          line.empty() ? 0 : std::max<size_t>(TermBytesInColumns(line.c_str(), columns_), 1);
      lines_.push_back({line.substr(0, take), offset});
      offset += static_cast<long>(take);
      line.erase(0, take);
    } while (!line.empty());
    p = *end ? end + 1 : end;
  }
  bool first = true;
  for (int i = 1; HelpMenuItems[i].text && HelpMenuItems[i].type == ITEM_ACTION &&
                  HelpMenuItems[i].callback == TtyHelpGotoLink;
       ++i) {
    if (first) lines_.push_back({"", -1});
    first = false;
    lines_.push_back({formatted("%2i) %s", i, HelpMenuItems[i].text), -1});
    links_.push_back(static_cast<HtmlAnchor *>(HelpMenuItems[i].data));
  }
  if (!HelpStatus.empty()) {
    message_ = HelpStatus;
    HelpStatus.clear();
  }
  // The status line the build put among the items is shown on the last row
  // instead.
  for (int i = 1; HelpMenuItems[i].text; ++i)
    if (HelpMenuItems[i].type == ITEM_TEXT && i > static_cast<int>(links_.size()))
      message_ = HelpMenuItems[i].text;
}

void Pager::topAtOffset(long offset) {
  int line = 0;
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i)
    if (lines_[i].offset >= 0 && lines_[i].offset <= offset) line = i;
  top_ = 0;
  scrollTo(line);
}

long Pager::topOffset() const {
  if (top_ < static_cast<int>(lines_.size()) && lines_[top_].offset >= 0)
    return lines_[top_].offset;
  return top_ > 0 && !lines_.empty() ? lines_.back().offset : 0;
}

void Pager::drawRow(int row, const std::string &text, bool reverse) {
  std::string shown = text.substr(0, TermBytesInColumns(text.c_str(), columns_ - 1));
  std::printf("\033[%d;1H%s%s%s\033[K", row, reverse ? "\033[7m" : "", shown.c_str(),
              reverse ? "\033[0m" : "");
}

void Pager::draw() {
  std::fputs("\033[?25l\033[H", stdout);
  // The title the last build gave the help menu, centred.
  const std::string title = HelpMenu.title ? HelpMenu.title : "";
  const std::string firstLine = title.substr(0, title.find('\n'));
  const int titleColumns = TermTextColumns(firstLine.c_str(), firstLine.size());
  drawRow(1, std::string(std::max((columns_ - titleColumns) / 2, 0), ' ') + firstLine);
  const int view = viewRows();
  for (int r = 0; r < view; ++r) {
    const size_t i = static_cast<size_t>(top_ + r);
    drawRow(2 + r, i < lines_.size() ? lines_[i].text : "");
  }
  std::string keys;
  for (int i = 0; i < 3; ++i) {
    const TextMenuItem &item = HelpCommonItems[2 + i];
    if (!item.text || std::strlen(item.text) < 3) continue;
    keys += formatted(" %c) %s  ", item.key, item.text + 3);
  }
  drawRow(rows_ - 1, keys);
  const int total = static_cast<int>(lines_.size());
  const int last = std::min(top_ + view, total);
  const std::string position =
      formatted(HelpText(25, 1040, "lines %d\u2013%d of %d"), total ? top_ + 1 : 0, last, total);
  std::string left = message_.empty() ? prompt() + number_ : message_;
  message_.clear();
  const int room = columns_ - 1 - TermTextColumns(position.c_str(), position.size());
  const int leftColumns = TermTextColumns(left.c_str(), left.size());
  if (leftColumns > room - 1)
    left = left.substr(0, TermBytesInColumns(left.c_str(), std::max(room - 1, 0)));
  const int pad = std::max(room - TermTextColumns(left.c_str(), left.size()), 1);
  std::printf("\033[%d;1H%s%*s%s\033[K", rows_, left.c_str(), pad, "", position.c_str());
  // The cursor waits after the prompt.
  std::printf("\033[%d;%dH\033[?25h", rows_,
              std::min(TermTextColumns(left.c_str(), left.size()) + 1, columns_));
  std::fflush(stdout);
}

// The menus' closing prompt without its parts ("Enter your choice: ").
std::string Pager::prompt() const {
  std::string text = formatted(HelpText(25, 510, "\nEnter your choice%s%s%s: "), "", "", "");
  while (!text.empty() && text[0] == '\n') text.erase(0, 1);
  return text;
}

// The pattern of a search, typed on the last row after "/"; false when given up
// (Escape, or an empty line with no search before).
bool Pager::readPattern() {
  std::string typed;
  for (;;) {
    std::printf("\033[%d;1H/%s\033[K", rows_, typed.c_str());
    std::fflush(stdout);
    TermKey key;
    switch (TermReadKey(&key)) {
      case TK_TEXT:
        typed += key.text;
        break;
      case TK_BACKSPACE:
        while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xc0) == 0x80)
          typed.pop_back();
        if (!typed.empty())
          typed.pop_back();
        else
          return false;
        break;
      case TK_ENTER:
        if (!typed.empty()) pattern_ = typed;
        return !pattern_.empty();
      case TK_ESCAPE:
      case TK_EOF:
        return false;
      case TK_RESIZE:
        layout();
        draw();
        break;
      default:
        break;
    }
  }
}

// Moves the window to the next line after its top that holds the pattern.
void Pager::search(bool again) {
  if (!again && !readPattern()) return;
  if (pattern_.empty()) return;
  for (size_t i = static_cast<size_t>(top_) + 1; i < lines_.size(); ++i) {
    if (lines_[i].text.find(pattern_) == std::string::npos) continue;
    // The line found stands at the top, unless the window is at the end
    // already.
    top_ = static_cast<int>(i);
    if (top_ > lastTop()) top_ = lastTop();
    return;
  }
  message_ = formatted(HelpText(25, 1041, "Pattern not found: %s"), pattern_.c_str());
}

void Pager::followLink(int number) {
  if (number < 1 || number > static_cast<int>(links_.size())) {
    message_ = formatted(HelpText(25, 1042, "No link %d on this page"), number);
    return;
  }
  // The history keeps the place of the window, for Back.
  TargetPos = static_cast<int>(topOffset());
  HtmlPage *before = pCurrentPage;
  ProcessLink(links_[number - 1]);
  build();
  if (pCurrentPage != before || TargetPos != topOffset()) topAtOffset(TargetPos);
}

void Pager::history(int how) {
  const int entries = HistoryI;
  if (!HtmlSetHistory(how)) return;
  // Back returns to the place the window had; Contents to the top.
  const long at = how == -1 && entries > 0 ? History[HistoryI].targetPos : 0;
  build();
  topAtOffset(at);
}

void Pager::run() {
  TargetPos = std::max(TargetPos, 0);
  layout();
  build();
  topAtOffset(TargetPos);
  while (!done_) {
    draw();
    TermKey key;
    const int code = TermReadKey(&key);
    const char c = code == TK_TEXT && !key.text[1] ? key.text[0] : 0;
    if (c >= '0' && c <= '9') {
      if (number_.size() < 6) number_ += c;
      continue;
    }
    if (code == TK_BACKSPACE && !number_.empty()) {
      number_.pop_back();
      continue;
    }
    if (code == TK_ENTER && !number_.empty()) {
      const int n = std::atoi(number_.c_str());
      number_.clear();
      followLink(n);
      continue;
    }
    number_.clear();
    if (c && c == commonKey(0)) break;  // Exit
    if (c && c == commonKey(1)) {
      history(0);  // Contents
      continue;
    }
    // "b" pages back while there is text above; at the top of the page it is
    // Back.
    if (c && c == commonKey(2) && (c != 'b' || top_ == 0)) {
      history(-1);
      continue;
    }
    move(code, c);
  }
}

// The keys that move the window or leave.
void Pager::move(int code, char c) {
  const int view = viewRows();
  switch (code) {
    case TK_ESCAPE:
    case TK_EOF:
      done_ = true;
      break;
    case TK_PGDN:
      scrollTo(top_ + view);
      break;
    case TK_PGUP:
      scrollTo(top_ - view);
      break;
    case TK_DOWN:
    case TK_ENTER:
      scrollTo(top_ + 1);
      break;
    case TK_UP:
      scrollTo(top_ - 1);
      break;
    case TK_HOME:
      scrollTo(0);
      break;
    case TK_END:
      scrollTo(lastTop());
      break;
    case TK_RESIZE:
      layout();
      break;
    case TK_TEXT:
      if (c == ' ')
        scrollTo(top_ + view);
      else if (c == 'b')
        scrollTo(top_ - view);
      else if (c == '/')
        search(false);
      else if (c == 'n')
        search(true);
      else if (c == 'q')
        done_ = true;
      break;
    default:
      break;
  }
}

}  // namespace

int TtyHelpPager(const char *) {
  if (!TermRawBegin()) return 0;
  Pager().run();
  // The screen is left clear for whatever comes next.
  std::fputs("\033[H\033[2J", stdout);
  TermRawEnd();
  return 1;
}
