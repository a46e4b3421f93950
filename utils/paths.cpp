// Path-name stripping into per-function static result buffers.
#include "utils/utils.h"

#include <cstring>
#include <string>
#include <string_view>

// Each function works on its whole input and then copies the result into its own buffer;
// a result longer than the buffer is cut to the buffer's size minus one (its NUL), so a
// long input never overruns and a short result of a long path is still exact.

namespace {

template <std::size_t N>
char *store(char (&buf)[N], std::string_view result) {
  std::size_t n = result.size() < N - 1 ? result.size() : N - 1;
  if (n) std::memmove(buf, result.data(), n);
  buf[n] = 0;
  return buf;
}

std::string_view viewOf(const char *path) { return path ? std::string_view(path) : std::string_view(); }

// Cut at the first "." that follows some other character (leading dots stay).
std::string_view cutExtension(std::string_view s) {
  std::size_t start = s.find_first_not_of('.');
  if (start == std::string_view::npos) return s;
  std::size_t dot = s.find('.', start);
  return dot == std::string_view::npos ? s : s.substr(0, dot);
}

// Last non-empty component between slashes; the whole text when there is none.
std::string_view lastComponent(std::string_view s) {
  std::size_t end = s.find_last_not_of('/');
  if (end == std::string_view::npos) return s;
  std::size_t slash = s.rfind('/', end);
  std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  return s.substr(begin, end + 1 - begin);
}

}  // namespace

char *StripExt(const char *path) {
  static char Name[128];
  return store(Name, cutExtension(viewOf(path)));
}

char *StripPathName(const char *path) {
  static char Name[128];
  if (!path || FindToken(path, ";.;..;")) return store(Name, "");
  std::string_view s(path);
  std::size_t first = s.find_first_not_of('/');
  std::size_t slash = first == std::string_view::npos ? std::string_view::npos : s.find('/', first);
  if (slash == std::string_view::npos) return store(Name, s);
  // The rest after the first slash, taken in pieces between dots (empty pieces skipped);
  // the last piece before one whose second character is a slash wins.
  std::string_view rest = s.substr(slash + 1);
  std::string_view result = s.substr(0, slash);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t dot = rest.find('.', pos);
    std::string_view piece = rest.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    pos = dot == std::string_view::npos ? rest.size() : dot + 1;
    if (piece.empty()) continue;
    if (piece.size() > 1 && piece[1] == '/') break;
    result = piece;
  }
  return store(Name, result);
}

char *StripPath(const char *path) {
  static char Name[128];
  if (!path) return store(Name, "");
  return store(Name, lastComponent(path));
}

char *StripPathExt(const char *path) {
  static char Name[128];
  if (!path) return store(Name, "");
  std::string_view s(path);
  if (s.find_first_not_of('/') == std::string_view::npos) return store(Name, s);
  return store(Name, cutExtension(lastComponent(s)));
}

char *StripFn(const char *path) {
  static char Name[256];
  if (!path || !*path) return store(Name, ".");
  std::string_view s(path);
  std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return store(Name, ".");
  if (slash == 0) return store(Name, "/");
  return store(Name, s.substr(0, slash));
}
