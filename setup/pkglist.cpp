// Package list interpreter: carries out the package's own pkg.list line by line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// The paths and quoted words of a line live as long as its work: strings of the pool would
// stay behind for every line, and a list of thousands of lines would fill it with them.
std::string pathIn(const char *dir, const std::string &name) { return std::string(dir) + "/" + name; }

// ShellQuote's text, its pool copy given back at once.
std::string quoted(const std::string &text) {
  char *pooled = ShellQuote(text.c_str());
  std::string out = pooled;
  PutMem(pooled);
  return out;
}

// Edits P/A with sed: the value's words, each quoted, are sed's arguments; the result goes
// through a private temporary file and is copied back over P/A.
void sedAttribute(const std::string &value, const char *target) {
  std::vector<char> words(2 * value.size() + 2);
  int count = PkgListShellWords(value.c_str(), static_cast<int>(value.size()), words.data(),
                                static_cast<int>(words.size()));
  if (count < 0)
    SetupFail(SETUP_EXIT_FATAL, "unbalanced quote in sed value: %s (sed on %s)", value.c_str(), target);
  std::string quoted;
  const char *word = words.data();
  for (int k = 0; k < count; ++k, word += strlen(word) + 1) {
    if (!quoted.empty()) quoted += ' ';
    quoted += ShellQuote(word);
  }

  // Created here, exclusively and under a name nobody can guess, in the work area: a
  // directory of this run's own that no other user can write and that every way out removes
  // (the journal names it), so no planted file or link can take the edited text and no kill
  // leaves it. A dry run shows the name's pattern.
  char *tmp = SaveStr("%s/%s.XXXXXX", pOrvanInstallDir, my_name);
  int fd = flDryRun ? open("/dev/null", O_RDONLY) : mkstemp(tmp);
  if (fd < 0) {
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't create a temporary file for sed on %s: %s", target, strerror(err));
  }
  // The edited file gets the mode a newly created file would have (cp -p carries it over).
  mode_t mask = umask(0);
  umask(mask);
  if (!flDryRun) fchmod(fd, 0666 & ~mask);
  close(fd);
  JournalPackageFile(target);

  // --sandbox: the script may not run commands (e, s///e) nor read or write other files
  // (r, w, s///w); -- keeps the file from being taken for an option.
  SysCmd(Unlogged(kRowSed), kFatal, "--sandbox %s -- %s > %s", quoted.c_str(), ShellQuote(target), ShellQuote(tmp));
  SysCmd(kRowCp, kSilent, "-- %s %s", ShellQuote(tmp), ShellQuote(target));
  SysCmd(kRowRm, kSilent, "-- %s", ShellQuote(tmp));
}

// A launcher is made in /usr/bin under the name given: it must be one file name there, or
// the line would write elsewhere. Anything else ends the run as a failing attribute does.
void requireFileName(const char *name) {
  if (name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
      strcmp(name, "..") != 0)
    return;
  SetupFail(SETUP_EXIT_FATAL, "bat name '%s' is not a file name in /usr/bin", name);
}

// Launchers this run has written, which a later line may write again.
std::set<std::string> launchersWritten;

// A launcher replaces what stands at its place: only one of this installation may stand
// there (one the earlier installation recorded, or one this run wrote), never a program or
// link of the system's such as /usr/bin/sh.
// A launcher of an installation made before manifests were kept is known by the lines every
// launcher starts with; a link or another program there is not one.
bool isPackageLauncher(const char *path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 65536) {
    text.resize(static_cast<size_t>(st.st_size));
    ssize_t n = read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  close(fd);
  return text.find("\nOPrintFileSourceDir=$(pwd)\nexport OPrintFileSourceDir\n") != std::string::npos;
}

void requireOwnPlace(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0 || launchersWritten.count(path) || JournalPreviouslyInstalled(path))
    return;
  if (access(kManifestPath, F_OK) != 0 && isPackageLauncher(path)) return;
  SetupFail(SETUP_EXIT_FATAL, "%s is not a launcher of this installation: the bat line would replace it",
            path);
}

// A value meant as a path inside the package or P must stay there: a typo such as "../x" or
// "/x" must not steer the installer elsewhere. Ends the run naming the line and the value.
void requireInside(int lineNo, const char *role, const char *value, const char *area) {
  const char *why = PkgListPathEscapes(value);
  if (why == nullptr) return;
  SetupFail(SETUP_EXIT_FATAL, "pkg.list line %d: %s '%s' %s, which would lead outside the %s", lineNo,
            role, value, why, area);
}

