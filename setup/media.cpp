// Installation medium: the medium list, copying the medium, joining and unpacking the archive.
#include <algorithm>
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
#include <time.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

constexpr std::string_view kEndOfList = "end_of_list";
const char *const kUnpackLog = "/tmp/setup.log";

bool mediumCopied = false;  // copyMediumToWorkArea has run

// Creates the work area as a new directory of this process, not writable by other users.
// Anything in its way (left by a failed removal, or put there since) ends the run: the
// medium is never copied into a directory the installer did not make itself.
void makeWorkArea(const char *workArea) {
  if (mkdir(workArea, 0755) != 0) {
    int err = errno;
    SetupFail(err == EEXIST ? SETUP_EXIT_UNSAFE : SETUP_EXIT_USAGE, "couldn't create the work area %s: %s",
              workArea, strerror(err));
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

// The files to copy, in order: every word of the medium list (in LineBuf), then the checksum
// list, its signature and the version when the medium has them and the list does not name
// them. Lines end at newlines and carriage returns; a line "end_of_list" ends the list, a
// word "end_of_list" only the rest of its line. Words are taken with the tokenizer's escapes.
std::vector<std::string> mediumFiles(void) {
  std::vector<std::string> files;
  std::string list = LineBuf;
  std::vector<char> word(list.size() + 1);
  for (const std::string &line : splitWords(list, "\n\r")) {
    if (line == kEndOfList) break;
    const char *cursor = line.c_str();
    while (GetTokenD(nullptr, " \t\r\n", &cursor, word.data())) {
      if (kEndOfList == word.data()) break;
      files.emplace_back(word.data());
    }
  }
  for (const char *name : {"SHA256SUMS", "SHA256SUMS.sig", "SHA256SUMS.SIG", "version", "VERSION"}) {
    struct stat st;
    if (std::find(files.begin(), files.end(), name) == files.end() &&
        lstat(SaveStr("%s/%s", pPathToSetup, name), &st) == 0)
      files.emplace_back(name);
  }
  return files;
}

// The unpacking log in shared /tmp, opened as the run's own log is: a file of ours with one
// name, anything else there replaced without a moment in which another user could put
// something at its name. Gives the descriptor, or -1 when no log can be had.
int openUnpackLog(void) { return OpenLogFile(kUnpackLog, LogFileMode); }

// Size of a file, 0 when it cannot be had.
long long fileSize(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// What a gzip file holds once decompressed (its last four bytes, the size modulo 4 GiB);
// 0 when it is no gzip file (compress's .Z does not tell).
long long gzipContentSize(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char head[2] = {0, 0}, tail[4] = {0, 0, 0, 0};
  bool ok = read(fd, head, 2) == 2 && head[0] == 0x1f && head[1] == 0x8b && lseek(fd, -4, SEEK_END) >= 0 &&
            read(fd, tail, 4) == 4;
  close(fd);
  if (!ok) return 0;
  return static_cast<long long>(tail[0]) | static_cast<long long>(tail[1]) << 8 |
         static_cast<long long>(tail[2]) << 16 | static_cast<long long>(tail[3]) << 24;
}

// Waits for pid; with a growing file named (the progress line is shown), looks at its size
// every tenth of a second meanwhile. The wait status, -1 when the wait fails.
int waitShowingGrowth(pid_t pid, const char *growing) {
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, growing != nullptr ? WNOHANG : 0);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (got == 0) {
      ProgressAt(fileSize(growing));
      const timespec tenth{0, 100 * 1000 * 1000};
      nanosleep(&tenth, nullptr);
    }
  }
}

// Runs argv with standard output and error appended to the unpacking log; gives the wait
// status. When no safe log can be had the output is discarded. growing: a file the program
// writes, whose size the progress line shows meanwhile (or null).
int runToUnpackLog(const std::vector<const char *> &argv, const char *growing = nullptr) {
  int fd = openUnpackLog();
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
  return waitShowingGrowth(pid, ProgressWanted() ? growing : nullptr);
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
  ErrorMsg(kReportFatal, SETUP_EXIT_MEDIUM, "%s", SaveStr(nlsSetupStrCvt(21), "Orvan"));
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
  std::vector<std::string> pieces;
  long long total = 0;
  for (const std::string &word : splitWords(list, " \n\r")) {
    if (word == kEndOfList) break;
    if (word.compare(0, 8, "pkg_tar.") != 0 && word.compare(0, 8, "PKG_TAR.") != 0) continue;
    if (!FindFile(pOrvanInstallDir, word.c_str())) continue;
    pieces.push_back(SaveStr("%s/%s", pOrvanInstallDir, word.c_str()));
    total += fileSize(pieces.back().c_str());
  }
  ProgressBegin(LocalMessage("Joining the archive"), total);
  for (const std::string &piece : pieces) {
    SysCmd(Unlogged(kRowCat), kFatal, "%s >> %s", ShellQuote(piece.c_str()), ShellQuote(archive));
    ProgressAdvance(fileSize(piece.c_str()));
  }
  ProgressEnd();
}

void unpackArchive(void) {
  char *compressed = SaveStr("%s/%s.tar.Z", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  char *tar = SaveStr("%s/%s.tar", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  if (flDryRun) DryRunRun(SaveStr("/usr/bin/uncompress %s", ShellQuote(compressed)));
  ProgressBegin(LocalMessage("Unpacking the archive"), gzipContentSize(compressed));
  if (runToUnpackLog({"/usr/bin/uncompress", compressed}, tar) != 0) {
    if (flDryRun) DryRunRun(SaveStr("/usr/bin/gzip -dfv %s", ShellQuote(compressed)));
    runToUnpackLog({"/usr/bin/gzip", "-dfv", compressed}, tar);
  }
  ProgressEnd();

  // tar unpacks into the working directory: anywhere else would scatter the package.
  if (chdir(pOrvanInstallDir) != 0) {
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't change to %s: %s", pOrvanInstallDir, strerror(err));
  }
  SysCmd(kRowTarExtract, kFatal, "%s", ShellQuote(SaveStr("%s/%s.tar", pOrvanInstallDir, OPZZ_ARCHIVE_NAME)));
  DeleteFile(pOrvanInstallDir, OPZZ_ARCHIVE_NAME ".tar");
  if (flDryRun) DryRunUnpacked();
}

void copyMediumToWorkArea(const char *workArea) {
  GetDisksData(pPathToSetup);
  std::vector<std::string> files = mediumFiles();
  // Every file is examined before anything changes.
  for (const std::string &name : files) {
    char *from = SaveStr("%s/%s", pPathToSetup, name.c_str());
    // A file the list names but the medium lacks is an incomplete medium, not a failing copy.
    if (access(from, R_OK) != 0)
      SetupFail(SETUP_EXIT_MEDIUM, "the medium lacks %s, named in its list (%s: %s)", name.c_str(), from,
                strerror(errno));
    RequireSafeMediumFile(from);
  }
  DeleteFile(workArea, nullptr);
  JournalWorkArea();
  makeWorkArea(workArea);
  long long total = 0;
  for (const std::string &name : files) total += fileSize(SaveStr("%s/%s", pPathToSetup, name.c_str()));
  ProgressBegin(LocalMessage("Copying the medium"), total);
  for (const std::string &name : files) {
    char *from = SaveStr("%s/%s", pPathToSetup, name.c_str());
    SysCmd(kRowCp, kFatal, "%s %s", ShellQuote(from), ShellQuote(workArea));
    ProgressAdvance(fileSize(from));
  }
  ProgressEnd();
  mediumCopied = true;
}

int installFromSite(const char *workArea) {
  if (!mediumCopied) copyMediumToWorkArea(workArea);
  Install();
  return 0;
}
