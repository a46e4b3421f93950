// Openers, the current input file and its readers, whole-file readers and probes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "in_child.h"
#include "MemMgr/MemMgr.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

using opzz::test::MakeDirs;
using opzz::test::WriteFile;
using syscore_test::ChildResult;
using syscore_test::InChild;
using syscore_test::Scratch;

// A physical line is read in pieces of at most 510 characters, so the 600-character line comes as
// 510 and then 90 with its newline. A line ending in a backslash is joined with the next one, the
// backslash and newline staying in LineBuf.
TEST(FileLine, PiecesAndContinuationLines) {
  Scratch s;
  std::string longLine(600, 'x');
  WriteFile(s / "f", longLine + "\nfirst \\\nsecond \\\nthird\nlast\\\n");
  ASSERT_EQ(OpenInputFile((s / "f").c_str(), kReportWarn), 1);
  EXPECT_EQ(FileStatus, 0);
  ASSERT_EQ(GetFileLine(), 1);
  EXPECT_EQ(std::string(LineBuf), std::string(510, 'x'));
  ASSERT_EQ(GetFileLine(), 1);
  EXPECT_EQ(std::string(LineBuf), std::string(90, 'x') + "\n");
  EXPECT_EQ(LineLen, 0);
  ASSERT_EQ(GetFileLine(), 1);
  EXPECT_STREQ(LineBuf, "first \\\nsecond \\\nthird\n");
  // LineLen is the offset of the last physical line joined into LineBuf, not the length of the
  // text: 8 characters for the first line and 9 for the second, newlines included, put "third" at
  // 17.
  EXPECT_EQ(LineLen, static_cast<int>(strlen("first \\\nsecond \\\n")));
  ASSERT_EQ(GetFileLine(), 1);  // a continuation at the end of the file ends there
  EXPECT_STREQ(LineBuf, "last\\\n");
  // The call that finds no more lines also drops the stream: pIn becomes null and FileStatus goes
  // from 0 to 1. A further call just returns 0 again.
  EXPECT_EQ(GetFileLine(), 0);
  EXPECT_EQ(pIn, nullptr);
  EXPECT_EQ(FileStatus, 1);
  EXPECT_EQ(GetFileLine(), 0);
}

TEST(FileLine, JoinedLinesStopAtTheBuffer) {
  Scratch s;
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::string(400, 'a' + i % 26) + "\\\n";
  text += "end\n";
  WriteFile(s / "f", text);
  ASSERT_EQ(OpenInputFile((s / "f").c_str(), kReportNone), 1);
  ASSERT_EQ(GetFileLine(), 1);
  EXPECT_EQ(std::string(LineBuf, 400), std::string(400, 'a'));
  // Ten lines of 402 characters and the first 75 of the eleventh fill the buffer; the rest of
  // the eleventh comes with the next call and joins the lines after it.
  EXPECT_EQ(strlen(LineBuf), 4095u);
  EXPECT_EQ(LineLen, 4020);
  EXPECT_EQ(std::string(LineBuf + 4020), std::string(75, 'k'));
  ASSERT_EQ(GetFileLine(), 1);
  EXPECT_EQ(std::string(LineBuf, 327), std::string(325, 'k') + "\\\n");
  EXPECT_EQ(LineLen, 327 + 9 * 402);
  EXPECT_STREQ(LineBuf + LineLen, "end\n");
  EXPECT_EQ(GetFileLine(), 0);
  CloseInputFile();
}

// Lines that start with # or hold nothing but delimiters are passed over, and LineBuf is left with
// just the first word, without the blanks before it or the text after it.
TEST(FileLine, FirstWordOfSignificantLines) {
  Scratch s;
  WriteFile(s / "disks", "#comment\n\n   \t\n  isize  more\npkg_tar.01\n");
  ASSERT_EQ(OpenInputFile((s / "disks").c_str(), kReportWarn), 1);
  ASSERT_EQ(GetFileTextLine(" \t\n"), 1);
  EXPECT_STREQ(LineBuf, "isize");
  ASSERT_EQ(GetFileTextLine(" \t\n"), 1);
  EXPECT_STREQ(LineBuf, "pkg_tar.01");
  EXPECT_EQ(GetFileTextLine(" \t\n"), 0);
  EXPECT_EQ(GetFileTextLine(nullptr), 0);
}

