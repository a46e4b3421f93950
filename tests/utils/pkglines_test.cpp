// Package-list lines: words, the parts of a line, conditions and sed values.
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks how package-list lines are split into a PkgLine and how values taken from them are read.
// PkgListParse fills the line, and PkgListWord and PkgListLeadingSed then work on that filled
// line. The release comparison, the shell-word splitter and the path check work on plain strings.
// Word indexes count from 0, and -1 stands for a directive, argument or destination the line
// doesn't have.
std::vector<std::string> Words(const PkgLine &line) {
  std::vector<std::string> words;
  for (int i = 0; i < line.count; ++i) words.push_back(PkgListWord(&line, i));
  return words;
}

TEST(PkgListLines, WordsAndParts) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
    // A condition takes three words, so after two of them the directive is word 6 and its argument
    // word 7. attributes is the index of the first word after those parts and equals the word
    // count when nothing follows, as in "t" with 1.
    int conditions, directive, kind, argument, destination, attributes;
  } cases[] = {
      {"c tool mode 755\n", {"c", "tool", "mode", "755"}, 0, 0, PKG_COPY, 1, -1, 2},
      // A tab belongs to its word; backslash-newline of a joined line separates.
      {"c a\tb  mode\\\n644\r\n", {"c", "a\tb", "mode", "644"}, 0, 0, PKG_COPY, 1, -1, 2},
      {"#c file\n", {"#c", "file"}, 0, 0, PKG_OTHER, 1, -1, 2},
      {"# c file\n", {"#", "c", "file"}, 0, 0, PKG_COMMENT, 1, -1, 2},
      {"dirto doc /usr/share/doc mode 755", {"dirto", "doc", "/usr/share/doc", "mode", "755"},
       0, 0, PKG_DIRTO, 1, 2, 3},
      {"dirto doc", {"dirto", "doc"}, 0, 0, PKG_DIRTO, 1, -1, 2},
      {"t", {"t"}, 0, 0, PKG_TOUCH, -1, -1, 1},
      {"v >= 2.4 v < 99 c x mode 600",
       {"v", ">=", "2.4", "v", "<", "99", "c", "x", "mode", "600"}, 2, 6, PKG_COPY, 7, -1, 8},
      {"v >= 2.6", {"v", ">=", "2.6"}, 1, -1, PKG_OTHER, -1, -1, 3},
      {"v >= 2.6 checkps a,b", {"v", ">=", "2.6", "checkps", "a,b"}, 1, 3, PKG_CHECKPS, 4, -1, 5},
      {" \r\n", {}, 0, -1, PKG_OTHER, -1, -1, 0},
      {"CHECKPS x", {"CHECKPS", "x"}, 0, 0, PKG_OTHER, 1, -1, 2},
  };
  // One object serves the whole table, so PkgListParse must reset what an earlier line left: "t"
  // follows a dirto line, and its argument has to be -1 again.
  auto line = std::make_unique<PkgLine>();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    PkgListParse(c.text, line.get());
    EXPECT_EQ(Words(*line), c.words);
    EXPECT_EQ(line->conditions, c.conditions);
    EXPECT_EQ(line->directive, c.directive);
    EXPECT_EQ(line->kind, c.kind);
    EXPECT_EQ(line->argument, c.argument);
    EXPECT_EQ(line->destination, c.destination);
    EXPECT_EQ(line->attributes, c.attributes);
  }
}

TEST(PkgListLines, ReleaseConditionsCompareAsText) {
  struct Case {
    const char *release, *op, *version;
    // 1 when the condition holds, 0 when it doesn't, -1 for an operator that isn't accepted. Text
    // order makes 2.6.9 greater than 2.10, because '6' sorts after '1'.
    int holds;
  } cases[] = {
      {"2.6.9", ">=", "2.6", 1}, {"2.6.9", ">", "2.10", 1}, {"2.6.9", "<", "2.6", 0},
      {"2.6.9", "=", "2.6.9", 1}, {"2.6.9", "=", "2.6", 0},  {"2.6.9", "<=", "2.6.9", 1},
      {"2.6.9", "!=", "2.6", -1}, {"2.6.9", "", "", -1},     {"2.6.9", "=>", "2.6", -1},
      {"2.6.9", "<,", "2.6", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.release) + " " + c.op + " " + c.version);
    EXPECT_EQ(PkgListReleaseHolds(c.release, c.op, c.version), c.holds);
  }
}

