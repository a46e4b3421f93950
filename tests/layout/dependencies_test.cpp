// Dependencies run one way: from the installer and the tools down to the pool.
//
// The library folders from the bottom, as their includes are today:
//   0  MemMgr, utils, SysCmd  the base: the pool reports exhaustion through the log and
//                             errors of utils, utils runs commands through SysCmd, and
//                             SysCmd keeps its lines in the pool. These three use one
//                             another, but only through their doors.
//   1  Dbm        record files (pool, text files, commands)
//   2  List       linked lists (pool)
//   3  NlsUtils   catalogues (Dbm)
//   4  TextMenu   the menu engine (catalogues)
//   5  html       help parser and layout (lists)
//   6  HelpTty    the help viewer (html, the menu engine)
// A folder includes its own headers and the door header (DIR/DIR.h) of a folder of a lower
// level, or of its own level for the base. The installer and the tools include doors only,
// but for the one tool below that works on files in their stored layout. Tests and
// benchmarks may look inside a folder and are not checked here.
//
// Callers of the command runner name rows, modes and report values (kRowLn, kFatal,
// kReportWarn), never numbers: the product, the tools and the benchmarks are scanned for a
// bare integer in those arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLevel = {
    {"MemMgr", 0}, {"utils", 0},    {"SysCmd", 0}, {"Dbm", 1},     {"List", 2},
    {"NlsUtils", 3}, {"TextMenu", 4}, {"html", 5},  {"HelpTty", 6},
};

// Includes of a private header that are known and meant: (file, header).
const std::vector<std::pair<std::string, std::string>> kAllowed = {
    // The database tool dumps and rewrites record files in their stored layout.
    {"tools/odb.cpp", "Dbm/dbm_int.h"},
};

// Why folder may not include header ("DIR/NAME"), or "" when it may. A folder that is not
// a library folder (setup, tools, bench) stands above them all.
std::string Violation(const std::string &folder, const std::string &header) {
  if (header.size() > 4 && header.compare(header.size() - 4, 4, ".cpp") == 0)
    return "a source file: link its library instead";
  const size_t slash = header.find('/');
  if (slash == std::string::npos) return "";  // a file beside the includer
  const std::string dir = header.substr(0, slash);
  if (dir == folder) return "";
  const auto target = kLevel.find(dir);
  if (target == kLevel.end()) return "";  // not a library folder (setup/setup.h, ...)
  if (header != dir + "/" + dir + ".h") return "private header of " + dir;
  const auto own = kLevel.find(folder);
  if (own == kLevel.end()) return "";
  if (own->second < target->second || (own->second == target->second && own->second != 0))
    return dir + " is not below " + folder;
  return "";
}

// The text with comments and the contents of string and character literals blanked out
// (line ends kept), so that only code is scanned.
std::string CodeOnly(const std::string &text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') state = kLine;
        else if (c == '/' && next == '*') state = kBlock;
        else if (c == 'R' && next == '"' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(out[i - 1])) || out[i - 1] == '_'))) {
          // Raw string: R"delim( ... )delim" blanked whole.
          const size_t paren = out.find('(', i + 2);
          if (paren == std::string::npos) continue;
          const std::string close = ")" + out.substr(i + 2, paren - i - 2) + "\"";
          const size_t end = out.find(close, paren);
          const size_t stop = end == std::string::npos ? out.size() : end + close.size();
          for (size_t j = i; j < stop; ++j)
            if (out[j] != '\n') out[j] = ' ';
          i = stop - 1;
        } else if (c == '"') state = kString;
        else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(out[i - 1])))) state = kChar;
        if (state == kLine || state == kBlock) out[i] = ' ';
        continue;
      case kLine:
        if (c == '\n') state = kCode;
        else out[i] = ' ';
        continue;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        continue;
      case kString:
      case kChar:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
        } else if (c == (state == kString ? '"' : '\'')) {
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        continue;
    }
  }
  return out;
}

// The arguments of a call whose opening parenthesis is at open, split at top-level commas;
// empty when the call does not close.
std::vector<std::string> CallArguments(const std::string &code, size_t open) {
  std::vector<std::string> args(1);
  int depth = 0;
  for (size_t i = open; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '{' || c == '[') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) return args;
    } else if (c == ',' && depth == 1) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return {};
}

// A number written where a name belongs: an integer literal, negated or not, or one inside
// Unlogged() or a braced list of rows.
bool BareNumber(std::string arg) {
  static const std::regex number(R"(^\s*[-+]?\s*\d+\s*$)");
  static const std::regex unlogged(R"(^\s*Unlogged\s*\((.*)\)\s*$)");
  std::smatch m;
  if (std::regex_match(arg, m, unlogged)) arg = m[1];
  if (const size_t brace = arg.find('{'); brace != std::string::npos) {
    const size_t end = arg.rfind('}');
    std::string list = arg.substr(brace + 1, end == std::string::npos ? std::string::npos : end - brace - 1);
    for (size_t start = 0;;) {
      const size_t comma = list.find(',', start);
      if (BareNumber(list.substr(start, comma == std::string::npos ? comma : comma - start))) return true;
      if (comma == std::string::npos) return false;
      start = comma + 1;
    }
  }
  return std::regex_match(arg, number);
}

