// Package-list lines: splitting, directive and key lookup, release conditions, sed values.
#include "utils/utils.h"

#include "MemMgr/MemMgr.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Separators of list words: blanks, carriage returns and newlines (a tab belongs to a word,
// a backslash is an ordinary character). The backslash-newline that joined two physical lines
// separates words like the newline it stands for.
bool isSeparator(std::string_view line, std::size_t k) {
  char c = line[k];
  if (c == ' ' || c == '\r' || c == '\n') return true;
  // The bounds check makes a backslash at the very end of the text part of a word.
  return c == '\\' && k + 1 < line.size() && line[k + 1] == '\n';
}

}  // namespace

// Records offsets and lengths instead of copying: "dir  /a b" gives (0,3), (5,2) and (8,1). Words
// beyond max are dropped without notice.
int PkgListSplit(const char *line, PkgWord *words, int max) {
  if (!line || !words || max <= 0) return 0;
  std::string_view text(line);
  int count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < max) {
    while (i < text.size() && isSeparator(text, i)) ++i;
    if (i >= text.size()) break;
    std::size_t start = i;
    while (i < text.size() && !isSeparator(text, i)) ++i;
    words[count].start = static_cast<int>(start);
    words[count].length = static_cast<int>(i - start);
    ++count;
  }
  return count;
}

// Returns the word's 1-based place in the list, dir 1 to checkps 10, or 0 when unknown, so the
// order of the entries is part of the interface.
int PkgListDirective(const char *word) {
  return FindToken(word, ",dir,dirto,t,c,m,#,v,s,newdir,checkps");
}

int PkgListKey(const char *word) { return FindToken(word, ",mode,bat,owner,group,link,name,sed"); }

int PkgListRelation(const char *op) {
  int relation = FindToken(op, ",<,<=,=,>,>=,");
  return relation <= 5 ? relation : 0;  // the empty word matches the list's closing comma
}

// Gives 1 or 0 for a valid condition and -1 for an unknown operator or a null argument, so callers
// must not treat the result as a plain boolean. Both sides are compared as text.
int PkgListReleaseHolds(const char *release, const char *op, const char *version) {
  int relation = PkgListRelation(op);
  if (relation == 0 || !release || !version) return -1;
  int cmp = strcmp(release, version);
  switch (relation) {
    case 1: return cmp < 0;
    case 2: return cmp <= 0;
    case 3: return cmp == 0;
    case 4: return cmp > 0;
    default: return cmp >= 0;
  }
}

char *PkgListWord(const PkgLine *line, int index) {
  if (!line || index < 0 || index >= line->count) return SaveStr_("");
  const PkgWord &w = line->word[index];
  // Words are not NUL-terminated inside the line, so the length has to bound the copy.
  return SaveStr("%.*s", w.length, line->text + w.start);
}

// Fills out with word indexes, -1 standing for absent. For "v >= 5 dir /x", one condition is
// counted, directive is 3, argument 4 and attributes 5, equal to count, meaning there are none.
// out keeps the text pointer, so the text must outlive it.
void PkgListParse(const char *text, PkgLine *out) {
  out->text = text ? text : "";
  out->count = PkgListSplit(out->text, out->word, PKG_MAX_WORDS);
  out->conditions = 0;
  out->directive = -1;
  out->kind = PKG_OTHER;
  out->argument = -1;
  out->destination = -1;
  out->attributes = out->count;
  if (out->count == 0) return;

  // Conditions "v OP VERSION" chain: the word after a condition is a directive of its own.
  int d = 0;
  for (;;) {
    const PkgWord &w = out->word[d];
    int kind = PkgListDirective(std::string(out->text + w.start, w.length).c_str());
    if (kind != PKG_RELEASE) {
      out->directive = d;
      out->kind = kind;
      break;
    }
    ++out->conditions;
    // The directive stays -1 here, which tells a line of conditions alone from one with an unknown
    // directive word.
    if (d + 3 >= out->count) return;  // the line ends in a condition: nothing to carry out
    d += 3;
  }
  if (d + 1 < out->count) out->argument = d + 1;
  out->attributes = d + 2;
  if (out->kind == PKG_DIRTO) {
    if (d + 2 < out->count) out->destination = d + 2;
    out->attributes = d + 3;
  }
  // On short lines the fixed offsets pass the end; the clamp keeps attributes usable as a loop
  // start.
  if (out->attributes > out->count) out->attributes = out->count;
}