TEST(PkgListLines, LeadingSedTakesTheRestOfTheLine) {
  struct Case {
    const char *text;
    // Index of the word where sed has to stand; a sed further along the line doesn't count.
    int first;
    const char *value;  // null: no leading sed there
  } cases[] = {
      {"m conf sed -e s/a/b/ -e \"s/x/y z/\"\r\n", 2, "-e s/a/b/ -e \"s/x/y z/\""},
      {"m conf sed  two  blanks\n", 2, " two  blanks"},
      {"m conf mode 644 sed -e s/a/b/", 2, nullptr},
      {"m conf sed", 2, nullptr},
      {"m conf seds x", 2, nullptr},
  };
  auto line = std::make_unique<PkgLine>();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    PkgListParse(c.text, line.get());
    int length = -1;
    // Returns an offset into the text, not a word index. One blank after sed is dropped and
    // further ones stay, so "sed  two  blanks" gives " two  blanks"; the line end is cut off and
    // quotes are kept.
    int from = PkgListLeadingSed(line.get(), c.first, &length);
    if (!c.value) {
      EXPECT_EQ(from, -1);
      continue;
    }
    ASSERT_GE(from, 0);
    EXPECT_EQ(std::string(c.text + from, length), c.value);
  }
}

TEST(PkgListLines, ShellWordsOfASedValue) {
  struct Case {
    const char *text;
    // -1 stands for a quote left open. An empty pair of quotes counts as a word.
    int count;
    std::vector<std::string> words;
  } cases[] = {
      {"-e s/a/b/ -e \"s/x/y z/\"", 4, {"-e", "s/a/b/", "-e", "s/x/y z/"}},
      {"'it''s' \"a\\\"b\\c\" d\\ e ''", 4, {"its", "a\"b\\c", "d e", ""}},
      {"-e 's/a/b", -1, {}},
      {"\"open", -1, {}},
      {"", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    std::vector<char> out(2 * text.size() + 2);
    int n = PkgListShellWords(text.data(), static_cast<int>(text.size()), out.data(),
                              static_cast<int>(out.size()));
    ASSERT_EQ(n, c.count);
    std::vector<std::string> words;
    const char *w = out.data();
    // The words lie one after another, each ended by a NUL. The step uses the word just stored, so
    // an empty one moves on by a single byte.
    for (int k = 0; k < n; ++k, w += words.back().size() + 1) words.push_back(w);
    EXPECT_EQ(words, c.words);
  }
  char small[4];
  // Six characters and a NUL need 7 bytes. Too little room gives -2, distinct from the -1 of an
  // open quote.
  EXPECT_EQ(PkgListShellWords("abcdef", 6, small, sizeof small), -2);
}

TEST(PkgListLines, PathsThatWouldLeadOutside) {
  const char *const up = "holds a '..' component";
  const char *const absolute = "is an absolute path";
  // A null reason means the path stays inside. Only a whole component of two dots counts, so a..b
  // and ..a pass while a//../b doesn't.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"driver", nullptr},  {"bin/tool", nullptr}, {"a..b", nullptr},  {"..a", nullptr},
      {"a/..b", nullptr},   {".", nullptr},        {"./a", nullptr},   {"a//b", nullptr},
      {"..", up},           {"../a", up},          {"a/..", up},       {"a/../b", up},
      {"a//../b", up},      {"/etc/passwd", absolute}, {"//x", absolute}, {"/", absolute},
  };
  for (const auto &[value, why] : cases) {
    SCOPED_TRACE(value);
    const char *got = PkgListPathEscapes(value);
    // A std::string can't be built from a null pointer, so null gets a readable name on both
    // sides.
    EXPECT_EQ(std::string(got ? got : "(inside)"), std::string(why ? why : "(inside)"));
  }
}

}  // namespace
