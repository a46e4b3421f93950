// Medium checks: the checksum list SHA256SUMS and its signature, read once before anything
// is changed; every medium file is then checked as it is used: the installer itself, the
// medium list and the size files as they are read, the rest as they are copied.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

const char *pKeyringFile = nullptr;
unsigned char flRequireChecksums = 0;

namespace {

const char kSums[] = "SHA256SUMS";
// The most of SHA256SUMS or its signature that is read.
constexpr std::size_t kMaxListBytes = 1u << 20;

// What was read of the medium's checksum list, once, before anything changed.
struct Sums {
  bool present = false;                      // the medium has SHA256SUMS
  std::string text;                          // its bytes, as read and as signed
  std::string signatureName, signature;      // SHA256SUMS.sig (or .SIG) and its bytes
  std::map<std::string, std::string> sum;    // file name -> checksum (lower-case hex)
  std::vector<std::string> order;            // names in the list's order
  std::size_t copiesChecked = 0;             // copied files checked so far
} sums;

// Ends the run before anything was changed: the message on standard error and in the log.
[[noreturn]] void refuse(int status, const std::string &text) { SetupFail(status, "%s", text.c_str()); }

[[noreturn]] void damaged(const std::string &name) {
  refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is damaged: its checksum differs from " + kSums);
}

// The program's path as the command search finds it (the trusted search path); "" when absent.
std::string findProgram(const char *name) {
  char *found = FindCommand(name);
  return found ? found : "";
}

// Runs argv (argv[0] a path) with standard input from /dev/null and its standard output
// kept in *out; standard error is discarded. inputs are descriptors handed to the program as
// 3, 4, ... The exit status, or -1 when it did not exit.
int runCapture(const std::vector<std::string> &argv, std::string *out, const std::vector<int> &inputs = {}) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(pipeFds[1], 1);
    dup2(null, 2);
    close(pipeFds[0]);
    // Moved above every descriptor they could land on first, then into place.
    std::vector<int> moved;
    for (int fd : inputs) moved.push_back(fcntl(fd, F_DUPFD, 3 + static_cast<int>(inputs.size())));
    for (std::size_t i = 0; i < moved.size(); ++i) dup2(moved[i], 3 + static_cast<int>(i));
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out->append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string needProgram(const char *name) {
  std::string path = findProgram(name);
  if (path.empty()) refuse(SETUP_EXIT_NO_COMMAND, std::string("unable to locate system command '") + name + "'");
  return path;
}

// A medium file: a plain name of the medium directory itself.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool isRegular(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first of the names that is a file of the medium, or "".
std::string mediumFile(const std::string &medium, std::initializer_list<const char *> names) {
  for (const char *name : names)
    if (isRegular(medium + "/" + name)) return name;
  return "";
}

// Reads up to limit bytes of a regular file into *text (without following a link); false
// when it cannot be read.
bool readFile(const std::string &path, std::size_t limit, std::string *text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok && text->size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// A descriptor of an anonymous file holding text, for a program to read by /dev/fd/N.
int memoryFile(const std::string &text) {
  int fd = memfd_create("opzz-medium", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Under --keyring: the SHA256SUMS read must carry a good signature by a key of the keyring.
// gpgv checks the very bytes read, which are the ones used afterwards.
void checkSignature(const std::string &medium) {
  std::string keyring = pKeyringFile;
  sums.signatureName = mediumFile(medium, {"SHA256SUMS.sig", "SHA256SUMS.SIG"});
  if (sums.signatureName.empty())
    refuse(SETUP_EXIT_UNTRUSTED, "the medium is not signed: it has no SHA256SUMS.sig");
  if (!readFile(medium + "/" + sums.signatureName, kMaxListBytes, &sums.signature))
    refuse(SETUP_EXIT_UNTRUSTED, "cannot read " + sums.signatureName + ": " + strerror(errno));
  std::string gpgv = needProgram("gpgv");
  int sig = memoryFile(sums.signature), data = memoryFile(sums.text);
  std::string status;
  // An empty home that nobody can create: only the named keyring counts.
  int rc = sig < 0 || data < 0 ? -1
                               : runCapture({gpgv, "--homedir", "/nonexistent", "--status-fd", "1", "--keyring",
                                             keyring, "--", "/dev/fd/3", "/dev/fd/4"},
                                            &status, {sig, data});
  if (sig >= 0) close(sig);
  if (data >= 0) close(data);
  if (rc != 0 || status.find("[GNUPG:] VALIDSIG ") == std::string::npos)
    refuse(SETUP_EXIT_UNTRUSTED,
           sums.signatureName + " is not a good signature of " + kSums + " by a key of " + keyring);
  PutLogMsg("%s: good signature by a key of %s\n", kSums, keyring.c_str());
}

// The names the medium list copies (up to its end line), each once; the list's own bytes
// are checked against SHA256SUMS as they are read.
std::vector<std::string> listedFiles() {
  GetDisksData(pPathToSetup);
  std::string list = LineBuf;
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of("\n\r", pos);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (line == "end_of_list") break;
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t start = line.find_first_not_of(" \t", at);
      if (start == std::string::npos) break;
      std::size_t stop = line.find_first_of(" \t", start);
      if (stop == std::string::npos) stop = line.size();
      std::string word = line.substr(start, stop - start);
      at = stop;
      if (word == "end_of_list") break;
      if (std::find(names.begin(), names.end(), word) == names.end()) names.push_back(word);
    }
  }
  return names;
}

// The lines of SHA256SUMS: "<64 hex digits> <space or *><name>", as sha256sum writes them.
void parseSums(void) {
  int number = 0;
  std::size_t pos = 0;
  const std::string &text = sums.text;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (line.empty()) continue;
    bool ok = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
    for (int k = 0; ok && k < 64; ++k) ok = isxdigit(static_cast<unsigned char>(line[k])) != 0;
    std::string name = ok ? line.substr(66) : "";
    if (!ok || !isPlainName(name) || sums.sum.count(name))
      refuse(SETUP_EXIT_MEDIUM, std::string(kSums) + " line " + std::to_string(number) +
                                    " is not a checksum line of a medium file");
    std::string sum = line.substr(0, 64);
    for (char &c : sum) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    sums.sum[name] = sum;
    sums.order.push_back(name);
  }
}

// SHA-256 of the file at path, followed when it is a link (the program file this process
// runs from is one in /proc); "" when it cannot be read.
std::string sha256OfPath(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string hex = Sha256OfFd(fd);
  close(fd);
  return hex;
}

// A file named in SHA256SUMS that the run does not copy is checked where it is. The installer
// is checked as it runs: the program file this process was started from.
void checkUncopied(const std::string &medium, const std::vector<std::string> &copied) {
  for (const std::string &name : sums.order) {
    if (std::find(copied.begin(), copied.end(), name) != copied.end()) continue;
    bool installer = name == my_name;
    std::string got = sha256OfPath(installer ? "/proc/self/exe" : medium + "/" + name);
    if (got.empty())
      refuse(SETUP_EXIT_MEDIUM, std::string("the medium's files cannot be read to check ") + kSums);
    if (got != sums.sum[name]) damaged(name);
    ++sums.copiesChecked;
  }
}

// Every file SHA256SUMS names must be there as a regular file, and every file the medium list
// copies must be among them.
void checkSums(const std::string &medium) {
  parseSums();
  for (const std::string &name : sums.order) {
    struct stat st;
    if (lstat((medium + "/" + name).c_str(), &st) != 0)
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is missing");
    if (!S_ISREG(st.st_mode))
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is not a regular file");
  }
  std::vector<std::string> copied = listedFiles();
  for (const std::string &name : copied)
    if (name != kSums && name != "SHA256SUMS.sig" && name != "SHA256SUMS.SIG" && !sums.sum.count(name))
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is not listed in " + kSums);
  for (const char *version : {"version", "VERSION"})
    if (sums.sum.count(version)) copied.push_back(version);
  checkUncopied(medium, copied);
}

}  // namespace