// Interfaces taking a row, a mode or a report value, and which argument (from 0) that is.
struct NamedArgument {
  const char *function;
  size_t index;
  const char *what;
};
const NamedArgument kNamedArguments[] = {
    {"SysCmd", 0, "row"},         {"SysCmd", 1, "mode"},          {"GetCmdResponse", 0, "row"},
    {"GetCmdResponseStr", 0, "row"}, {"TestCmd", 0, "row"},       {"FillCmdPath", 0, "row"},
    {"GetCmd", 0, "row"},         {"GetCmdNoFlags", 0, "row"},    {"Output", 0, "row"},
    {"NeedCommands", 0, "row"},   {"OpenFile", 3, "report"},      {"OpenFileF", 2, "report"},
    {"OpenInputFile", 1, "report"}, {"OpenInputFileF", 0, "report"}, {"FileSearch", 2, "report"},
    {"ErrorMsg", 0, "report"},    {"SysCmdP", 0, "report"},
};

// "<line>: bare <what> in <function>(...)" for every number written as a row, a mode or a
// report value in text, and for every table row indexed by number (ComList[<n>]).
std::vector<std::string> BareNumbers(const std::string &text) {
  const std::string code = CodeOnly(text);
  std::vector<std::string> found;
  auto lineOf = [&](size_t at) {
    return std::to_string(1 + std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
  };
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t i = 0; i < code.size(); ++i) {
    if (!word(code[i]) || (i > 0 && word(code[i - 1]))) continue;
    size_t end = i;
    while (end < code.size() && word(code[end])) ++end;
    const std::string name = code.substr(i, end - i);
    size_t open = end;
    while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
    i = end - 1;
    if (open >= code.size() || code[open] != '(') continue;
    std::vector<std::string> args;
    for (const NamedArgument &a : kNamedArguments) {
      if (name != a.function) continue;
      if (args.empty()) args = CallArguments(code, open);
      if (a.index < args.size() && BareNumber(args[a.index]))
        found.push_back(lineOf(open) + ": bare " + a.what + " in " + name + "(...)");
    }
  }
  static const std::regex indexed(R"(^\s*\[\s*[-+]?\s*\d+\s*\])");
  for (size_t at = code.find("ComList"); at != std::string::npos; at = code.find("ComList", at + 1)) {
    const size_t after = at + std::strlen("ComList");
    if ((at > 0 && word(code[at - 1])) || (after < code.size() && word(code[after]))) continue;
    const size_t close = code.find(']', after);
    if (close != std::string::npos && std::regex_search(code.substr(after, close + 1 - after), indexed))
      found.push_back(lineOf(at) + ": bare row in ComList[...]");
  }
  std::stable_sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
    return std::stoi(a) < std::stoi(b);
  });
  return found;
}

// The sources of the product, the tools and the benchmarks, relative to the source root.
std::vector<fs::path> ProductSources(const fs::path &root, const std::vector<std::string> &folders) {
  std::vector<fs::path> files;
  for (const std::string &folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Dependencies, TheRuleRefusesUpwardAndPrivateIncludes) {
  struct Case {
    const char *folder, *header, *expected;
  } cases[] = {
      {"TextMenu", "TextMenu/menu_int.h", ""},
      {"TextMenu", "NlsUtils/NlsUtils.h", ""},
      {"HelpTty", "TextMenu/TextMenu.h", ""},
      {"utils", "SysCmd/SysCmd.h", ""},
      {"MemMgr", "utils/utils.h", ""},
      {"tools", "HelpTty/HelpTty.h", ""},
      {"setup", "setup/setup.h", ""},
      {"TextMenu", "HelpTty/HelpTty.h", "HelpTty is not below TextMenu"},
      {"html", "HelpTty/HelpTty.h", "HelpTty is not below html"},
      {"NlsUtils", "TextMenu/TextMenu.h", "TextMenu is not below NlsUtils"},
      {"Dbm", "List/List.h", "List is not below Dbm"},
      {"utils", "SysCmd/syscmd_int.h", "private header of SysCmd"},
      {"SysCmd", "utils/utils_int.h", "private header of utils"},
      {"tools", "TextMenu/menu_int.h", "private header of TextMenu"},
      {"tools", "setup/upgrade.cpp", "a source file: link its library instead"},
      {"setup", "journal.cpp", "a source file: link its library instead"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Violation(c.folder, c.header), c.expected) << c.folder << " -> " << c.header;
}

TEST(Dependencies, NoFolderIncludesAboveItselfOrAnotherFolderPrivateHeader) {
  const fs::path root = OPZZ_SOURCE_DIR;
  std::vector<std::string> folders;
  for (const auto &[name, level] : kLevel) folders.push_back(name);
  for (const char *other : {"setup", "tools"}) folders.push_back(other);

  const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> found;
  int files = 0;
  for (const std::string &folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto &entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string file = fs::relative(entry.path(), root).string();
        const std::string why = Violation(folder, m[1]);
        if (why.empty() || std::find(kAllowed.begin(), kAllowed.end(),
                                     std::make_pair(file, m[1].str())) != kAllowed.end())
          continue;
        found.push_back(file + ":" + std::to_string(n) + ": " + m[1].str() + " (" + why + ")");
      }
    }
  }
  ASSERT_GT(files, 0) << "no sources under " << root;
  std::string report;
  for (const std::string &f : found) report += f + "\n";
  EXPECT_TRUE(found.empty()) << report;
}