// GetLine returns how many physical lines it used up, 0 at the end of the file. "y" takes 3,
// because the comment opened on the second line closes on the fourth; that line begins at 15 + 9 +
// 7 = 31.
TEST(FilteredLine, CommentsAndWhiteSpaceAreStripped) {
  Scratch s;
  WriteFile(s / "f",
            "x = 1; // note\n/* start\ninside\nend */ y\n\n"
            "a /* b */ c /* d */ e\n   indented\r\nk = 2; // not /* a block\nlast\n");
  ASSERT_EQ(OpenInputFile((s / "f").c_str(), kReportWarn), 1);
  // inPos: where the physical line that gave the result begins (lines of a comment skipped).
  struct Want {
    const char *line;
    int count;
    long inPos;
  } wants[] = {{"x = 1; ", 1, 0}, {"y", 3, 31}, {"", 1, 40}, {"a  c /* d */ e", 1, 41}, {"indented", 1, 63},
               {"k = 2; ", 1, 76}, {"last", 1, 101}};
  for (const Want &w : wants) {
    SCOPED_TRACE(w.line);
    EXPECT_EQ(GetLine(), w.count);
    EXPECT_STREQ(Line, w.line);
    EXPECT_EQ(LineCnt, w.count);
    EXPECT_EQ(InPos, w.inPos);
    EXPECT_EQ(pLine, Line);
    EXPECT_EQ(Line[strlen(Line) + 1], '\0');
  }
  EXPECT_EQ(GetLine(), 0);
  CloseInputFile();
}

TEST(FilteredLine, RawLinesPositionsAndCounts) {
  Scratch s;
  WriteFile(s / "f", "one // c\ntwo\nthree\n");
  ASSERT_EQ(OpenInputFile((s / "f").c_str(), kReportWarn), 1);
  // State 0 hands lines out raw, with comment and newline. The flag is global, so it must go back
  // to 1 before the reads that expect stripped text.
  flInputFilterState = 0;
  EXPECT_EQ(GetLine(), 1);
  EXPECT_STREQ(Line, "one // c\n");
  EXPECT_EQ(InPos, 0);
  flInputFilterState = 1;
  EXPECT_EQ(GetLineN(2), 1);
  EXPECT_STREQ(Line, "three");
  // "one // c" takes 9 bytes with its newline and "two" takes 4, so the third line begins at 13.
  // GetLinePos below takes such a byte offset and may go backwards.
  EXPECT_EQ(InPos, 13);
  EXPECT_EQ(GetLinePos(9), 1);
  EXPECT_STREQ(Line, "two");
  EXPECT_EQ(GetLineN(0), 0);
  char buf[8];
  EXPECT_STREQ(fgetsp(buf, sizeof buf, pIn, 4), "// c\n");
  CloseInputFile();
  EXPECT_EQ(GetLine(), 0);
}

// A result of 1 says that the file was read, not that all of it fitted: 5000 bytes are cut to 4095
// in LineBuf, and "hello" to three characters in a 4-byte buffer.
TEST(WholeFile, LimitsAndEmptyFiles) {
  Scratch s;
  std::string big(5000, 'b');
  WriteFile(s / "big", big);
  WriteFile(s / "empty", "");
  WriteFile(s / "one", "7");
  WriteFile(s / "text", "hello\n");

  EXPECT_EQ(GetFileContent(s.path().c_str(), "big"), 1);
  EXPECT_EQ(std::string(LineBuf), big.substr(0, 4095));
  EXPECT_EQ(GetFileContent((s / "missing").c_str(), nullptr), 0);
  // After a failure LineBuf holds the path that was tried.
  EXPECT_EQ(std::string(LineBuf), s / "missing");

  // An empty file gives null just as a missing one does, so the pointer alone cannot tell them
  // apart.
  EXPECT_EQ(GetSavedFileContent(s.path().c_str(), "empty"), nullptr);
  EXPECT_EQ(SavedFileSize, 0);
  EXPECT_EQ(GetSavedFileContent(s.path().c_str(), "missing"), nullptr);
  char *one = GetSavedFileContent(s.path().c_str(), "one");
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one, "7");  // a one-byte file keeps its byte
  EXPECT_EQ(SavedFileSize, 1);
  char *text = GetSavedFileContent((s / "text").c_str(), nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello\n");
  EXPECT_EQ(SavedFileSize, 6);
  PutMem(text);

  char small[4];
  EXPECT_EQ(GetFileContentR(s.path().c_str(), "text", small, sizeof small), 1);
  EXPECT_STREQ(small, "hel");
  EXPECT_EQ(GetFileContentR(s.path().c_str(), "missing", small, sizeof small), 0);
}

