// In-place text file editors and the caller-driven editing pass, on real files.
#include "utils/utils.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using opzz::test::FileExists;
using opzz::test::ReadFile;
using opzz::test::TempDir;
using opzz::test::WriteFile;

// Runs the in-place editors and the caller-driven pass on real files in throwaway directories and
// compares the return value, the new text and what is left behind. Most tests are tables, whose
// rows go through runCases or a loop of their own. Base name and extension are passed apart, and
// an empty extension means the base name alone. The temporary file's name matters to the checks:
// the editors add "out" to a name with an extension and ".out" to one without, while the
// caller-driven pass adds "out" to both.
struct EditCase {
  const char *what;
  std::string input;
  std::function<int(const char *base, const char *ext)> edit;
  std::string output;
};

// Runs each case on "<dir>/conf.txt" and checks the result, the new text and that no
// temporary file stays behind.
void runCases(const std::vector<EditCase> &cases) {
  for (const EditCase &c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that a leftover file cannot affect the next one.
    TempDir dir("edit");
    const std::string base = dir / "conf";
    WriteFile(base + ".txt", c.input);
    EXPECT_EQ(c.edit(base.c_str(), "txt"), 0);
    EXPECT_EQ(ReadFile(base + ".txt"), c.output);
    EXPECT_FALSE(FileExists(base + ".txtout"));
  }
}

// FileChange replaces one match a line, FileChangeChar every occurrence. Codes are read as C
// numbers: 0x2d and 055 are both 45, a hyphen, and -3 wraps to 256 - 3 = 253, byte 0xfd. That
// expected string is split in two because "\xfdAy" would take the A as another hex digit.
TEST(FileEditors, ChangeTexts) {
  runCases({
      {"first occurrence per line", "lp0 lp0\nx\nlp0\n",
       [](const char *b, const char *e) { return FileChange(b, e, "lp0", "lp1"); }, "lp1 lp0\nx\nlp1\n"},
      {"longer replacement", "a=b\n", [](const char *b, const char *e) { return FileChange(b, e, "=", " := "); },
       "a := b\n"},
      {"null replacement deletes", "keyX\n", [](const char *b, const char *e) { return FileChange(b, e, "X", nullptr); },
       "key\n"},
      {"empty pattern changes nothing", "abc\n", [](const char *b, const char *e) { return FileChange(b, e, "", "Z"); },
       "abc\n"},
      {"last line without line end", "lp0", [](const char *b, const char *e) { return FileChange(b, e, "lp0", "lp9"); },
       "lp9"},
      {"empty file", "", [](const char *b, const char *e) { return FileChange(b, e, "a", "b"); }, ""},
      {"tab to two blanks", "a\tb\t\n", [](const char *b, const char *e) { return FileChangeChar(b, e, 9, "32,32"); },
       "a  b  \n"},
      {"hex and octal codes", "x;y\n", [](const char *b, const char *e) { return FileChangeChar(b, e, ';', "0x2d,055"); },
       "x--y\n"},
      {"zero ends the codes", "x;y\n", [](const char *b, const char *e) { return FileChangeChar(b, e, ';', "65,0,66"); },
       "xAy\n"},
      {"null codes delete", "a;b;c\n", [](const char *b, const char *e) { return FileChangeChar(b, e, ';', nullptr); },
       "abc\n"},
      {"a piece that is no number ends the codes", "x;y\n",
       [](const char *b, const char *e) { return FileChangeChar(b, e, ';', "65,?,66"); }, "xAy\n"},
      {"a negative code is the byte it wraps to", "x;y\n",
       [](const char *b, const char *e) { return FileChangeChar(b, e, ';', "-3,0x41"); }, "x\xfd" "Ay\n"},
  });
}

