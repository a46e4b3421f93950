// Layout cells and the character set of page texts.
#include <langinfo.h>

#include <cstring>
#include <string>
#include <vector>

#include "html/html_int.h"

namespace {

// Maps characters to the one-byte cells the layout counts in, and turns finished cells back into
// output text. htmlCell fills the table below and htmlCellChar reads it; entries are never
// removed, so a cell keeps its meaning for the whole run.
constexpr int kWideSlots = 32;
char32_t wide[kWideSlots];  // the characters beyond ISO 8859-1 met so far, cell 0x80 + index
int wideCount;

// Picks the sequence length by range: U+20AC takes the three-byte branch and gives e2 82 ac.
void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace

// A repeated wide character gets its earlier cell back; new ones take 0x80 up to 0x9f in order of
// arrival.
char htmlCell(char32_t c) {
  if (c < 0x80 || (c >= 0xa0 && c <= 0xff)) return static_cast<char>(c);
  if (c < 0xa0) return '?';  // C1 controls are no text
  for (int k = 0; k < wideCount; k++)
    if (wide[k] == c) return static_cast<char>(0x80 + k);
  // A 33rd entry would yield 0xa0, which is already a Latin-1 character.
  if (wideCount == kWideSlots) return '?';
  wide[wideCount] = c;
  return static_cast<char>(0x80 + wideCount++);
}

char32_t htmlCellChar(unsigned char cell) {
  // A C1 cell not yet assigned reads as "?".
  if (cell >= 0x80 && cell < 0xa0) return cell - 0x80 < wideCount ? wide[cell - 0x80] : U'?';
  return cell;
}

bool htmlUtf8Locale() {
  const char *set = nl_langinfo(CODESET);
  return set && (std::strcmp(set, "UTF-8") == 0 || std::strcmp(set, "utf8") == 0);
}

std::string htmlOutputText(const char *cells, long length, std::vector<long> *offsets) {
  const bool utf8 = htmlUtf8Locale();
  std::string out;
  out.reserve(static_cast<size_t>(length));
  if (offsets) offsets->assign(static_cast<size_t>(length) + 1, 0);
  for (long i = 0; i < length; i++) {
    // Taken before the append, so it marks the character's first byte: after a leading é in UTF-8,
    // cell 1 is at offset 2.
    if (offsets) (*offsets)[i] = static_cast<long>(out.size());
    const char32_t c = htmlCellChar(static_cast<unsigned char>(cells[i]));
    if (utf8)
      appendUtf8(out, c);
    else
      out += c <= 0xff ? static_cast<char>(c) : '?';
  }
  if (offsets) (*offsets)[length] = static_cast<long>(out.size());
  return out;
}
