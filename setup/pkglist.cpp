// Package list interpreter: carries out the package's own pkg.list line by line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

enum Directive { kOther, kDir, kDirTo, kTouch, kCopy, kIfExists, kComment, kRelease, kIfExists2,
                 kNewDir, kCheckPs };
enum Key { kUnknownKey, kMode, kBat, kOwner, kGroup, kLink, kName, kSed };

struct Word {
  std::size_t start;  // offset in the line
  std::string text;
};

// Words of a list line: split at blanks, carriage returns and newlines only (a tab belongs to
// a word, a backslash is an ordinary character). The backslash-newline that joined two
// physical lines separates words like the newline it stands for.
std::vector<Word> splitLine(const std::string &line) {
  std::vector<Word> words;
  std::size_t i = 0;
  auto isSep = [&](std::size_t k) {
    char c = line[k];
    if (c == ' ' || c == '\r' || c == '\n') return true;
    return c == '\\' && k + 1 < line.size() && line[k + 1] == '\n';
  };
  while (i < line.size()) {
    while (i < line.size() && isSep(i)) ++i;
    if (i >= line.size()) break;
    std::size_t start = i;
    while (i < line.size() && !isSep(i)) ++i;
    words.push_back({start, line.substr(start, i - start)});
  }
  return words;
}

// Parses text into words as the shell would (blanks separate; single quotes, double quotes
// and backslashes quote; nothing is expanded). False for an unbalanced quote.
bool shellWords(std::string_view text, std::vector<std::string> *out) {
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) out->push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return false;
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      ++i;
      for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
          ++i;
          if (text[i] == '\n') continue;
        }
        word += text[i];
      }
      if (i >= text.size()) return false;
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        ++i;
        if (text[i] != '\n') word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) out->push_back(word);
  return true;
}

// Relation of the system release to version in strcmp order: 1 holds, 0 fails, -1 unknown
// operator.
int releaseHolds(const char *release, const std::string &op, const std::string &version) {
  int cmp = strcmp(release, version.c_str());
  switch (FindToken(op.c_str(), ",<,<=,=,>,>=,")) {
    case 1: return cmp < 0;
    case 2: return cmp <= 0;
    case 3: return cmp == 0;
    case 4: return cmp > 0;
    case 5: return cmp >= 0;
    default: return -1;
  }
}

// Edits P/A with sed: the value's words, each quoted, are sed's arguments; the result goes
// through a private temporary file and is copied back over P/A.
void sedAttribute(const std::string &value, const char *target) {
  std::vector<std::string> args;
  if (!shellWords(value, &args)) {
    SetupFail(SETUP_EXIT_FATAL, "unbalanced quote in sed value: %s (sed on %s)", value.c_str(), target);
  }
  std::string quoted;
  for (const std::string &a : args) {
    if (!quoted.empty()) quoted += ' ';
    quoted += ShellQuote(a.c_str());
  }

  // Created here, exclusively and under a name nobody can guess, so no planted file or link
  // in /tmp can take the edited text.
  char *tmp = SaveStr("/tmp/%s.XXXXXX", my_name);
  int fd = mkstemp(tmp);
  if (fd < 0) {
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't create a temporary file for sed on %s: %s", target, strerror(err));
  }
  // The edited file gets the mode a newly created file would have (cp -p carries it over).
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);

  SysCmd(-40, 2, "%s %s > %s", quoted.c_str(), ShellQuote(target), ShellQuote(tmp));
  SysCmd(9, 0, "%s %s", ShellQuote(tmp), ShellQuote(target));
  SysCmd(29, 0, "%s", ShellQuote(tmp));
}

