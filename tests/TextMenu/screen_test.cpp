// The line menu's exact output, and the screen image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "TextMenu/TextMenu.h"
#include "menu_test_util.h"

namespace {

using opzz::test::CatalogueText;
using opzz::test::FormatText;
using opzz::test::RunInChild;

// Menus are built from item vectors and printed in a child process, and the captured text is
// compared character by character with literals written by hand. Print sets up the menu, has
// InitMenu run before PrintMenu, and returns the output, to which the tests join the matching
// string from Closing. The second half works on a ScreenImage, a plain grid of cells: MakeImage
// fills one, the drawing calls change its cells, and the tests read either the cells themselves or
// what a child writes from them.
class LineMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { opzz::test::UseCatalogue(); }

  // What PrintMenu shows for the items (initialised first) with the given label width.
  static std::string Print(const char *title, int align, unsigned short flags,
                           std::vector<TextMenuItem> items, int labelWidth = -1) {
    // The item with a null name ends the list. It has to be appended before items.data() is taken,
    // since push_back may move the storage. The vector is a copy, so the caller's cases stay as
    // they were.
    items.push_back({nullptr});
    TextMenu menu{title, align};
    menu.flags = flags;
    menu.items = items.data();
    auto r = RunInChild("", [&] {
      int longest = InitMenu(&menu);
      // Only the first line of the title counts as its width: "Setup\nof the queue" gives 5.
      int width = static_cast<int>(std::strcspn(title, "\n\r"));
      // A negative labelWidth stands for the longest label that InitMenu found; 0 is a real width
      // and is passed on.
      return PrintMenu(&menu, labelWidth < 0 ? longest : labelWidth, width);
    });
    // PrintMenu's result becomes the child's status and must equal the number of items without the
    // terminator, hidden ones included. A mismatch is recorded, but the output is still returned
    // for comparison.
    EXPECT_EQ(r.status, static_cast<int>(items.size()) - 1);
    return r.out;
  }

  // The closing prompt for each set of flags the tests use, written out.
  static std::string Closing(unsigned short flags) {
    // The store part comes before the help part, and MF_STAYONRETURN drops the <Return> part.
    // MF_COMPACT leaves the prompt unchanged, and the two store flags share one wording. A test
    // that uses a new combination of flags needs an entry here.
    const std::map<unsigned short, std::string> prompts = {
        {0, "\nEnter your choice or <Return> to exit: "},
        {MF_COMPACT, "\nEnter your choice or <Return> to exit: "},
        {MF_HELP, "\nEnter your choice or h for help or <Return> to exit: "},
        {MF_STOREASK, "\nEnter your choice or s for store settings in a file or <Return> to exit: "},
        {MF_STOREEXIT, "\nEnter your choice or s for store settings in a file or <Return> to exit: "},
        {MF_HELP | MF_STOREASK,
         "\nEnter your choice or s for store settings in a file or h for help or <Return> to exit: "},
        {MF_STAYONRETURN, "\nEnter your choice: "},
        {MF_HELP | MF_STOREEXIT | MF_STAYONRETURN,
         "\nEnter your choice or s for store settings in a file or h for help: "},
    };
    auto found = prompts.find(flags);
    if (found == prompts.end()) {
      // ADD_FAILURE is used because the fatal macros return without a value and cannot stand in a
      // function that returns a string.
      ADD_FAILURE() << "no expected closing prompt for flags " << flags;
      return "";
    }
    return found->second;
  }
};

TEST_F(LineMenu, TitlesInEachAlignment) {
  // Lines are laid out for 80 columns: the five letters of "Setup" get (80 - 5) / 2 = 37 blanks
  // when centred and 80 - 5 = 75 at the right. Alignment 0 adds a colon, a second title line is
  // not indented, and the unknown alignment 7 leaves out even the form feed.
  struct Case {
    const char *title;
    int align;
    std::string want;
  } cases[] = {
      {"Setup", 0, "\f\nSetup:\n\n"},
      {"Setup", 1, "\f\n" + std::string(37, ' ') + "Setup\n\n"},
      {"Setup", 2, "\f\n" + std::string(75, ' ') + "Setup\n\n"},
      {"Setup\nof the queue", 1, "\f\n" + std::string(37, ' ') + "Setup\nof the queue\n\n"},
      {"Setup", 7, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.title) + " aligned " + std::to_string(c.align));
    EXPECT_EQ(Print(c.title, c.align, MF_STAYONRETURN, {}), c.want + Closing(MF_STAYONRETURN));
  }
  // At 90 characters the title is wider than the line, so no padding is left for either alignment
  // and the text is not cut.
  const std::string wide(90, 'w');
  EXPECT_EQ(Print(wide.c_str(), 1, 0, {}), "\f\n" + wide + "\n\n" + Closing(0));
  EXPECT_EQ(Print(wide.c_str(), 2, 0, {}), "\f\n" + wide + "\n\n" + Closing(0));
}

