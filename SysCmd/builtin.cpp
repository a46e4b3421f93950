// Simple commands carried out in the runner's own process: which lines qualify, the operands,
// the programs' message form. The commands themselves are in builtin_copy.cpp and
// builtin_files.cpp; each does only what it can prove the program would do, and before it
// changes anything gives the line back to the program whenever a case is outside that.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SysCmd/syscmd_int.h"

unsigned char flSysCmdInProcess = 1;
const SysCmdCopyWatch *pSysCmdCopyWatch = nullptr;

namespace {

// The locale category's value as the C library takes it from the environment.
const char *localeValue(const char *category) {
  for (const char *name : {"LC_ALL", category, "LANG"}) {
    const char *v = getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

// True when the programs' messages come out untranslated: the message locale is C or POSIX,
// or English without a language list (LANGUAGE applies to every other locale).
bool untranslatedMessages(void) {
  const std::string messages = localeValue("LC_MESSAGES");
  if (messages == "C" || messages == "POSIX" || messages.rfind("C.", 0) == 0) return true;
  const char *languages = getenv("LANGUAGE");
  if (languages != nullptr && *languages != '\0') return false;
  return messages.rfind("en_", 0) == 0 || messages == "en";
}

// True when the program file is GNU coreutils' (the one whose behaviour is reproduced), as
// the text it carries tells; looked at once per path.
bool isCoreutils(const std::string &path) {
  static std::map<std::string, bool> known;
  auto it = known.find(path);
  if (it != known.end()) return it->second;
  bool gnu = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (16 << 20)) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    gnu = read(fd, bytes.data(), bytes.size()) == st.st_size && bytes.find("GNU coreutils") != std::string::npos;
  }
  if (fd >= 0) close(fd);
  return known[path] = gnu;
}

// Conditions that hold for every command: a root run (ownership is preserved, nothing is
// refused for permissions), messages as the programs print them, no POSIX mode.
bool environmentAllows(void) {
  static int allowed = -1;
  if (allowed < 0) {
    const char *off = getenv("OPZZ_REAL_COMMANDS");
    allowed = !(off && std::strcmp(off, "1") == 0) && getenv("POSIXLY_CORRECT") == nullptr ? 1 : 0;
  }
  return allowed == 1 && flSysCmdInProcess && geteuid() == 0 && untranslatedMessages();
}

using Handler = bool (*)(const std::vector<std::string> &, BuiltinRun *);

bool cpFile(const std::vector<std::string> &a, BuiltinRun *r) { return BuiltinCp(a, false, r); }
bool cpTree(const std::vector<std::string> &a, BuiltinRun *r) { return BuiltinCp(a, true, r); }
bool chownTree(const std::vector<std::string> &a, BuiltinRun *r) { return BuiltinChown(a, false, r); }
bool chgrpTree(const std::vector<std::string> &a, BuiltinRun *r) { return BuiltinChown(a, true, r); }
bool rmFile(const std::vector<std::string> &a, BuiltinRun *r) { return BuiltinRm(a, false, r); }
bool rmTree(const std::vector<std::string> &a, BuiltinRun *r) { return BuiltinRm(a, true, r); }

// The commands by name and by the table's default flags (the flags come first in the line).
const struct {
  const char *name;
  const char *flags;
  Handler run;
} kCommands[] = {
    {"cp", "-p", cpFile},       {"cp", "-pr", cpTree},        {"chmod", "", BuiltinChmod},
    {"chown", "", chownTree},   {"chgrp", "", chgrpTree},     {"ln", "", BuiltinLn},
    {"mv", "-f", BuiltinMv},    {"mkdir", "-p", BuiltinMkdir}, {"rm", "-f", rmFile},
    {"rm", "-rf", rmTree},      {"touch", "", BuiltinTouch},
};

}  // namespace

void BuiltinRun::fail(const std::string &what, const std::string &name, int err) {
  output.emplace_back(2, std::string(program) + ": " + what + " '" + name + "': " + std::strerror(err) + "\n");
  status = 1;
}

bool BuiltinOperands(const std::vector<std::string> &args, std::initializer_list<const char *> opts,
                     std::size_t count, std::vector<std::string> *operands) {
  std::size_t at = 0;
  for (const char *opt : opts) {
    if (at >= args.size() || args[at] != opt) return false;
    ++at;
  }
  bool ended = at < args.size() && args[at] == "--";
  if (ended) ++at;
  if (args.size() - at != count) return false;
  operands->assign(args.begin() + static_cast<long>(at), args.end());
  for (const std::string &op : *operands)
    if (op.empty() || (!ended && op[0] == '-') || !BuiltinPlainName(op)) return false;
  return true;
}

std::string BuiltinQuoteLocale(const std::string &name) {
  // The programs' own locale: the environment's, or C when that one is not installed.
  static int utf8 = -1;
  if (utf8 < 0) {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    utf8 = loc != static_cast<locale_t>(nullptr) && std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0 ? 1 : 0;
    if (loc != static_cast<locale_t>(nullptr)) freelocale(loc);
  }
  return utf8 ? "\u2018" + name + "\u2019" : "'" + name + "'";
}

bool BuiltinPlainName(const std::string &name) {
  for (unsigned char c : name)
    if (c < 0x20 || c >= 0x7f || c == '\'') return false;
  return true;
}

void BuiltinChanged(const std::string &path) {
  if (pSysCmdCopyWatch && pSysCmdCopyWatch->changed) pSysCmdCopyWatch->changed(pSysCmdCopyWatch->context, path.c_str());
}

bool RunBuiltin(const ComEntry &entry, const std::vector<std::string> &words, BuiltinRun *run) {
  if (words.empty() || entry.dir == nullptr || !environmentAllows()) return false;
  if (words[0] != std::string(entry.dir) + "/" + entry.name || !isCoreutils(words[0])) return false;
  for (const auto &c : kCommands) {
    if (std::strcmp(c.name, entry.name) != 0 || std::strcmp(c.flags, entry.flags) != 0) continue;
    run->program = words[0].c_str();  // the programs name themselves as they were started
    return c.run(std::vector<std::string>(words.begin() + 1, words.end()), run);
  }
  return false;
}
