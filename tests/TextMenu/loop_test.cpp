// The menu loop driven through whole dialogues by piped answers; settings files; prompts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TextMenu/TextMenu.h"
#include "menu_test_util.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

using opzz::test::CatalogueText;
using opzz::test::FormatText;
using opzz::test::ReadFile;
using opzz::test::RunInChild;
using opzz::test::TempDir;
using opzz::test::WriteFile;

// Overlapping hits count too, since the search resumes one character past the start of the last
// hit: "aa" is found twice in "aaa". The part should not be empty, as an empty one matches at
// every position.
int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The catalogue is opened once, before the first test, and the tests then share it. A test that
// switches the language has to switch it back, because the expected texts are looked up by the
// current language.
class MenuLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { opzz::test::UseCatalogue(); }
  // Text 1018 has a %s for the program name, which UseCatalogue sets to "menutest". The "? [y/n] "
  // is no part of the catalogue text, so it is added here, as it is wherever a question is
  // expected.
  static std::string ExitQuestion() { return FormatText(25, 1018, "menutest") + "? [y/n] "; }
};

// Reads item 0 as text, so it fits only menus whose first item holds a text value. It returns 0
// for success; failAction below shows what another result does.
intptr_t printApplied(TextMenu *menu, TextMenuItem *) {
  std::printf("<applied %s>", menu->items[0].value.text);
  return 0;
}
// Serves as onLeave and prints the value at the moment of the call, so a test can see both that
// the menu was left and what it held then. Item 0 must hold a text.
void printLeft(TextMenu *menu) { std::printf("<left %s>", menu->items[0].value.text); }
void printEntered(TextMenu *) { std::printf("<entered>"); }

// Item 0 a name, item 1 apply: the menu of the simplest dialogues.
struct NameMenu {
  // The entry with a null title ends the array. The name starts empty, which is what makes an
  // early apply fail in ApplyWithTheNameMissing.
  TextMenuItem items[3] = {
      {"Name", ITEM_NAME, VIS_NORMAL, "Queue name", nullptr, nullptr, "", 0, 0, nullptr, 0,
       "A(1,14)"},
      {"Apply", ITEM_APPLY, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, printApplied},
      {nullptr}};
  TextMenu menu{"Queue"};
  // The menu points into this same object, so a copied NameMenu would still use the items of the
  // one it was copied from. The tests build it in place inside the child.
  NameMenu() { menu.items = items; }
};

// The answers in turn: item 1 with its value on the same line, an empty line to leave, "n" to the
// question about applying, "y" to the exit question.
TEST_F(MenuLoop, NameByArgumentThenLeave) {
  // Leaving with the change not applied asks whether to keep it: no drops it, said so.
  auto r = RunInChild("1 queue1\n\nn\ny\n", [] {
    NameMenu m;
    m.menu.onLeave = printLeft;
    // The 7 is added so that the expected status can only come from RunMenu returning 0, and not
    // from a program that ended by itself with 0.
    return RunMenu(&m.menu, nullptr, 1) + 7;
  });
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(count(r.out, "Queue name: "), 0);  // the argument needs no prompt
  EXPECT_EQ(count(r.out, CatalogueText(25, 1048) + "? [y/n] "), 1);
  // The three parts must follow each other directly: the notice that the changes are dropped,
  // onLeave, then the exit question. The callback still sees "queue1", so dropping the change has
  // not cleared the value by then.
  EXPECT_NE(r.out.find(CatalogueText(25, 1049) + "<left queue1>" + ExitQuestion()), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 1), "\n");  // leaving the top menu ends the line
  EXPECT_EQ(r.out.find("<applied"), std::string::npos);
}

TEST_F(MenuLoop, ApplyWithTheNameMissing) {
  // "2" asks to apply and is refused, the empty line answers the wait for Return, "1" without an
  // argument prompts for the name, "lp1" answers it, and the second "2" applies and ends the menu.
  // It is printed before the first "2", the "1" and the last "2", which makes three.
  auto r = RunInChild("2\n\n1\nlp1\n2\n", [] {
    NameMenu m;
    return RunMenu(&m.menu, nullptr, 1);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, CatalogueText(25, 1011)), 1);
  EXPECT_EQ(count(r.out, "Queue name: "), 1);
  EXPECT_EQ(count(r.out, "<applied lp1>"), 1);
  EXPECT_EQ(count(r.out, "\f\n"), 3);  // the menu was shown three times
}

