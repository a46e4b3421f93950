// A menu on a terminal that takes cursor sequences: the title stays on top, the items scroll
// beneath it with a sign of what lies above and below, the arrow keys move a highlight and
// the answer is typed with the line editor.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "TextMenu/TextMenu.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

std::string MenuMessage;  // shown once by the next menu screen, else printed as a line

namespace {

// One row of the screen: a piece of the composed menu text.
struct Row {
  size_t from, to;  // bytes of the composed text
};

// The composed menu cut into rows of at most columns display columns, at blanks (rowBreak).
std::vector<Row> foldRows(const std::string &text, size_t from, size_t to, int columns) {
  std::vector<Row> rows;
  size_t p = from;
  while (p < to) {
    size_t end = text.find('\n', p);
    if (end == std::string::npos || end > to) end = to;
    do {
      size_t skip;
      const size_t take = rowBreak(text.substr(p, end - p), columns, &skip);
      rows.push_back({p, p + take});
      p += take + skip;
    } while (p < end);
    p = end + 1;
  }
  return rows;
}

class MenuScreen {
 public:
  MenuScreen(TextMenu *menu, MenuView *view) : menu_(menu), view_(view) {}
  int read(int labelWidth, int titleWidth);

 private:
  void compose(int labelWidth, int titleWidth);
  void draw();
  void drawRow(int screenRow, const Row &row, bool reverseSpot);
  int itemRows() const { return static_cast<int>(items_.size()); }
  int spotRow(size_t spot) const;
  void keepInView();
  void move(int step);