// Returns the offset of the sed value, or -1 if the word at first is not "sed" or nothing follows
// it. In "t f sed s/a/b/" the key starts at 4, so the value starts at 8 and has length 6.
int PkgListLeadingSed(const PkgLine *line, int first, int *length) {
  if (!line || first < 0 || first + 1 >= line->count) return -1;
  const PkgWord &key = line->word[first];
  if (key.length != 3 || strncmp(line->text + key.start, "sed", 3) != 0) return -1;
  // From the character after the separator that ends the key up to the line end.
  std::string_view text(line->text);
  std::size_t from = static_cast<std::size_t>(key.start) + 4;
  if (from > text.size()) from = text.size();
  std::size_t end = text.size();
  while (end > from && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  if (length) *length = static_cast<int>(end - from);
  return static_cast<int>(from);
}

// Splits text by shell quoting rules into NUL-terminated words laid end to end in out, followed by
// one more NUL. For a 'b c' it returns 2, stores "a" and "b c", and needs a size of at least 7. An
// unclosed quote gives -1; bad arguments or too little room give -2.
int PkgListShellWords(const char *text, int length, char *out, int size) {
  if (!text || !out || size <= 0 || length < 0) return -2;
  std::string_view t(text, static_cast<std::size_t>(length));
  int used = 0;
  int count = 0;
  bool inWord = false;
  auto put = [&](char c) {
    // The last byte is held back for the closing NUL written after the loop.
    if (used >= size - 1) return false;
    out[used++] = c;
    return true;
  };
  auto endWord = [&]() {
    if (!inWord) return true;
    inWord = false;
    ++count;
    return put('\0');
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!endWord()) return -2;
      continue;
    }
    // Set before the quotes are examined, so '' still counts as an empty word, and adjoining
    // pieces such as a'b'"c" join into abc.
    inWord = true;
    if (c == '\'') {
      std::size_t end = t.find('\'', i + 1);
      if (end == std::string_view::npos) return -1;
      for (std::size_t k = i + 1; k < end; ++k)
        if (!put(t[k])) return -2;
      i = end;
    } else if (c == '"') {
      ++i;
      for (; i < t.size() && t[i] != '"'; ++i) {
        // Inside double quotes a backslash escapes only these characters; before any other it is
        // kept as text.
        if (t[i] == '\\' && i + 1 < t.size() &&
            std::string_view("$`\"\\\n").find(t[i + 1]) != std::string_view::npos) {
          ++i;
          if (t[i] == '\n') continue;
        }
        if (!put(t[i])) return -2;
      }
      if (i >= t.size()) return -1;
    } else if (c == '\\') {
      if (i + 1 < t.size()) {
        ++i;
        if (t[i] != '\n' && !put(t[i])) return -2;
      }
    } else if (!put(c)) {
      return -2;
    }
  }
  if (!endWord()) return -2;
  out[used] = '\0';
  return count;
}

// Returns the reason as a phrase, or null when neither rule is broken. Only whole components
// count: "a/../b" is reported, "a..b" is not. The check is textual and does not resolve links.
const char *PkgListPathEscapes(const char *value) {
  std::string_view path = value ? value : "";
  if (!path.empty() && path[0] == '/') return "is an absolute path";
  for (std::size_t pos = 0; pos <= path.size();) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos, end - pos) == "..") return "holds a '..' component";
    pos = end + 1;
  }
  return nullptr;
}
