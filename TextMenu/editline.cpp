// Line editing on a terminal: the answer typed after a prompt, with the cursor keys.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TextMenu/menu_int.h"

namespace {

// Bytes of the character before byte position at, and of the one at it.
size_t previousCharacter(const std::string &text, size_t at) {
  if (at == 0) return 0;
  size_t p = at - 1;
  if (MB_CUR_MAX > 1)
    while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xc0) == 0x80) --p;
  return at - p;
}

size_t nextCharacter(const std::string &text, size_t at) {
  if (at >= text.size()) return 0;
  const size_t n = characterAt(text.c_str() + at).size();
  return n ? n : 1;
}

}  // namespace

void LineEditor::draw() const {
  const int columns = terminalColumns();
  // The text shows from start in the room after the prompt; it scrolls sideways so that the
  // cursor stays in view.
  int room = columns - 1 - column_;
  if (room < 8) room = 8;
  const int before = textColumns(text_.c_str(), cursor_);
  size_t from = 0;
  while (before - textColumns(text_.c_str(), from) >= room) from += nextCharacter(text_, from);
  const std::string shown = text_.substr(from, bytesInColumns(text_.c_str() + from, room));
  std::string out = "\r";
  if (column_ > 0) out += "\033[" + std::to_string(column_) + "C";
  out += shown + "\033[K\r";
  const int at = column_ + before - textColumns(text_.c_str(), from);
  if (at > 0) out += "\033[" + std::to_string(at) + "C";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

int LineEditor::edit(int passKeys) {
  draw();
  for (;;) {
    TermKey key;
    const int code = TermReadKey(&key);
    switch (code) {
      case TK_TEXT:
        if (text_.size() + std::string(key.text).size() < kMaxBytes) {
          text_.insert(cursor_, key.text);
          cursor_ += std::string(key.text).size();
        }
        break;
      case TK_LEFT:
        cursor_ -= previousCharacter(text_, cursor_);
        break;
      case TK_RIGHT:
        cursor_ += nextCharacter(text_, cursor_);
        break;
      case TK_HOME:
        cursor_ = 0;
        break;
      case TK_END:
        cursor_ = text_.size();
        break;
      case TK_BACKSPACE: {
        const size_t n = previousCharacter(text_, cursor_);
        text_.erase(cursor_ - n, n);
        cursor_ -= n;
        break;
      }
      case TK_DELETE:
        text_.erase(cursor_, nextCharacter(text_, cursor_));
        break;
      case TK_KILL:
        text_.clear();
        cursor_ = 0;
        break;
      case TK_KILLEND:
        text_.erase(cursor_);
        break;
      case TK_ENTER:
        return TK_ENTER;
      case TK_EOF:
        // Ctrl-D on an empty line is the end of the input, as on the terminal's own line.
        if (text_.empty()) return TK_EOF;
        text_.erase(cursor_, nextCharacter(text_, cursor_));
        break;
      default:
        if (passKeys && code != TK_NONE) return code;
        if (code == TK_ESCAPE) return TK_ESCAPE;
        if (code == TK_RESIZE || code == TK_REDRAW) return code;
        break;
    }
    draw();
  }
}
