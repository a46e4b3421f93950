// nlscomp: compiles catalogue sources into catalogue tables and dumps them back.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

namespace {

// Turns a line-based list of keys and texts into a binary record table, and such a table back into
// lines. Compiling parses the source into records, compares their printf conversions with a
// reference read from another source or table, then fills an empty table image and writes it.
// Parsing rejects duplicate keys because the append step relies on distinct ones. Source and
// reference are read before the process changes into the tool directory, so relative paths still
// resolve. Dumping reverses the escapes that parsing translates.
const char kUsage[] =
    "Usage: nlscomp compile [--strict] [--reference FILE] TOOLDIR LANGUAGE NAME SOURCE\n"
    "       nlscomp dump TOOLDIR LANGUAGE NAME\n"
    "       nlscomp dump FILE.odb\n"
    "       nlscomp --help\n"
    "\n"
    "compile  reads the catalogue source SOURCE (\"-\" for standard input; otherwise a\n"
    "         regular file) and writes TOOLDIR/db/LANGUAGE/NAME.odb, replacing any earlier\n"
    "         catalogue of that name.\n"
    "         A translation is checked against its reference: FILE (a catalogue source\n"
    "         or a compiled catalogue) with --reference, else the English catalogue\n"
    "         TOOLDIR/db/en_US/NAME.odb when it exists. Every text must have the same\n"
    "         printf conversions in the same order as the reference's text of its key\n"
    "         (as msgfmt --check-format asks); keys of the reference that the source\n"
    "         lacks are warnings, and errors with --strict.\n"
    "dump     writes a catalogue back to standard output in source form; compiling\n"
    "         that output gives the same catalogue again.\n"
    "\n"
    "Source form: one record a line, the key, one blank or tab, then the text.\n"
    "Lines that are empty or begin with \"#\" are ignored. Keys hold no blanks.\n"
    "In the text a backslash starts an escape: \\n newline, \\t tab, \\r carriage\n"
    "return, \\\\ backslash, \\xHH the byte HH (\\x20 for a blank at either end).\n"
    "Each text is stored with its terminating NUL.\n"
    "\n"
    "Exit status: 0 on success, 1 on a bad source (also: conversions that differ from the\n"
    "reference, and with --strict missing keys), a catalogue that cannot be read (also:\n"
    "not a regular file, not a catalogue, or damaged: dump then writes the records before\n"
    "the damage) or a failed write, 2 on bad usage.\n";

// One parsed line. The text is already unescaped and lacks the terminating NUL, which is added
// when the record is stored; it may hold NUL bytes of its own from \x00, so its length must come
// from size().
struct Record {
  std::string key;
  std::string text;
  int line = 0;  // in the source
};

// Source form of a text: escapes for backslashes and control characters,
// and for blanks at either end, which editors and readers would lose.
std::string escape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and below 0x20; they pass
    // through unescaped, which keeps UTF-8 text readable.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The single character of a one-byte text is at both ends, so the text " " is written as
    // "\x20".
    bool edge = i == 0 || i + 1 == text.size();
    // Holds the four characters of "\xHH" and the NUL that snprintf adds.
    char hex[5];
    switch (c) {
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7f || (c == ' ' && edge)) {
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

// Reads a whole source; false after printing every error found.
bool parseSource(std::istream &in, const std::string &name, std::vector<Record> &records,
                 size_t expected = 0) {
  bool ok = true;
  std::unordered_set<std::string> seen;
  seen.reserve(expected);
  records.reserve(expected);
  std::string line;
  for (int lineNo = 1; std::getline(in, line); lineNo++) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    auto fail = [&](const std::string &msg) {
      std::fprintf(stderr, "nlscomp: %s:%d: %s\n", name.c_str(), lineNo, LocalMessage(msg.c_str()));
      ok = false;
    };
    auto failFormatted = [&](const char *format, const std::string &arg) {
      char text[512];
      std::snprintf(text, sizeof text, LocalMessage(format), arg.c_str());
      fail(text);
    };
    size_t sep = line.find_first_of(" \t");
    Record r;
    r.line = lineNo;
    r.key = line.substr(0, sep);
    std::string raw = sep == std::string::npos ? "" : line.substr(sep + 1);
    if (r.key.empty()) {
      fail("line begins with a blank: no key");
      continue;
    }
    bool printable = true;
    for (unsigned char c : r.key)
      printable = printable && c >= 0x21 && c != 0x7f;
    if (!printable) {
      fail("key holds a control character");
      continue;
    }
    if (r.key.size() + 1 > static_cast<size_t>(DBT_MAX_KEY)) {
      failFormatted("key longer than %s characters", std::to_string(DBT_MAX_KEY - 1));
      continue;
    }
    std::string error;
    if (!NlsUnescape(raw, &r.text, &error)) {
      fail(error);
      continue;
    }
    // Record length field: key and text with their NULs plus the key length.
    if (r.key.size() + 1 + r.text.size() + 1 + 2 > 65535) {
      fail("text too long for one record");
      continue;
    }
    if (!seen.insert(r.key).second) {
      failFormatted("key %s given twice", r.key);
      continue;
    }
    records.push_back(std::move(r));
  }
  if (in.bad()) {
    std::fprintf(stderr, LocalMessage("nlscomp: %s: read error\n"), name.c_str());
    ok = false;
  }
  return ok;
}

// Reads a whole source file, which must be a regular file: opened without waiting, so that
// a FIFO or a device named by mistake is refused instead of hanging the compile.
bool readSourceFile(const std::string &path, std::string &out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: %s\n"), path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: not a regular file\n"), path.c_str());
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: %s\n"), path.c_str(), std::strerror(errno));
    return false;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: not a regular file\n"), path.c_str());
    return false;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int err = errno;
  close(fd);
  if (n < 0) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: %s\n"), path.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// Highest "%n$" position printf takes.