int lineNow = 0;  // number of the list line being carried out, for its errors

// The link by which <base>/<rel> would lead outside base, as "<link> -> <text>"; "" when the
// path stays below base (up to what does not exist yet, which is made below it). Links are
// followed as the commands would follow them, component by component, each looked at before
// anything behind it is used.
std::string linkLeadingOut(const char *baseDir, const std::string &rel) {
  std::string base = baseDir;
  char real[PATH_MAX];
  std::string realBase = realpath(baseDir, real) ? real : base;
  std::deque<std::string> rest;
  auto pushFront = [&](const std::string &text) {
    std::deque<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('/', pos);
      if (end == std::string::npos) end = text.size();
      std::string part = text.substr(pos, end - pos);
      if (!part.empty() && part != ".") parts.push_back(part);
      pos = end + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  pushFront(rel);
  std::vector<std::string> at;  // directories below base reached so far, none of them a link
  std::string followed;         // the last link followed, as "<link> -> <text>"
  int links = 0;
  while (!rest.empty()) {
    std::string part = rest.front();
    rest.pop_front();
    std::string here = base;
    for (const std::string &d : at) here += "/" + d;
    if (part == "..") {
      if (at.empty()) return followed.empty() ? here + "/.." : followed;
      at.pop_back();
      continue;
    }
    std::string path = here + "/" + part;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "";
    if (!S_ISLNK(st.st_mode)) {
      at.push_back(part);
      continue;
    }
    char text[PATH_MAX];
    ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    if (n < 0 || ++links > 40) return path;
    text[n] = '\0';
    std::string target = text;
    followed = path + " -> " + target;
    if (target[0] == '/') {
      // An absolute text stays inside only when it names base (as given or resolved) or below.
      std::string below;
      for (const std::string &b : {base, realBase})
        if (below.empty() && (target == b || target.starts_with(b + "/"))) below = std::string(".").append(target, b.size());
      if (below.empty()) return followed;
      at.clear();
      pushFront(below);
    } else {
      pushFront(target);
    }
  }
  return "";
}

// Ends the run when <base>/<rel>, which a command of the line is about to act on, leads
// outside base through a link (one the package brought, or one left by an earlier run).
void requireNoLinkOut(const char *role, const std::string &value, const char *base, const char *area) {
  std::string link = linkLeadingOut(base, value);
  if (link.empty()) return;
  SetupFail(SETUP_EXIT_FATAL, "pkg.list line %d: %s '%s' leads outside the %s through the link %s", lineNow,
            role, value.c_str(), area, link.c_str());
}

// The same for a copy: its source in the package and the place it takes in P.
void requireCopyInside(const char *source, const std::string &arg) {
  requireNoLinkOut("argument", arg, source, "package");
  std::size_t slash = arg.rfind('/');
  requireNoLinkOut("argument", slash == std::string::npos ? arg : arg.substr(slash + 1), pAppDir,
                   "application directory");
}

// Checks every path value of a line about to be carried out, before any of it runs: the
// argument (a file of the package for the copies, of P for the rest and for the keys) and
// the names given with "name", the launchers' names and places. Link places and "dirto" destinations may be anywhere.
void requireLineInside(const PkgLine &line, int lineNo, bool carryOut, int argIndex, int attrs) {
  const char *arg = PkgListWord(&line, argIndex);
  bool hasKeys = attrs < line.count;
  if (carryOut) {
    switch (line.kind) {
      case PKG_COPY:
      case PKG_DIR:
      case PKG_DIRTO:
      case PKG_OTHER:
        requireInside(lineNo, "argument", arg, "package");
        break;
      case PKG_TOUCH:
      case PKG_NEWDIR:
      case PKG_IF_EXISTS:
      case PKG_IF_EXISTS2:
        hasKeys = true;
        break;
      default:
        break;
    }
  }
  if (hasKeys) requireInside(lineNo, "argument", arg, "application directory");
  int length = 0;
  if (PkgListLeadingSed(&line, attrs, &length) >= 0) return;
  for (int i = attrs; i + 1 < line.count; i += 2) {
    const char *value = PkgListWord(&line, i + 1);
    switch (PkgListKey(PkgListWord(&line, i))) {
      case PKG_KEY_NAME:
        requireInside(lineNo, "name", value, "application directory");
        break;
      case PKG_KEY_BAT:
        requireFileName(value);
        requireOwnPlace(SaveStr("/usr/bin/%s", value));
        break;
      default:
        break;
    }
  }
}

// Applies the key-value pairs starting at word first of line to P/arg.
void applyAttributes(const PkgLine &line, int first, const char *arg) {
  std::string targetPath = pathIn(pAppDir, arg);
  const char *target = targetPath.c_str();
  int length = 0;
  int from = PkgListLeadingSed(&line, first, &length);
  if (from >= 0) {
    requireNoLinkOut("argument", arg, pAppDir, "application directory");
    sedAttribute(std::string(line.text + from, static_cast<std::size_t>(length)), target);
    return;
  }
  for (int i = first; i + 1 < line.count; i += 2) {
    std::string value = PkgListWord(&line, i + 1);
    const char *v = value.c_str();
    int key = PkgListKey(PkgListWord(&line, i));
    // What the key changes is looked at just before it, after what the line did so far.
    if (key == PKG_KEY_MODE || key == PKG_KEY_OWNER || key == PKG_KEY_GROUP || key == PKG_KEY_NAME ||
        key == PKG_KEY_SED)
      requireNoLinkOut("argument", arg, pAppDir, "application directory");
    if (key == PKG_KEY_NAME) requireNoLinkOut("name", value, pAppDir, "application directory");
    switch (key) {
      case PKG_KEY_MODE:
        JournalAttrs(target, 0);
        SysCmd(kRowChmod, kFatal, "-- %s %s", quoted(v).c_str(), quoted(target).c_str());
        break;
      case PKG_KEY_BAT: {
        // The name and its place were checked with the line.
        char *launcher = SaveStr("/usr/bin/%s", v);
        // The launcher is written by GenSimpleScript, which records its undo itself.
        GenSimpleScript(launcher, OPZZ_SHELL_LINE, LauncherTemplate, pAppDir, pAppDir, arg);
        launchersWritten.insert(launcher);
        break;
      }
      case PKG_KEY_OWNER:
        JournalAttrs(target, 1);
        SysCmd(kRowChown, kFatal, "-R -- %s %s", quoted(v).c_str(), quoted(target).c_str());
        break;
      case PKG_KEY_GROUP:
        JournalAttrs(target, 1);
        SysCmd(kRowChgrp, kFatal, "-R -- %s %s", quoted(v).c_str(), quoted(target).c_str());
        break;
      case PKG_KEY_LINK:
        JournalLink(target, v);
        SysCmd(kRowLn, kFatal, "-s -- %s %s", ShellQuote(target), ShellQuote(v));
        break;
      case PKG_KEY_NAME: {
        char *renamed = SaveStr("%s/%s", pAppDir, v);
        JournalPackageFile(renamed);
        JournalMove(target, renamed);
        SysCmd(kRowMv, kFatal, "-- %s %s", ShellQuote(target), ShellQuote(renamed));
        if (flDryRun) DryRunRenamed(target, renamed);
        break;
      }
      case PKG_KEY_SED:
        sedAttribute(value, target);
        break;
      default:
        break;  // unknown keys are skipped with their values
    }
  }
}

// Whether P/name is there; a dry run also counts what its shown commands would have made.
bool appHas(const char *name) { return DryRunFindFile(pAppDir, name) != 0; }

// For a dry run: what a copy of source into P makes, P/<last part of name>.
void noteCopy(const char *source, const char *name, bool tree) {
  struct stat st;
  if (!flDryRun || stat(source, &st) != 0 || S_ISDIR(st.st_mode) != tree) return;
  const char *last = strrchr(name, '/') ? strrchr(name, '/') + 1 : name;
  DryRunMade(SaveStr("%s/%s", pAppDir, last), tree ? source : nullptr);
}

}  // namespace

