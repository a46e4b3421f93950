// In-place text file editors: one pass through a temporary file beside the file, then an
// atomic rename over it.
#include "utils/utils.h"

#include "MemMgr/MemMgr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

char Fn[128];            // file of the caller-driven pass (OpenIOFiles)
char FnOut[128];         // its temporary file, Fn with "out" appended
FILE *pOut = nullptr;    // output side of a caller-driven pass; the menu engine's settings files

namespace {

constexpr std::size_t kNameMax = 127;  // both names of a pass fit 127 characters

// "<base>.<ext>", or the base alone for an empty extension.
std::string fileName(const char *base, const char *ext) {
  std::string name = base ? base : "";
  if (ext && *ext) name.append(".").append(ext);
  return name;
}

// "<base>.<ext>out": the file's name plus "out", or "<base>.out" without an extension.
std::string tempName(const char *base, const char *ext) {
  return std::string(base ? base : "") + "." + (ext ? ext : "") + "out";
}

// A name that does not fit is never cut (that would edit another file): the pass ends
// the way a file that cannot be opened does.
void requireFits(const std::string &name) {
  if (name.size() > kNameMax) {
    errno = ENAMETOOLONG;
    SysError("can't open file, %s", name.c_str());
  }
}

// Creates the temporary file afresh with the mode of the file it will replace. A stale
// temporary file or a link planted under its name is removed first, and the new one is
// created exclusively and never through a link, so the edited text cannot be redirected.
FILE *createTemp(const std::string &name, mode_t mode) {
  unlink(name.c_str());
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *f = nullptr;
  if (fd >= 0) {
    fchmod(fd, mode & 07777);
    f = fdopen(fd, "w");
    if (!f) close(fd);
  }
  if (!f) SysError("can't open file, %s", name.c_str());
  return f;
}

mode_t modeOf(FILE *f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? st.st_mode : 0644;
}

// Moves the temporary file over the file in one rename: a failure leaves the file as it
// was and the edited text in the temporary file. The status of the move, 0 on success.
int replaceFile(const std::string &temp, const std::string &file) {
  char *q1 = ShellQuote(temp.c_str());
  char *q2 = ShellQuote(file.c_str());
  std::snprintf(Line, LINE_SIZE, "mv -f -- %s %s", q1, q2);
  PutMem(q1);
  PutMem(q2);
  std::fflush(nullptr);
  int st = std::system(Line);
  if (st == -1) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Next physical line of f, whatever its length, with its line end. False at the end.
bool readLine(FILE *f, std::string &line) {
  static char *buf = nullptr;
  static std::size_t cap = 0;
  ssize_t n = getline(&buf, &cap, f);
  if (n < 0) return false;
  line.assign(buf, static_cast<std::size_t>(n));
  return true;
}

bool contains(std::string_view line, const char *pattern) {
  return pattern && *pattern && line.find(pattern) != std::string_view::npos;
}

// One editing pass over "<base>.<ext>": rule(line, out) appends what becomes of each line.
// Lines are whole physical lines, so a long line is never split into pieces that each get
// the rule. A write error leaves the file untouched (and no temporary file) and gives -1.
template <class Rule>
int editPass(const char *base, const char *ext, Rule rule) {
  const std::string file = fileName(base, ext);
  const std::string temp = tempName(base, ext);
  requireFits(file);
  requireFits(temp);
  FILE *in = OpenFile(nullptr, file.c_str(), "r", kReportFatal);
  FILE *out = createTemp(temp, modeOf(in));
  std::string line, result;
  bool ok = true;
  while (ok && readLine(in, line)) {
    result.clear();
    rule(std::string_view(line), result);
    ok = std::fwrite(result.data(), 1, result.size(), out) == result.size();
  }
  ok = !std::ferror(in) && !std::ferror(out) && ok;
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    unlink(temp.c_str());
    return -1;
  }
  return replaceFile(temp, file);
}

// A character code written the way "%i" reads it: decimal, 0x hexadecimal, 0 octal, with
// an optional sign (a negative code stands for the byte it wraps to). Empty for a text
// that holds no number.
std::optional<long> charCode(const char *text) {
  if (!text) return std::nullopt;
  char *end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (end == text) return std::nullopt;
  return v;
}

// Counter rules of an insertion template, parsed once per pass.
struct InsertTemplate {
  int counter = 0;
  bool numbered = false;
  int threshold = 0;
  std::string before, after;  // around "%#<threshold>"
  std::string plain;          // the whole template when it is not numbered

  // Finds "<mark><digits>" in t; the position, or npos.
  static std::size_t markWithNumber(std::string_view t, std::string_view mark) {
    for (std::size_t at = t.find(mark); at != std::string_view::npos; at = t.find(mark, at + 1))
      if (at + mark.size() < t.size() && std::isdigit(static_cast<unsigned char>(t[at + mark.size()]))) return at;
    return std::string_view::npos;
  }

  static std::size_t digitsFrom(std::string_view t, std::size_t at) {
    std::size_t end = at;
    while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
    return end;
  }

  // "%s<start>" sets the counter and is cut out of the caller's template itself.
  explicit InsertTemplate(char *templ) {
    if (!templ) return;
    std::string_view t(templ);
    std::size_t s = markWithNumber(t, "%s");
    if (s != std::string_view::npos) {
      std::size_t end = digitsFrom(t, s + 2);
      counter = std::atoi(std::string(t.substr(s + 2, end - s - 2)).c_str());
      std::memmove(templ + s, templ + end, t.size() - end + 1);
      t = std::string_view(templ);
    }
    std::size_t h = markWithNumber(t, "%#");
    if (h != std::string_view::npos) {
      std::size_t end = digitsFrom(t, h + 2);
      numbered = true;
      threshold = std::atoi(std::string(t.substr(h + 2, end - h - 2)).c_str());
      before = t.substr(0, h);
      after = t.substr(end);
    } else {
      plain = t;
    }
  }

