// Dialogue primitives: yes/no questions, posted messages, prompts and the name check.
#include "TextMenu/TextMenu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "TextMenu/menu_int.h"
#include "utils/utils.h"

namespace {

constexpr int QUESTION_SIZE = 4096;
constexpr int PROMPT_LINE_SIZE = 1024;

}  // namespace

int PromptYN(const char *question, ...) {
  char format[QUESTION_SIZE];
  std::snprintf(format, sizeof format, "%s? [y/n] ", question ? question : "");
  for (;;) {
    va_list ap;
    va_start(ap, question);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
    // The end of the input ends the program like the menu loop does: no answer will come.
    const char *answer = readAnswer();
    if (answer[0] == 'y') return 1;
    if (answer[0] == 'n') return 0;
  }
}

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
    Nlsfprintf(stdout, pDrvCoreDB, 25, 1002, *p);
    Nlsfprintf(stdout, pDrvCoreDB, 25, 1000);
    std::fflush(stdout);
    Gets(LineBuf, LINE_BUF_SIZE);
    return 0;
  }
  return 1;
}