TEST_F(MenuLoop, LeavingWithAndWithoutChanges) {
  const std::string save = "Save the queue? [y/n] ";
  // With a savePrompt, onLeave runs only after a yes to the save question: it is not called when
  // nothing changed or when saving is refused. A save also ends the menu without the exit
  // question. The last case answers no to both questions, so the menu is entered again, and the
  // next empty line asks about saving once more.
  struct Case {
    const char *name, *answers;
    int saveQuestions, exitQuestions, entered;
    const char *left;
  } cases[] = {
      {"no change: no save question", "\ny\n", 0, 1, 0, nullptr},
      {"changed, saved", "1 a\n\ny\n", 1, 0, 0, "<left a>"},
      {"changed, not saved, leaves", "1 a\n\nn\ny\n", 1, 1, 0, nullptr},
      {"stays, then saves", "1 a\n\nn\nn\n\ny\n", 2, 1, 1, "<left a>"},
  };
  // The save question is a format of the table.
  auto r = RunInChild("1 a\n\ny\n", [] {
    NameMenu m;
    // The "%%" must come out as a single "%" in the question; a prompt printed as plain text would
    // show both.
    m.menu.savePrompt = "Save 100%% of the queue";
    return RunMenu(&m.menu, nullptr, 1);
  });
  EXPECT_EQ(count(r.out, "Save 100% of the queue? [y/n] "), 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunInChild(c.answers, [] {
      NameMenu m;
      m.menu.savePrompt = "Save the queue";
      m.menu.onLeave = printLeft;
      m.menu.onEnter = printEntered;
      return RunMenu(&m.menu, nullptr, 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, save), c.saveQuestions);
    EXPECT_EQ(count(r.out, ExitQuestion()), c.exitQuestions);
    // The first entry always calls onEnter, so the table holds only the further entries, such as
    // the one after a no to the exit question.
    EXPECT_EQ(count(r.out, "<entered>"), 1 + c.entered);
    EXPECT_EQ(count(r.out, "<left"), c.left ? 1 : 0);
    if (c.left) {
      EXPECT_NE(r.out.find(c.left), std::string::npos);
    }
  }
}

TEST_F(MenuLoop, SavingNeedsTheNames) {
  // A change, a save with the name empty (refused, waits for Return), the name, a save.
  auto r = RunInChild("2 5\n\ny\n\n1 b\n\ny\n", [] {
    TextMenuItem items[] = {{"Name", ITEM_NAME},
                            {"Count", ITEM_INTEGER},
                            {nullptr}};
    TextMenu menu{"Queue"};
    menu.items = items;
    menu.savePrompt = "Save";
    menu.onLeave = printLeft;
    return RunMenu(&menu, nullptr, 1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, CatalogueText(25, 1011)), 1);
  EXPECT_EQ(count(r.out, "Save? [y/n] "), 2);
  // One call only: the refused save must not reach onLeave, and the second one, with the name set,
  // must.
  EXPECT_EQ(count(r.out, "<left b>"), 1);
  EXPECT_EQ(count(r.out, ExitQuestion()), 0);
}

TEST_F(MenuLoop, EndOfInputEndsTheProgram) {
  // After "1 a" the loop asks for the next choice and finds no more input. The program then ends
  // with status 1 and an error that starts with its name, instead of printing the menu again and
  // again.
  auto r = RunInChild("1 a\n", [] {
    NameMenu m;
    return RunMenu(&m.menu, nullptr, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("menutest: " + CatalogueText(25, 1016)), std::string::npos);
}

// Prints the index of the chosen option, counted from 0. The test that uses it reads a single
// digit, so the indices must stay below 10.
intptr_t printPick(TextMenu *, TextMenuItem *item) {
  std::printf("<pick %d>", item->value.i);
  return 0;
}

TEST_F(MenuLoop, PickOneStepsAndTakesOptions) {
  // Answers: step, step, step (wraps), option 3, option 9 (steps), a key item ends.
  auto r = RunInChild("1\n1\n1\n1 3\n1 9\n1 2\nq\n", [] {
    char options[] = "_a,_b,_c";
    TextMenuItem items[] = {
        {"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 0, 0, 0, printPick},
        {"~q Quit", ITEM_QUIT},
        {nullptr}};
    TextMenu menu{"P"};
    menu.items = items;
    HideStateSelection(&items[0], 1);  // an option disabled before the run stays disabled
    RunMenu(&menu, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  std::string picks;
  // The search text is six characters long, so at + 6 is the digit behind it. The digits are
  // joined in the order of the calls, which lets one string check the whole sequence.
  for (size_t at = r.out.find("<pick "); at != std::string::npos; at = r.out.find("<pick ", at + 1))
    picks += r.out[at + 6];
  EXPECT_EQ(picks, "202202");  // b is disabled: steps 2, 0, 2; option 3; 9 steps to 0; 2 steps to 2
}

TEST_F(MenuLoop, EntriesCheckedAgainstTheirFormats) {
  // 500 is outside d(1,100) and "x.5" starts with a character no number has. Each refusal takes
  // the empty line after it as its Return, and the entries that follow, 42 and 2.25, are accepted.
  auto r = RunInChild("1 500\n\n1 42\n2 x.5\n\n2 2.25\nq\n", [] {
    TextMenuItem items[] = {
        {"Port", ITEM_INTEGER, VIS_NORMAL, "Port", nullptr, nullptr, 7, 0, 0, nullptr, 0,
         "d(1,100)"},
        {"Width", ITEM_REAL, VIS_NORMAL, "Width", nullptr, nullptr, 1.0, 0, 0, nullptr, 0,
         "f(0.5,10)"},
        {"~q Quit", ITEM_QUIT},
        {nullptr}};
    TextMenu menu{"E"};
    menu.items = items;
    menu.flags = MF_KEEPVALUES;
    RunMenu(&menu, nullptr, 1);
    std::printf("<port %d width %.2f>", items[0].value.i, static_cast<double>(items[1].value.f));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count(r.out, FormatText(25, 1003, 1, 100)), 1);
  EXPECT_EQ(count(r.out, FormatText(25, 1006, 'x')), 1);
  EXPECT_EQ(r.out.find(" [500]"), std::string::npos);  // the refused value was never taken
  EXPECT_NE(r.out.find("<port 42 width 2.25>"), std::string::npos);
}

// Used on an exit item, where the non-zero result keeps the menu open.
intptr_t failAction(TextMenu *, TextMenuItem *) { return 1; }
// Sets the global flag and still returns 1, so the test shows that the flag ends the loop even
// when the action reports failure.
intptr_t stopAll(TextMenu *, TextMenuItem *) {
  flExitTextMenu = 1;
  return 1;
}
// Changes the value of another item from within an action, which makes it visible whether the
// values are reset afterwards.
intptr_t bump(TextMenu *menu, TextMenuItem *) {
  menu->items[0].value = menu->items[0].value.i + 1;
  return 0;
}

TEST_F(MenuLoop, ActionsFlagsAndTheExitFlag) {
  // A failing exit does not end the menu; the action with MF_REINIT resets the values.
  auto r = RunInChild("1 5\n3\n2\n2\n4\n", [] {
    TextMenuItem items[] = {{"Count", ITEM_INTEGER, VIS_NORMAL, nullptr, nullptr, nullptr, 1},
                            {"Bump", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, bump},
                            {"Fail", ITEM_EXIT, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, failAction},
                            {"Stop", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0, stopAll},
                            {nullptr}};
    TextMenu menu{"A"};
    menu.items = items;
    menu.flags = MF_REINIT;
    RunMenu(&menu, nullptr, 1);
    std::printf("<count %d>", items[0].value.i);
    // Once the flag is set no menu starts.
    std::printf("<again %d>", RunMenu(&menu, nullptr, 1));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // 5, then the failing exit stays, bump gives 6 but re-initialising gives 1 again (twice).
  EXPECT_NE(r.out.find(" [5]"), std::string::npos);
  // The reset comes before the next print, so the bumped value never shows on the screen.
  EXPECT_EQ(r.out.find(" [6]"), std::string::npos);
  EXPECT_NE(r.out.find("<count 1><again 0>"), std::string::npos);
  // One print for each of the five answers. The second RunMenu adds none, as it returns 0 at once
  // while the flag is set.
  EXPECT_EQ(count(r.out, "\f\n"), 5);
}

// Callbacks that turn their own item into another type, as a callback that rebuilds the
// item array does.
intptr_t becomeExit(TextMenu *, TextMenuItem *item) {
  // The change happens while the loop is still handling this selection, so the item has one type
  // before the call and another after it.
  item->type = ITEM_EXIT;
  return 0;
}
intptr_t becomeAction(TextMenu *, TextMenuItem *item) {
  item->type = ITEM_ACTION;
  return 0;
}

// Without MF_TYPEBEFORE the type after the callback decides: an action that became an exit ends
// the menu. With the flag the type before the call decides, so the same item stays open for one
// more answer.
TEST_F(MenuLoop, SelectionJudgedByTheTypeBeforeOrAfterIt) {
  struct Case {
    const char *name;
    int type;
    TextMenuCallback callback;
    unsigned short flags;
    int shown;  // times the menu was printed: 1 when the first answer ended it
  } cases[] = {
      {"action turned exit ends the menu", ITEM_ACTION, becomeExit, 0, 1},
      {"action turned exit, judged as action", ITEM_ACTION, becomeExit, MF_TYPEBEFORE, 2},
      {"exit turned action stays", ITEM_EXIT, becomeAction, 0, 2},
      {"exit turned action, judged as exit", ITEM_EXIT, becomeAction, MF_TYPEBEFORE, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // When the menu stays, "q" is read by the second print of the menu and ends it. When "1"
    // already ended it, "q" is left unread, so the same input fits all the cases.
    auto r = RunInChild("1\nq\n", [&] {
      TextMenuItem items[] = {{"Change", c.type, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
                               c.callback},
                              {"~q Quit", ITEM_QUIT},
                              {nullptr}};
      TextMenu menu{"T"};
      menu.items = items;
      menu.flags = c.flags;
      RunMenu(&menu, nullptr, 1);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "\f\n"), c.shown);
  }
}

TEST_F(MenuLoop, EmptyAnswerChoosesNothingWhenTheMenuStays) {
  auto r = RunInChild("\n\nq\n", [] {
    // The title "~" marks a key but names none, so its key is empty, just like an empty answer.
    // The test makes sure that the two are not taken for a match.
    TextMenuItem items[] = {{"~", ITEM_ACTION, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
                             [](TextMenu *, TextMenuItem *) -> intptr_t {
                               std::printf("<chosen>");
                               return 0;
                             }},
                            {"~q Quit", ITEM_QUIT},
                            {nullptr}};
    TextMenu menu{"T"};
    menu.items = items;
    menu.flags = MF_STAYONRETURN;
    RunMenu(&menu, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // Two empty lines and the "q" each get a print of their own: with MF_STAYONRETURN an empty line
  // shows the menu again instead of leaving it.
  EXPECT_EQ(count(r.out, "\f\n"), 3);
  EXPECT_EQ(r.out.find("<chosen>"), std::string::npos);
}

// A caller that wants to read text values after RunMenu needs both MF_KEEPVALUES and an ending by
// an action. After leaving through the exit question the pointer is null even with the flag, so it
// must be checked before use.
TEST_F(MenuLoop, TextValuesKeptOnlyWhenAnActionEndsTheMenu) {
  struct Case {
    const char *name, *answers;
    unsigned short flags;
    const char *want;
  } cases[] = {
      {"action ends, values released", "x\n", 0, "<null>"},
      {"action ends, values kept", "x\n", MF_KEEPVALUES, "<lp1>"},
      {"leaving by the question releases them anyway", "\ny\n", MF_KEEPVALUES, "<null>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunInChild(c.answers, [&] {
      TextMenuItem items[] = {{"Name", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, "lp1"},
                              {"~x Exit", ITEM_EXIT},
                              {nullptr}};
      TextMenu menu{"T"};
      menu.items = items;
      menu.flags = c.flags;
      RunMenu(&menu, nullptr, 1);
      std::printf("<%s>", items[0].value.text ? items[0].value.text : "null");
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The last "<" is searched for because the menu's own prompt contains "<Return>". The rest of
    // the output from there must be exactly the tag printed after the run.
    EXPECT_EQ(r.out.substr(r.out.rfind('<')), c.want);
  }
}

// The counterpart of printApplied for a first item that holds an integer.
intptr_t subApplied(TextMenu *menu, TextMenuItem *) {
  std::printf("<sub applied %d>", menu->items[0].value.i);
  return 0;
}

// A main menu whose item 1 leads to sub-menu A or B by the value of item 0.
struct Nested {
  char options[16] = "_a,_b";
  TextMenuItem subA[3] = {{"Level", ITEM_INTEGER, VIS_NORMAL, nullptr, nullptr, nullptr, 1},
                          {"Apply", ITEM_APPLY, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
                           subApplied},
                          {nullptr}};
  TextMenuItem subB[2] = {{"Other", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, "o"},
                          {nullptr}};
  TextMenu a{"Alpha"}, b{"Beta"};
  TextMenu *subs[2] = {&a, &b};
  // The conditions "0.0 0.1" go with the entries of subs in order, each an item and its value:
  // with item 0 at 0 the Details item leads to Alpha, with item 0 at 1 to Beta.
  TextMenuItem items[5] = {
      {"Kind", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 0},
      {"Details", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, subs, subs, 0, nullptr, 0,
       "0.0 0.1"},
      {"Name", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, "lp1"},
      {"Width", ITEM_REAL, VIS_NORMAL, nullptr, nullptr, nullptr, 1.5},
      {nullptr}};
  TextMenu menu{"Main"};
  Nested() {
    a.items = subA;
    b.items = subB;
    // A menu with a parent asks on leaving whether to return to that parent by its title; one
    // without asks whether to exit the program. LeavingKeepsOrDropsTheChanges clears the pointer
    // to run Alpha as a top menu.
    a.parent = b.parent = &menu;
    menu.items = items;
  }
};

TEST_F(MenuLoop, SubMenusChosenByConditions) {
  // Alpha is left with its change dropped ("n"), Beta without a change.
  auto r = RunInChild("2\n1 9\n\nn\ny\n1\n2\n\ny\n\ny\n", [] {
    Nested n;
    n.menu.onEnter = printEntered;
    RunMenu(&n.menu, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The item is titled "Details" but shown under the title of the sub-menu it leads to at the
  // moment, so both names appear in the course of the run.
  EXPECT_NE(r.out.find(" 2) Alpha "), std::string::npos);
  EXPECT_NE(r.out.find(" 2) Beta "), std::string::npos);
  EXPECT_NE(r.out.find("Alpha:\n\n 1) Level  [9]"), std::string::npos);
  // One question from Alpha, as its change was dropped, and one from Beta, which had none. Only a
  // change that is kept returns without asking.
  EXPECT_EQ(count(r.out, FormatText(25, 1017, "Main") + "? [y/n] "), 2);
  EXPECT_EQ(count(r.out, ExitQuestion()), 1);
  EXPECT_EQ(count(r.out, "<entered>"), 3);  // start, and after each sub-menu
  EXPECT_EQ(count(r.out, CatalogueText(25, 1048) + "? [y/n] "), 1);
  EXPECT_EQ(count(r.out, CatalogueText(25, 1049)), 1);
  EXPECT_EQ(count(r.out, "<sub applied"), 0);
}

// Leaving a sub-menu with a change and keeping it applies it (its apply item) and returns
// at once; the main menu then counts as changed.
TEST_F(MenuLoop, LeavingKeepsOrDropsTheChanges) {
  // "2" opens Alpha and "1 9" changes its level; the empty line leaves and "y" keeps the change.
  // The next empty line is therefore already read by the main menu, and the last "y" answers its
  // exit question.
  auto r = RunInChild("2\n1 9\n\ny\n\ny\n", [] {
    Nested n;
    RunMenu(&n.menu, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "<sub applied 9>"), 1);
  EXPECT_EQ(count(r.out, FormatText(25, 1017, "Main") + "? [y/n] "), 0);
  // The main menu has no apply item and no save question: it says nothing of changes.
  EXPECT_EQ(count(r.out, CatalogueText(25, 1048)), 1);
  EXPECT_EQ(count(r.out, ExitQuestion()), 1);
  // A change undone is no change.
  auto same = RunInChild("1 9\n1 1\n\ny\n", [] {
    Nested n;
    n.a.parent = nullptr;
    RunMenu(&n.a, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(count(same.out, CatalogueText(25, 1048)), 0);
  EXPECT_EQ(count(same.out, ExitQuestion()), 1);
}

// A line of a settings file is the item's index, its value in brackets, its type and its
// visibility: "3[2.500] 14 0" is item 3, a real of 2.5. A sub-menu is a block, "1{" to "}", with
// indices of its own. Only the chosen sub-menu is written; here Kind is 1, so that is Beta.
TEST_F(MenuLoop, StoreAndLoadSettings) {
  opzz::test::TempDir dir;
  const std::string file = dir / "queue_settings";
  auto r = RunInChild("1\n4 2.5\ns\n" + file + "\n\ny\n", [] {
    Nested n;
    n.menu.flags = MF_STOREASK;
    RunMenu(&n.menu, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Enter the settings file name: "), std::string::npos);
  // The sub-menu was never run, so its name has no value yet.
  EXPECT_EQ(ReadFile(file), "0[1] 9 0\n2[lp1] 11 0\n3[2.500] 14 0\n1{\n0[] 11 0\n}\n");
  EXPECT_NE(r.out.find("Settings stored in " + file + ".\n"), std::string::npos);

  // Any name the file system takes is stored, relative ones from the working directory;
  // a failure says why and waits for Return, so that it is seen.
  opzz::test::MakeDirs(dir / "relative");
  // One byte over the limit of 255 for a part of a path, while the whole name stays far below the
  // limit of 4095.
  const std::string longPart(256, 'n');
  // An empty "stored" means that no file is expected. A failed open reports on both streams, the
  // reason on standard output and the file on standard error; a name that is too long is refused
  // with a text on standard output alone.
  const struct {
    std::string name, stored, out, err;
  } names[] = {
      {"q1.settings", "q1.settings", "Settings stored in q1.settings.\n", ""},
      {"relative/name", "relative/name", "Settings stored in relative/name.\n", ""},
      {"a b\xc3\xa9", "a b\xc3\xa9", "Settings stored in a b\xc3\xa9.\n", ""},
      {"missing/name", "", "No such file or directory" + CatalogueText(25, 1001),
       "ERROR: can't open file, missing/name\n"},
      {longPart, "", "A file name is at most 4095 bytes long, each of its parts at most 255." +
       CatalogueText(25, 1001), ""},
  };
  for (const auto &c : names) {
    SCOPED_TRACE(c.name);
    // The same answers fit success and failure. After a failure the first empty line is the
    // awaited Return and the second leaves the menu. After a success the first one leaves, and the
    // second is an empty answer to the exit question, which is asked again and then gets the "y".
    r = RunInChild("s\n" + c.name + "\n\n\ny\n", [&] {
      if (::chdir(dir.path().c_str()) != 0) return 99;
      Nested n;
      n.menu.flags = MF_STOREASK;
      RunMenu(&n.menu, nullptr, 1);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
    if (!c.stored.empty()) {
      EXPECT_TRUE(opzz::test::FileExists(dir / c.stored));
    }
  }

  // Loading presets the menu and its sub-menu; the sub-menu's apply callback runs.
  WriteFile(file, "0[0] 9 0\n2[my queue] 11 0\n3[4.250] 14 1\n1{\n0[5] 13 0\n}\n");
  r = RunInChild("\ny\n", [&] {
    Nested n;
    RunMenu(&n.menu, file.c_str(), 1);
    // The flag is a global of the child, so it is handed back as the exit status: 1 tells that the
    // settings were loaded.
    return flLoadedSettings;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("<sub applied 5>"), std::string::npos);
  EXPECT_NE(r.out.find(" 3) Name ... [my queue]"), std::string::npos);
  EXPECT_NE(r.out.find("\n    Width .. [4.250]"), std::string::npos);  // inactive now
}

// A bad line must cost no more than itself. An unknown index, a missing "]" or a missing type
// skips the line, and the next good one still counts. A type that does not suit the item is
// ignored but the value is taken: "1[5] 13 0" makes the name "5" and leaves its type at 11. A
// pick-one item, though, may become an integer.
TEST_F(MenuLoop, LoadingLines) {
  TempDir dir("menu-load");
  // In the nested block case the "0[9]" and "0[8]" lines must not reach item 0 of the outer menu,
  // and reading must go on after the matching "}", which takes counting the inner block as well.
  struct Case {
    const char *name, *file, *want;
  } cases[] = {
      {"name", "1[lp2] 11 0\n", "0:1/9/0 1:lp2/11/0 2:1.50/14/0"},
      {"name with a blank", "1[my queue] 11 0\n", "0:1/9/0 1:my queue/11/0 2:1.50/14/0"},
      {"pick one becomes a hidden integer", "0[1] 13 2\n", "0:1/13/2 1:lp1/11/0 2:1.50/14/0"},
      {"real and visibility", "2[3.25] 14 1\n", "0:1/9/0 1:lp1/11/0 2:3.25/14/1"},
      {"skipped lines", "9[x] 11 0\n1[no end 11 0\n1[] \nnot a line\n0[0] 9 0\n",
       "0:0/9/0 1:lp1/11/0 2:1.50/14/0"},
      {"a type of another kind is refused", "1[5] 13 0\n2[7] 11 0\n",
       "0:1/9/0 1:5/11/0 2:7.00/14/0"},
      {"a block without its sub-menu is skipped",
       "3{\n0[9] 9 0\n4{\n0[8] 9 0\n}\n}\n1[after] 11 0\n", "0:1/9/0 1:after/11/0 2:1.50/14/0"},
      {"the end of a block ends the menu", "}\n1[late] 11 0\n", "0:1/9/0 1:lp1/11/0 2:1.50/14/0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "s";
    WriteFile(file, c.file);
    auto r = RunInChild("", [&] {
      char options[] = "_a,_b,_c";
      TextMenuItem items[] = {
          {"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 1},
          {"Name", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, "lp1"},
          {"Width", ITEM_REAL, VIS_NORMAL, nullptr, nullptr, nullptr, 1.5},
          {"Sub", ITEM_SUBMENU, VIS_INACTIVE},
          {nullptr}};
      TextMenu menu{"L"};
      menu.items = items;
      // The order matters: InitMenu gives the items their starting values, OpenInputFile opens the
      // file that LoadMenu then reads, and the lines replace only what they name. The items a case
      // does not mention therefore print as 1, lp1 and 1.50.
      InitMenu(&menu);
      OpenInputFile(file.c_str(), kReportWarn);
      LoadMenu(&menu);
      std::printf("0:%d/%d/%d 1:%s/%d/%d 2:%.2f/%d/%d", items[0].value.i, items[0].type,
                  items[0].visibility, items[1].value.text, items[1].type, items[1].visibility,
                  static_cast<double>(items[2].value.f), items[2].type, items[2].visibility);
      return 0;
    });
    EXPECT_EQ(r.out, c.want);
  }
}

// A menu of every kind of value, with a sub-menu.
struct EveryKind {
  char pick[16] = "_a,_b,_c";
  char many[32] = "_t1,_t2,_t3,_t4";
  TextMenuItem subItems[2] = {{"Level", ITEM_INTEGER, VIS_NORMAL, nullptr, nullptr, nullptr, 3},
                              {nullptr}};
  TextMenu sub{"Sub"};
  TextMenuItem items[9] = {
      {"Head", ITEM_TEXT},
      {"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, pick, nullptr, 0},
      {"Many", ITEM_PICKMANY, VIS_NORMAL, nullptr, many, nullptr, 1},
      {"Name", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, "lp1"},
      {"Text", ITEM_TEXTENTRY, VIS_NORMAL, nullptr, nullptr, nullptr, "a text"},
      {"Count", ITEM_INTEGER, VIS_NORMAL, nullptr, nullptr, nullptr, 7},
      {"Width", ITEM_REAL, VIS_NORMAL, nullptr, nullptr, nullptr, 1.5},
      {"Sub", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, &sub, &sub},
      {nullptr}};
  TextMenu menu{"Every"};
  // Both menus are initialised here because the tests that use them call StoreMenu and LoadMenu
  // directly, without RunMenu. The text items must have their buffers before a test copies into
  // them.
  EveryKind() {
    sub.items = subItems;
    menu.items = items;
    InitMenu(&menu);
    InitMenu(&sub);
  }
  // Gives all values as one line, so that two menus can be compared by their texts. The output is
  // cut at 255 characters, which the short values of these tests do not reach.
  std::string Show() {
    char out[256];
    std::snprintf(out, sizeof out, "pick %d many %d name %s text %s count %d width %.3f level %d",
                  items[1].value.i, items[2].value.i, items[3].value.text, items[4].value.text,
                  items[5].value.i, static_cast<double>(items[6].value.f), subItems[0].value.i);
    return out;
  }
};

TEST_F(MenuLoop, EveryItemKindIsStoredAndLoadedBack) {
  TempDir dir("menu-every");
  const std::string file = dir / "s";
  auto r = RunInChild("", [&] {
    EveryKind e;
    e.items[1].value = 2;
    // Each option is one bit, the first the lowest: t1 is 1, t3 is 4 and t4 is 8, which makes 13,
    // the number expected in the file.
    e.items[2].value = 0xd;  // t1, t3, t4
    std::strcpy(e.items[3].value.text, "q2");
    std::strcpy(e.items[4].value.text, "two words");
    e.items[5].value = -4;
    e.items[6].value = 8.25f;
    e.subItems[0].value = 11;
    // StoreMenu writes to the global pOut. The file must be closed before it is read back, or its
    // lines might still sit in the stream's buffer.
    pOut = std::fopen(file.c_str(), "w");
    StoreMenu(&e.menu);
    std::fclose(pOut);
    pOut = nullptr;
    // A fresh menu with the default values, so whatever it shows of the changed values can only
    // come from the file.
    EveryKind back;
    OpenInputFile(file.c_str(), kReportWarn);
    LoadMenu(&back.menu);
    std::printf("%s\n%s", e.Show().c_str(), back.Show().c_str());
    return 0;
  });
  EXPECT_EQ(r.out,
            "pick 2 many 13 name q2 text two words count -4 width 8.250 level 11\n"
            "pick 2 many 13 name q2 text two words count -4 width 8.250 level 11");
  EXPECT_EQ(ReadFile(file),
            "1[2] 9 0\n2[13] 10 0\n3[q2] 11 0\n4[two words] 12 0\n5[-4] 13 0\n6[8.250] 14 0\n"
            "7{\n0[11] 13 0\n}\n");
}

TEST_F(MenuLoop, SettingsFilesOfEveryAgeLoad) {
  TempDir dir("menu-old");
  // What Show gives for an untouched EveryKind. Each expected line below differs from it only in
  // the items its file names.
  const std::string defaults = "pick 0 many 1 name lp1 text a text count 7 width 1.500 level 3";
  struct Case {
    const char *what, *file, *want;
  } cases[] = {
      // Files written before pick-many values were stored leave them at their defaults.
      {"a file without pick-many values", "1[1] 9 0\n3[q1] 11 0\n4[] 12 0\n5[9] 13 0\n"
       "6[2.000] 14 0\n7{\n0[4] 13 0\n}\n",
       "pick 1 many 1 name q1 text  count 9 width 2.000 level 4"},
      {"an empty file", "", defaults.c_str()},
      {"pick-many options beyond the item's are dropped", "2[255] 10 0\n",
       "pick 0 many 15 name lp1 text a text count 7 width 1.500 level 3"},
      {"a pick-many value for a pick-one item is refused as its type", "1[2] 10 0\n",
       "pick 2 many 1 name lp1 text a text count 7 width 1.500 level 3"},
      {"no options chosen", "2[0] 10 0\n",
       "pick 0 many 0 name lp1 text a text count 7 width 1.500 level 3"},
  };
  // In the case of 255 the item has four options, so only the lowest four bits remain and the
  // value becomes 15.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir / "s";
    WriteFile(file, c.file);
    auto r = RunInChild("", [&] {
      EveryKind e;
      OpenInputFile(file.c_str(), kReportWarn);
      LoadMenu(&e.menu);
      std::printf("%s|%d", e.Show().c_str(), e.items[1].type);
      return 0;
    });
    // The 9 is the type of item 1 and must hold in every case, also where the file gives type 10
    // for it: the value 2 is taken and the type is not.
    EXPECT_EQ(r.out, std::string(c.want) + "|9");
  }
}

TEST_F(MenuLoop, SettingsFileThatCannotBeOpened) {
  auto r = RunInChild("", [] {
    NameMenu m;
    // The name item is copied and the apply item is replaced by one that quits, with a callback
    // that shows whether it was called.
    TextMenuItem items[] = {m.items[0],
                            {"Quit", ITEM_QUIT, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0, 0,
                             [](TextMenu *, TextMenuItem *) -> intptr_t {
                               std::printf("<quit>");
                               return 0;
                             }},
                            {nullptr}};
    m.menu.items = items;
    // The input is empty, so showing the menu would have ended the program with status 1. Status 3
    // means that RunMenu returned 0 after calling the quit item's callback, and the exact output
    // shows that nothing was printed besides.
    return RunMenu(&m.menu, "/nonexistent/settings", 1) + 3;
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "<quit>");
  EXPECT_NE(r.err.find("WARNING: can't open file, /nonexistent/settings"), std::string::npos);
}

TEST_F(MenuLoop, NonInteractiveRunLoadsAndApplies) {
  TempDir dir("menu-batch");
  const std::string file = dir / "s";
  WriteFile(file, "0[batch] 11 0\n");
  auto r = RunInChild("", [&] {
    NameMenu m;
    m.menu.onLeave = printLeft;
    // With 0 as the last argument no menu is printed and no input is read. The settings are loaded
    // and onLeave runs with them, while the callback of the apply item does not.
    return RunMenu(&m.menu, file.c_str(), 0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<left batch>");
}

TEST_F(MenuLoop, StoreAndExit) {
  TempDir dir("menu-storeexit");
  auto r = RunInChild("1 kept\ns\n", [&] {
    // The settings go to ".settings" in the working directory, so the child moves to a directory
    // of its own first. The statuses 99 and 98 tell a failed move from a store that did not end
    // the program.
    if (chdir(dir.path().c_str()) != 0) return 99;
    NameMenu m;
    m.menu.flags = MF_STOREEXIT;
    RunMenu(&m.menu, nullptr, 1);
    return 98;  // not reached: storing ends the program
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir / ".settings"), "0[kept] 11 0\n");
  EXPECT_NE(r.out.find("Settings stored in .settings.\n"), std::string::npos);

  // A planted link is not followed.
  const std::string victim = dir / "victim";
  WriteFile(victim, "keep me\n");
  // The file of the first run has to go, as symlink fails when the name already exists.
  ASSERT_EQ(unlink((dir / ".settings").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (dir / ".settings").c_str()), 0);
  // The error waits for Return (the first empty line), so that it is seen.
  r = RunInChild("s\n\n\ny\n", [&] {
    if (chdir(dir.path().c_str()) != 0) return 99;
    NameMenu m;
    m.menu.flags = MF_STOREEXIT;
    RunMenu(&m.menu, nullptr, 1);
    return 5;
  });
  // A failed store does not end the program: the menu goes on, is left by the second empty line
  // and the "y", and RunMenu returns.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  EXPECT_NE(r.err.find("ERROR: can't open file, .settings"), std::string::npos);
  // The text is the system's for ELOOP, the error of an open that refuses to follow a link.
  EXPECT_NE(r.out.find("Too many levels of symbolic links" + CatalogueText(25, 1001)), std::string::npos);
}

TEST_F(MenuLoop, HelpKeyOnlyWithTheFlag) {
  auto r = RunInChild("h\n\ny\nh\n\ny\n", [] {
    NameMenu m;
    m.menu.flags = MF_HELP;
    // The callback stays set for the second run, so the single call expected shows that the flag
    // decides about the key, and not whether a callback is there.
    pTextMenuHelp = [](TextMenu *menu) { std::printf("<help for %s>", menu->title); };
    RunMenu(&m.menu, nullptr, 1);
    m.menu.flags = 0;
    RunMenu(&m.menu, nullptr, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "<help for Queue>"), 1);
}

TEST_F(MenuLoop, YesNoQuestions) {
  const std::string q = "Do you want to use /usr? [y/n] ";
  // Capital letters and empty answers are refused, while "nope" counts as no. After "x" the input
  // is at its end, so the status 1 of that case is the program ending with an error and not a yes.
  struct Case {
    const char *answers;
    int status, asked;
  } cases[] = {
      {"yes\n", 1, 1}, {"y\n", 1, 1}, {"no\n", 0, 1}, {"Y\n\nnope\n", 0, 3}, {"x\n", 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answers);
    auto r = RunInChild(c.answers, [] { return PromptYN("Do you want to use %s", "/usr"); });
    EXPECT_EQ(r.status, c.status);
    // Each refused answer gets a line that says what is expected.
    EXPECT_EQ(r.out, [&] {
      std::string s;
      for (int i = 0; i < c.asked; ++i) s += (i ? "Please answer yes or no.\n" : "") + q;
      return s;
    }());
  }
}

TEST_F(MenuLoop, YesNoTakesTheCatalogueWordsAndEndOfInputSaysSo) {
  // The words come from the catalogue, but "y" is accepted in French too, whereas the French "o"
  // is refused in English. In the cases with text in err the status 1 comes from the end of input.
  struct Case {
    const char *language, *answers;
    int status;
    const char *out, *err;
  } cases[] = {
      {"fr_FR", "o\n", 1, "Q? [o/n] ", ""},
      {"fr_FR", "oui\n", 1, "Q? [o/n] ", ""},
      {"fr_FR", "non\n", 0, "Q? [o/n] ", ""},
      {"fr_FR", "y\n", 1, "Q? [o/n] ", ""},
      {"fr_FR", "Oui\nn\n", 0, "Q? [o/n] R\u00e9pondez oui ou non.\nQ? [o/n] ", ""},
      {"fr_FR", "x\n", 1, "Q? [o/n] R\u00e9pondez oui ou non.\nQ? [o/n] ",
       "\nmenutest: lecture de l'entr\u00e9e standard : fin de l'entr\u00e9e\n"},
      {"en_US", "o\n", 1, "Q? [y/n] Please answer yes or no.\nQ? [y/n] ",
       "\nmenutest: reading from standard input : end of input\n"},
      {"en_US", "", 1, "Q? [y/n] ", "\nmenutest: reading from standard input : end of input\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.answers);
    // This replaces the catalogue for the whole test process, so each case sets its own language
    // before its child starts.
    opzz::test::UseCatalogue(c.language);
    auto r = RunInChild(c.answers, [] { return PromptYN("Q"); });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The tests after this one expect English texts, so the default catalogue is put back.
  opzz::test::UseCatalogue();
}

TEST_F(MenuLoop, MessagesPromptsAndNames) {
  auto r = RunInChild("seen\n", [] {
    // PostMsg hands back the line typed at its prompt; 3 and 4 stand for the right and the wrong
    // text, since only a number can leave the child as a status.
    char *line = PostMsg("Saved %s", "x");
    return line && std::strcmp(line, "seen") == 0 ? 3 : 4;
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "Saved x" + CatalogueText(25, 1001));

  r = RunInChild("first\nsecond\n", [] {
    // The first prompt fills the caller's buffer and returns it; with null the answer is kept
    // elsewhere. Both are printed after the second call, so that call must not overwrite the first
    // answer. The "%" in "A% " must appear as it is, which shows that the prompt is not used as a
    // format.
    char buffer[4096];
    char *a = PromptUser("A% ", buffer);
    char *b = PromptUser("B: ", nullptr);
    std::printf("<%s|%s|%d>", a, b, a == buffer);
    return 0;
  });
  EXPECT_EQ(r.out, "A% B: <first|second|1>");

  // An empty name passes this check, so a caller that needs one has to test for it separately.
  struct Case {
    const char *name;
    int want;
    char refused;
  } cases[] = {{"my-queue_1", 1, 0}, {"", 1, 0}, {"my queue", 0, ' '}, {"a.b", 0, '.'}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The newline answers the wait that follows a refusal. An accepted name prints nothing and
    // leaves it unread.
    r = RunInChild("\n", [&] { return TestName(c.name); });
    EXPECT_EQ(r.status, c.want);
    EXPECT_EQ(r.out, c.want ? "" : FormatText(25, 1002, c.refused) + CatalogueText(25, 1000));
  }
}

}  // namespace