TEST_F(LineMenu, ClosingPromptFollowsTheFlags) {
  const unsigned short flagSets[] = {
      0, MF_HELP, MF_STOREASK, MF_STOREEXIT, MF_HELP | MF_STOREASK, MF_STAYONRETURN,
      MF_HELP | MF_STOREEXIT | MF_STAYONRETURN};
  for (unsigned short flags : flagSets) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(Print("T", 0, flags, {}), "\f\nT:\n\n" + Closing(flags));
  }
  // Each part is filled into its own place.
  EXPECT_NE(Closing(MF_HELP | MF_STOREASK).find(CatalogueText(25, 230)), std::string::npos);
  // These checks search the literals in Closing, not printed output, and so tie the handwritten
  // prompts to the catalogue's messages.
  EXPECT_NE(Closing(MF_HELP | MF_STOREASK).find(CatalogueText(25, 231)), std::string::npos);
  EXPECT_EQ(Closing(MF_STAYONRETURN).find(CatalogueText(25, 232)), std::string::npos);
}

TEST_F(LineMenu, ItemsWithDotsAndValues) {
  // The first character of an option is a mark that is not shown: an underscore for one that can
  // be chosen, a blank for a disabled one. The value of a pick-one item counts from 0 while the
  // display counts from 1, so value 1 shows as "2. Yes".
  static char yesNo[] = "_No,_Yes";
  static char yesDisabled[] = "_No, Yes";
  // A pick-many value is a bit mask: 5 has bits 0 and 2 set and shows as options 1 and 3.
  static char four[] = "_a,_b,_c,_d";
  // A sub-menu item shows this title in place of its own name.
  TextMenu sub{"Sub-menu title"};
  const std::string many = CatalogueText(25, 270);
  // The dots fill the label up to labelWidth: "Name" at width 10 gets six, "Real" at width 5 gets
  // one, and at width 4 just the two blanks around them remain. Hidden and inactive items still
  // use up a number, so "Run" is 3 after one of each; text items and items with a key of their own
  // do not.
  struct Case {
    const char *name;
    std::vector<TextMenuItem> items;
    int labelWidth;
    std::string want;
  } cases[] = {
      {"name entry",
       {{"Name", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, "abc"}},
       10,
       " 1) Name ...... [abc]\n\n"},
      {"empty text entry", {{"Text", ITEM_TEXTENTRY}}, 4, " 1) Text  []\n\n"},
      {"pick one",
       {{"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, yesNo, nullptr, 1}},
       6,
       " 1) Pick .. [2. Yes]\n\n"},
      {"pick one on a disabled option",
       {{"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, yesDisabled, nullptr, 1}},
       4,
       " 1) Pick  [1. No]\n\n"},  // initialisation moves the value off the disabled option
      {"pick many 1,3",
       {{"Many", ITEM_PICKMANY, VIS_NORMAL, nullptr, four, nullptr, 5, 5}},
       4,
       " 1) Many " + many + "1,3]\n\n"},
      {"pick many option 1",
       {{"Many", ITEM_PICKMANY, VIS_NORMAL, nullptr, four, nullptr, 1, 1}},
       4,
       " 1) Many " + many + CatalogueText(25, 271) + "]\n\n"},
      {"integer and real",
       {{"Int", ITEM_INTEGER, VIS_NORMAL, nullptr, nullptr, nullptr, -42},
        {"Real", ITEM_REAL, VIS_NORMAL, nullptr, nullptr, nullptr, 1.5}},
       5,
       " 1) Int .. [-42]\n\n 2) Real . [1.500]\n\n"},
      {"text, inactive, hidden, key and plain items",
       {{"Heading", ITEM_TEXT, VIS_HIDDEN},
        {"Shown inactive", ITEM_ACTION, VIS_INACTIVE},
        {"Hidden", ITEM_ACTION, VIS_HIDDEN},
        {"~e Exit", ITEM_EXIT},
        {"Run", ITEM_ACTION}},
       0,
       "Heading \n\n    Shown inactive \n\n e) Exit \n\n 3) Run \n\n"},
      {"sub-menus",
       {{"Own text", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, &sub, &sub},
        {"Inactive", ITEM_SUBMENU, VIS_INACTIVE, nullptr, nullptr, nullptr, &sub, &sub},
        {"After", ITEM_ACTION}},
       0,
       " 1) Sub-menu title \n\n 3) After \n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without MF_COMPACT an empty line follows each printed item, hence the doubled newlines in
    // the expected texts.
    EXPECT_EQ(Print("M", 0, 0, c.items, c.labelWidth), "\f\nM:\n\n" + c.want + Closing(0));
  }
}

TEST_F(LineMenu, ShownOptionBecomesTheOptionText) {
  static char yesNo[] = "_No,_Yes";
  TextMenuItem items[] = {{"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, yesNo, nullptr, 0},
                          {nullptr}};
  TextMenu menu{"M"};
  menu.items = items;
  auto r = RunInChild("", [&] {
    // InitMenu runs once, before the values change, so whatever the later output shows about them
    // was worked out by PrintMenu.
    InitMenu(&menu);
    items[0].value = 1;  // set behind the engine's back, as a callback may do
    PrintMenu(&menu, 4, 1);
    // The pointer is printed inside the child so that the test can read it from the output.
    // Passing a null pointer to %s would be undefined, hence the word in its place.
    std::printf("<%s>", items[0].optionText ? items[0].optionText : "null");
    // The two options have the values 0 and 1, so 5 selects neither: the brackets stay blank and
    // optionText is reset instead of keeping "_Yes".
    items[0].value = 5;
    PrintMenu(&menu, 4, 1);
    std::printf("<%s>", items[0].optionText ? items[0].optionText : "null");
    return 0;
  });
  EXPECT_NE(r.out.find(" [2. Yes]"), std::string::npos);
  EXPECT_NE(r.out.find("<_Yes>"), std::string::npos);
  EXPECT_NE(r.out.find(" [ ]"), std::string::npos);
  EXPECT_NE(r.out.find("<null>"), std::string::npos);
}

TEST_F(LineMenu, CompactMenuAndLabels) {
  // The label repeats the number of the item before it and does not advance the count, nor does
  // the item with the key k, so "Two" is number 2.
  std::vector<TextMenuItem> items = {
      {"One", ITEM_ACTION}, {"Label", ITEM_LABEL}, {"~k Key", ITEM_ACTION}, {"Two", ITEM_ACTION}};
  EXPECT_EQ(Print("M", 0, MF_COMPACT, items, 0),
            "\f\nM:\n\n 1) One \n 1) Label \n k) Key \n 2) Two \n" + Closing(MF_COMPACT));
}

TEST_F(LineMenu, ColumnBars) {
  // A cell is 80 / columns - 1 characters wide, which makes 25 for three columns: " e) Exit Help"
  // has 13 characters and gets 12 blanks.
  std::string cells = " e) Exit Help" + std::string(12, ' ') + " c) Contents" + std::string(13, ' ') +
                      " b) Back" + std::string(17, ' ');
  std::vector<TextMenuItem> keys = {{"", ITEM_COLUMNBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 3, 3},
                                    {"~e Exit Help", ITEM_EXIT},
                                    {"~c Contents", ITEM_ACTION},
                                    {"~b Back", ITEM_ACTION}};
  EXPECT_EQ(Print("M", 0, MF_COMPACT, keys, 0), "\f\nM:\n\n" + cells + "\n" + Closing(MF_COMPACT));

  // A column bar inside a column bar starts a new group; numbered cells; long texts break rows.
  std::vector<TextMenuItem> groups = {
      {"", ITEM_COLUMNBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 2, 2},
      {"First", ITEM_ACTION},
      {"Second", ITEM_ACTION},
      {"Third", ITEM_ACTION, VIS_HIDDEN},
      {"", ITEM_COLUMNBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 4, 4},
      {"Fourth", ITEM_ACTION},
      {"A text much too long for a cell", ITEM_ACTION},
      {"Last", ITEM_ACTION}};
  // Two columns give cells of 39 characters and four give cells of 19. The hidden "Third" takes
  // number 3 but no cell. The long text is cut to the 15 characters left after " 5) " and stands
  // on a row of its own.
  const std::string want = " 1) First" + std::string(30, ' ') + " 2) Second" + std::string(29, ' ') +
                           "\n\n 4) Fourth" + std::string(9, ' ') + "\n 5) A text much to " +
                           "\n 6) Last" + std::string(11, ' ') + "\n";
  EXPECT_EQ(Print("M", 0, MF_COMPACT, groups, 0), "\f\nM:\n\n" + want + Closing(MF_COMPACT));

  // A row bar takes only the text items that follow it, each a row break.
  std::vector<TextMenuItem> rows = {{"", ITEM_ROWBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 1, 1},
                                    {"", ITEM_TEXT},
                                    {"", ITEM_TEXT},
                                    {"After", ITEM_ACTION}};
  // Two of the five newlines after "M:" belong to the title; the bar and its two empty texts
  // account for the other three.
  EXPECT_EQ(Print("M", 0, MF_COMPACT, rows, 0), "\f\nM:\n\n\n\n\n 1) After \n" + Closing(MF_COMPACT));
}

// cells must hold at least width * height characters. They are copied without a terminating null,
// so readers of the image have to give a length. The position starts at column 0, row 1.
ScreenImage MakeImage(int width, int height, const char *cells) {
  ScreenImage image{};
  image.width = width;
  image.height = height;
  image.row = 1;
  image.cells = static_cast<char *>(GetMem(static_cast<size_t>(width) * height));
  std::memcpy(image.cells, cells, static_cast<size_t>(width) * height);
  return image;
}

TEST(ScreenImage, RefreshWritesLinesToAPipe) {
  // (On a terminal the rows run on, see the terminal tests.) A newline cell ends its row;
  // the last row keeps one blank after its text, for the answer typed there.
  struct {
    // In the second case the first row is "a", a newline and "b": the newline drops the "b", and
    // the next row still starts at its own cell with "cde". A last row that is full, such as
    // "def", gets no extra blank.
    int width, height;
    const char *cells, *out;
  } cases[] = {
      {3, 2, "abcdef", "abc\ndef"},
      {3, 3, "a\nbcdefgh", "a\ncde\nfgh"},
      {4, 2, "a   b   ", "a\nb "},
      {4, 2, "    ab  ", "\nab "},
  };
  for (const auto &c : cases) {
    ScreenImage image = MakeImage(c.width, c.height, c.cells);
    auto r = RunInChild("", [&] { return Refresh(&image); });
    EXPECT_EQ(r.out, c.out) << c.cells;
  }
}

TEST(ScreenImage, WritesAndFills) {
  ScreenImage image = MakeImage(4, 3, "............");
  // Columns count from 0 and rows from 1, so column 1 of row 2 is cell (2 - 1) * 4 + 1 = 5.
  struct Case {
    int column, row;
    const char *text;
    const char *want;
  } cases[] = {
      {0, 0, "ab", "ab.........."},      // row 0 writes into the first row
      {1, 2, "xyz", ".....xyz...."},
      {2, 3, "runs over", "..........ru"},  // cut at the last cell
      {9, 2, "c", "....c......."},        // a column beyond the row becomes 0
      {1, 7, "r", ".r.........."},        // a row beyond the image becomes 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::memset(image.cells, '.', 12);
    SetPosition(&image, c.column, c.row);
    WriteString(&image, "%s", c.text);
    EXPECT_EQ(std::string(image.cells, 12), c.want);
    // Column 9 is still 9 afterwards: the fallback to 0 applies to the write and is not stored in
    // the image.
    EXPECT_EQ(image.column, c.column);  // the position does not move
  }
  std::memset(image.cells, '.', 12);
  // Here the row counts from 0 as well: the area starts at cell 1 * 4 + 1 = 5. Two of the five
  // rows asked for fit into the image, yet the result is still 5.
  EXPECT_EQ(FillArea(&image, 1, 1, 2, 5, '#'), 5);
  EXPECT_EQ(std::string(image.cells, 12), ".....##..##.");

  ScreenImage big = MakeImage(80, 24, std::string(80 * 24, ' ').c_str());
  NumberScreen(&big);
  EXPECT_EQ(std::string(big.cells, 12), "012345678901");
  EXPECT_EQ(big.cells[80 * 24 - 1], '9');
}

TEST(ScreenImage, BoxedMessage) {
  ScreenImage image = MakeImage(40, 10, std::string(400, ' ').c_str());
  // The text is 6 characters wide, and with a star and a blank on both sides a box line has 10.
  // "Hello world" is too long for that and breaks at its blank.
  SetOvlInfo(&image, 2, 1, 6, 2);
  SetPosition(&image, 5, 7);
  // The "x" is the input that answers the key prompt, which the last argument of Overlay turns on.
  // The second call passes 0 and needs no input.
  auto r = RunInChild("x", [&] {
    Overlay(&image, "Hello world\nBye", 1);
    return 0;
  });
  // Standard output is a pipe here: no cursor sequences, one line a box line.
  const std::string want =
      "**********\n"
      "* Hello  *\n"
      "* world  *\n"
      "* Bye    *\n"
      "* Press e*\n"  // cut to the width of the box
      "**********\n";
  EXPECT_EQ(r.out, want);
  r = RunInChild("", [&] {
    Overlay(&image, "", 0);
    return 0;
  });
  EXPECT_EQ(r.out, "**********\n*        *\n**********\n");
}

}  // namespace
