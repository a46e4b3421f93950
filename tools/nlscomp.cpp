// nlscomp: compiles catalogue sources into catalogue tables and dumps them back.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"

namespace {

const char kUsage[] =
    "Usage: nlscomp compile TOOLDIR LANGUAGE NAME SOURCE\n"
    "       nlscomp dump TOOLDIR LANGUAGE NAME\n"
    "       nlscomp dump FILE.odb\n"
    "       nlscomp --help\n"
    "\n"
    "compile  reads the catalogue source SOURCE (\"-\" for standard input) and writes\n"
    "         TOOLDIR/db/LANGUAGE/NAME.odb, replacing any earlier catalogue of that name.\n"
    "dump     writes a catalogue back to standard output in source form; compiling\n"
    "         that output gives the same catalogue again.\n"
    "\n"
    "Source form: one record a line, the key, one blank or tab, then the text.\n"
    "Lines that are empty or begin with \"#\" are ignored. Keys hold no blanks.\n"
    "In the text a backslash starts an escape: \\n newline, \\t tab, \\r carriage\n"
    "return, \\\\ backslash, \\xHH the byte HH (\\x20 for a blank at either end).\n"
    "Each text is stored with its terminating NUL.\n"
    "\n"
    "Exit status: 0 on success, 1 on a bad source, a catalogue that cannot be read or a\n"
    "failed write, 2 on bad usage.\n";

struct Record {
  std::string key;
  std::string text;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Translates the escapes of one text; false with a message on a bad escape.
bool unescape(const std::string &in, std::string &out, std::string &error) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size()) {
      error = "backslash at the end of the line";
      return false;
    }
    switch (in[i]) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case 'r': out += '\r'; break;
    case '\\': out += '\\'; break;
    case 'x': {
      int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        error = "\\x needs two hexadecimal digits";
        return false;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      break;
    }
    default:
      error = std::string("unknown escape \\") + in[i];
      return false;
    }
  }
  return true;
}

// Source form of a text: escapes for backslashes and control characters,
// and for blanks at either end, which editors and readers would lose.
std::string escape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool edge = i == 0 || i + 1 == text.size();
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
bool parseSource(std::istream &in, const std::string &name, std::vector<Record> &records) {
  bool ok = true;
  std::set<std::string> seen;
  std::string line;
  for (int lineNo = 1; std::getline(in, line); lineNo++) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    auto fail = [&](const std::string &msg) {
      std::fprintf(stderr, "nlscomp: %s:%d: %s\n", name.c_str(), lineNo, msg.c_str());
      ok = false;
    };
    size_t sep = line.find_first_of(" \t");
    Record r;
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
      fail("key longer than " + std::to_string(DBT_MAX_KEY - 1) + " characters");
      continue;
    }
    std::string error;
    if (!unescape(raw, r.text, error)) {
      fail(error);
      continue;
    }
    // Record length field: key and text with their NULs plus the key length.
    if (r.key.size() + 1 + r.text.size() + 1 + 2 > 65535) {
      fail("text too long for one record");
      continue;
    }
    if (!seen.insert(r.key).second) {
      fail("key " + r.key + " given twice");
      continue;
    }
    records.push_back(std::move(r));
  }
  if (in.bad()) {
    std::fprintf(stderr, "nlscomp: %s: read error\n", name.c_str());
    ok = false;
  }
  return ok;
}

bool isPlainWord(const std::string &s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

int compile(const std::string &toolDir, const std::string &lang, const std::string &name,
            const std::string &source) {
  std::vector<Record> records;
  bool parsed;
  if (source == "-") {
    parsed = parseSource(std::cin, "<stdin>", records);
  } else {
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "nlscomp: cannot read %s: %s\n", source.c_str(), std::strerror(errno));
      return 1;
    }
    parsed = parseSource(in, source, records);
  }
  if (!parsed)
    return 1;

  std::string dir = toolDir + "/db/" + lang;
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "nlscomp: cannot create %s: %s\n", part.c_str(), std::strerror(errno));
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
    std::fprintf(stderr, "nlscomp: out of memory\n");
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
    std::fprintf(stderr, "nlscomp: out of memory\n");
    DbTClose(h);
    return 1;
  }
  h->length = 16;  // the header, written by the archive step
  DbTSetDbType(h, DBT_TYPED);
  for (const Record &r : records) {
    if (!DbmTPutRecord(h, r.key.c_str(), r.text.c_str(), static_cast<int>(r.text.size() + 1))) {
      std::fprintf(stderr, "nlscomp: cannot store %s\n", r.key.c_str());
      DbTClose(h);
      return 1;
    }
  }
  int archived = DbmTArchiveDb(h);
  DbTClose(h);
  if (!archived) {
    std::fprintf(stderr, "nlscomp: cannot write %s\n", file.c_str());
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
  DbTHandle *h = DbTOpen(name.c_str(), DBT_NO_RELOAD);
  if (h == nullptr) {
    std::fprintf(stderr, "nlscomp: out of memory\n");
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
  return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 5 && args[0] == "compile" && isPlainWord(args[2]) && isPlainWord(args[3]))
    return compile(args[1], args[2], args[3], args[4]);
  if (args.size() == 4 && args[0] == "dump" && isPlainWord(args[2]) && isPlainWord(args[3]))
    return dump(args[1] + "/db/" + args[2] + "/" + args[3] + ".odb");
  if (args.size() == 2 && args[0] == "dump")
    return dump(args[1]);
  std::fputs(kUsage, stderr);
  return 2;
}