// Applies the key-value pairs starting at word index first to P/arg.
void applyAttributes(const std::string &line, const std::vector<Word> &words, std::size_t first,
                     const std::string &arg) {
  char *target = SaveStr("%s/%s", pAppDir, arg.c_str());
  std::size_t i = first;
  // A leading sed takes the whole rest of the line as its value.
  if (i + 1 < words.size() && words[i].text == "sed") {
    std::size_t from = words[i].start + 4;
    std::string rest = line.substr(from);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
    sedAttribute(rest, target);
    return;
  }
  for (; i + 1 < words.size(); i += 2) {
    const std::string &value = words[i + 1].text;
    const char *v = value.c_str();
    switch (FindToken(words[i].text.c_str(), ",mode,bat,owner,group,link,name,sed")) {
      case kMode:
        SysCmd(5, 2, "%s %s", ShellQuote(v), ShellQuote(target));
        break;
      case kBat:
        GenSimpleScript(SaveStr("/usr/bin/%s", v), OPZZ_SHELL_LINE, LauncherTemplate, pAppDir,
                        pAppDir, arg.c_str());
        break;
      case kOwner:
        SysCmd(6, 2, "-R %s %s", ShellQuote(v), ShellQuote(target));
        break;
      case kGroup:
        SysCmd(4, 2, "-R %s %s", ShellQuote(v), ShellQuote(target));
        break;
      case kLink:
        SysCmd(17, 2, "-s %s %s", ShellQuote(target), ShellQuote(v));
        break;
      case kName:
        SysCmd(25, 2, "%s %s", ShellQuote(target),
               ShellQuote(SaveStr("%s/%s", pAppDir, v)));
        break;
      case kSed:
        sedAttribute(value, target);
        break;
      default:
        break;  // unknown keys are skipped with their values
    }
  }
}

}  // namespace

int ProcessPkgList(const char *packageDir) {
  snprintf(LineBuf, LINE_BUF_SIZE, "%s/%s/pkg.list", pOrvanInstallDir, packageDir);
  char *listPath = SaveStr_(LineBuf);
  OpenInputFile(listPath, 2);

  struct utsname uts;
  bool haveRelease = uname(&uts) == 0;
  char *source = SaveStr("%s/%s", pOrvanInstallDir, packageDir);

  while (GetFileLine()) {
    std::string line = LineBuf;
    std::vector<Word> words = splitLine(line);
    if (words.empty()) continue;

    std::size_t d = 0;  // index of the current directive; its argument follows it
    bool dropped = false;
    std::size_t attrs = 0;
    for (;;) {
      const std::string &directive = words[d].text;
      std::string arg = d + 1 < words.size() ? words[d + 1].text : "";
      const char *a = arg.c_str();
      attrs = d + 2;
      int kind = FindToken(directive.c_str(), ",dir,dirto,t,c,m,#,v,s,newdir,checkps");
      if (kind == kRelease) {
        if (!haveRelease) {
          perror(nlsSetupStrCvt(60));
          break;  // the words after the operator are read as attribute pairs
        }
        std::string version = d + 2 < words.size() ? words[d + 2].text : "";
        if (releaseHolds(uts.release, arg, version) != 1 || d + 3 >= words.size()) {
          dropped = true;
          break;
        }
        d += 3;  // the next word is a directive of its own
        continue;
      }
      switch (kind) {
        case kDir:
          SysCmd(10, 1, "%s %s", ShellQuote(SaveStr("%s/%s", source, a)), ShellQuote(pAppDir));
          break;
        case kDirTo: {
          std::string dest = d + 2 < words.size() ? words[d + 2].text : "";
          SysCmd(10, 1, "%s %s", ShellQuote(SaveStr("%s/%s", source, a)),
                 ShellQuote(dest.c_str()));
          attrs = d + 3;
          break;
        }
        case kTouch:
          SysCmd(35, 1, "%s", ShellQuote(SaveStr("%s/%s", pAppDir, a)));
          break;
        case kIfExists:
        case kIfExists2:
          if (!FindFile(pAppDir, a)) dropped = true;
          break;
        case kComment:
          dropped = true;
          break;
        case kNewDir:
          if (FindFile(pAppDir, a))
            dropped = true;
          else
            CreateFile(SaveStr("%s/%s", pAppDir, a), nullptr, "775", nullptr, nullptr);
          break;
        case kCheckPs:
          if (QuitForRunningProcesses(a)) {
            CloseInputFile();
            return 1;
          }
          break;
        case kCopy:
        default:
          SysCmd(9, 1, "%s %s", ShellQuote(SaveStr("%s/%s", source, a)), ShellQuote(pAppDir));
          break;
      }
      break;
    }
    if (!dropped) applyAttributes(line, words, attrs, d + 1 < words.size() ? words[d + 1].text : "");
  }
  CloseInputFile();
  return 0;
}