int ProcessPkgList(const char *packageDir) {
  snprintf(LineBuf, LINE_BUF_SIZE, "%s/%s/pkg.list", pOrvanInstallDir, packageDir);
  char *listPath = SaveStr_(LineBuf);
  OpenInputFile(listPath, kReportFatal);

  struct utsname uts;
  bool haveRelease = uname(&uts) == 0;
  char *source = SaveStr("%s/%s", pOrvanInstallDir, packageDir);
  const std::string appQuoted = quoted(pAppDir);
  auto parsed = std::make_unique<PkgLine>();
  PkgLine &pl = *parsed;

  int nextLine = 1;  // physical line the next list line starts on
  while (GetFileLine()) {
    std::string line = LineBuf;
    int lineNo = nextLine;
    for (char ch : line) nextLine += ch == '\n';
    PkgListParse(line.c_str(), &pl);
    if (pl.count == 0) continue;

    bool dropped = false;
    bool carryOut = true;  // false when the words after a condition are read as attributes
    int attrs = pl.attributes;
    int argIndex = pl.argument;
    for (int c = 0; c < pl.conditions && !dropped; ++c) {
      int at = 3 * c;
      if (!haveRelease) {
        perror(nlsSetupStrCvt(60));
        carryOut = false;
        attrs = at + 2;
        argIndex = at + 1;
        break;
      }
      if (PkgListReleaseHolds(uts.release, PkgListWord(&pl, at + 1), PkgListWord(&pl, at + 2)) != 1)
        dropped = true;
    }
    if (carryOut && !dropped && pl.directive < 0) dropped = true;
    std::string arg = PkgListWord(&pl, argIndex);
    const char *a = arg.c_str();

    lineNow = lineNo;
    if (!dropped) requireLineInside(pl, lineNo, carryOut, argIndex, attrs);

    if (carryOut && !dropped) {
      switch (pl.kind) {
        case PKG_DIR: {
          std::string from = pathIn(source, arg);
          requireCopyInside(source, arg);
          JournalCopyTree(from.c_str(), pAppDir);
          SysCmd(kRowCpR, kLogged, "-- %s %s", quoted(from).c_str(), appQuoted.c_str());
          noteCopy(from.c_str(), a, true);
          break;
        }
        case PKG_DIRTO: {
          std::string from = pathIn(source, arg);
          requireNoLinkOut("argument", arg, source, "package");
          JournalCopyTree(from.c_str(), PkgListWord(&pl, pl.destination));
          SysCmd(kRowCpR, kLogged, "-- %s %s", quoted(from).c_str(), quoted(PkgListWord(&pl, pl.destination)).c_str());
          break;
        }
        case PKG_TOUCH: {
          std::string made = pathIn(pAppDir, arg);
          requireNoLinkOut("argument", arg, pAppDir, "application directory");
          JournalAttrs(made.c_str(), 0);
          SysCmd(kRowTouch, kLogged, "-- %s", quoted(made).c_str());
          if (flDryRun) DryRunMade(made.c_str(), nullptr);
          break;
        }
        case PKG_IF_EXISTS:
        case PKG_IF_EXISTS2:
          if (!appHas(a)) dropped = true;
          break;
        case PKG_COMMENT:
          dropped = true;
          break;
        case PKG_NEWDIR:
          if (appHas(a)) {
            // Made by an earlier installation: it and its link stay as they are.
            JournalKeep(SaveStr("%s/%s", pAppDir, a));
            for (int i = attrs; i + 1 < pl.count; i += 2)
              if (PkgListKey(PkgListWord(&pl, i)) == PKG_KEY_LINK)
                JournalKeep(PkgListWord(&pl, i + 1));
            dropped = true;
          } else {
            requireNoLinkOut("argument", arg, pAppDir, "application directory");
            JournalAttrs(SaveStr("%s/%s", pAppDir, a), 0);
            CreateFile(SaveStr("%s/%s", pAppDir, a), nullptr, "775", nullptr, nullptr);
            if (flDryRun) DryRunMade(SaveStr("%s/%s", pAppDir, a), nullptr);
          }
          break;
        case PKG_CHECKPS:
          if (QuitForRunningProcesses(a, pAppDir)) {
            CloseInputFile();
            return 1;
          }
          break;
        case PKG_COPY:
        default: {
          std::string from = pathIn(source, arg);
          requireCopyInside(source, arg);
          JournalCopyTree(from.c_str(), pAppDir);
          SysCmd(kRowCp, kLogged, "-- %s %s", quoted(from).c_str(), appQuoted.c_str());
          noteCopy(from.c_str(), a, false);
          break;
        }
      }
    }
    if (!dropped) applyAttributes(pl, attrs, a);
  }
  CloseInputFile();
  return 0;
}