  TextMenu *menu_;
  MenuView *view_;
  std::string text_;
  std::vector<MenuSpot> spots_;
  std::vector<Row> title_, items_, prompt_;
  int count_ = 0;
  int columns_ = 80, rows_ = 24;
  int shown_ = 0;  // rows of the window for items
  std::string message_;
};

void MenuScreen::compose(int labelWidth, int titleWidth) {
  text_.clear();
  spots_.clear();
  pMenuSink = &text_;
  pMenuSpots = &spots_;
  count_ = PrintMenu(menu_, labelWidth, titleWidth);
  pMenuSink = nullptr;
  pMenuSpots = nullptr;
  // The form feed that starts a plain menu is no row of the screen.
  size_t titleStart = text_.compare(0, 1, "\f") == 0 ? 1 : 0;
  columns_ = std::max(terminalColumns(), 20);
  rows_ = std::max(terminalRows(), 6);
  title_ = foldRows(text_, titleStart, MenuTitleEnd, columns_);
  items_ = foldRows(text_, MenuTitleEnd, MenuItemsEnd, columns_);
  // Rows made only by the blank line after the last item stay out.
  while (!items_.empty() && items_.back().from == items_.back().to) items_.pop_back();
  prompt_ = foldRows(text_, MenuItemsEnd, text_.size(), columns_);
  if (prompt_.empty()) prompt_.push_back({text_.size(), text_.size()});
  shown_ = std::max(rows_ - static_cast<int>(title_.size()) - static_cast<int>(prompt_.size()), 1);
  if (view_->spot >= static_cast<int>(spots_.size())) view_->spot = -1;
}

int MenuScreen::spotRow(size_t spot) const {
  const size_t at = spots_[spot].offset;
  for (int r = 0; r < itemRows(); ++r)
    if (items_[r].from <= at && at < std::max(items_[r].to, items_[r].from + 1)) return r;
  return 0;
}

// The window shows the highlighted item; signs take its first and last rows when there is
// more above or below.
void MenuScreen::keepInView() {
  const int total = itemRows();
  if (total <= shown_) {
    view_->top = 0;
    return;
  }
  view_->top = std::clamp(view_->top, 0, total - shown_ + 1);
  if (view_->spot < 0) return;
  const int row = spotRow(static_cast<size_t>(view_->spot));
  for (int guard = 0; guard < total; ++guard) {
    const int first = view_->top + (view_->top > 0 ? 1 : 0);
    const int bottomSign = view_->top + shown_ < total ? 1 : 0;
    const int last = view_->top + shown_ - 1 - bottomSign;
    if (row < first) --view_->top;
    else if (row > last) ++view_->top;
    else break;
  }
}

void MenuScreen::move(int step) {
  const int n = static_cast<int>(spots_.size());
  if (n == 0) return;
  if (view_->spot < 0)
    view_->spot = step > 0 ? 0 : n - 1;
  else
    view_->spot = std::clamp(view_->spot + step, 0, n - 1);
  keepInView();
}

void MenuScreen::drawRow(int screenRow, const Row &row, bool reverseSpot) {
  std::string line = text_.substr(row.from, row.to - row.from);
  std::string out = "\033[" + std::to_string(screenRow) + ";1H";
  if (reverseSpot && view_->spot >= 0) {
    const MenuSpot &s = spots_[static_cast<size_t>(view_->spot)];
    const size_t a = std::clamp(s.offset, row.from, row.to) - row.from;
    const size_t b = std::clamp(s.offset + s.length, row.from, row.to) - row.from;
    if (a < b) line = line.substr(0, a) + "\033[7m" + line.substr(a, b - a) + "\033[0m" + line.substr(b);
  }
  out += line + "\033[K";
  std::fputs(out.c_str(), stdout);
}

void MenuScreen::draw() {
  std::fputs("\033[?25l", stdout);
  int r = 1;
  for (const Row &row : title_) drawRow(r++, row, false);
  const int total = itemRows();
  const bool above = total > shown_ && view_->top > 0;
  const bool below = total > shown_ && view_->top + shown_ < total;
  for (int k = 0; k < shown_; ++k, ++r) {
    const int i = view_->top + k;
    if ((k == 0 && above) || (k == shown_ - 1 && below)) {
      const bool top = k == 0 && above;
      const int more = top ? view_->top + 1 : total - i;
      char sign[256];
      std::snprintf(sign, sizeof sign,
                    (top ? menuTextOr(25, 1043, "   ^ %d more above")
                         : menuTextOr(25, 1044, "   v %d more below")).c_str(),
                    more);
      std::printf("\033[%d;1H\033[7m%s\033[0m\033[K", r, fitColumns(sign, std::min(columns_ - 1, textColumns(sign))).c_str());
      continue;
    }
    if (i < total)
      drawRow(r, items_[static_cast<size_t>(i)], true);
    else
      std::printf("\033[%d;1H\033[K", r);
  }
  for (size_t k = 0; k < prompt_.size(); ++k, ++r) {
    // The blank row before the prompt says why an answer was refused.
    if (k == 0 && !message_.empty() && prompt_.size() > 1 && prompt_[0].from == prompt_[0].to) {
      std::printf("\033[%d;1H%s\033[K", r, fitColumns(message_, std::min(columns_ - 1, textColumns(message_.c_str()))).c_str());
      continue;
    }
    drawRow(r, prompt_[k], false);
  }
  std::fputs("\033[?25h", stdout);
}

int MenuScreen::read(int labelWidth, int titleWidth) {
  message_ = MenuMessage;
  MenuMessage.clear();
  compose(labelWidth, titleWidth);
  keepInView();
  menuScrollReset();
  std::fputs("\033[H\033[2J", stdout);
  const Row &last = prompt_.back();
  LineEditor editor(textColumns(text_.substr(last.from, last.to - last.from).c_str()));
  std::string answer;
  for (bool done = false; !done;) {
    draw();
    const int code = editor.edit(1);
    switch (code) {
      case TK_ENTER:
        answer = editor.text();
        // Enter on an empty line picks the highlighted item, as its number or key would.
        if (answer.empty() && view_->spot >= 0) {
          const TextMenuItem &item = menu_->items[spots_[static_cast<size_t>(view_->spot)].item];
          answer = isKeyItem(&item) ? std::string(1, static_cast<char>(item.key)) : std::to_string(item.key);
        }
        done = true;
        break;
      case TK_ESCAPE:  // back: as the empty answer that leaves the menu
        answer.clear();
        done = true;
        break;
      case TK_EOF:
        TermRawEnd();
        readAnswer();  // ends the program as the end of the input does
        break;
      case TK_UP:
        move(-1);
        break;
      case TK_DOWN:
      case TK_TAB:
        move(1);
        break;
      case TK_PGUP:
      case TK_PGDN: {
        const int step = std::max(shown_ - 2, 1) * (code == TK_PGUP ? -1 : 1);
        view_->top = std::clamp(view_->top + step, 0, std::max(itemRows() - shown_ + 1, 0));
        // The highlight goes along to the first item in the window.
        if (!spots_.empty() && view_->spot >= 0) {
          int best = -1;
          for (size_t s = 0; s < spots_.size(); ++s)
            if (spotRow(s) >= view_->top + 1 && best < 0) best = static_cast<int>(s);
          if (best >= 0) view_->spot = best;
        }
        keepInView();
        break;
      }
      case TK_RESIZE:
      case TK_REDRAW:
        compose(labelWidth, titleWidth);
        keepInView();
        std::fputs("\033[H\033[2J", stdout);
        editor.setColumn(textColumns(text_.substr(prompt_.back().from, prompt_.back().to - prompt_.back().from).c_str()));
        break;
      default:
        break;
    }
  }
  std::snprintf(LineBuf, LINE_BUF_SIZE, "%s", answer.c_str());
  // What the answer brings (prompts, messages) comes below the title, which stays.
  menuScrollBelow(static_cast<int>(title_.size()) + 1);
  std::printf("\033[%d;1H\n", rows_);
  std::fflush(stdout);
  return count_;
}

}  // namespace

bool menuOnScreen() { return isatty(STDIN_FILENO) && cursorTerminal(); }

int MenuScreenRead(TextMenu *menu, int labelWidth, int titleWidth, MenuView *view) {
  if (!TermRawBegin()) {
    const int count = PrintMenu(menu, labelWidth, titleWidth);
    readAnswer();
    return count;
  }
  const int count = MenuScreen(menu, view).read(labelWidth, titleWidth);
  TermRawEnd();
  return count;
}

void menuRefuse(const std::string &why) { MenuMessage = why; }