// The number passed is how many matching lines are spared, counted from the top. With 1, FileDel
// keeps "x1" whole, then takes one x from each later line: "ax x" becomes "a x" and "xx" becomes
// "x". The empty code also removes one match a line, but code "c" removes every such character.
TEST(FileEditors, DeleteTextsAndLines) {
  // In the nested case, BEGIN 1 and its END are spared. BEGIN 2 and BEGIN 3 open two levels, the
  // next two END lines close them and go too, and the last END has no start left, so it stays.
  // Lines between a pair are kept; only the marker lines are deleted.
  runCases({
      {"FileDel spares the first match", "x1\nax x\nnone\nxx\n",
       [](const char *b, const char *e) { return FileDel(b, e, 1, "x"); }, "x1\na x\nnone\nx\n"},
      {"FileDel without sparing", "ab\nab\n", [](const char *b, const char *e) { return FileDel(b, e, 0, "b"); },
       "a\na\n"},
      {"before", "key=value\nplain\n",
       [](const char *b, const char *e) { return FileDelFormat(b, e, "b", "="); }, "=value\nplain\n"},
      {"after", "key=value\nplain", [](const char *b, const char *e) { return FileDelFormat(b, e, "a", "="); },
       "key=\nplain"},
      {"line", "keep\ndrop me\nkeep too\n",
       [](const char *b, const char *e) { return FileDelFormat(b, e, "l", "drop"); }, "keep\nkeep too\n"},
      {"character code", "a,b,,c\n", [](const char *b, const char *e) { return FileDelFormat(b, e, "c", "44"); },
       "abc\n"},
      {"negative character code", "a\xff b\xff\n",
       [](const char *b, const char *e) { return FileDelFormat(b, e, "c", "-1"); }, "a b\n"},
      {"empty code", "a--b--\n", [](const char *b, const char *e) { return FileDelFormat(b, e, "", "--"); },
       "ab--\n"},
      {"only the first letter of the code counts", "k=v\n",
       [](const char *b, const char *e) { return FileDelFormat(b, e, "after", "="); }, "k=\n"},
      {"FileDelLine spares one", "rm a\nrm b\nls\nrm c\n",
       [](const char *b, const char *e) { return FileDelLine(b, e, 1, "rm"); }, "rm a\nls\n"},
      {"line pairs", "BEGIN\na\nEND\nb\nEND\n",
       [](const char *b, const char *e) { return FileDelLinePair(b, e, 0, "BEGIN", "END"); }, "a\nb\nEND\n"},
      {"line pairs spared and nested", "BEGIN 1\nEND\nBEGIN 2\nBEGIN 3\nx\nEND\nEND\nEND\n",
       [](const char *b, const char *e) { return FileDelLinePair(b, e, 1, "BEGIN", "END"); }, "BEGIN 1\nEND\nx\nEND\n"},
      {"an end on a start line is no end", "BEGIN\nBEGIN END\nEND\n",
       [](const char *b, const char *e) { return FileDelLinePair(b, e, 0, "BEGIN", "END"); }, ""},
  });
}

TEST(FileEditors, UnknownDeleteCodeTouchesNothing) {
  TempDir dir("edit");
  const std::string base = dir / "conf";
  WriteFile(base + ".txt", "k=v\n");
  // 1 is the answer to a bad code, a null one included, and it comes without a temporary file or a
  // change to the text.
  EXPECT_EQ(FileDelFormat(base.c_str(), "txt", "z", "="), 1);
  EXPECT_EQ(FileDelFormat(base.c_str(), "txt", nullptr, "="), 1);
  EXPECT_EQ(ReadFile(base + ".txt"), "k=v\n");
  EXPECT_FALSE(FileExists(base + ".txtout"));
}

// "%s1" sets where the count starts (0 without it) and "%#3" the count at which inserting begins,
// numbered from zero in five digits. For "%s1%#3: " the lines count 1, 2, 3, 4: l1 and l2 pass
// unchanged, l3 gets 3 - 3 = 00000 and l4 gets 00001. With a pattern only matching lines count, so
// k1 is 5 and k2 is 6, and the x between them is skipped.
TEST(FileEditors, InsertTemplates) {
  struct Case {
    const char *what, *templ, *pattern;  // pattern null: FileInsert
    std::string input, output, templAfter;
  } cases[] = {
      {"plain", "> ", nullptr, "a\nb\n", "> a\n> b\n", "> "},
      {"start and threshold", "%s1%#3: ", nullptr, "l1\nl2\nl3\nl4\n", "l1\nl2\n00000: l3\n00001: l4\n", "%#3: "},
      {"threshold only", "[%#0]", nullptr, "a\nb\n", "[00000]a\n[00001]b\n", "[%#0]"},
      {"%s without digits stays text", "%s-", nullptr, "a\n", "%s-a\n", "%s-"},
      {"empty file", "> ", nullptr, "", "", "> "},
      {"search counts matches only", "%s5%#5# ", "k", "k1\nx\nk2\n", "00000# k1\nx\n00001# k2\n", "%#5# "},
      {"search plain", "#", "lp", "lp0\nother\n", "#lp0\nother\n", "#"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edit");
    const std::string base = dir / "conf";
    WriteFile(base, c.input);
    // A writable copy, because the editor cuts the "%s" part out of the caller's own buffer.
    std::string templ = c.templ;
    int r = c.pattern ? FileSearchInsert(base.c_str(), "", templ.data(), c.pattern)
                      : FileInsert(base.c_str(), "", templ.data());
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ReadFile(base), c.output);
    // Compared through c_str() because the string object keeps its old length: "%s1%#3: " holds
    // eight characters, but the text now ends after the five of "%#3: ".
    EXPECT_EQ(std::string(templ.c_str()), c.templAfter);
    EXPECT_FALSE(FileExists(base + ".out"));
  }
}