void UseKeyring(const char *file) {
  // gpgv takes a name without "/" for one of its home directory; the run changes directory.
  if (file[0] == '/') {
    pKeyringFile = SaveStr_(file);
    return;
  }
  char cwd[4096];
  pKeyringFile = getcwd(cwd, sizeof cwd) ? SaveStr("%s/%s", cwd, file) : SaveStr_(file);
}

void verifyMedium(const char *medium) {
  std::string dir = medium;
  if (pKeyringFile) {
    struct stat st;
    if (stat(pKeyringFile, &st) != 0 || !S_ISREG(st.st_mode) || access(pKeyringFile, R_OK) != 0)
      refuse(SETUP_EXIT_USAGE, std::string("cannot read the keyring ") + pKeyringFile);
    // gpgv reads binary keyrings only: an armored one would look like an unknown key.
    char head[16] = {};
    if (FILE *f = fopen(pKeyringFile, "rb")) {
      std::size_t n = fread(head, 1, sizeof head - 1, f);
      head[n] = '\0';
      fclose(f);
    }
    if (strncmp(head, "-----BEGIN PGP", 14) == 0)
      refuse(SETUP_EXIT_USAGE, std::string("the keyring ") + pKeyringFile +
                                   " is ASCII-armored: gpgv takes a binary keyring (gpg --export KEYID > FILE)");
  }
  sums.present = isRegular(dir + "/" + kSums);
  if (!sums.present) {
    // Older media carry no checksums: they install as before, unless checks are required.
    if (pKeyringFile || flRequireChecksums)
      refuse(SETUP_EXIT_MEDIUM, std::string("the medium has no ") + kSums + ": its files cannot be checked");
    SetupWarn("the medium has no %s: its files were not checked", kSums);
    return;
  }
  if (!readFile(dir + "/" + kSums, kMaxListBytes, &sums.text))
    refuse(SETUP_EXIT_MEDIUM, std::string("cannot read ") + kSums + ": " + strerror(errno));
  if (pKeyringFile) checkSignature(dir);
  checkSums(dir);
}

int MediumHasSums(void) { return sums.present ? 1 : 0; }

int MediumFileListed(const char *name) { return sums.present && sums.sum.count(name) ? 1 : 0; }

void CheckMediumText(const char *name, const char *bytes, std::size_t length) {
  auto it = sums.sum.find(name);
  if (!sums.present || it == sums.sum.end()) return;
  if (Sha256OfText(std::string_view(bytes, length)) != it->second) damaged(name);
}

void CheckMediumCopy(const char *name, const char *copy, const char *digest) {
  if (!sums.present) return;
  std::string expected;
  if (strcmp(name, kSums) == 0)
    expected = Sha256OfText(sums.text);
  else if (!sums.signatureName.empty() && name == sums.signatureName)
    expected = Sha256OfText(sums.signature);
  else if (sums.sum.count(name))
    expected = sums.sum[name];
  else
    return;  // a signature nobody asked to check: not used
  std::string got = digest ? digest : sha256OfPath(copy);
  if (got != expected) damaged(name);
  if (sums.sum.count(name)) ++sums.copiesChecked;
}

void MediumCopiesChecked(void) {
  if (sums.present) PutLogMsg("%s: %zu medium files checked\n", kSums, sums.order.size());
}
