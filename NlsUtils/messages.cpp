// The programs' own messages: English texts and their translations from the catalogue
// Messages built into the library.
#include "NlsUtils/NlsUtils.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "NlsUtils/nls_int.h"
#include "utils/utils.h"

namespace {

constexpr const char *kEnglish = "en_US";

// The records of a built-in source: key -> text. Lines as nlscomp reads them; a line it
// would refuse is left out here (the build compiles the same sources and stops on them).
std::unordered_map<std::string, std::string> recordsOf(const char *source) {
  std::unordered_map<std::string, std::string> records;
  std::string_view all = source;
  while (!all.empty()) {
    std::size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::size_t sep = line.find_first_of(" \t");
    if (sep == 0 || sep == std::string_view::npos) continue;
    std::string text, error;
    if (NlsUnescape(std::string(line.substr(sep + 1)), &text, &error))
      records.emplace(std::string(line.substr(0, sep)), text);
  }
  return records;
}

const char *sourceOf(const std::string &language) {
  for (const NlsBuiltInSource *s = NlsBuiltInSources; s->language != nullptr; ++s)
    if (language == s->language) return s->text;
  return nullptr;
}

struct Messages {
  bool chosen = false;
  std::string language;
  std::unordered_map<std::string, std::string> keyOfEnglish;  // English text -> key
  std::unordered_map<std::string, std::string> translated;    // key -> text of the language
  std::map<std::string, std::string> shown;                   // English text -> text shown
  std::map<const char *, std::string> converted;              // a program's own text -> shown
};

Messages &messages() {
  static Messages m;
  return m;
}

void load(Messages &m, const std::string &language) {
  m.chosen = true;
  m.language = language;
  m.keyOfEnglish.clear();
  m.translated.clear();
  m.shown.clear();
  const char *english = sourceOf(kEnglish);
  const char *own = sourceOf(language);
  if (language.compare(0, 5, kEnglish) == 0 || english == nullptr || own == nullptr) return;
  for (auto &[key, text] : recordsOf(english)) m.keyOfEnglish.emplace(text, key);
  m.translated = recordsOf(own);
}

// The locale whose characters the messages are shown in: the environment's (or the one
// named) as setlocale resolves it, taken once; "" when there is none to be had. (A locale
// object of newlocale would do without touching the process's locale, but glibc's loses
// memory on every one made from a LOCPATH.)
const std::string &charsetLocale(bool take, const char *name = "") {
  static bool taken = false;
  static std::string resolved;
  if (taken && !take) return resolved;
  taken = true;
  const char *now = setlocale(LC_CTYPE, nullptr);
  const std::string previous = now != nullptr ? now : "C";
  const char *found = setlocale(LC_CTYPE, name != nullptr ? name : "");
  resolved = found != nullptr ? found : "";
  setlocale(LC_CTYPE, previous.c_str());
  return resolved;
}

// The text in the terminal's character set.
std::string inCharset(const std::string &text) {
  const std::string &locale = charsetLocale(false);
  if (locale.empty() || locale == "C" || locale == "POSIX") return text;
  const char *now = setlocale(LC_CTYPE, nullptr);
  const std::string previous = now != nullptr ? now : "C";
  if (setlocale(LC_CTYPE, locale.c_str()) == nullptr) return text;
  std::string shown = NlsLocalString(text.c_str());
  setlocale(LC_CTYPE, previous.c_str());
  return shown;
}

const char *libraryMessage(const char *english) { return NlsMessage(english); }

}  // namespace

void NlsMessageLanguage(const char *language) { load(messages(), language ? language : kEnglish); }

void NlsMessageCharset(void) { charsetLocale(true); }

void NlsMessageCharsetOf(const char *locale) {
  charsetLocale(true, locale);
}

const char *NlsMessage(const char *english) {
  if (english == nullptr) return english;
  Messages &m = messages();
  if (!m.chosen) {
    charsetLocale(false);
    load(m, NlsLanguageForLang(NlsNormaliseTable(NlsBuiltInLanguageTable).c_str(), std::getenv("LANG")));
  }
  if (m.translated.empty()) return english;
  auto kept = m.shown.find(english);
  if (kept != m.shown.end()) return kept->second.c_str();
  auto key = m.keyOfEnglish.find(english);
  if (key == m.keyOfEnglish.end()) return english;
  auto text = m.translated.find(key->second);
  if (text == m.translated.end()) return english;
  return m.shown.emplace(english, inCharset(text->second)).first->second.c_str();
}

const char *NlsMessageShown(const char *text) {
  if (text == nullptr) return text;
  std::map<const char *, std::string> &converted = messages().converted;
  auto kept = converted.find(text);
  if (kept == converted.end()) kept = converted.emplace(text, inCharset(text)).first;
  return kept->second == text ? text : kept->second.c_str();
}

void NlsUseMessages(void) { pLocalMessage = libraryMessage; }