#ifdef NL_ARGMAX
constexpr long long kMaxPosition = NL_ARGMAX;
#else
constexpr long long kMaxPosition = 4096;
#endif

// The arguments a printf format reads, in order, one type a word ("int", "char *", ...).
// A directive that is no conversion reads as "invalid directive"; "%%" and "%m" read none.
std::vector<std::string> formatArguments(const std::string &text) {
  std::vector<std::string> plain;
  std::map<int, std::string> numbered;  // by "%n$" position
  bool invalid = false;
  bool outOfRange = false;  // the directive has a number printf refuses
  // A number at i; one past INT_MAX stops growing there (printf refuses such widths).
  auto digits = [&](size_t &i) {
    long long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
      i++;
    }
    if (v > INT_MAX) outOfRange = true;
    return v;
  };
  // A "n$" position at i, or 0; past NL_ARGMAX printf takes none.
  auto position = [&](size_t &i) {
    size_t j = i;
    bool before = outOfRange;
    long long n = digits(j);
    if (n > 0 && j < text.size() && text[j] == '$') {
      i = j + 1;
      if (n > kMaxPosition) {
        outOfRange = true;
        return 1;
      }
      return static_cast<int>(n);
    }
    outOfRange = before;  // not a position: the digits are read again as a width
    return 0;
  };
  auto take = [&](int pos, const std::string &type) {
    if (pos > 0)
      numbered[pos] = type;
    else
      plain.push_back(type);
  };
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%')
      continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      i++;
      continue;
    }
    size_t j = i + 1;
    int pos = position(j);
    while (j < text.size() && std::strchr("-+ #0'I", text[j]) && text[j] != '\0')
      j++;
    if (j < text.size() && text[j] == '*') {
      j++;
      take(position(j), "int");
    } else {
      digits(j);
    }
    if (j < text.size() && text[j] == '.') {
      j++;
      if (j < text.size() && text[j] == '*') {
        j++;
        take(position(j), "int");
      } else {
        digits(j);
      }
    }
    std::string len;
    static const char *const kLengths[] = {"hh", "ll", "h", "l", "L", "q", "j", "z", "Z", "t"};
    for (const char *l : kLengths) {
      if (text.compare(j, std::strlen(l), l) == 0) {
        len = l;
        j += len.size();
        break;
      }
    }
    char conv = j < text.size() ? text[j] : '\0';
    std::string type;
    auto integer = [&]() -> std::string {
      if (len == "l") return "long";
      if (len == "ll" || len == "q") return "long long";
      if (len == "j") return "intmax_t";
      if (len == "z" || len == "Z") return "size_t";
      if (len == "t") return "ptrdiff_t";
      return len == "L" ? "" : "int";  // hh and h are promoted to int
    };
    switch (conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      type = integer();
      break;
    case 'c':
      type = len == "l" ? "wint_t" : len.empty() ? "int" : "";
      break;
    case 'C':
      type = len.empty() ? "wint_t" : "";
      break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      type = len == "L" ? "long double" : len.empty() || len == "l" ? "double" : "";
      break;
    case 's':
      type = len == "l" ? "wchar_t *" : len.empty() ? "char *" : "";
      break;
    case 'S':
      type = len.empty() ? "wchar_t *" : "";
      break;
    case 'p':
      type = len.empty() ? "void *" : "";
      break;
    case 'n':
      type = integer().empty() ? "" : integer() + " *";
      break;
    case 'm':
      type = len.empty() ? "-" : "";
      break;
    default:
      break;
    }
    if (type.empty() || outOfRange) {
      outOfRange = false;
      invalid = true;
      plain.push_back("invalid directive");
      i = j > i ? j - 1 : i;
      continue;
    }
    if (type != "-")
      take(pos, type);
    i = j;
  }
  if (numbered.empty())
    return plain;
  // Numbered arguments: each position once, from 1 without gaps, and no unnumbered ones.
  std::vector<std::string> out;
  int expect = 1;
  for (auto &[n, type] : numbered) {
    if (n != expect++ || invalid || !plain.empty())
      return {"invalid directive"};
    out.push_back(type);
  }
  return out;
}

