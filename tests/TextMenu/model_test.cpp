// Menu records: initialisation, pick options, state references, conditions and rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TextMenu/TextMenu.h"
#include "utils/utils.h"

namespace {

// Builds small menus in local arrays and checks how the engine initialises them, evaluates
// references and conditions on item values, and applies the rules in a pick item's format. Item
// tables end with an entry whose label is null. StateMenu and RuleMenu supply ready-made tables
// for the condition and rule tests, which set values directly and call the engine without
// InitMenu. Rules change other items of the same table, so most cases build a new menu, while
// tests of saved values apply several values to one menu in a fixed order.
TEST(MenuInit, KeysNumbersAndLongestLabel) {
  TextMenuItem items[] = {
      {"Heading", ITEM_TEXT},
      {"", ITEM_COLUMNBAR, VIS_NORMAL, nullptr, nullptr, nullptr, 3},
      {"~e Exit", ITEM_EXIT},
      {"Apply", ITEM_APPLY},
      {"Name", ITEM_NAME, VIS_HIDDEN, nullptr, nullptr, nullptr, "lp1"},
      {"Longest label here", ITEM_ACTION, VIS_INACTIVE},
      {"~", ITEM_ACTION},
      {nullptr},
  };
  TextMenu menu{"Setup"};
  menu.items = items;
  // The result is the length of the longest label: "Longest label here" has 18 characters,
  // although that item is inactive.
  EXPECT_EQ(InitMenu(&menu), 18);
  EXPECT_EQ(items[0].key, 0);
  EXPECT_EQ(items[1].key, 0);
  EXPECT_EQ(items[2].key, 'e');
  // Numbers count up over the items that have neither a letter of their own nor a type without a
  // key. The heading, the column bar and "~e Exit" use up none, so Apply is the first and gets 1.
  EXPECT_EQ(items[3].key, 1);
  EXPECT_EQ(items[4].key, 2);  // hidden items keep their number
  EXPECT_EQ(items[5].key, 3);
  EXPECT_EQ(items[6].key, 0);  // "~" alone names no key letter
  // The length covers the whole label with its key mark: "~e Exit" is 7 characters.
  EXPECT_EQ(items[2].textLength, 7);
  ASSERT_NE(items[4].value.text, nullptr);
  EXPECT_STREQ(items[4].value.text, "lp1");

  // Releasing and initialising again gives a fresh buffer filled from the default.
  std::strcpy(items[4].value.text, "changed");
  FreeMenu(&menu);
  EXPECT_EQ(items[4].value.text, nullptr);
  InitMenu(&menu);
  ASSERT_NE(items[4].value.text, nullptr);
  EXPECT_STREQ(items[4].value.text, "lp1");
  FreeMenu(&menu);
  EXPECT_EQ(FindTextMenuItem(&menu, ITEM_REAL), nullptr);
  // The lookup still works after FreeMenu, which released the text buffer but left the table in
  // place. The result points into the caller's array, not to a copy.
  EXPECT_EQ(FindTextMenuItem(&menu, ITEM_APPLY), &items[3]);
}

// A leading "_" marks an enabled option and a space a disabled one. A pick-one item starts at its
// default and moves forward to the next enabled option, whatever value it held: in "_a, b,_c"
// default 1 is disabled, so 2 is taken. In "_a, b, c" the search passes the end and comes back to
// 0.
TEST(MenuInit, PickValuesStartOnEnabledOptions) {
  struct Case {
    const char *options;
    int type, defaultValue, value;
    int wantValue, wantCount;
    const char *wantText;
  } cases[] = {
      {"_a,_b,_c", ITEM_PICKONE, 1, 0, 1, 3, "_b"},
      {"_a, b, c", ITEM_PICKONE, 1, 0, 0, 3, "_a"},  // wraps after the last option
      {"_a, b,_c", ITEM_PICKONE, 1, 0, 2, 3, "_c"},
      {",,_a,,_b,", ITEM_PICKONE, 1, 0, 1, 2, "_b"},  // empty options do not count
      {"_a,_b", ITEM_PICKMANY, 0, 0, 1, 2, nullptr},  // an empty mask becomes option 1
      {"_a,_b", ITEM_PICKMANY, 0, 2, 2, 2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    // The item takes a writable char pointer, so the literal is copied into a string that outlives
    // the menu.
    std::string options = c.options;
    TextMenuItem items[] = {{"Pick", c.type, VIS_NORMAL, nullptr, options.data(), nullptr,
                             c.defaultValue, c.value},
                            {nullptr}};
    TextMenu menu{"M"};
    menu.items = items;
    InitMenu(&menu);
    EXPECT_EQ(items[0].value.i, c.wantValue);
    EXPECT_EQ(items[0].optionCount, c.wantCount);
    if (c.wantText) {
      ASSERT_NE(items[0].optionText, nullptr);
      EXPECT_STREQ(items[0].optionText, c.wantText);
    }
    if (c.type == ITEM_PICKMANY) {
      // The value of a pick-many item is a bit mask. When value and default are both 0, both
      // become 1; with value 2 the value stays and the default remains 0.
      EXPECT_EQ(items[0].defaultValue.i, c.value ? 0 : 1);
    }
  }
}

TEST(MenuOptions, HideAndShowWriteTheMarks) {
  char options[] = "_a,_b,_c";
  TextMenuItem item{"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 1};
  // The copied item keeps the pointer to the same options array, so the marks written through
  // items[0] show up in options.
  TextMenuItem items[] = {item, {nullptr}};
  TextMenu menu{"M"};
  menu.items = items;
  InitMenu(&menu);
  HideStateSelection(&items[0], 1);  // the current option: the value moves on
  EXPECT_STREQ(options, "_a, b,_c");
  EXPECT_EQ(items[0].value.i, 2);
  EXPECT_EQ(items[0].previousValue.i, 1);
  // Indexes outside the three options are ignored on both sides and leave the marks as they were.
  HideStateSelection(&items[0], 7);
  HideStateSelection(&items[0], -1);
  EXPECT_STREQ(options, "_a, b,_c");
  ShowStateSelection(&items[0], 1);
  EXPECT_STREQ(options, "_a,_b,_c");
  EXPECT_EQ(items[0].value.i, 2);  // showing changes nothing else
}

// Items 0..6 with chosen values and visibilities for the reference and condition tests.
struct StateMenu {
  // Seven usable items and the terminator, so a reference to item 9 lies beyond the table.
  TextMenuItem items[8];
  TextMenu menu{"M"};
  StateMenu() {
    for (int i = 0; i < 7; ++i) items[i] = {"x", ITEM_INTEGER};
    items[7] = {nullptr};
    // The menu points into this same object; a copied StateMenu would still refer to the items of
    // the original.
    menu.items = items;
  }
  void set(int i, int value, int visibility = VIS_NORMAL) {
    items[i].value = value;
    items[i].visibility = visibility;
  }
};

// A reference is "item.value", and a sign makes the item number relative to base. The result is 0
// when the value differs, 1 when it matches on a normal item and 2 when it matches on an inactive
// or hidden one. With base 5, "-2.1" means item 3 with value 1; that item is inactive, so the
// result is 2.
TEST(MenuState, ReferencesAbsoluteAndRelative) {
  StateMenu m;
  m.set(1, 2);
  m.set(3, 1, VIS_INACTIVE);
  m.set(6, 0, VIS_HIDDEN);
  struct Case {
    const char *reference;
    int base, want;
  } cases[] = {
      {"1.2", 0, 1}, {"1.3", 0, 0}, {"3.1", 0, 2}, {"6.0", 0, 2},
      {"+1.0", 5, 2},   // item 6
      {"-2.1", 5, 2},   // item 3
      {"-4.2", 5, 1},   // item 1
      {"9.0", 0, 0},    // beyond the table: never holds
      {"x", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(TestState(&m.menu, c.reference, c.base), c.want);
  }
}

// A trailing "A" accepts a match on an item that is not normal and refuses it on a normal one. The
// row "1.2|1.9&3.7" with item 1 at 2 shows the grouping: "&" first gives true or false, so true,
// whereas plain left-to-right reading would end in false.
TEST(MenuState, ConditionLanguage) {
  struct Setting {
    int v1, vis1, v3;
  };
  struct Case {
    const char *condition;
    Setting setting;
    bool want;
  } cases[] = {
      {"1.2", {2, VIS_NORMAL, 0}, true},
      {"1.2", {2, VIS_HIDDEN, 0}, true},  // whatever the visibility
      {"1.2", {1, VIS_NORMAL, 0}, false},
      {"1.2A", {2, VIS_NORMAL, 0}, false},
      {"1.2A", {2, VIS_INACTIVE, 0}, true},
      {"!1.2", {1, VIS_NORMAL, 0}, true},
      {"!1.2", {2, VIS_NORMAL, 0}, false},
      {"1.2&3.0", {2, VIS_NORMAL, 0}, true},
      {"1.2&3.0", {1, VIS_NORMAL, 0}, false},
      {"1.2&3.0", {2, VIS_NORMAL, 4}, false},
      {"1.2|3.4", {1, VIS_NORMAL, 4}, true},
      {"1.2|3.4", {2, VIS_NORMAL, 0}, true},
      {"1.2|3.4", {1, VIS_NORMAL, 0}, false},
      {"!(1.2|3.4)", {1, VIS_NORMAL, 0}, true},
      {"!(1.2|3.4)", {1, VIS_NORMAL, 4}, false},
      {"(1.1|1.2)&!3.4", {2, VIS_NORMAL, 0}, true},
      {"(1.1|1.2)&!3.4", {2, VIS_NORMAL, 4}, false},
      {"1.2A|3.4", {2, VIS_NORMAL, 4}, true},
      {"1.9|1.2&3.0", {2, VIS_NORMAL, 0}, true},  // "&" binds tighter than "|"
      {"1.2|1.9&3.7", {2, VIS_NORMAL, 0}, true},
      {"1.9&3.0|1.2", {2, VIS_NORMAL, 5}, true},
      {"A", {2, VIS_NORMAL, 0}, false},  // "A" without a reference never holds
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " with item 1 = " + std::to_string(c.setting.v1) +
                 " item 3 = " + std::to_string(c.setting.v3));
    // Each case gets a new menu, so item 3 is normal throughout and no visibility carries over
    // from an earlier row.
    StateMenu m;
    m.set(1, c.setting.v1, c.setting.vis1);
    m.set(3, c.setting.v3);
    // Comparing with 0 folds the results for normal and for inactive or hidden items into one
    // "holds".
    EXPECT_EQ(TestStateCondition(&m.menu, c.condition, 0) != 0, c.want);
  }
}

// Numbers are compared whole, so "12" does not match 1. A minus is a sign at the start of a number
// but a separator between two: "3-5" matches 5, yet neither -5 nor 4, so it is no range.
TEST(MenuState, ValueLists) {
  struct Case {
    const char *list;
    int value;
    bool want;
  } cases[] = {
      {"*", 12345, true}, {"1|2", 2, true}, {"1|2", 3, false}, {"12", 1, false},
      {"-1|2", -1, true}, {"3-5", 5, true}, {"3-5", -5, false}, {"3-5", 4, false},
      {"", 0, false},     {"0", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.list) + " ? " + std::to_string(c.value));
    EXPECT_EQ(TestFormatState(c.list, c.value) != 0, c.want);
  }
}

TEST(MenuState, SubMenuChosenByConditions) {
  TextMenu a{"A"}, b{"B"};
  // Candidates stand in the same order as the blank-separated conditions of the item: "0.0|0.3"
  // belongs to a and "-1.1" to b.
  TextMenu *menus[] = {&a, &b};
  TextMenuItem items[] = {
      {"Pick", ITEM_INTEGER, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 0},
      {"Sub", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, menus, menus, 0, nullptr, 0,
       "0.0|0.3 -1.1"},
      {"Plain", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, &a, &a},
      {nullptr},
  };
  TextMenu menu{"M"};
  menu.items = items;
  const struct {
    int value;
    TextMenu *want;
  } cases[] = {{0, &a}, {3, &a}, {1, &b}, {2, nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    items[0].value = c.value;
    // The relative "-1.1" counts from item 1, so it asks whether item 0 has value 1 and picks b.
    // Value 2 meets neither condition, and no menu is chosen.
    EXPECT_EQ(ValidateMenu(&menu, 1), c.want);
  }
  // An item without conditions leads straight to its one menu, as long as it is not inactive.
  EXPECT_EQ(ValidateMenu(&menu, 2), &a);
  items[2].visibility = VIS_INACTIVE;
  EXPECT_EQ(ValidateMenu(&menu, 2), nullptr);
}

// A pick item at index 0 with rules, and plain items 1..6.
struct RuleMenu {
  // An array rather than a literal, because the item takes a writable options pointer.
  char options[32] = "_a,_b,_c";
  TextMenuItem items[8];
  TextMenu menu{"M"};
  explicit RuleMenu(const char *rules) {
    items[0] = {"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, options, nullptr, 0};
    items[0].format = rules;
    for (int i = 1; i < 7; ++i) items[i] = {"x", ITEM_INTEGER};
    items[7] = {nullptr};
    menu.items = items;
  }
  // Sets the value of item 0 and runs its rules at once. Nothing else is reset, so a second call
  // sees the visibilities, values and saved values left by the first.
  void apply(int value) {
    items[0].value = value;
    ProcessStateFormat(&menu, 0);
  }
  // Element 0 belongs to item 1, since the pick item itself is left out.
  std::vector<int> visibility() const {
    std::vector<int> v;
    for (int i = 1; i < 7; ++i) v.push_back(items[i].visibility);
    return v;
  }
};

// A rule is a letter, a value list and its targets in braces. While the list matches, N makes the
// targets inactive (1) and H hides them (2); otherwise they go back to normal (0). With "N0{3}
// H1{4,5}" and value 1, item 3 becomes normal and items 4 and 5 are hidden.
TEST(MenuRules, VisibilityRules) {
  struct Case {
    const char *rules;
    int value;
    std::vector<int> want;  // visibility of items 1..6
  } cases[] = {
      {"N0{3} H1{4,5}", 1, {0, 0, 0, 2, 2, 0}},
      {"N0{3} H1{4,5}", 0, {0, 0, 1, 0, 0, 0}},
      {"H*{1,2,6}", 2, {2, 2, 2, 0, 0, 2}},  // item 3 keeps its own visibility
      {"N1|2{1} X0{2} H2{6}", 2, {1, 0, 2, 0, 0, 2}},  // unknown letters do nothing
      {"H0{9} N0{2}", 0, {0, 1, 2, 0, 0, 0}},           // targets beyond the table are skipped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " value " + std::to_string(c.value));
    RuleMenu m(c.rules);
    // Starting item 3 hidden separates a target that is set back to normal from an item that no
    // rule names.
    m.items[3].visibility = VIS_HIDDEN;
    m.apply(c.value);
    EXPECT_EQ(m.visibility(), c.want);
  }
}

TEST(MenuRules, SavedValueIsPutAsideAndRestoredOnce) {
  RuleMenu m("S1{6.3}");
  m.items[6].value = 42;
  // "S1{6.3}" sets item 6 to 3 while the pick value is 1 and keeps its former 42 in savedValue.
  m.apply(1);
  EXPECT_EQ(m.items[6].value.i, 3);
  EXPECT_EQ(m.items[6].savedValue, 42);
  m.items[6].value = 4;
  m.apply(1);  // applied again while it holds: the first value stays put aside
  EXPECT_EQ(m.items[6].value.i, 3);
  EXPECT_EQ(m.items[6].savedValue, 42);
  m.apply(2);
  EXPECT_EQ(m.items[6].value.i, 42);
  // A savedValue of -1 means that nothing is put aside, which is why the next call leaves the 7
  // alone.
  EXPECT_EQ(m.items[6].savedValue, -1);
  m.items[6].value = 7;
  m.apply(0);  // nothing put aside: nothing restored
  EXPECT_EQ(m.items[6].value.i, 7);
}

// The rule names text, real, submenu, integer and pick items alike, but just the last two may take
// the 3. For the others even savedValue must stay at -1.
TEST(MenuRules, SavedValueOnlyForNumberItems) {
  char text[256] = "lp1";
  TextMenu sub{"Sub"};
  RuleMenu m("S1{1.3,2.3,3.3,4.3,5.3}");
  m.items[1] = {"Name", ITEM_NAME, VIS_NORMAL, nullptr, nullptr, nullptr, nullptr, text};
  m.items[2] = {"Width", ITEM_REAL, VIS_NORMAL, nullptr, nullptr, nullptr, 1.5, 1.5};
  m.items[3] = {"Sub", ITEM_SUBMENU, VIS_NORMAL, nullptr, nullptr, nullptr, &sub, &sub};
  m.items[4].value = 9;  // an integer item
  m.items[5] = {"Pick", ITEM_PICKONE, VIS_NORMAL, nullptr, nullptr, nullptr, 0, 1};
  // The order matters: 1 puts the old values aside, then 0 on the same menu must bring back 9 and
  // 1.
  for (int value : {1, 0}) {
    SCOPED_TRACE(value);
    m.apply(value);
    EXPECT_EQ(m.items[1].value.text, text);
    EXPECT_STREQ(text, "lp1");
    // 1.5 has an exact float form, so plain equality is enough.
    EXPECT_EQ(m.items[2].value.f, 1.5f);
    EXPECT_EQ(m.items[3].value.menu, &sub);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(m.items[i].savedValue, -1);
    EXPECT_EQ(m.items[4].value.i, value ? 3 : 9);
    EXPECT_EQ(m.items[5].value.i, value ? 3 : 1);
  }
}

// Shared by the tests below, so each sets it to 0 before the calls it counts.
int callbackCalls = 0;
intptr_t countCall(TextMenu *, TextMenuItem *) {
  ++callbackCalls;
  // A callback may use the tokenizer: the rules that follow must not notice.
  GetToken("p q r", " ");
  return 0;
}

// While its list matches, P runs the rules of the target item with that item's own value, and its
// callback. Item 2 holds 1, so its "N1{4}" applies.
TEST(MenuRules, PropagationRunsTheTargetsRulesAndCallback) {
  char inner[] = "_x,_y";
  RuleMenu m("P1{2} H1{5}");
  m.items[2] = {"Inner", ITEM_PICKONE, VIS_NORMAL, nullptr, inner, nullptr, 1, 1};
  m.items[2].format = "N1{4}";
  m.items[2].callback = countCall;
  callbackCalls = 0;
  m.apply(1);
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(m.items[4].visibility, VIS_INACTIVE);  // the inner item's rule ran
  EXPECT_EQ(m.items[5].visibility, VIS_HIDDEN);    // and the outer rules went on after it
  // With value 0 the P rule no longer matches, so the callback count stays at 1, while the H rule
  // turns item 5 back to normal.
  m.apply(0);
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(m.items[5].visibility, VIS_NORMAL);
}

TEST(MenuRules, PropagationInACircleStops) {
  char inner[] = "_x,_y";
  RuleMenu m("P*{2}");
  m.items[2] = {"Inner", ITEM_PICKONE, VIS_NORMAL, nullptr, inner, nullptr, 0, 0};
  m.items[2].format = "P*{0} H*{3}";
  m.apply(0);  // returns: the circle is cut
  // Cutting the way back to item 0 skips that one target; the H rule after it in the same format
  // still runs.
  EXPECT_EQ(m.items[3].visibility, VIS_HIDDEN);

  // Each item on a circle is entered once per chain, however many targets lead back.
  struct Case {
    const char *outer, *inner;
    int innerCalls;
  } cases[] = {
      {"P*{2}", "P*{0} H*{3}", 1},
      {"P*{2,2,2}", "P*{0,0,0,2,2}", 3},
      {"P*{0,2}", "P*{2}", 1},  // an item leading to itself
      {"P*{2,0,2,0,2,0,2,0}", "P*{0,0,0,0,0,0,0,0}", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.outer) + " / " + c.inner);
    RuleMenu circle(c.outer);
    circle.items[2] = {"Inner", ITEM_PICKONE, VIS_NORMAL, nullptr, inner, nullptr, 0, 0};
    circle.items[2].format = c.inner;
    circle.items[2].callback = countCall;
    callbackCalls = 0;
    circle.apply(0);
    // An item is barred only while it is on the current chain and may be entered again once that
    // chain has returned. "P*{2,2,2}" therefore enters item 2 three times, but within each entry
    // the targets 0 and 2 are already on the chain and add no calls.
    EXPECT_EQ(callbackCalls, c.innerCalls);
  }
}

TEST(MenuRules, OnlyNormalPickItemsApplyRules) {
  // The rule matches value 0 in both halves of the test, so an unchanged item 1 shows that the
  // rules were not run.
  RuleMenu m("H0{1}");
  m.items[0].visibility = VIS_INACTIVE;
  m.apply(0);
  EXPECT_EQ(m.items[1].visibility, VIS_NORMAL);
  // An entry item's format is an entry format, never rules.
  m.items[0].visibility = VIS_NORMAL;
  // Item 0 is normal again here, which leaves its type as the one thing that keeps the rule from
  // running.
  m.items[0].type = ITEM_INTEGER;
  m.apply(0);
  EXPECT_EQ(m.items[1].visibility, VIS_NORMAL);
}

}  // namespace
