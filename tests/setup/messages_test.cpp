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

struct QuestionTable {
  const char *name;
  const char *const *messages;
  const char *const *questions;
};

const QuestionTable kQuestionTables[] = {
    {"English", NLS_ENGLISH, NLS_ENGLISH_QUESTIONS}, {"Spanish", NLS_SPANISH, NLS_SPANISH_QUESTIONS},
    {"Italian", NLS_ITALIAN, NLS_ITALIAN_QUESTIONS}, {"French", NLS_FRENCH, NLS_FRENCH_QUESTIONS},
    {"German", NLS_GERMAN, NLS_GERMAN_QUESTIONS},    {"Portuguese", NLS_PORTUGUESE, NLS_PORTUGUESE_QUESTIONS},
};

TEST(SetupMessages, QuestionTextsAreCompleteInEveryLanguage) {
  for (const QuestionTable &t : kQuestionTables) {
    SCOPED_TRACE(t.name);
    for (int i = 0; i < SQ_COUNT; ++i) {
      ASSERT_NE(t.questions[i], nullptr) << "entry " << i;
      EXPECT_EQ(conversions(t.questions[i]), conversions(NLS_ENGLISH_QUESTIONS[i])) << "entry " << i;
    }
    EXPECT_EQ(t.questions[SQ_COUNT], nullptr);
    for (int i : {SQ_YES_WORDS, SQ_NO_WORDS}) EXPECT_EQ(t.questions[i][0], ',') << "entry " << i;
    // Lines that fit a terminal of 60 columns.
    for (int i : {SQ_DAEMON_ANSWERS, SQ_DAEMON_REFUSED, SQ_PROGRAMS_REFUSED}) {
      std::string_view text = t.questions[i];
      for (size_t from = 0; from < text.size();) {
        size_t nl = text.find('\n', from);
        std::string_view line = text.substr(from, nl - from);
        size_t columns = 0;
        for (unsigned char ch : line) columns += (ch & 0xc0) != 0x80;
        EXPECT_LE(columns, 60u) << line;
        from = nl == std::string_view::npos ? text.size() : nl + 1;
      }
    }
    if (t.questions != NLS_ENGLISH_QUESTIONS) {
      for (int i : {SQ_DAEMON_ANSWERS, SQ_DAEMON_REFUSED, SQ_PROGRAMS_WAITING})
        EXPECT_STRNE(t.questions[i], NLS_ENGLISH_QUESTIONS[i]) << "entry " << i;
    }
  }
}

TEST(SetupMessages, DaemonAnswersInEachLanguage) {
  // The designed words mean the same in every language; each language adds its own words
  // for yes and no, and the words of another language mean nothing.
  struct Case {
    const char *const *language;
    const char *word;
    int answer;
  } cases[] = {
      {NLS_ENGLISH, "y", kDaemonContinue},     {NLS_ENGLISH, "yes", kDaemonContinue},
      {NLS_ENGLISH, "n", kDaemonRemoveLinks},  {NLS_ENGLISH, "no", kDaemonStop},
      {NLS_ENGLISH, "Y", kDaemonAskAgain},     {NLS_ENGLISH, "oui", kDaemonAskAgain},
      {NLS_ENGLISH, "", kDaemonAskAgain},      {NLS_ENGLISH, nullptr, kDaemonAskAgain},
      {NLS_ENGLISH, "yess", kDaemonAskAgain},  {NLS_ENGLISH, "ye", kDaemonAskAgain},
      {NLS_FRENCH, "o", kDaemonContinue},      {NLS_FRENCH, "oui", kDaemonContinue},
      {NLS_FRENCH, "non", kDaemonStop},        {NLS_FRENCH, "n", kDaemonRemoveLinks},
      {NLS_FRENCH, "y", kDaemonContinue},      {NLS_FRENCH, "no", kDaemonStop},
      {NLS_FRENCH, "Oui", kDaemonAskAgain},    {NLS_FRENCH, "ja", kDaemonAskAgain},
      {NLS_FRENCH, "ou", kDaemonAskAgain},     {NLS_GERMAN, "ja", kDaemonContinue},
      {NLS_GERMAN, "nein", kDaemonStop},       {NLS_GERMAN, "n", kDaemonRemoveLinks},
      {NLS_SPANISH, "sí", kDaemonContinue},    {NLS_SPANISH, "no", kDaemonStop},
      {NLS_ITALIAN, "s", kDaemonContinue},     {NLS_PORTUGUESE, "não", kDaemonStop},
      {NLS_PORTUGUESE, "sim", kDaemonContinue},
  };
  const char *const *kept = pCurLang;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.language[63]) + " '" + (c.word ? c.word : "(null)") + "'");
    pCurLang = c.language;
    EXPECT_EQ(DaemonAnswerOf(c.word), c.answer);
  }
  pCurLang = kept;
}

TEST(SetupMessages, TheDaemonsPlaceShowsTheInstallationDirectory) {
  const char *const *kept = pCurLang;
  for (const QuestionTable &t : kQuestionTables) {
    SCOPED_TRACE(t.name);
    pCurLang = t.messages;
    struct Case {
      const char *dir, *place;
    } cases[] = {{"/usr", "/usr/Orvan/opzz\n"}, {"/opt/100%", "/opt/100%/Orvan/opzz\n"}, {"/", " /Orvan/opzz\n"}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.dir);
      char shown[1024];
      snprintf(shown, sizeof shown, nlsSetupStrWithDir(62, c.dir), "Orvan", "Orvan", "Orvan", "opzz");
      std::string text = shown;
      EXPECT_TRUE(text.ends_with(c.place)) << text;
      EXPECT_EQ(text.find('<'), std::string::npos) << text;
    }
  }
  pCurLang = kept;
}

}  // namespace
