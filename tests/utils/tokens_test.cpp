// Console line input and the shared tokenizer.
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Checks Gets, SkipSpace and the tokenizers. GetToken keeps shared state between calls: szTokenIn
// points at the rest of the input, chTokenDel holds the last delimiter a call met and GetTokenBuf
// the token; a null text goes on with the scan. A nested scan therefore needs the old position put
// back with SetTokenBuf, or GetTokenD, which leaves cursor and output to the caller. GetTokenParse
// cuts the text itself instead of copying.
std::string str(const char *p) { return p ? p : "<null>"; }

// All tokens of text through the shared tokenizer, with the delimiter seen after each call.
std::vector<std::string> allTokens(const char *text, const char *delims, std::string *dels = nullptr) {
  std::vector<std::string> out;
  for (char *t = GetToken(text, delims); t; t = GetToken(nullptr, delims)) {
    // Copied at once, because the next call reuses the token buffer.
    out.emplace_back(t);
    if (dels) dels->push_back(chTokenDel ? chTokenDel : '0');
  }
  // The call that returned null ended the loop before its delimiter was recorded, so it is added
  // here.
  if (dels) dels->push_back(chTokenDel ? chTokenDel : '0');
  return out;
}

TEST(Tokenizer, SplitsAndTranslatesEscapes) {
  struct Case {
    const char *text, *delims;
    std::vector<std::string> tokens;
    const char *dels;  // chTokenDel after each call ('0' for none), the final null call included
  } cases[] = {
      {"  a  b", " ", {"a", "b"}, "  0"},
      {"ab", " ", {"ab"}, "00"},
      {"", " ", {}, "0"},
      {"   ", " ", {}, " "},
      {"a\\ b c", " ", {"a b", "c"}, " 00"},
      {"x\\,y,z", ",", {"x,y", "z"}, ",00"},
      {"\\n\\r\\t\\q", ",", {"\n\r\tq"}, "00"},
      {"end\\", ",", {"end"}, "00"},
      {"a,;b;,c", ",;", {"a", "b", "c"}, ",;,0"},
      {",,a,,", ",", {"a"}, ",,"},
      {"a b", nullptr, {"a b"}, "00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("text: ") + c.text);
    std::string dels;
    EXPECT_EQ(allTokens(c.text, c.delims, &dels), c.tokens);
    EXPECT_EQ(dels, c.dels);
  }
}

TEST(Tokenizer, RestAndResumeAroundNestedScan) {
  const char *outer = "one two three";
  ASSERT_EQ(str(GetToken(outer, " ")), "one");
  // Past the delimiter as well: "one" and its blank take four characters.
  EXPECT_EQ(szTokenIn, outer + 4);
  const char *saved = szTokenIn;
  EXPECT_EQ(str(GetToken("x,y", ",")), "x");  // an inner scan
  // The inner scan moved the shared position into "x,y"; without this the next call would go on
  // there and return y.
  SetTokenBuf(saved);
  EXPECT_EQ(GetTokenBufInput(), saved);
  EXPECT_EQ(str(GetToken(nullptr, " ")), "two");
  EXPECT_EQ(str(GetToken(nullptr, " ")), "three");
  EXPECT_EQ(*szTokenIn, 0);
  EXPECT_EQ(GetToken(nullptr, " "), nullptr);
}

TEST(Tokenizer, OverlongTokenIsCutAndScanGoesOn) {
  std::string text(400, 'a');
  text += " next";
  std::string tok = str(GetToken(text.c_str(), " "));
  // The rest of an overlong token is dropped, not returned as further tokens, so the next call
  // gives "next".
  EXPECT_EQ(tok, std::string(TOKEN_MAX, 'a'));
  EXPECT_EQ(str(GetToken(nullptr, " ")), "next");
}

TEST(Tokenizer, LineModeStopsAtNewline) {
  const char *text = "a b\nc d";
  ASSERT_EQ(str(GetToken(text, " \n")), "a");
  const char *rest = szTokenIn;
  // "b" is ended by the newline: not returned, szTokenIn stays.
  EXPECT_EQ(GetToken(TOKEN_LINE_MODE, " \n"), nullptr);
  EXPECT_EQ(szTokenIn, rest);
  // Tells the end of a line from the end of the text, since both give a null token.
  EXPECT_EQ(chTokenDel, '\n');
  // The scan itself went on past the newline.
  EXPECT_EQ(str(GetToken(TOKEN_LINE_MODE, " \n")), "c");
  // Without line mode a newline is an ordinary delimiter.
  EXPECT_EQ(allTokens(text, " \n"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(Tokenizer, ReentrantFormLeavesSharedStateAlone) {
  const char *shared = "s1 s2";
  ASSERT_EQ(str(GetToken(shared, " ")), "s1");
  const char *rest = szTokenIn;
  // Room for the longest token and its NUL; GetTokenD is given no size.
  char out[TOKEN_MAX + 1];
  const char *cursor = nullptr;
  std::vector<std::string> got;
  for (char *t = GetTokenD("p\\,q,r", ",", &cursor, out); t; t = GetTokenD(nullptr, ",", &cursor, out))
    got.emplace_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"p,q", "r"}));
  EXPECT_EQ(szTokenIn, rest);
  EXPECT_EQ(str(GetToken(nullptr, " ")), "s2");

  // The cursor belongs to the caller, and a new text starts a new scan with it.
  cursor = nullptr;
  ASSERT_EQ(str(GetTokenD("a b\nc", " \n", &cursor, out)), "a");
  EXPECT_EQ(GetTokenD(TOKEN_LINE_MODE, " \n", &cursor, out), nullptr);
  EXPECT_EQ(str(GetTokenD(TOKEN_LINE_MODE, " \n", &cursor, out)), "c");
}

TEST(Tokenizer, ParseCutsInPlaceAndKeepsEscapes) {
  char text[] = ",,ab\\,c,,d";
  char *t1 = GetTokenParse(text, ",");
  ASSERT_NE(t1, nullptr);
  // The result points into the text itself, past the two leading commas, which have been
  // overwritten with NUL. Nothing is copied, so the backslash of an escaped comma stays.
  EXPECT_EQ(t1, text + 2);
  EXPECT_STREQ(t1, "ab\\,c");
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(text[1], 0);
  EXPECT_EQ(chTokenDel, ',');
  EXPECT_STREQ(GetTokenParse(nullptr, ","), "d");
  EXPECT_EQ(GetTokenParse(nullptr, ","), nullptr);

  char lines[] = "k v\nw";
  ASSERT_STREQ(GetTokenParse(lines, " \n"), "k");
  EXPECT_EQ(GetTokenParse(TOKEN_LINE_MODE, " \n"), nullptr);
  EXPECT_STREQ(GetTokenParse(TOKEN_LINE_MODE, " \n"), "w");

  std::string longText(1000, 'z');
  // A token left in place isn't cut to TOKEN_MAX.
  EXPECT_EQ(std::string(GetTokenParse(longText.data(), " ")), std::string(1000, 'z'));
}

TEST(Tokenizer, ParseStrFillsSlots) {
  struct Case {
    std::string text;
    int max;
    std::vector<std::string> words;
    std::string after;  // the text after the last stored word's terminator, if any
  } cases[] = {
      {"p q r", 2, {"p", "q"}, "r"},
      {"  p  q ", 5, {"p", "q"}, ""},
      {"", 3, {}, ""},
      {"one", 1, {"one"}, ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.text);
    char *slots[6];
    // A non-null filler, so the check below can tell that unused slots up to max were really set
    // to null.
    for (char *&s : slots) s = reinterpret_cast<char *>(1);
    int n = ParseStr(c.text.data(), " ", slots, c.max);
    ASSERT_EQ(n, static_cast<int>(c.words.size()));
    for (int i = 0; i < c.max; ++i) {
      if (i < n) EXPECT_EQ(std::string(slots[i]), c.words[i]);
      else EXPECT_EQ(slots[i], nullptr);
    }
    if (n) {
      // What follows the last stored word and its terminator stays in the text unsplit.
      char *end = slots[n - 1] + c.words[n - 1].size();
      char *textEnd = c.text.data() + c.text.size();
      // When the last word ends the text there is no byte after its terminator to read, so the
      // comparison falls back to the end of the text. For "p q r" with max 2 the remainder is "r".
      EXPECT_EQ(std::string(end < textEnd ? end + 1 : textEnd), c.after);
    }
  }
  char *slots[2] = {reinterpret_cast<char *>(1), reinterpret_cast<char *>(1)};
  EXPECT_EQ(ParseStr(nullptr, " ", slots, 2), 0);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(ParseStr(slots[0], " ", slots, 0), 0);
}

TEST(Tokenizer, NthTokenAndCount) {
  struct Case {
    int n;
    const char *want;
  } cases[] = {{0, "a"}, {1, "a"}, {2, "b"}, {3, "c"}, {4, nullptr}};
  // 0 and 1 both give the first token, and a number past the last gives null.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(str(GetTokenN("a b c", " ", c.n)), str(c.want));
  }

  const char *outer = "x y z";
  ASSERT_EQ(str(GetToken(outer, " ")), "x");
  const char *rest = szTokenIn;
  // Empty entries aren't tokens, so the double comma adds nothing to the count.
  EXPECT_EQ(GetTokenCount("a,b,,c", ","), 3);
  EXPECT_EQ(GetTokenCount("", ","), 0);
  EXPECT_EQ(GetTokenCount(nullptr, " "), 2);  // the rest of the scan in progress
  // Counting must leave the scan where it was: position and token buffer are unchanged, and the
  // next call still gives y.
  EXPECT_EQ(szTokenIn, rest);
  EXPECT_STREQ(GetTokenBuf, "x");
  EXPECT_EQ(str(GetToken(nullptr, " ")), "y");
}