// FindFile is content with a directory entry, while FindFile_ needs the entry to lead somewhere;
// the dangling link gives 1 and 0. Names match whole and by case: "a b" is not found although a
// and b both exist.
TEST(Probes, FindFileByListing) {
  Scratch s;
  std::string d = s / "d";
  MakeDirs(d + "/Orvan/opzz");
  WriteFile(d + "/a", "");
  WriteFile(d + "/b", "");
  WriteFile(d + "/x y", "");
  symlink("nowhere", (d + "/dangling").c_str());
  struct Case {
    const char *dir, *name;
    int found, stat;  // FindFile, FindFile_
  } cases[] = {
      {"D", "Orvan/opzz", 1, 1},  {"D", "Orvan/none", 0, 0}, {nullptr, "D/a", 1, 1},
      {"D/a", "", 1, 1},          {"D/a", nullptr, 1, 1},    {"D", "dangling", 1, 0},
      {"D", ".", 1, 1},           {"D", "..", 1, 1},         {"D", "A", 0, 0},
      {"D", "x y", 1, 1},         {"D", "a b", 0, 0},        {nullptr, "D/Orvan/", 1, 1},
      {"D", "Orvan/opzz/", 1, 1}, {nullptr, "D/missing/", 0, 0}, {nullptr, nullptr, 0, 0},
      {nullptr, "", 0, 0},        {"D/none", "a", 0, 0},     {nullptr, "/", 1, 1},
  };
  // A leading D stands for the scratch directory, whose name is known only at run time: "D/a"
  // becomes d + "/a".
  auto sub = [&](const char *p) -> std::string {
    std::string t = p ? p : "";
    if (t.rfind("D", 0) == 0) t = d + t.substr(1);
    return t;
  };
  for (const Case &c : cases) {
    std::string dir = sub(c.dir), name = sub(c.name);
    SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " | " + (c.name ? c.name : "(null)"));
    const char *dp = c.dir ? dir.c_str() : nullptr, *np = c.name ? name.c_str() : nullptr;
    EXPECT_EQ(FindFile(dp, np), c.found);
    EXPECT_EQ(FindFile_(dp, np), c.stat);
  }
  EXPECT_EQ(FindFile(".", ".."), 1);
}

TEST(Probes, TypeSizeTimeAndSearch) {
  Scratch s;
  WriteFile(s / "f", "alpha\nbeta gamma\n");
  symlink("f", (s / "l").c_str());
  struct Case {
    std::string path;
    int type;
    long size;
  } cases[] = {{s / "f", 3, 17}, {s / "l", 2, 17}, {s.path(), 1, -1}, {s / "none", 0, 0}};
  // The type is that of the link itself (2), but the size follows it to the 6 + 11 = 17 bytes of
  // f. A size of -1 marks the directory, whose size depends on the file system and is not checked.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileType(c.path.c_str()), c.type);
    if (c.size >= 0) {
      EXPECT_EQ(GetFileSize(c.path.c_str()), c.size);
    }
    EXPECT_EQ(GetFileTime(c.path.c_str()) != 0, c.type != 0);
  }
  // The result is the whole first line that holds the pattern, newline included; a null pattern
  // accepts the first line.
  EXPECT_STREQ(FileSearch((s / "f").c_str(), "gam", kReportNone), "beta gamma\n");
  EXPECT_STREQ(FileSearch((s / "f").c_str(), nullptr, kReportNone), "alpha\n");
  EXPECT_EQ(FileSearch((s / "f").c_str(), "delta", kReportNone), nullptr);
  EXPECT_EQ(FileSearch((s / "none").c_str(), "x", kReportNone), nullptr);
}

