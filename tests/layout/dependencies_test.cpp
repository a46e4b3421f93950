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
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

}  // namespace
