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
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

constexpr std::string_view kEndOfList = "end_of_list";
const char *const kUnpackLog = "/tmp/setup.log";

bool mediumCopied = false;  // copyMediumToWorkArea has run
std::string mediumVersion;  // first line of the copied version file, when it counts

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

// The version file of the medium, "" when it has none.
std::string versionFile(void) {
  struct stat st;
  for (const char *name : {"version", "VERSION"})
    if (lstat(SaveStr("%s/%s", pPathToSetup, name), &st) == 0) return name;
  return "";
}

// The files to copy, in order: every word of the medium list (in LineBuf), then the checksum
// list, its signature and the version when the medium has them and the list does not name
// them (the version only when SHA256SUMS lists it). Lines end at newlines and carriage
// returns; a line "end_of_list" ends the list, a word "end_of_list" only the rest of its line.
// Words are taken with the tokenizer's escapes.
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
  const std::string version = versionFile();
  for (const char *name : {"SHA256SUMS", "SHA256SUMS.sig", "SHA256SUMS.SIG", "version", "VERSION"}) {
    struct stat st;
    if (std::find(files.begin(), files.end(), name) != files.end() ||
        lstat(SaveStr("%s/%s", pPathToSetup, name), &st) != 0)
      continue;
    if (name == version && !MediumFileListed(name)) continue;
    files.emplace_back(name);
  }
  return files;
}