TEST(FileEditors, LongLinesAreWholeLines) {
  // 600 + 5 + 600 characters and the line end make 1206 bytes, with lp0 at offset 601. An editor
  // that took the line in pieces would insert its text more than once, or delete only the piece
  // that holds the match.
  const std::string longLine = std::string(600, 'x') + " lp0 " + std::string(600, 'y') + "\n";
  runCases({
      {"insert once per line", longLine + "b\n",
       [](const char *b, const char *e) {
         char t[] = "# ";
         return FileInsert(b, e, t);
       },
       "# " + longLine + "# b\n"},
      {"delete the whole line", "a\n" + longLine + "b\n",
       [](const char *b, const char *e) { return FileDelLine(b, e, 0, "lp0"); }, "a\nb\n"},
      {"change past the first 510 characters", longLine,
       [](const char *b, const char *e) { return FileChange(b, e, "lp0", "lp1"); },
       std::string(600, 'x') + " lp1 " + std::string(600, 'y') + "\n"},
  });
}

TEST(FileEditors, KeepModeAndNeverWriteThroughAPlantedLink) {
  TempDir dir("edit");
  const std::string script = dir / "start.sh";
  const std::string victim = dir / "victim";
  WriteFile(script, "echo lp0\n", 0750);
  WriteFile(victim, "precious\n");
  // start.shout is the name the editor uses for its temporary file. Opening it for writing without
  // removing the link would put the new text into victim.
  ASSERT_EQ(symlink(victim.c_str(), (script + "out").c_str()), 0);
  EXPECT_EQ(FileChange((dir / "start").c_str(), "sh", "lp0", "lp1"), 0);
  EXPECT_EQ(ReadFile(script), "echo lp1\n");
  EXPECT_EQ(ReadFile(victim), "precious\n");
  struct stat st;
  // lstat looks at the entry itself, so a link moved over the script would show here, where stat
  // would report the file behind it.
  ASSERT_EQ(lstat(script.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(FileEditors, FailedMoveLeavesTheOriginal) {
  // A stand-in mv that always fails, found first on the shell's search path.
  TempDir dir("edit");
  WriteFile(dir / "bin/mv", "#!/bin/sh\nexit 3\n", 0755);
  WriteFile(dir / "conf", "old\n");
  // Copied into a string, since the pointer from getenv may not survive the setenv below.
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.path() + "/bin:" + savedPath).c_str(), 1);
  int r = FileChange((dir / "conf").c_str(), "", "old", "new");
  // Put back before the checks, so that later tests find the real mv whatever the outcome here.
  setenv("PATH", savedPath.c_str(), 1);
  // The editor hands on the exit status of mv. The finished new text stays in conf.out, beside the
  // untouched original.
  EXPECT_EQ(r, 3);
  EXPECT_EQ(ReadFile(dir / "conf"), "old\n");
  EXPECT_EQ(ReadFile(dir / "conf.out"), "new\n");
}

TEST(FileEditors, WriteFailureLeavesTheOriginal) {
  // Several times the 4096 bytes allowed below, so the new text cannot fit in the temporary file.
  const std::string text(20000, 'a');
  struct Case {
    const char *what, *temp;
    std::function<int(const char *file)> edit;
  } cases[] = {
      {"editor", ".out",
       [](const char *file) {
         char t[] = "> ";
         return FileInsert(file, "", t);
       }},
      {"caller-driven pass", "out",
       [&text](const char *file) {
         OpenIOFiles(file, "");
         // The result of fputs is not looked at; the pass must still notice the failed write and
         // return -1 from ReplaceInputFile.
         std::fputs(text.c_str(), pOut);
         return ReplaceInputFile();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("edit");
    const std::string file = dir / "big";
    WriteFile(file, text + "\n");
    // The limit holds for the whole process, so it is set in a child, after the input file has
    // been written in full.
    pid_t pid = fork();
    if (pid == 0) {
      // The temporary file may not grow past 4 KiB: its writes fail.
      std::signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
      // child.
      rlimit lim{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &lim);
      // The verdict travels as the exit status, because a gtest failure recorded in the child
      // would not reach the parent.
      _exit(c.edit(file.c_str()) == -1 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const std::string now = ReadFile(file);
    EXPECT_EQ(now.size(), text.size() + 1);
    // Compared as a plain truth value, so a mismatch does not print both long texts; the size
    // check above gives the first hint.
    EXPECT_TRUE(now == text + "\n");
    EXPECT_FALSE(FileExists(file + c.temp));
  }
}

TEST(FileEditors, MissingFileEndsTheRun) {
  TempDir dir("edit");
  const std::string base = dir / "absent";
  // The editor ends the process itself, so the call runs in a death test's child, which must exit
  // with 1 and print a matching message on standard error.
  EXPECT_EXIT(FileChange(base.c_str(), "conf", "a", "b"), ::testing::ExitedWithCode(1),
              "can't open file, .*absent\\.conf");
  // A name of 130 characters must end the same way; only the start of the message is checked for
  // it.
  std::string longBase = dir / std::string(130, 'n');
  EXPECT_EXIT(FileDelLine(longBase.c_str(), "", 0, "x"), ::testing::ExitedWithCode(1), "can't open file");
}

TEST(CallerDrivenPass, ReadsPInWritesPOutAndReplaces) {
  struct Case {
    const char *ext, *file, *temp;
  } cases[] = {{"cfg", "conf.cfg", "conf.cfgout"}, {"", "conf", "confout"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir("edit");
    WriteFile(dir / c.file, "one\ntwo\n", 0640);
    FILE *out = OpenIOFiles((dir / "conf").c_str(), c.ext);
    // A fatal check, since the loop below writes through this stream.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, pOut);
    // The two names are globals filled by OpenIOFiles, here compared with the joined paths for
    // both forms of extension.
    EXPECT_EQ(std::string(Fn), dir / c.file);
    EXPECT_EQ(std::string(FnOut), dir / c.temp);
    // LineBuf keeps the line end: fputs adds none, yet the result still has its two lines.
    while (GetFileLine()) {
      for (char *s = LineBuf; *s; ++s) *s = static_cast<char>(toupper(*s));
      fputs(LineBuf, pOut);
    }
    EXPECT_EQ(ReplaceInputFile(), 0);
    // Both streams are null once the pass is over, so no closed stream is left in the globals.
    EXPECT_EQ(pIn, nullptr);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(ReadFile(dir / c.file), "ONE\nTWO\n");
    EXPECT_FALSE(FileExists(dir / c.temp));
    struct stat st;
    ASSERT_EQ(stat((dir / c.file).c_str(), &st), 0);
    // The replacement takes over the input's mode, 0640 here, rather than the default of a new
    // file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Everything before the first letter is dropped, digits too, so "2nd" gives "Nd" and "123 !!"
// gives nothing. Later digits stay, as in "Setup2", and do not start a new word: "a1b2" gives
// "A1b2". Blanks, hyphens and underscores separate words, and letters after a word's first become
// small.
TEST(GenName, BuildsCapitalisedWords) {
  struct Case {
    const char *text, *name;
  } cases[] = {
      {"print-driver setup 2", "PrintDriverSetup2"},
      {"  2nd hello_world", "NdHelloWorld"},
      {"ALL CAPS", "AllCaps"},
      {"123 !!", ""},
      {"", ""},
      {"a1b2 c", "A1b2C"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(GenName(c.text), c.name);
  }
  EXPECT_STREQ(GenName(nullptr), "");
  std::string many;
  // A hundred words would give 400 characters of "Word"; the name is cut at 255.
  for (int i = 0; i < 100; ++i) many += "word ";
  EXPECT_EQ(std::strlen(GenName(many.c_str())), 255u);
}

}  // namespace
