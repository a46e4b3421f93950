// Dialogue primitives: yes/no questions, posted messages, prompts and the name check.
#include "TextMenu/TextMenu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

namespace {

constexpr int QUESTION_SIZE = 4096;
constexpr int PROMPT_LINE_SIZE = 1024;

}  // namespace

namespace {

// The first character of text (one UTF-8 sequence, or one byte).
std::string firstCharacter(const std::string &text) {
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) ++n;
  return text.substr(0, text.empty() ? 0 : n);
}

std::string yesWord() { return menuTextOr(25, 1030, "yes"); }
std::string noWord() { return menuTextOr(25, 1031, "no"); }

// 1 for yes, 0 for no, -1 for neither. An answer beginning with "y" or "n" counts, and so
// do the catalogue's words for yes and no and their first characters (as written there).
int judgeAnswer(const char *answer) {
  if (answer[0] == 'y') return 1;
  if (answer[0] == 'n') return 0;
  std::string given = answer;
  while (!given.empty() && (given.back() == ' ' || given.back() == '\t')) given.pop_back();
  if (given.empty()) return -1;
  const std::string words[] = {yesWord(), noWord()};
  for (int k = 0; k < 2; ++k)
    if (given == words[k] || given == firstCharacter(words[k])) return k == 0 ? 1 : 0;
  return -1;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int PromptYN(const char *question, ...) {
  char format[QUESTION_SIZE];
  const std::string choices = menuTextOr(25, 1032, "[y/n]");
  // The question is the caller's format; the choices are text, so a "%" in them stays one.
  std::string shown;
  for (char c : choices) shown += c == '%' ? std::string("%%") : std::string(1, c);
  std::snprintf(format, sizeof format, "%s? %s ", question ? question : "", shown.c_str());
  va_list ap;
  va_start(ap, question);
  char *asked = nullptr;
  if (vasprintf(&asked, format, ap) < 0) asked = nullptr;
  va_end(ap);
  const std::string askedText = asked ? asked : "";
  std::free(asked);
  const std::string words[] = {yesWord(), noWord()};
  for (;;) {
    // The end of the input ends the program like the menu loop does: no answer will come.
    const int judged = judgeAnswer(readAnswerAfter(askedText.c_str()));
    if (judged >= 0) return judged;
    // Asked again, after a line that says what is expected.
    const std::string again = menuTextOr(25, 1046, "Please answer %s or %s.\n");
    std::printf(again.c_str(), words[0].c_str(), words[1].c_str());
  }
}

#pragma GCC diagnostic pop

char *PostMsg(const char *message, ...) {
  va_list ap;
  va_start(ap, message);
  std::vprintf(message, ap);
  va_end(ap);
  Nlsfprintf(stdout, pDrvCoreDB, 25, 1001);
  std::fflush(stdout);
  return Gets(LineBuf, LINE_BUF_SIZE);
}

char *PromptUser(const char *prompt, char *buffer) {
  if (prompt) std::fputs(prompt, stdout);
  std::fflush(stdout);
  if (buffer) {
    Gets(buffer, LINE_BUF_SIZE);
    return buffer;
  }
  char line[PROMPT_LINE_SIZE];
  if (!Gets(line, sizeof line)) line[0] = '\0';
  return SaveStr_(line);
}

int TestName(const char *name) {
  if (!name) return 1;
  for (const char *p = name; *p; ++p) {
    if (isAsciiAlnum(*p) || *p == '_' || *p == '-') continue;
    // The refused character is shown whole, also one of several bytes.
    const std::string character = characterAt(p);
    if (character.size() > 1) {
      std::string format = menuTextOr(25, 1002, "\n'%c' is not a valid name character.\n");
      if (const size_t at = format.find("%c"); at != std::string::npos) format[at + 1] = 's';
      std::printf(format.c_str(), character.c_str());
    } else {
      Nlsfprintf(stdout, pDrvCoreDB, 25, 1002, *p);
    }
    Nlsfprintf(stdout, pDrvCoreDB, 25, 1000);
    std::fflush(stdout);
    Gets(LineBuf, LINE_BUF_SIZE);
    return 0;
  }
  return 1;
}
