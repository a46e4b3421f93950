// Installation medium: the medium list, copying the medium, joining and unpacking the archive.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

constexpr std::string_view kEndOfList = "end_of_list";
const char *const kUnpackLog = "/tmp/setup.log";

// Creates the work area as a new directory of this process, not writable by other users.
// Anything in its way (left by a failed removal, or put there since) ends the run: the
// medium is never copied into a directory the installer did not make itself.
void makeWorkArea(const char *workArea) {
  if (mkdir(workArea, 0755) != 0) {
    int err = errno;
    SetupFail(SETUP_EXIT_USAGE, "couldn't create the work area %s: %s", workArea, strerror(err));
  }
  struct stat st;
  if (lstat(workArea, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    SetupFail(SETUP_EXIT_UNSAFE, "the work area %s was replaced while it was created", workArea);
  }
}

// The words of text split at any of delims, with no escapes.
std::vector<std::string> splitWords(std::string_view text, std::string_view delims) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find_first_not_of(delims, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delims, start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

// Copies every file the medium list names (the list is in LineBuf) into the work area.
// Lines end at newlines and carriage returns; a line "end_of_list" ends the list, a word
// "end_of_list" only the rest of its line. Words are taken with the tokenizer's escapes.
void copyMedium(const char *workArea) {
  std::string list = LineBuf;
  std::vector<char> word(list.size() + 1);
  for (const std::string &line : splitWords(list, "\n\r")) {
    if (line == kEndOfList) break;
    const char *cursor = line.c_str();
    while (GetTokenD(nullptr, " \t\r\n", &cursor, word.data())) {
      if (kEndOfList == word.data()) break;
      // A file the list names but the medium lacks is an incomplete medium, not a failing
      // copy.
      char *from = SaveStr("%s/%s", pPathToSetup, word.data());
      if (access(from, R_OK) != 0)
        SetupFail(SETUP_EXIT_MEDIUM, "the medium lacks %s, named in its list (%s: %s)", word.data(), from,
                  strerror(errno));
      SysCmd(9, 2, "%s %s", ShellQuote(SaveStr("%s/%s", pPathToSetup, word.data())),
             ShellQuote(workArea));
    }
  }
}

// Runs argv with standard output and error appended to the unpacking log; gives the wait
// status. The log is opened without following links and must be a regular file; when it
// cannot be had that way the output is discarded.
int runToUnpackLog(const std::vector<const char *> &argv) {
  int fd = open(kUnpackLog, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char *> args;
    for (const char *a : argv) args.push_back(const_cast<char *>(a));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (fd >= 0) close(fd);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

void GetDisksData(const char *dir) {
  if (GetFileContent(dir, "disks")) return;
  if (GetFileContent(dir, "DISKS")) {
    // Such media show their names in upper case; the terminator keeps its case.
    char *end = strstr(LineBuf, kEndOfList.data());
    if (!end) end = LineBuf + strlen(LineBuf);
    for (char *p = LineBuf; p < end; ++p) {
      if (islower(static_cast<unsigned char>(*p))) *p = static_cast<char>(toupper(*p));
    }
    return;
  }
  ErrorMsg(2, SETUP_EXIT_MEDIUM, "%s", SaveStr(nlsSetupStrCvt(21), "Orvan"));
}

void genZFile(void) {
  if (chdir(pOrvanInstallDir) != 0) {
    // The pieces are addressed by full paths; the working directory only matters to tar.
    PutLogMsg("WARNING_MSG: couldn't change to %s: %s\n", pOrvanInstallDir, strerror(errno));
    LogWarningCount++;
  }
  GetDisksData(pOrvanInstallDir);
  std::string list = LineBuf;
  char *archive = SaveStr("%s/%s.tar.Z", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  for (const std::string &word : splitWords(list, " \n\r")) {
    if (word == kEndOfList) break;
    if (word.compare(0, 8, "pkg_tar.") != 0 && word.compare(0, 8, "PKG_TAR.") != 0) continue;
    if (!FindFile(pOrvanInstallDir, word.c_str())) continue;
    SysCmd(-3, 2, "%s >> %s", ShellQuote(SaveStr("%s/%s", pOrvanInstallDir, word.c_str())),
           ShellQuote(archive));
  }
}

void unpackArchive(void) {
  char *compressed = SaveStr("%s/%s.tar.Z", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  if (flDryRun) DryRunRun(SaveStr("/usr/bin/uncompress %s", ShellQuote(compressed)));
  if (runToUnpackLog({"/usr/bin/uncompress", compressed}) != 0) {
    if (flDryRun) DryRunRun(SaveStr("/usr/bin/gzip -dfv %s", ShellQuote(compressed)));
    runToUnpackLog({"/usr/bin/gzip", "-dfv", compressed});
  }

  // tar unpacks into the working directory: anywhere else would scatter the package.
  if (chdir(pOrvanInstallDir) != 0) {
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't change to %s: %s", pOrvanInstallDir, strerror(err));
  }
  SysCmd(34, 2, "%s", ShellQuote(SaveStr("%s/%s.tar", pOrvanInstallDir, OPZZ_ARCHIVE_NAME)));
  DeleteFile(pOrvanInstallDir, OPZZ_ARCHIVE_NAME ".tar");
  if (flDryRun) DryRunUnpacked();
}

int installFromSite(const char *workArea) {
  DeleteFile(workArea, nullptr);
  makeWorkArea(workArea);
  JournalWorkAreaMade();
  GetDisksData(pPathToSetup);
  copyMedium(workArea);
  Install();
  return 0;
}