// Used for messages; an empty list becomes "nothing", so the sentence still reads well for a text
// without conversions.
std::string joinWords(const std::vector<std::string> &words) {
  if (words.empty())
    return "nothing";
  std::string out;
  for (const std::string &w : words)
    out += (out.empty() ? "" : ", ") + w;
  return out;
}

// The reference texts by key: a catalogue source or a compiled catalogue. False after a
// message when it cannot be read.
bool loadReference(const std::string &path, std::unordered_map<std::string, std::string> &texts) {
  DbmFileState state;
  DbmExamineFile(path.c_str(), 1, &state);
  if (state.status == DBM_FILE_WHOLE || state.status == DBM_FILE_DAMAGED) {
    if (state.status == DBM_FILE_DAMAGED)
      std::fprintf(stderr, LocalMessage("nlscomp: warning: reference %s is damaged at offset %ld: only its "
                   "first %ld records are compared\n"), path.c_str(), state.offset, state.records);
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
      std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: %s\n"), path.c_str(), std::strerror(errno));
      return false;
    }
    DbTHandle *h = DbTOpen(real, DBT_NO_RELOAD);
    if (h == nullptr) {
      std::fprintf(stderr, LocalMessage("nlscomp: out of memory\n"));
      return false;
    }
    texts.reserve(static_cast<size_t>(state.records));
    DbmTForEachRecord(h, [](void *ctx, const char *key, const void *data, int len) {
      std::string text(static_cast<const char *>(data), static_cast<size_t>(len));
      if (!text.empty() && text.back() == '\0')
        text.pop_back();
      static_cast<std::unordered_map<std::string, std::string> *>(ctx)->emplace(key, std::move(text));
      return 0;
    }, &texts);
    DbTClose(h);
    return true;
  }
  if (state.status == DBM_FILE_UNREADABLE || state.status == DBM_FILE_ABSENT) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: %s\n"), path.c_str(), state.reason);
    return false;
  }
  std::string content;
  if (!readSourceFile(path, content))
    return false;
  std::istringstream in(content);
  std::vector<Record> records;
  if (!parseSource(in, path, records, std::count(content.begin(), content.end(), '\n')))
    return false;
  for (Record &r : records)
    texts.emplace(std::move(r.key), std::move(r.text));
  return true;
}