// The package version from the copied version file, when SHA256SUMS lists it; a version file
// it does not list is not believed: the installer's own version is recorded (with a warning).
void takeVersion(const char *workArea) {
  const std::string name = versionFile();
  if (name.empty()) return;
  if (!MediumFileListed(name.c_str())) {
    SetupWarn("the medium's %s file is not listed in SHA256SUMS: the installer's version %s is recorded",
              name.c_str(), OPZZ_SETUP_VERSION);
    return;
  }
  if (FILE *f = fopen(SaveStr("%s/%s", workArea, name.c_str()), "re")) {
    char line[256];
    if (fgets(line, sizeof line, f) != nullptr) mediumVersion = line;
    fclose(f);
  }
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

// The pieces genZFile found, in list order (full pool paths).
std::vector<const char *> streamedPieces;

// Appends the pieces to the compressed archive, one cat each.
void joinPieces(void) {
  char *archive = SaveStr("%s/%s.tar.Z", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  long long total = 0;
  for (const char *piece : streamedPieces) total += fileSize(piece);
  ProgressBegin(LocalMessage("Joining the archive"), total);
  for (const char *piece : streamedPieces) {
    SysCmd(Unlogged(kRowCat), kFatal, "%s >> %s", ShellQuote(piece), ShellQuote(archive));
    ProgressAdvance(fileSize(piece));
  }
  ProgressEnd();
  streamedPieces.clear();
}

// Decompresses the joined archive with uncompress, else gzip (output to the unpacking log).
void decompressJoined(void) {
  char *compressed = SaveStr("%s/%s.tar.Z", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  char *tar = SaveStr("%s/%s.tar", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  if (flDryRun) DryRunRun(SaveStr("/usr/bin/uncompress %s", ShellQuote(compressed)));
  ProgressBegin(LocalMessage("Unpacking the archive"), gzipContentSize(compressed));
  if (runToUnpackLog({"/usr/bin/uncompress", compressed}, tar) != 0) {
    if (flDryRun) DryRunRun(SaveStr("/usr/bin/gzip -dfv %s", ShellQuote(compressed)));
    runToUnpackLog({"/usr/bin/gzip", "-dfv", compressed}, tar);
  }
  ProgressEnd();
}

// Unpacks the archive with the designed tar command. Read from the stream's pipe, tar must
// gather whole records from its short reads, as it does on standard input: TAR_OPTIONS adds
// that to the caller's own options for this one command.
void extractWithTar(const char *tarFile, bool fromPipe) {
  const char *callers = getenv("TAR_OPTIONS");
  std::string saved = callers ? callers : "";
  if (fromPipe) setenv("TAR_OPTIONS", ("--read-full-records " + saved).c_str(), 1);
  SysCmd(kRowTarExtract, kFatal, "%s", ShellQuote(tarFile));
  if (!fromPipe) return;
  if (callers)
    setenv("TAR_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("TAR_OPTIONS");
}

}  // namespace

const char *ReadMediumList(const char *dir) {
  for (const char *name : {"disks", "DISKS"}) {
    if (!GetFileContent(dir, name)) continue;
    // Read from the medium itself: the bytes used are the ones checked.
    if (pPathToSetup != nullptr && strcmp(dir, pPathToSetup) == 0) CheckMediumText(name, LineBuf, strlen(LineBuf));
    return name;
  }
  return nullptr;
}

void GetDisksData(const char *dir) {
  const char *name = ReadMediumList(dir);
  if (name != nullptr && strcmp(name, "disks") == 0) return;
  if (name != nullptr) {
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
  streamedPieces.clear();
  for (const std::string &word : splitWords(list, " \n\r")) {
    if (word == kEndOfList) break;
    if (word.compare(0, 8, "pkg_tar.") != 0 && word.compare(0, 8, "PKG_TAR.") != 0) continue;
    if (!FindFile(pOrvanInstallDir, word.c_str())) continue;
    streamedPieces.push_back(SaveStr("%s/%s", pOrvanInstallDir, word.c_str()));
  }
  // gzip pieces go to tar as one stream when zlib is at hand (unpackArchive); a dry run
  // shows the commands as they are.
  if (!flDryRun && ArchiveStreamable(streamedPieces.data(), static_cast<int>(streamedPieces.size()))) return;
  joinPieces();
}

void unpackArchive(void) {
  char *tarFile = SaveStr("%s/%s.tar", pOrvanInstallDir, OPZZ_ARCHIVE_NAME);
  long feeder = -1;
  if (!streamedPieces.empty()) {
    feeder = StartArchiveStream(streamedPieces.data(), static_cast<int>(streamedPieces.size()), tarFile);
    if (feeder < 0) joinPieces();
  }
  if (feeder >= 0) {
    // The decompressors would have made the unpacking log (and replaced what stood there).
    int log = openUnpackLog();
    if (log >= 0) close(log);
  }
  if (feeder < 0) decompressJoined();

  // tar unpacks into the working directory: anywhere else would scatter the package.
  if (chdir(pOrvanInstallDir) != 0) {
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't change to %s: %s", pOrvanInstallDir, strerror(err));
  }
  extractWithTar(tarFile, feeder >= 0);
  if (feeder >= 0 && !FinishArchiveStream(feeder, tarFile))
    SetupFail(SETUP_EXIT_FATAL, "the archive in %s could not be decompressed whole", pOrvanInstallDir);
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
  // Each file is checked on its copy, in the work area nobody else can change: what the run
  // reads afterwards is what was checked.
  long long total = 0;
  for (const std::string &name : files) total += fileSize(SaveStr("%s/%s", pPathToSetup, name.c_str()));
  ProgressBegin(LocalMessage("Copying the medium"), total);
  for (const std::string &name : files) {
    SysCmd(kRowCp, kFatal, "%s %s", ShellQuote(SaveStr("%s/%s", pPathToSetup, name.c_str())), ShellQuote(workArea));
    // A copy made in process was hashed as it was written; one the program made is read here.
    char *copy = SaveStr("%s/%s", workArea, name.c_str());
    std::string digest = CopiedDigest(copy);
    CheckMediumCopy(name.c_str(), copy, digest.empty() ? nullptr : digest.c_str());
    ProgressAdvance(fileSize(copy));
  }
  ProgressEnd();
  MediumCopiesChecked();
  takeVersion(workArea);
  mediumCopied = true;
  if (flDryRun) DryRunHold();
}

const char *MediumVersion(void) { return mediumVersion.empty() ? nullptr : mediumVersion.c_str(); }

int installFromSite(const char *workArea) {
  if (!mediumCopied) copyMediumToWorkArea(workArea);
  Install();
  return 0;
}
