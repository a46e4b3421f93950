// Building command lines and judging what a command's status means.
#include <cstdarg>
#include <cstring>
#include <sys/wait.h>

#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

// Makes text one word for the shell. Text made only of the plain characters comes back unchanged;
// anything else is wrapped in single quotes, inside which the shell expands nothing. A quote
// within the text closes the quoting, adds an escaped quote and opens it again, so it's becomes
// 'it'\''s'.
std::string ShellWord(std::string_view text) {
  static constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-:,=@%";
  // Empty text must take the quoted route: it becomes '', which the shell still counts as an
  // argument, where a bare nothing would vanish from the line.
  if (!text.empty() && text.find_first_not_of(plain) == std::string_view::npos)
    return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string EntryPath(const ComEntry &entry) {
  std::string path = entry.dir ? entry.dir : "";
  path += '/';
  path += entry.name ? entry.name : "";
  return ShellWord(path);
}

namespace {

// The reason with its format taken through translate: the English one, or the one a person
// reads (LocalMessage).
std::string describe(const char *name, int startError, int waitStatus, int *result,
                     const char *(*translate)(const char *)) {
  const char *what = name && *name ? name : translate("command");
  char text[600];
  if (startError != 0) {
    *result = startError;
    snprintf(text, sizeof text, translate("%s could not be started: %s"), what, strerror(startError));
    return text;
  }
  if (WIFEXITED(waitStatus)) {
    int code = WEXITSTATUS(waitStatus);
    *result = code;
    if (code == 0) return "";
    if (code == 127)
      snprintf(text, sizeof text, translate("%s exited with status 127 (command not found)"), what);
    else if (code == 126)
      snprintf(text, sizeof text, translate("%s exited with status 126 (command not executable)"), what);
    else
      snprintf(text, sizeof text, translate("%s exited with status %d"), what, code);
    return text;
  }
  if (WIFSIGNALED(waitStatus)) {
    int sig = WTERMSIG(waitStatus);
    *result = 128 + sig;
    snprintf(text, sizeof text, translate("%s was killed by signal %d (%s)"), what, sig, strsignal(sig));
    return text;
  }
  *result = ECHILD;
  snprintf(text, sizeof text, translate("%s ended with unknown status %d"), what, waitStatus);
  return text;
}

const char *asIs(const char *english) { return english; }

}  // namespace

std::string DescribeStatus(const char *name, int startError, int waitStatus, int *result, std::string *shown) {
  if (shown != nullptr) {
    int ignored = 0;
    *shown = describe(name, startError, waitStatus, &ignored, LocalMessage);
  }
  return describe(name, startError, waitStatus, result, asIs);
}

std::string FormatV(const char *format, va_list args) {
  if (!format) return "";
  va_list copy;
  va_copy(copy, args);
  // This first pass only measures. It works on a copy because vsnprintf uses up the list it is
  // given, and args is still needed for the second pass.
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}
