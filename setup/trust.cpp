// Medium checks: the checksum list SHA256SUMS and its signature, before anything is changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "setup/setup.h"
#include "utils/utils.h"

const char *pKeyringFile = nullptr;

namespace {

const char kSums[] = "SHA256SUMS";

// Ends the run before anything was changed: the message on standard error and in the log.
[[noreturn]] void refuse(int status, const std::string &text) { SetupFail(status, "%s", text.c_str()); }

// The program's path as the command search finds it (the trusted search path); "" when absent.
std::string findProgram(const char *name) {
  char *found = FindCommand(name);
  return found ? found : "";
}

// Runs argv (argv[0] a path) with standard input from /dev/null and its standard output
// kept in *out; standard error is discarded. The exit status, or -1 when it did not exit.
int runCapture(const std::vector<std::string> &argv, std::string *out) {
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

// Under --keyring: SHA256SUMS must carry a good signature by a key of the keyring.
void checkSignature(const std::string &medium) {
  std::string keyring = pKeyringFile;
  if (!isRegular(medium + "/" + kSums))
    refuse(SETUP_EXIT_UNTRUSTED, "the medium is not signed: it has no " + std::string(kSums));
  std::string sig = mediumFile(medium, {"SHA256SUMS.sig", "SHA256SUMS.SIG"});
  if (sig.empty())
    refuse(SETUP_EXIT_UNTRUSTED, "the medium is not signed: it has no SHA256SUMS.sig");
  std::string gpgv = needProgram("gpgv");
  std::string status;
  // An empty home that nobody can create: only the named keyring counts.
  int rc = runCapture({gpgv, "--homedir", "/nonexistent", "--status-fd", "1", "--keyring", keyring,
                       "--", medium + "/" + sig, medium + "/" + kSums},
                      &status);
  if (rc != 0 || status.find("[GNUPG:] VALIDSIG ") == std::string::npos)
    refuse(SETUP_EXIT_UNTRUSTED,
           sig + " is not a good signature of " + kSums + " by a key of " + keyring);
  PutLogMsg("%s: good signature by a key of %s\n", kSums, keyring.c_str());
}

// The names the medium list copies (up to its end line), each once.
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
      bool seen = false;
      for (const std::string &n : names) seen = seen || n == word;
      if (!seen) names.push_back(word);
    }
  }
  return names;
}

// Every file SHA256SUMS names must be there with that checksum, and every file the medium
// list copies must be among them.
void checkSums(const std::string &medium) {
  std::string text;
  {
    FILE *f = fopen((medium + "/" + kSums).c_str(), "r");
    if (!f) refuse(SETUP_EXIT_MEDIUM, std::string("cannot read ") + kSums + ": " + strerror(errno));
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
    fclose(f);
  }
  std::map<std::string, std::string> sums;  // name -> checksum
  std::vector<std::string> order;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (line.empty()) continue;
    // "<64 hex digits> <space or *><name>", as sha256sum writes it.
    bool ok = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
    for (int k = 0; ok && k < 64; ++k) ok = isxdigit(static_cast<unsigned char>(line[k])) != 0;
    std::string name = ok ? line.substr(66) : "";
    if (!ok || !isPlainName(name) || sums.count(name))
      refuse(SETUP_EXIT_MEDIUM, std::string(kSums) + " line " + std::to_string(number) +
                                    " is not a checksum line of a medium file");
    std::string sum = line.substr(0, 64);
    for (char &c : sum) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    sums[name] = sum;
    order.push_back(name);
  }

  for (const std::string &name : order) {
    struct stat st;
    if (lstat((medium + "/" + name).c_str(), &st) != 0)
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is missing");
    if (!S_ISREG(st.st_mode))
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is not a regular file");
  }
  for (const std::string &name : listedFiles())
    if (name != kSums && name != "SHA256SUMS.sig" && name != "SHA256SUMS.SIG" && !sums.count(name))
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is not listed in " + kSums);
  if (order.empty()) return;

  std::vector<std::string> argv = {needProgram("sha256sum"), "-b", "--"};
  for (const std::string &name : order) argv.push_back(medium + "/" + name);
  std::string out;
  if (runCapture(argv, &out) != 0)
    refuse(SETUP_EXIT_MEDIUM, std::string("the medium's files cannot be read to check ") + kSums);
  std::size_t at = 0;
  for (const std::string &name : order) {
    std::string got = out.substr(at, 64);
    std::size_t nl = out.find('\n', at);
    at = nl == std::string::npos ? out.size() : nl + 1;
    if (got != sums[name])
      refuse(SETUP_EXIT_MEDIUM, "medium file " + name + " is damaged: its checksum differs from " + kSums);
  }
  PutLogMsg("%s: %zu medium files checked\n", kSums, order.size());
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
    checkSignature(dir);
  }
  if (isRegular(dir + "/" + kSums)) checkSums(dir);
}
