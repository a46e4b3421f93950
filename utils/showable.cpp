// Texts for the terminal: control characters shown, never sent.
#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "utils/utils.h"

namespace {

// With None, ShowControls passes every byte from 0x80 up through unchanged.
enum class C1Form { None, Utf8, Byte };

// How the locale's character set writes its C1 controls, if it has them.
C1Form c1Form() {
  // The answer follows the locale set with setlocale; in the default "C" locale it is None.
  const char *set = nl_langinfo(CODESET);
  if (!set) return C1Form::None;
  if (std::strcmp(set, "UTF-8") == 0) return C1Form::Utf8;
  if (std::strncmp(set, "ISO-8859-", 9) == 0) return C1Form::Byte;
  return C1Form::None;
}

}  // namespace

std::string ShowControls(std::string_view text) {
  const C1Form c1 = c1Form();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
      out += '^';
      // ESC, 0x1b, becomes 0x5b and shows as ^[; DEL would leave ASCII that way, so it gets '?'.
      out += c == 0x7f ? '?' : static_cast<char>(c + 0x40);
      continue;
    }
    char code[16];
    // UTF-8 writes U+0080 to U+009F as 0xc2 and a byte equal to the code point: c2 9b gives
    // <U+009B>. A final lone 0xc2 is copied as it is.
    if (c1 == C1Form::Utf8 && c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        std::snprintf(code, sizeof code, "<U+%04X>", next);
        out += code;
        ++i;
        continue;
      }
    }
    // Byte sets only: in UTF-8 these values also occur inside ordinary characters.
    if (c1 == C1Form::Byte && c >= 0x80 && c <= 0x9f) {
      std::snprintf(code, sizeof code, "<%02X>", c);
      out += code;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}