TEST(SkipSpace, FindsFirstNonBlank) {
  EXPECT_EQ(SkipSpace(nullptr), nullptr);
  const char *t = " \t\n\r\v\fword ";
  EXPECT_EQ(SkipSpace(t), t + 6);
  const char *blank = "   ";
  // For blanks alone the result is the end of the string, not null.
  EXPECT_EQ(SkipSpace(blank), blank + 3);
}

// Runs Gets over a real file on standard input; returns each result and what was left.
struct GetsRun {
  std::vector<std::string> results;
  std::string leftover;
};

GetsRun runGets(const std::string &input, int size, int calls) {
  char path[] = "/tmp/opzz_gets_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  fflush(stdin);
  // Keeps the real standard input, because freopen points the stream at the temporary file.
  int saved = dup(0);
  EXPECT_NE(freopen(path, "r", stdin), nullptr);
  GetsRun run;
  std::vector<char> buf(static_cast<std::size_t>(size) + 8, 'X');
  for (int i = 0; i < calls; ++i) run.results.push_back(str(Gets(buf.data(), size)));
  // Read through the same stream as Gets, so characters it has already buffered count as left
  // over. c is an int so that EOF differs from any character.
  for (int c; (c = getchar()) != EOF;) run.leftover += static_cast<char>(c);
  // Without this the end-of-file mark would stay set on stdin for later tests.
  clearerr(stdin);
  dup2(saved, 0);
  close(saved);
  unlink(path);
  return run;
}

TEST(Gets, ReadsOneLineWithinSize) {
  struct Case {
    std::string input;
    // The size includes the NUL, so 4 allows three characters. "yes" fills it and its newline
    // stays unread, whereas "y" leaves room and its newline is consumed but not returned. "abcdef"
    // comes as abc, def and then an empty line for the newline. A size of 1 gives an empty string
    // and reads nothing.
    int size, calls;
    std::vector<std::string> results;
    std::string leftover;
  } cases[] = {
      {"y\n", 4, 1, {"y"}, ""},
      {"yes\nno\n", 4, 1, {"yes"}, "\nno\n"},
      {"", 4, 1, {"<null>"}, ""},
      {"\n", 4, 2, {"", "<null>"}, ""},
      {"last", 10, 2, {"last", "<null>"}, ""},
      {"abcdef\n", 4, 4, {"abc", "def", "", "<null>"}, ""},
      {"z\n", 1, 1, {""}, "z\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    GetsRun run = runGets(c.input, c.size, c.calls);
    EXPECT_EQ(run.results, c.results);
    EXPECT_EQ(run.leftover, c.leftover);
  }
}

}  // namespace