// Checks the records against the reference texts; false when an error was found. Every
// finding is printed.
bool checkAgainst(const std::vector<Record> &records, const std::string &sourceName,
                  const std::unordered_map<std::string, std::string> &reference, bool strict) {
  bool ok = true;
  std::unordered_set<std::string> present;
  present.reserve(records.size());
  for (const Record &r : records) {
    present.insert(r.key);
    auto ref = reference.find(r.key);
    if (ref == reference.end())
      continue;
    std::vector<std::string> mine = formatArguments(r.text), theirs = formatArguments(ref->second);
    if (mine == theirs)
      continue;
    std::fprintf(stderr,
                 LocalMessage("nlscomp: %s:%d: %s: conversions differ from the reference: \"%s\" reads %s "
                              "where \"%s\" reads %s\n"),
                 sourceName.c_str(), r.line, r.key.c_str(), escape(r.text).c_str(),
                 joinWords(mine).c_str(), escape(ref->second).c_str(), joinWords(theirs).c_str());
    ok = false;
  }
  std::vector<std::string> missing;
  for (const auto &[key, text] : reference)
    if (!present.count(key))
      missing.push_back(key);
  std::sort(missing.begin(), missing.end());
  for (const std::string &key : missing)
    std::fprintf(stderr, LocalMessage("nlscomp: %s: %s%s of the reference is missing\n"), sourceName.c_str(),
                 strict ? "" : LocalMessage("warning: "), key.c_str());
  return ok && (missing.empty() || !strict);
}