TEST(Openers, ReportsByMessageMode) {
  Scratch s;
  std::string missing = s / "missing";
  struct Case {
    const char *what;
    int (*open)(const char *path, int report);
    int report, status;
    std::string out, err;
  } cases[] = {
      {"input file, silent", [](const char *p, int m) { return OpenInputFile(p, m); }, kReportNone, 0, "", ""},
      {"input file, warning", [](const char *p, int m) { return OpenInputFile(p, m); }, kReportWarn, 0, "",
       "WARNING: can't open file, " + missing + "\n"},
      {"input file, error ends the run with the program's status",
       [](const char *p, int m) { ExitStatusInput = 4; return OpenInputFile(p, m); }, kReportFatal, 4, "",
       "ERROR: can't open file, " + missing + "\n"},
      {"stream, silent", [](const char *p, int m) { return OpenFile(nullptr, p, "rt", m) ? 1 : 0; }, kReportNone, 0, "", ""},
      {"stream, report", [](const char *p, int m) { return OpenFile(nullptr, p, "rt", m) ? 1 : 0; }, kReportWarn, 0, "",
       "ERROR: can't open file, " + missing + "\n"},
      {"stream, fatal", [](const char *p, int m) { my_name = SaveStr_("prog"); return OpenFile(nullptr, p, "rt", m) ? 1 : 0; },
       kReportFatal, 1, "", "\nprog: can't open file, " + missing + " : No such file or directory\n"},
      {"raw descriptor", [](const char *p, int) { return OpenRawFile(p, O_RDONLY) < 0 ? 0 : 1; }, kReportNone, 0,
       "ERROR: can't open file, " + missing, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fatal report ends the process, so each case needs its own child; this also keeps
    // ExitStatusInput and my_name from reaching the next case.
    ChildResult r = InChild(s, [&] {
      // The planted values show what a failed open touches. The input opener clears both, giving
      // "|0 2  0" with an empty LineBuf between the blanks; the stream and raw openers leave them
      // alone.
      strcpy(LineBuf, "stale");
      LineLen = 9;
      int got = c.open(missing.c_str(), c.report);
      printf("|%d %d %s %d", got, FileStatus, LineBuf, LineLen);
      return 0;
    }, false);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A run that goes on reports what it found; one that ends prints nothing after.
    EXPECT_EQ(r.returned, c.status == 0);
    if (c.status == 0) {
      bool input = std::string(c.what).rfind("input", 0) == 0;
      EXPECT_EQ(r.out, c.out + (input ? "|0 2  0" : "|0 1 stale 9"));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
  }
  std::string tooLong(600, 'p');
  EXPECT_EQ(OpenFileF(nullptr, "rt", kReportNone, "%s/%s", s.path().c_str(), tooLong.c_str()), nullptr);
  EXPECT_EQ(OpenInputFileF(kReportNone, "/%s", tooLong.c_str()), 0);
  EXPECT_EQ(FileStatus, 2);
}

// A single quote cannot stand inside single quotes, so each one closes the word, adds an escaped
// quote and opens the word again. Other characters, even backslash and newline, pass unchanged,
// and null counts as empty.
TEST(ShellQuote, OneSingleQuotedWord) {
  struct Case {
    const char *in, *want;
  } cases[] = {{"plain", "'plain'"}, {"it's", "'it'\\''s'"}, {"", "''"}, {nullptr, "''"},
               {"a b;$(x)`y`\"\\\n", "'a b;$(x)`y`\"\\\n'"}, {"''", "''\\'''\\'''"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_STREQ(ShellQuote(c.in), c.want);
  }
}

}  // namespace