  // The text to put before the next line that receives the template; advances the counter.
  void next(std::string &out) {
    if (!numbered) {
      out += plain;
    } else if (counter >= threshold) {
      char number[16];
      std::snprintf(number, sizeof number, "%05i", counter - threshold);
      out.append(before).append(number).append(after);
    }
    ++counter;
  }
};

}  // namespace

int FileChange(const char *base, const char *ext, const char *pattern, const char *text) {
  const std::string replacement = text ? text : "";
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    std::size_t at = pattern && *pattern ? line.find(pattern) : std::string_view::npos;
    if (at == std::string_view::npos) {
      out += line;
      return;
    }
    out.append(line.substr(0, at)).append(replacement).append(line.substr(at + std::strlen(pattern)));
  });
}

int FileChangeChar(const char *base, const char *ext, int code, const char *codes) {
  // The replacement: up to 135 codes of the comma-separated list; 0 or a piece that is no
  // number ends it early.
  std::string replacement;
  if (codes) {
    std::string list(codes);
    std::size_t pos = 0;
    while (replacement.size() < 135) {
      std::size_t comma = list.find(',', pos);
      std::optional<long> c =
          charCode(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos).c_str());
      if (!c || static_cast<char>(*c) == 0) break;
      replacement += static_cast<char>(*c);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  const char ch = static_cast<char>(code);
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    for (char c : line) {
      if (c == ch) out += replacement;
      else out += c;
    }
  });
}

int FileDel(const char *base, const char *ext, int skip, const char *pattern) {
  int seen = 0;
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    if (!contains(line, pattern) || seen++ < skip) {
      out += line;
      return;
    }
    std::size_t at = line.find(pattern);
    out.append(line.substr(0, at)).append(line.substr(at + std::strlen(pattern)));
  });
}

int FileDelFormat(const char *base, const char *ext, const char *how, const char *text) {
  // An unknown code changes nothing; it is refused before any file is touched.
  const char kind = how ? how[0] : '?';
  if (!std::strchr("bacl", kind)) return 1;  // "" (kind NUL) is the empty code
  const std::size_t tlen = text ? std::strlen(text) : 0;
  const std::optional<long> delChar = kind == 'c' ? charCode(text) : std::nullopt;
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    if (kind == 'c') {
      for (char c : line)
        if (!delChar || c != static_cast<char>(*delChar)) out += c;
      return;
    }
    std::size_t at = contains(line, text) ? line.find(text) : std::string_view::npos;
    if (at == std::string_view::npos) {
      out += line;
      return;
    }
    switch (kind) {
    case 'b': out += line.substr(at); break;
    case 'a': out.append(line.substr(0, at + tlen)).append("\n"); break;
    case 'l': break;
    default: out.append(line.substr(0, at)).append(line.substr(at + tlen)); break;
    }
  });
}

int FileInsert(const char *base, const char *ext, char *templ) {
  InsertTemplate t(templ);
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    t.next(out);
    out += line;
  });
}

int FileSearchInsert(const char *base, const char *ext, char *templ, const char *pattern) {
  InsertTemplate t(templ);
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    if (contains(line, pattern)) t.next(out);
    out += line;
  });
}

int FileDelLine(const char *base, const char *ext, int skip, const char *pattern) {
  int seen = 0;
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    if (!contains(line, pattern) || seen++ < skip) out += line;
  });
}

int FileDelLinePair(const char *base, const char *ext, int skip, const char *pattern, const char *end) {
  int seen = 0, pending = 0;
  return editPass(base, ext, [&](std::string_view line, std::string &out) {
    if (contains(line, pattern)) {
      if (seen++ < skip) {
        out += line;
        return;
      }
      ++pending;  // deleted; its end goes too
      return;
    }
    if (pending > 0 && contains(line, end)) {
      --pending;
      return;
    }
    out += line;
  });
}

FILE *OpenIOFiles(const char *base, const char *ext) {
  const std::string file = fileName(base, ext);
  const std::string temp = file + "out";
  requireFits(file);
  requireFits(temp);
  std::snprintf(Fn, sizeof Fn, "%s", file.c_str());
  std::snprintf(FnOut, sizeof FnOut, "%s", temp.c_str());
  CloseInputFile();
  pIn = OpenFile(nullptr, Fn, "r", kReportFatal);
  std::snprintf(InputFileName, sizeof InputFileName, "%s", Fn);
  FileStatus = 0;
  if (pOut) std::fclose(pOut);
  pOut = nullptr;
  pOut = createTemp(FnOut, modeOf(pIn));
  return pOut;
}

int ReplaceInputFile(void) {
  CloseInputFile();
  pIn = nullptr;
  bool ok = true;
  if (pOut) {
    // A write that failed earlier leaves only the stream's error flag behind.
    ok = !std::ferror(pOut);
    ok = std::fclose(pOut) == 0 && ok;
    pOut = nullptr;
  }
  // A temporary file that could not be written completely does not replace the file.
  if (!ok) {
    unlink(FnOut);
    return -1;
  }
  return replaceFile(FnOut, Fn);
}

char *GenName(const char *text) {
  static char Name[256];
  std::size_t n = 0;
  const char *s = text ? text : "";
  while (*s && !std::isalpha(static_cast<unsigned char>(*s))) ++s;
  bool wordStart = true;
  for (; *s && n < sizeof Name - 1; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (!std::isalnum(c)) {
      wordStart = true;
      continue;
    }
    Name[n++] = static_cast<char>(wordStart ? std::toupper(c) : std::tolower(c));
    wordStart = false;
  }
  Name[n] = 0;
  return Name;
}