// The scanner finds every planted number and nothing in names, comments or strings.
TEST(Dependencies, TheScannerFindsBareRowsModesAndReports) {
  const std::string fixture =
      "SysCmd(kRowLn, kFatal, \"-s %s\", a);\n"                      // 1: named
      "SysCmd(17, kFatal, \"-s %s\", a);\n"                          // 2: row
      "SysCmd(Unlogged(kRowMv), 1, \"%s\", x);\n"                    // 3: mode
      "SysCmd(-25, kLogged, \"%s\", x);\n"                           // 4: row
      "SysCmd(Unlogged(25), kLogged,\n"                              // 5: row
      "       \"%s\", f(1, 2));\n"                                   // 6
      "// SysCmd(30, 1, \"commented out\");\n"                       // 7: comment
      "puts(\"SysCmd(30, 1, ...)\"); /* GetCmd(3) */\n"              // 8: string, comment
      "char *c = GetCmd (37), *d = GetCmdNoFlags(kRowRm);\n"         // 9: row
      "if (TestCmd(kRowLpd) && FillCmdPath(43)) Output(0, t);\n"     // 10: row, row
      "NeedCommands({kRowLpc, 57});\n"                               // 11: row
      "GetCmdResponse(kRowPs, p, \"%s\", \"\"); GetCmdResponseStr(1, p, \"\");\n"  // 12: row
      "ComList[kRowSh].dir; ComList[31].name; ComList[row];\n"        // 13: ComList
      "OpenInputFile(path, 2); OpenInputFile(path, kReportWarn);\n"  // 14: report
      "OpenFile(nullptr, p, \"rt\", 0); OpenFileF(nullptr, \"r\", 1, \"%s\", p);\n"  // 15: report x2
      "FileSearch(p, \"x\", 0); ErrorMsg(2, 1, \"stop\"); SysCmdP(1, \"x\");\n"  // 16: report x3
      "int SysCmd(int row, int mode, const char *format, ...);\n"    // 17: declaration
      "x = y * SysCmdFailureCount(); MySysCmd(3, 1, \"\");\n"        // 18: other functions
      "auto r = R\"x(\") SysCmd(3, 1, \"\")x\"; TestCmd(5);\n";          // 19: raw string, row
  const std::vector<std::string> want = {
      "2: bare row in SysCmd(...)",         "3: bare mode in SysCmd(...)",
      "4: bare row in SysCmd(...)",         "5: bare row in SysCmd(...)",
      "9: bare row in GetCmd(...)",         "10: bare row in FillCmdPath(...)",
      "10: bare row in Output(...)",        "11: bare row in NeedCommands(...)",
      "12: bare row in GetCmdResponseStr(...)", "13: bare row in ComList[...]",
      "14: bare report in OpenInputFile(...)", "15: bare report in OpenFile(...)",
      "15: bare report in OpenFileF(...)",  "16: bare report in FileSearch(...)",
      "16: bare report in ErrorMsg(...)",   "16: bare report in SysCmdP(...)",
      "19: bare row in TestCmd(...)",
  };
  EXPECT_EQ(BareNumbers(fixture), want);
}

TEST(Dependencies, NoBareRowModeOrReportNumberInACallOfTheRunner) {
  const fs::path root = OPZZ_SOURCE_DIR;
  std::vector<std::string> folders;
  for (const auto &[name, level] : kLevel) folders.push_back(name);
  for (const char *other : {"setup", "tools", "bench"}) folders.push_back(other);
  const std::vector<fs::path> files = ProductSources(root, folders);
  ASSERT_FALSE(files.empty()) << "no sources under " << root;
  std::string report;
  bool sawRunnerCall = false;
  for (const fs::path &file : files) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sawRunnerCall = sawRunnerCall || text.find("SysCmd(kRow") != std::string::npos;
    for (const std::string &f : BareNumbers(text)) report += fs::relative(file, root).string() + ":" + f + "\n";
  }
  EXPECT_TRUE(sawRunnerCall) << "no call of the runner found under " << root;
  EXPECT_EQ(report, "");
}

}  // namespace
