// Upgrade of an installation registered in a System V package database (installf, pkgmap).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

// Works through a package's pkgmap, registering each accepted entry with installf and then copying
// the packaged file over the installed one. When the map is done it closes the registration with a
// last installf call and rewrites the version in the package's pkginfo. Copies that fail do not
// stop the run: they gather in one list shared by the whole file, which callers read by count and
// index after the upgrade, since its return value is 1 either way.
const char *pPathToInstallf = "/usr/sbin/installf";

namespace {

std::vector<std::string> failures;  // copies that failed

// Graphics-toolkit directories below <pAppDir>/lib, parents first.
const char *const kToolkitDirs[] = {
    "gtk",
    "gtk/modules",
    "gtk/modules/2.2.0",
    "gtk/modules/2.2.0/engines",
    "gtk/modules/2.2.0/immodules",
    "gtk/modules/2.2.0/loaders",
    "gtk/modules/etc",
    "gtk/modules/etc/gtk-2.0",
    "gtk/modules/etc/pango",
    "gtk/modules/include",
    "gtk/modules/modules",
    "gtk/modules/pango",
    "gtk/modules/pango/1.2.0",
    "gtk/modules/pango/1.2.0/modules",
};

std::vector<std::string> splitWords(const char *text) {
  std::vector<std::string> words;
  std::string word;
  // The loop also visits the terminating zero, so a last word with no blank after it is still
  // stored. Runs of separators give no empty words; a tab is not a separator and stays inside its
  // word.
  for (const char *p = text;; ++p) {
    if (*p == 0 || *p == ' ' || *p == '\n' || *p == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == 0) break;
    } else {
      word += *p;
    }
  }
  return words;
}

// Runs a line through the shell; its status is not examined.
void runUnchecked(const std::string &line) {
  fflush(nullptr);
  int status = system(line.c_str());
  (void)status;
}

// Copies a file of the package over the installed one; a failure is logged as a warning
// and kept for the caller's account.
void copyOver(const std::string &source, const std::string &installed) {
  std::string line = std::string("cp ") + ShellQuote(source.c_str()) + " " + ShellQuote(installed.c_str());
  fflush(nullptr);
  int status = system((line + " 2>/dev/null").c_str());
  if (status == 0) return;
  // A wait status of 256 reads as exit status 1; a status that is no normal exit, such as -1 from
  // system, takes the second wording.
  std::string reason = WIFEXITED(status) ? "cp exited with status " + std::to_string(WEXITSTATUS(status))
                                         : "cp could not be run";
  PutLogMsg("WARNING_MSG: %s\n", reason.c_str());
  LogWarningCount++;
  failures.push_back(reason + " (" + line + ")");
}

}  // namespace

int upgradeSolarisPackage(const char *pkgName, const char *pkgDir) {
  if (!FindFile(pAppDir, "lib")) {
    CreateFile(SaveStr("%s/lib", pAppDir), nullptr, "755", nullptr, nullptr);
    for (const char *dir : kToolkitDirs)
      SysCmd(kRowMkdir, kFatal, "%s", ShellQuote(SaveStr("%s/lib/%s", pAppDir, dir)));
  }

  OpenInputFile(SaveStr("%s/%s/pkgmap", pkgDir, "VLRAopzz"), kReportFatal);
  const char *tool = ShellQuote(pPathToInstallf);
  std::string pkg = ShellQuote(pkgName);
  while (GetFileLine()) {
    // part type class path mode owner group [more...]
    std::vector<std::string> w = splitWords(LineBuf);
    // The size test comes first because the fields up to w[6] are used below; shorter lines, such
    // as the map's ": 1 1234" header, are skipped.
    if (w.size() < 7 || FindToken(w[1].c_str(), ",f,d,i,") != 1) continue;
    const std::string &type = w[1], &cls = w[2], &path = w[3], &mode = w[4], &owner = w[5],
                      &group = w[6];
    std::string installed, source;
    // With pkgName P, "/etc/x" is copied from P/root/etc/x to /etc/x, while "bin/x" comes from
    // P/reloc/bin/x and lands in Orvan/bin/x below the target directory.
    if (path[0] == '/') {
      installed = path;
      source = SaveStr("%s/%s/root%s", pOrvanInstallDir, pkgName, path.c_str());
    } else {
      installed = SaveStr("%s/%s/%s", pTargetInstallDir, "Orvan", path.c_str());
      source = SaveStr("%s/%s/reloc/%s", pOrvanInstallDir, pkgName, path.c_str());
    }
    std::string reg = std::string(tool) + " -c " + ShellQuote(cls.c_str()) + " " + pkg + " " +
                      ShellQuote(installed.c_str()) + " " + ShellQuote(type.c_str()) + " " +
                      ShellQuote(mode.c_str()) + " " + ShellQuote(owner.c_str()) + " " +
                      ShellQuote(group.c_str()) + " 1>/dev/null 2>/dev/null";
    runUnchecked(reg);
    copyOver(source, installed);
    printf(".");
    fflush(stdout);
    flDotsOpen = 1;
  }
  CloseInputFile();

  // Must stay after the loop: -f tells installf that the registrations are complete.
  runUnchecked(std::string(tool) + " -f " + pkg + " 1>/dev/null 2>/dev/null");

  char *info = SaveStr("/var/sadm/pkg/%s/pkginfo", pkgName);
  char *tmp = SaveStr("/var/sadm/pkg/%s/pkginfo.tmp", pkgName);
  // The sed output below is appended, so a leftover temporary file would end up in front of the
  // new text.
  SysCmd(kRowRm, kLogged, "%s", ShellQuote(tmp));
  runUnchecked(std::string("sed -e\"s/VERSION=[0-9.].*/VERSION=") + OPZZ_SETUP_VERSION + "/\" " +
               ShellQuote(info) + " >> " + ShellQuote(tmp));
  printf(".");
  fflush(stdout);
  SysCmd(kRowMv, kLogged, "%s %s", ShellQuote(tmp), ShellQuote(info));
  return 1;
}

int UpgradeFailureCount(void) { return static_cast<int>(failures.size()); }

// The pointer belongs to the list's string, so it holds only until another failure is added.
const char *UpgradeFailure(int index) {
  if (index < 0 || index >= UpgradeFailureCount()) return nullptr;
  return failures[static_cast<std::size_t>(index)].c_str();
}
