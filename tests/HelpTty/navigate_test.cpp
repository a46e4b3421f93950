// Tests of help navigation: targets, links between files, history and the start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html.h"
#include "support/support.h"

namespace {

using opzz::test::TempDir;
using opzz::test::WriteFile;

// Counts from 1, so Page(f, 1) is the page a file opens with.
HtmlPage *Page(HtmlFile *f, int n) { return static_cast<HtmlPage *>(ListFindItemN(f->pages, n)); }

// Counts from 1 as well, and includes anchors that only have a name. The list's items are pointers
// to anchors, hence the extra level; past the end the result is null.
HtmlAnchor *Anchor(HtmlPage *p, int n) {
  auto **a = static_cast<HtmlAnchor **>(ListFindItemN(p->anchors, n));
  return a ? *a : nullptr;
}

// A help set of two files: main.html (pages "contents" and "two") and other.html.
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    FileIndex = 0;
    CurrentFile = 0;
    pCurrentPage = nullptr;
    HistoryI = 0;
    TargetPos = 0;
    // Has to be cleared too: while it is set, HtmlProcessLink ignores every position.
    flBuildingFile = 0;
    main_ = dir_ / "main.html";
    other_ = dir_ / "other.html";
    // The tests pick these links by number: 1 is "#sec" on page two, 2 is other.html, 3 is "#deep"
    // in other.html, 4 is page two by way of the file's own name, and 5 is a file that does not
    // exist. Changing their order changes what Anchor(first, n) means throughout.
    WriteFile(main_,
              "<html><head><title>Main</title></head><body>"
              "<a href=\"#sec\">Section</a> <a href=\"" + other_ + "\">Other</a> "
              "<a href=\"" + other_ + "#deep\">Deep</a> <a href=\"main.html#two\">Two</a> "
              "<a href=\"" + dir_.path() + "/missing.html\">Missing</a>"
              "</body></html>"
              "<html page=\"two\"><body>Second page<p><a name=\"sec\">Sec</a> text</body></html>");
    // "deep" is on the second page, so a jump that ignored the fragment would be seen to stop on
    // the first.
    WriteFile(other_,
              "<html><body>Other first</body></html>"
              "<html page=\"o2\"><body><a name=\"deep\"></a>Deep down</body></html>");
  }

  // Loads main.html from disk and returns its entry in the file table, found again by the same
  // path.
  HtmlFile *Start() {
    EXPECT_EQ(HtmlHelp(main_.c_str(), nullptr), 1);
    return FindHtmlFile(main_.c_str());
  }

  TempDir dir_;
  std::string main_, other_;
};

TEST_F(Navigation, LinkToAnAnchorOnAnotherPageAndBack) {
  HtmlFile *f = Start();
  ASSERT_NE(f, nullptr);
  HtmlPage *first = Page(f, 1), *second = Page(f, 2);
  EXPECT_EQ(pCurrentPage, first);
  ProcessLink(Anchor(first, 1));  // "#sec"
  EXPECT_EQ(pCurrentPage, second);
  HtmlAnchor *sec = Anchor(second, 1);
  ASSERT_NE(sec, nullptr);
  // TargetPos is an offset into the text of the page shown, here the place where the anchor
  // begins.
  EXPECT_EQ(TargetPos, sec->start);
  EXPECT_EQ(std::string(second->text).substr(sec->start, 3), "Sec");
  EXPECT_EQ(HistoryI, 1);
  // -1 asks for one step back. The result is 1 if there was a step to undo and 0 if the history
  // was already empty.
  EXPECT_EQ(HtmlSetHistory(-1), 1);
  EXPECT_EQ(pCurrentPage, first);
  EXPECT_EQ(HtmlSetHistory(-1), 0);

  // "main.html#two" names this file by its base name: a jump to the page "two".
  ProcessLink(Anchor(first, 4));
  EXPECT_EQ(pCurrentPage, second);
  // A page's name leads to its top, unlike the anchor above.
  EXPECT_EQ(TargetPos, 0);
  EXPECT_EQ(HistoryI, 1);
}

