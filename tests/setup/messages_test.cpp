// The setup message tables: every language fills the same formats in the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

// The tables belong to the installer program, not to the library: compile them in here.
#include "../../setup/messages.cpp"

namespace {

struct Table {
  const char *name;
  const char *const *texts;
};

const Table kTables[] = {
    {"English", NLS_ENGLISH}, {"Spanish", NLS_SPANISH}, {"Italian", NLS_ITALIAN},
    {"French", NLS_FRENCH},   {"German", NLS_GERMAN},   {"Portuguese", NLS_PORTUGUESE},
};

// The printf conversions of a format, in order, each as written ("%s", "%-10.3e", ...);
// "%%" is text, not a conversion.
std::vector<std::string> conversions(const char *format) {
  std::vector<std::string> found;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    const char *start = p++;
    while (*p && std::string_view("-+ #0'").find(*p) != std::string_view::npos) ++p;
    while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '.')) ++p;
    while (*p && std::string_view("hlLqjzt").find(*p) != std::string_view::npos) ++p;
    if (*p == '\0') {
      found.emplace_back(start);  // a dangling "%" at the end counts too: it is a fault
      break;
    }
    found.emplace_back(start, p + 1);
  }
  return found;
}

TEST(SetupMessages, ConversionsSplitAsPrintfReadsThem) {
  struct Case {
    const char *format;
    std::vector<std::string> expected;
  } cases[] = {
      {"no conversions", {}},
      {"100%% sure", {}},
      {"%s and %i then %e", {"%s", "%i", "%e"}},
      {"%-10.3e|%ld|%*d", {"%-10.3e", "%ld", "%*d"}},
      {"ends in %", {"%"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(conversions(c.format), c.expected);
  }
}

TEST(SetupMessages, EveryTableHasSeventyOneTextsAndAFinalNull) {
  for (const Table &t : kTables) {
    SCOPED_TRACE(t.name);
    for (int i = 0; i < NLS_SETUP_COUNT - 1; ++i) EXPECT_NE(t.texts[i], nullptr) << "entry " << i;
    EXPECT_EQ(t.texts[NLS_SETUP_COUNT - 1], nullptr);
  }
}

TEST(SetupMessages, TranslationsCarryTheEnglishConversionsInOrder) {
  for (const Table &t : kTables) {
    SCOPED_TRACE(t.name);
    for (int i = 0; i < NLS_SETUP_COUNT - 1; ++i) {
      if (t.texts[i] == nullptr) continue;
      EXPECT_EQ(conversions(t.texts[i]), conversions(NLS_ENGLISH[i]))
          << "entry " << i << ": \"" << t.texts[i] << "\"";
    }
  }
}

TEST(SetupMessages, ScriptLinesAndEmptyTextAreTheSameEverywhere) {
  for (int i : {15, 16, 57}) {
    for (const Table &t : kTables) {
      SCOPED_TRACE(std::string(t.name) + " entry " + std::to_string(i));
      ASSERT_NE(t.texts[i], nullptr);
      EXPECT_STREQ(t.texts[i], NLS_ENGLISH[i]);
    }
  }
  EXPECT_STREQ(NLS_ENGLISH[57], "");
}

TEST(SetupMessages, TranslationsKeepTheLayoutOfTheEnglishText) {
  // The blanks and line ends at either end of a text place it among the installer's other
  // output, and prompts end in their blanks: a translation keeps them, and breaks into as
  // many lines.
  auto ends = [](std::string_view text) {
    size_t first = text.find_first_not_of("\n\t ");
    if (first == std::string_view::npos) return std::string(text) + "|";
    size_t last = text.find_last_not_of("\n\t ");
    return std::string(text.substr(0, first)) + "|" + std::string(text.substr(last + 1));
  };
  for (const Table &t : kTables) {
    SCOPED_TRACE(t.name);
    for (int i = 0; i < NLS_SETUP_COUNT - 1; ++i) {
      std::string_view english = NLS_ENGLISH[i], text = t.texts[i];
      EXPECT_EQ(ends(text), ends(english)) << "entry " << i << ": \"" << text << "\"";
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(english.begin(), english.end(), '\n'))
          << "entry " << i;
    }
  }
}

// Items of a comma-separated choice list.
std::vector<std::string> items(std::string_view list) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    out.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

TEST(SetupMessages, MenuWordsKeepTheirShape) {
  // Choice lists are split at commas and their items marked with "_": a translation must
  // give as many items, marked alike. Key entries start with "~", their key and a blank.
  for (const Table &t : kTables) {
    SCOPED_TRACE(t.name);
    for (int i : {40, 41, 45, 46, 47, 48, 50}) {
      std::vector<std::string> english = items(NLS_ENGLISH[i]), translated = items(t.texts[i]);
      ASSERT_EQ(translated.size(), english.size()) << "entry " << i << ": " << t.texts[i];
      for (size_t k = 0; k < english.size(); ++k)
        EXPECT_EQ(translated[k].starts_with('_'), english[k].starts_with('_')) << "entry " << i << " item " << k;
    }
    for (int i : {0, 1, 2}) {
      std::string_view text = t.texts[i];
      EXPECT_TRUE(text.size() > 3 && text[0] == '~' && std::isalpha(static_cast<unsigned char>(text[1])) &&
                  text[2] == ' ')
          << "entry " << i << ": " << text;
    }
  }
}

TEST(SetupMessages, TranslationsAreTranslated) {
  // A table that copies English texts over would pass the checks above; the texts the
  // installer shows most must differ (entries without words to translate aside).
  for (const Table &t : kTables) {
    if (t.texts == NLS_ENGLISH) continue;
    SCOPED_TRACE(t.name);
    for (int i : {3, 35, 49, 55, 56, 63, 65, 66, 67, 68, 69, 70})
      EXPECT_STRNE(t.texts[i], NLS_ENGLISH[i]) << "entry " << i;
  }
}

}  // namespace
