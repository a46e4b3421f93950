// The text part of a catalogue source line: its escapes.
#include "NlsUtils/NlsUtils.h"

#include <string>

namespace {

// Gives 0 to 15, or -1 for any other character, so callers need only test the sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// On failure out keeps the text decoded before the bad escape; error is written only then.
bool NlsUnescape(const std::string &in, std::string *out, std::string *error) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i == in.size()) {
      *error = "backslash at the end of the line";
      return false;
    }
    switch (in[i]) {
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case '\\': *out += '\\'; break;
      case 'x': {
        // A digit past the end counts as -1, like a bad one; "\x41" gives 4 * 16 + 1 = 65.
        int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hexadecimal digits";
          return false;
        }
        *out += static_cast<char>(hi * 16 + lo);
        // Skips both digits; the loop's own i++ then leaves the escape.
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + in[i];
        return false;
    }
  }
  return true;
}