// Another file is loaded once; the place left for it is remembered, so that Back returns
// across files.
TEST_F(Navigation, OtherFilesAreLoadedOnceAndBackReturnsAcrossFiles) {
  HtmlFile *f = Start();
  HtmlPage *first = Page(f, 1);
  // An arbitrary mark: it has to turn up in the history entry, which shows that the position is
  // saved along with the page.
  TargetPos = 7;
  ProcessLink(Anchor(first, 2));  // other.html
  HtmlFile *other = FindHtmlFile(other_.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(CurrentFile, 1);
  EXPECT_EQ(pCurrentPage, Page(other, 1));
  EXPECT_EQ(TargetPos, 0);
  ASSERT_EQ(HistoryI, 1);
  EXPECT_EQ(History[0].targetPos, 7);

  // With the file deleted, the second visit below can succeed only from the copy in memory.
  std::remove(other_.c_str());
  EXPECT_EQ(HtmlSetHistory(-1), 1);  // back in main.html
  EXPECT_EQ(CurrentFile, 0);
  EXPECT_EQ(pCurrentPage, first);
  ProcessLink(Anchor(first, 2));  // served from the table although the file is gone
  EXPECT_EQ(pCurrentPage, Page(other, 1));
  // Still two: the second visit added no entry to the table.
  EXPECT_EQ(FileIndex, 2);
  EXPECT_EQ(HistoryI, 1);

  // A file that cannot be read leaves no entry behind.
  CurrentFile = 0;
  pCurrentPage = first;
  ProcessLink(Anchor(first, 5));  // missing.html
  EXPECT_EQ(HistoryI, 1);
  EXPECT_EQ(pCurrentPage, first);
}

// "b.html" is looked up in the directory of a.html, not in the one the test runs in.
TEST_F(Navigation, RelativeLinksNameFilesBesideTheLinkingFile) {
  opzz::test::MakeDirs(dir_ / "sub");
  WriteFile(dir_ / "sub/a.html", "<html><body><a href=\"b.html\">B</a></body></html>");
  WriteFile(dir_ / "sub/b.html", "<html><body>beside a</body></html>");
  ASSERT_EQ(HtmlHelp((dir_ / "sub/a.html").c_str(), nullptr), 1);
  ProcessLink(Anchor(pCurrentPage, 1));
  ASSERT_EQ(FileIndex, 2);
  EXPECT_EQ(std::string(aFile[1]->name), dir_ / "sub/b.html");
  EXPECT_EQ(CurrentFile, 1);
}

TEST_F(Navigation, AFragmentOfANewFileIsFollowedAndRemembered) {
  HtmlFile *f = Start();
  ProcessLink(Anchor(Page(f, 1), 3));  // other.html#deep
  HtmlFile *other = FindHtmlFile(other_.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(pCurrentPage, Page(other, 2));
  EXPECT_EQ(HistoryI, 1);  // one step: the place left in main.html
  EXPECT_EQ(HtmlSetHistory(-1), 1);
  EXPECT_EQ(pCurrentPage, Page(f, 1));
}

// Setting pCurrentPage between the jumps does not touch the history, so three links give three
// entries, across two files.
TEST_F(Navigation, ContentsGoesToTheFirstFileAndEmptiesTheHistory) {
  HtmlFile *f = Start();
  HtmlPage *first = Page(f, 1);
  ProcessLink(Anchor(first, 1));  // to page two
  pCurrentPage = first;
  ProcessLink(Anchor(first, 4));  // to page two again
  pCurrentPage = first;
  ProcessLink(Anchor(first, 2));  // into other.html
  EXPECT_EQ(CurrentFile, 1);
  EXPECT_EQ(HistoryI, 3);
  // 0 asks for the contents. A second call gives 0, because it finds the first page already shown
  // and no history to empty.
  EXPECT_EQ(HtmlSetHistory(0), 1);
  EXPECT_EQ(CurrentFile, 0);
  EXPECT_EQ(pCurrentPage, Page(f, 1));
  EXPECT_EQ(HistoryI, 0);
  EXPECT_EQ(HtmlSetHistory(0), 0);
  EXPECT_EQ(HtmlSetHistory(-1), 0);
}

TEST_F(Navigation, TheHundredAndFirstJumpIsNotRemembered) {
  HtmlFile *f = Start();
  HtmlPage *first = Page(f, 1), *second = Page(f, 2);
  // Odd jumps start on the first page and even ones on the second; TargetPos numbers them. Jump
  // 100 is stored at index 99 from the second page, and jump 101 finds the history full: it still
  // moves, but is not stored. The two targets also show that the "#" may be left out.
  for (int i = 1; i <= 101; i++) {
    pCurrentPage = (i % 2) ? first : second;
    TargetPos = i;
    GoToTarget(i % 2 ? "#two" : "sec");
  }
  EXPECT_EQ(HistoryI, HTML_HISTORY_SIZE);
  EXPECT_EQ(History[99].targetPos, 100);
  EXPECT_EQ(HtmlSetHistory(-1), 1);
  EXPECT_EQ(pCurrentPage, second);  // the place before the 100th jump
  EXPECT_EQ(HistoryI, 99);
}

// A lone "#" names nothing and counts as unknown too.
TEST_F(Navigation, UnknownTargetsChangeNothing) {
  HtmlFile *f = Start();
  TargetPos = 5;
  GoToTarget("nowhere");
  GoToTarget("#");
  EXPECT_EQ(pCurrentPage, Page(f, 1));
  EXPECT_EQ(TargetPos, 5);
  EXPECT_EQ(HistoryI, 0);
}

// A link covers the positions from start up to, but not including, end. The cases try both edges:
// end - 1 still follows the link, end itself is the blank between the two.
TEST_F(Navigation, LinksByPositionInThePageText) {
  HtmlFile *f = Start();
  HtmlPage *first = Page(f, 1), *second = Page(f, 2);
  HtmlAnchor *sec = Anchor(first, 1), *other = Anchor(first, 2);
  // A blank parts the links: "<Section> <Other>"; it leads nowhere.
  ASSERT_EQ(sec->end + 1, other->start);
  struct {
    int pos;
    const char *shown;  // name of the page shown afterwards; "first" / "other"
  } cases[] = {{sec->start, "two"}, {sec->end - 1, "two"}, {sec->end, "first"},
               {other->start, "other"}, {0, "first"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pos);
    CurrentFile = 0;
    pCurrentPage = first;
    HistoryI = 0;
    HtmlProcessLink(c.pos);
    // The pages of main.html are compared first; CurrentFile then tells whether it was other.html
    // that came up.
    std::string shown = pCurrentPage == first    ? "first"
                        : pCurrentPage == second ? "two"
                        : CurrentFile == 1       ? "other"
                                                 : "?";
    EXPECT_EQ(shown, c.shown);
  }
  pCurrentPage = first;
  CurrentFile = 0;
  flBuildingFile = 1;
  HtmlProcessLink(sec->start);  // ignored while a file is being loaded
  EXPECT_EQ(pCurrentPage, first);
  flBuildingFile = 0;
}

TEST_F(Navigation, FailuresAreReportedOnStandardOutput) {
  HtmlFile *f = Start();
  HtmlPage *first = Page(f, 1);
  testing::internal::CaptureStdout();
  ProcessLink(Anchor(first, 5));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error in reading file " + dir_.path() + "/missing.html\n");
  EXPECT_EQ(pCurrentPage, first);
  // A failed link clears the flag again, whereas a failed HtmlHelp leaves it set, as checked
  // further down.
  EXPECT_EQ(flBuildingFile, 0);

  testing::internal::CaptureStdout();
  EXPECT_EQ(HtmlHelp((dir_ / "none.html").c_str(), nullptr), 0);
  EXPECT_EQ(HtmlHelp("buffer.html", SaveStr_("no pages here")), 0);
  // Neither a name nor a text: the result is 0 and nothing is printed, so three failing calls give
  // two messages.
  EXPECT_EQ(HtmlHelp(nullptr, nullptr), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error in reading HTML file " + dir_.path() +
                     "/none.html\nError reading HTML buffer\n");
  EXPECT_EQ(flBuildingFile, 1);  // stays set until a load succeeds
  EXPECT_EQ(HtmlHelp("buffer.html", SaveStr_("<html><body>ok</body></html>")), 1);
  EXPECT_EQ(flBuildingFile, 0);
}

// Tests the search alone, without a catalogue. The word "redirect" matches in any mix of case, the
// "$$" before the key is required, and the text is cut at the dot, so whatever follows is lost:
// "$$K.REDIRECT rest" becomes "$$K".
TEST(Redirect, FindsTheKeyBeforeDotRedirect) {
  struct {
    const char *text;
    const char *key;    // null: no redirect
    const char *after;  // the text afterwards
  } cases[] = {
      {"see $$PRN12.Redirect", "PRN12", "see $$PRN12"},
      {"see $$PRN12.txt", nullptr, "see $$PRN12.txt"},
      {"$$K.REDIRECT rest", "K", "$$K"},
      {"no marks.redirect", nullptr, "no marks.redirect"},
      {"$$nodot", nullptr, "$$nodot"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A copy that can be written to, because FindRedirect changes the text in place and a string
    // literal must not be modified.
    std::string text = c.text;
    char *key = FindRedirect(text.data());
    if (c.key)
      EXPECT_STREQ(key, c.key);
    else
      EXPECT_EQ(key, nullptr);
    // c_str() is needed here: the cut is a null character inside the string, which does not change
    // the length std::string keeps.
    EXPECT_STREQ(text.c_str(), c.after);
  }
}

}  // namespace
