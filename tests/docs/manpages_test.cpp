// The manual pages against the programs: one for every program, rendered by man without a
// warning, naming the options its --help names; and the install rules that put the
// programs, pages and completions under a prefix.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace opzz::test;
namespace fs = std::filesystem;

std::string ManDir() { return BuiltProgram("man"); }

// Every program: the installer and each of tools/ (NAME.cpp, a directory NAME of sources,
// or a script).
std::vector<std::string> Programs() {
  std::vector<std::string> names = {"setup"};
  for (const auto &entry : fs::directory_iterator(SourceFile("tools"))) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".cpp") name = entry.path().stem().string();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The page of a program, NAME.1 or NAME.8; "" when there is none.
std::string PageOf(const std::string &program) {
  for (const char *section : {".1", ".8"})
    if (FileExists(ManDir() + "/" + program + section)) return ManDir() + "/" + program + section;
  return "";
}

// The options the page names in the terms of its definition lists (the line after .TP):
// "-C, --tool-dir DIR", "add NAME [--device URI]".
std::set<std::string> PageOptions(const std::string &roff) {
  std::set<std::string> options;
  const std::regex font(R"(\\f\[[A-Z]*\])");
  const std::regex option(R"((^|[ \[|,])(-[A-Za-z0-9]|--[a-z][a-z-]*)(?=$|[ \]=,|]))");
  std::istringstream in(roff);
  bool term = false;
  for (std::string line; std::getline(in, line);) {
    if (term) {
      std::string text = std::regex_replace(line, font, "");
      for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
      for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    }
    term = line == ".TP";
  }
  options.erase("-h");
  options.erase("--help");
  return options;
}

std::string Joined(const std::set<std::string> &words) {
  std::string out;
  for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

ProcResult Man(const std::vector<std::string> &args, const std::string &width = "80") {
  std::vector<std::string> argv = {"man"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {.env = {"MANWIDTH=" + width, "MANPAGER=cat", "PAGER=cat", "LANG=C.UTF-8"}});
}

TEST(ManualPages, EveryProgramAndFileFormatHasOneThatRendersWithoutWarnings) {
  ASSERT_TRUE(fs::is_directory(ManDir())) << "no pages in " << ManDir() << ": is pandoc installed?";
  std::vector<std::string> pages;
  for (const std::string &program : Programs()) {
    SCOPED_TRACE(program);
    std::string page = PageOf(program);
    EXPECT_NE(page, "") << "no manual page for " << program << " (docs/man/" << program << ".1.md or .8.md)";
    if (!page.empty()) pages.push_back(page);
  }
  for (const char *format : {"opzz-pkglist.5", "opzz-manifest.5"}) pages.push_back(ManDir() + "/" + format);
  for (const std::string &page : pages) {
    const std::string name = fs::path(page).stem().string();
    SCOPED_TRACE(page);
    // On a terminal of 80 columns (tables are laid out for them).
    ProcResult r = Man({"--warnings", "-l", page});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // groff's and tbl's warnings
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nNAME\n +" + name + " +- "))) << r.out.substr(0, 400);
    // The NAME line as whatis and apropos read it.
    ProcResult whatis = RunProgram({"lexgrog", page});
    EXPECT_EQ(whatis.status, 0) << page << ": " << whatis.out << whatis.err;
    EXPECT_NE(whatis.out.find(": \"" + name + " - "), std::string::npos) << whatis.out;
  }
}

// Both ways: an option added to a program's --help (by anyone) needs its page too, and a
// page names no option the program does not take.
TEST(ManualPages, NameTheOptionsTheirProgramsHelpNames) {
  for (const std::string &program : Programs()) {
    SCOPED_TRACE(program);
    std::string page = PageOf(program);
    if (page.empty()) continue;  // reported above
    std::vector<std::string> help =
        program == "mkmedium" ? std::vector<std::string>{SourceFile("tools/mkmedium"), "--help"}
                              : std::vector<std::string>{BuiltProgram(program), "--help"};
    ProcResult r = RunProgram(help);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::set<std::string> inHelp = HelpOptions(r.out), inPage = PageOptions(ReadFile(page));
    EXPECT_FALSE(inHelp.empty() && program != "pkgcheck" && program != "upgradepkg") << r.out;
    EXPECT_EQ(Joined(inPage), Joined(inHelp)) << "the options of " << page << " against " << program << " --help";
  }
}

// cmake --install with a prefix and DESTDIR: the tools (never the installer), their pages
// and the completions land below DESTDIR/PREFIX, and what is installed runs from there.
TEST(InstallRules, PutTheToolsPagesAndCompletionsUnderThePrefix) {
  TempDir tmp;
  ProcResult r = RunProgram({"cmake", "--install", OPZZ_BINARY_DIR, "--prefix", "/usr/local"},
                            {.env = {"DESTDIR=" + tmp / "root"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string prefix = tmp / "root/usr/local";
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(tmp / "root"); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) files.insert(fs::relative(it->path(), prefix).string());
  std::set<std::string> expected = {
      "bin/odb", "bin/nlscomp", "bin/pkgcheck", "bin/mkmedium", "bin/queuemenu", "bin/htmlhelp",
      "sbin/printqueue", "sbin/upgradepkg", "lib/opzz-tools/queuemenu", "lib/opzz-tools/htmlhelp",
      "lib/opzz-tools/trans.conf", "share/bash-completion/completions/setup",
      "share/bash-completion/completions/printqueue"};
  for (const auto &entry : fs::directory_iterator(ManDir())) {
    std::string page = entry.path().filename().string();
    expected.insert("share/man/man" + page.substr(page.rfind('.') + 1) + "/" + page);
  }
  for (const std::string dir : {"db", "help"})
    for (auto it = fs::recursive_directory_iterator(BuiltProgram(dir)); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory())
        expected.insert("lib/opzz-tools/" + fs::relative(it->path(), BuiltProgram("")).string());
  EXPECT_EQ(files, expected);
  for (const std::string program : {"bin/odb", "bin/mkmedium", "bin/queuemenu", "sbin/printqueue"}) {
    struct stat st {};
    ASSERT_EQ(::stat((prefix + "/" + program).c_str(), &st), 0) << program;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << program;
  }

  // The launchers start their programs in the tool directory, which holds the help and the
  // catalogues the menus read.
  ProcResult menu = RunProgram({prefix + "/bin/queuemenu", "--help"});
  EXPECT_EQ(menu.status, 0) << menu.err;
  EXPECT_EQ(menu.out.rfind("usage: queuemenu", 0), 0u) << menu.out;
  ProcResult help = RunProgram({prefix + "/bin/htmlhelp", "--dump", prefix + "/lib/opzz-tools/help/index.html"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("==== page 1"), std::string::npos) << help.out;
  // man finds the pages there by name, and bash-completion's loader the completions.
  ProcResult where = Man({"-M", prefix + "/share/man", "-w", "printqueue"});
  EXPECT_EQ(where.out, prefix + "/share/man/man8/printqueue.8\n") << where.err;
  ProcResult loaded = RunProgram(
      {"bash", "--norc", "--noprofile", "-c",
       "source /usr/share/bash-completion/bash_completion && __load_completion printqueue && complete -p printqueue"},
      {.env = {"XDG_DATA_DIRS=" + prefix + "/share", "BASH_COMPLETION_USER_DIR=" + tmp / "none"}});
  EXPECT_EQ(loaded.out, "complete -F _opzz_printqueue printqueue\n") << loaded.err;
}

}  // namespace