// Requires a name that forms exactly one path component. A slash or ".." would make the path
// joined from it lead outside the intended directory.
bool isPlainWord(const std::string &s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

int compile(const std::string &toolDir, const std::string &lang, const std::string &name,
            const std::string &source, const std::string &referencePath, bool strict) {
  std::vector<Record> records;
  bool parsed;
  std::string sourceName = source == "-" ? "<stdin>" : source;
  if (source == "-") {
    parsed = parseSource(std::cin, sourceName, records);
  } else {
    std::string content;
    if (!readSourceFile(source, content))
      return 1;
    std::istringstream in(content);
    parsed = parseSource(in, source, records, std::count(content.begin(), content.end(), '\n'));
  }
  if (!parsed)
    return 1;

  // The reference: the one given, else the English catalogue of the same name.
  std::string reference = referencePath;
  if (reference.empty() && lang != "en_US") {
    std::string english = toolDir + "/db/en_US/" + name + ".odb";
    struct stat st;
    if (stat(english.c_str(), &st) == 0)
      reference = english;
  }
  if (!reference.empty()) {
    std::unordered_map<std::string, std::string> texts;
    if (!loadReference(reference, texts))
      return 1;
    // The language table is read from the English core catalogue only.
    if (name == "CoreString")
      texts.erase("999_1");
    if (!checkAgainst(records, sourceName, texts, strict))
      return 1;
  }

  std::string dir = toolDir + "/db/" + lang;
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, LocalMessage("nlscomp: cannot create %s: %s\n"), part.c_str(), std::strerror(errno));
        return 1;
      }
    }
  }
  char real[PATH_MAX];
  if (realpath(toolDir.c_str(), real) == nullptr) {
    std::fprintf(stderr, "nlscomp: %s: %s\n", toolDir.c_str(), std::strerror(errno));
    return 1;
  }
  // The tables write under the tool directory; working there keeps the
  // database directory they may create in the working directory inside it.
  if (chdir(real) != 0) {
    std::fprintf(stderr, "nlscomp: %s: %s\n", real, std::strerror(errno));
    return 1;
  }
  pToolPath = real;
  std::string table = lang + "/" + name;
  std::string file = std::string(real) + "/db/" + table + ".odb";
  DbTHandle *h = DbTOpen(table.c_str(), DBT_NO_RELOAD | DBT_NO_ARCHIVE);
  if (h == nullptr) {
    std::fprintf(stderr, LocalMessage("nlscomp: out of memory\n"));
    return 1;
  }
  // Something at the catalogue's name that is no record database is no catalogue either.
  if (h->foreign) {
    std::fprintf(stderr, LocalMessage("nlscomp: %s is not a record database: not replaced\n"), file.c_str());
    DbTClose(h);
    return 1;
  }
  // The catalogue holds exactly the source's records: start from an empty typed image,
  // whatever an earlier catalogue held. That one stays in place, for readers and in case
  // the write fails, until the new one is committed over it.
  PutMem(h->pImage);
  h->unreadFile = 0;  // replaced whole, whether or not it could be read whole
  h->damaged = 0;
  h->length = h->count = 0;
  h->pImage = static_cast<unsigned char *>(GetMem(16));
  if (h->pImage == nullptr) {
    std::fprintf(stderr, LocalMessage("nlscomp: out of memory\n"));
    DbTClose(h);
    return 1;
  }
  h->length = 16;  // the header, written by the archive step
  h->capacity = 16;
  DbTSetDbType(h, DBT_TYPED);
  // The source's keys are distinct: appending keeps the compile linear in their number.
  for (const Record &r : records) {
    if (!DbmTAppendRecord(h, r.key.c_str(), r.text.c_str(), static_cast<int>(r.text.size() + 1))) {
      std::fprintf(stderr, LocalMessage("nlscomp: cannot store %s\n"), r.key.c_str());
      DbTClose(h);
      return 1;
    }
  }
  int archived = DbmTArchiveDb(h);
  DbTClose(h);
  if (!archived) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot write %s\n"), file.c_str());
    return 1;
  }
  // Catalogues are read by everyone and written only by their owner.
  if (chmod(file.c_str(), 0644) != 0) {
    std::fprintf(stderr, "nlscomp: %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

int dump(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "nlscomp: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  // A path given as "dir/file" is read as such, never as a name under pToolPath.
  std::string name = path[0] == '/' || path[0] == '.' ? path : "./" + path;
  // What is no catalogue is refused; a damaged one is written up to the damage (the
  // library says where) and fails.
  DbmFileState state;
  DbmExamineFile(name.c_str(), 1, &state);
  if (state.status == DBM_FILE_FOREIGN || state.status == DBM_FILE_UNREADABLE) {
    std::fprintf(stderr, LocalMessage("nlscomp: cannot read %s: %s\n"), path.c_str(), state.reason);
    return 1;
  }
  DbTHandle *h = DbTOpen(name.c_str(), DBT_NO_RELOAD);
  if (h == nullptr) {
    std::fprintf(stderr, LocalMessage("nlscomp: out of memory\n"));
    return 1;
  }
  std::string out;
  DbLink *first = DbmTGetDbLinkList(h, "");
  for (DbLink *l = first; l != nullptr; l = l->next) {
    std::string text(l->data, static_cast<size_t>(l->len));
    if (!text.empty() && text.back() == '\0')
      text.pop_back();
    out += l->key;
    out += ' ';
    out += escape(text);
    out += '\n';
  }
  DbmFreeDbLinkList(first);
  DbTClose(h);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 && state.status != DBM_FILE_DAMAGED ? 0 : 1;
}

// A LANGUAGE or NAME operand names one directory entry; anything else is a usage error.
int plainWordError(const char *what, const std::string &word) {
  return UsageError("%s must be a plain name (no '/', not '.' or '..'), not '%s'", what, word.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  my_name = const_cast<char *>("nlscomp");
  NlsUseMessages();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(LocalLines(kUsage), stdout);
    return 0;
  }
  if (args.empty()) return UsageError("no command given");
  const std::string &command = args[0];
  if (command == "compile") {
    // Options come before the operands.
    bool strict = false;
    std::string reference;
    size_t i = 1;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; i++) {
      if (args[i] == "--strict") {
        strict = true;
      } else if (args[i] == "--reference") {
        if (i + 1 >= args.size()) return UsageError("--reference needs a file");
        reference = args[++i];
      } else {
        return UsageError("unknown option '%s'", args[i].c_str());
      }
    }
    std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
    if (rest.size() < 4) return UsageError("compile needs TOOLDIR LANGUAGE NAME SOURCE");
    if (rest.size() > 4) return UsageError("extra operand '%s'", rest[4].c_str());
    if (!isPlainWord(rest[1])) return plainWordError("LANGUAGE", rest[1]);
    if (!isPlainWord(rest[2])) return plainWordError("NAME", rest[2]);
    return compile(rest[0], rest[1], rest[2], rest[3], reference, strict);
  }
  if (command == "dump") {
    if (args.size() == 2) return dump(args[1]);
    if (args.size() == 4) {
      if (!isPlainWord(args[2])) return plainWordError("LANGUAGE", args[2]);
      if (!isPlainWord(args[3])) return plainWordError("NAME", args[3]);
      return dump(args[1] + "/db/" + args[2] + "/" + args[3] + ".odb");
    }
    return UsageError("dump takes FILE.odb or TOOLDIR LANGUAGE NAME");
  }
  if (command.size() > 1 && command[0] == '-') return UsageError("unknown option '%s'", command.c_str());
  return UsageError("unknown command '%s'", command.c_str());
}
