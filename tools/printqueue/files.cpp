// Files of the queues: the scripts printqueue installs, and whether a device can be written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "SysCmd/SysCmd.h"
#include "printqueue.h"
#include "utils/utils.h"

namespace printqueue {
namespace {

// errno of access(path, mode) for the user uid with only the group gid, 0 when allowed. The
// kernel decides (ACLs and the search bits of every directory on the way included), in a
// child that has given up root for that user.
int accessAs(const std::string &path, int mode, unsigned uid, unsigned gid) {
  if (uid == geteuid() && gid == getegid()) return access(path.c_str(), mode) == 0 ? 0 : errno;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    gid_t g = gid;
    if (setgroups(1, &g) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(EPERM);
    _exit(access(path.c_str(), mode) == 0 ? 0 : errno & 0xff);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : EPERM;
}

}  // namespace

int InstallScript(const std::string &dest, const std::string &text) {
  std::size_t slash = dest.rfind('/');
  std::string name = dest.substr(slash + 1), dir = dest.substr(0, slash);
  std::string src = ScratchFile(name, text, 0755);
  if (src.empty()) return EXIT_FAILED;
  // The filters run as the print system's own do: from a directory only root can change.
  char why[1024];
  if (!TrustedPath(dir.c_str(), TRUST_MAY_BE_MISSING, why, sizeof why)) {
    fprintf(stderr, LocalMessage("printqueue: unsafe filter directory %s: %s\n"), dir.c_str(), why);
    return EXIT_UNSAFE;
  }
  std::string part = dest + ".new";
  const char *p = ShellQuote(part.c_str());
  if (SysCmd(kRowMkdir, kLogged, "%s", ShellQuote(dir.c_str())) != 0)
    return Failed(("making " + dir).c_str());
  if (SysCmd(kRowCp, kLogged, "%s %s", ShellQuote(src.c_str()), p) != 0 ||
      SysCmd(kRowChown, kLogged, "root:root %s", p) != 0 ||
      SysCmd(kRowChmod, kLogged, "755 %s", p) != 0 ||
      SysCmd(kRowMv, kLogged, "%s %s", p, ShellQuote(dest.c_str())) != 0)
    return Failed(("installing " + dest).c_str());
  return EXIT_OK;
}

std::string DeviceProblem(const std::string &path, unsigned uid, unsigned gid, bool mayCreate) {
  struct stat st;
  std::string target = path;
  int mode = W_OK;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !mayCreate) return strerror(errno);
    std::size_t slash = path.rfind('/');
    std::string dir = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return "its directory " + dir + " does not exist";
    target = dir;
    mode = W_OK | X_OK;
  } else if (S_ISDIR(st.st_mode)) {
    return "it is a directory";
  }
  int err = accessAs(target, mode, uid, gid);
  if (err == 0) return "";
  std::string why = strerror(err);
  if (uid != 0) {
    const struct passwd *pw = getpwuid(uid);
    const struct group *gr = getgrgid(gid);
    why += " for the user " + (pw ? std::string(pw->pw_name) : std::to_string(uid)) + " (group " +
           (gr ? std::string(gr->gr_name) : std::to_string(gid)) + ")";
  }
  return target == path ? why : "its directory " + target + ": " + why;
}

int RefuseDevice(const std::string &device, const std::string &why) {
  fprintf(stderr, LocalMessage("printqueue: the print system cannot write to the device %s: %s\n"),
          device.c_str(), why.c_str());
  return EXIT_USAGE;
}

}  // namespace printqueue
