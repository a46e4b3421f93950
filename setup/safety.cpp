// Directories the run depends on: refused before anything changes when another user can
// change them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "setup/setup.h"
#include "utils/utils.h"

const char *const kRunLockPath = "/run/opzz.lock";

namespace {

int runLockFd = -1;     // the run lock this process holds, or -1
pid_t runLockPid = -1;  // the process that holds it (forked children do not)

// Removes the lock file while the lock is still held: a run that opened the old file then
// finds its name gone and opens the new one.
void releaseRunLock(void) {
  if (runLockFd < 0 || getpid() != runLockPid) return;
  unlink(kRunLockPath);
  close(runLockFd);
  runLockFd = -1;
}

void holdRunLock(int fd) {
  static bool registered = false;
  runLockFd = fd;
  runLockPid = getpid();
  if (!registered) atexit(releaseRunLock);
  registered = true;
}

// The directory that holds path's last component ("/" for a top-level one).
std::string parentOf(const char *path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Examines checked; when another user could change it, ends the run naming role and shown.
void requireSafe(const char *role, const char *shown, const char *checked, int flags) {
  if (!checked) return;
  char why[1024];
  if (TrustedPath(checked, flags, why, sizeof why)) return;
  SetupFail(SETUP_EXIT_UNSAFE, "unsafe %s %s: %s", role, shown, why);
}

void requireSafeTarget(const char *role, const char *target) {
  if (!target) return;
  requireSafe(role, target, SaveStr("%s/Orvan/opzz", strcmp(target, "/") == 0 ? "" : target),
              TRUST_MAY_BE_MISSING);
}

}  // namespace

void RequireSafeWorkAreaParent(const char *dir) {
  // The work area itself is made exclusively by the run, so the parent may be shared.
  requireSafe("work area parent", dir, dir, TRUST_MAY_BE_MISSING | TRUST_SHARED_LAST);
}

void RequireSafeRunPaths(void) {
  // The logs are made and reopened by name in /tmp: only its sticky bit keeps them ours.
  requireSafe("log directory", "/tmp", "/tmp", TRUST_SHARED_LAST);
  requireSafe("medium", pPathToSetup, pPathToSetup, 0);
  if (pOrvanInstallDir) RequireSafeWorkAreaParent(parentOf(pOrvanInstallDir).c_str());
  // The run removes and makes the link /usr/Orvan/opzz; where it leads is the earlier
  // installation's, examined once it is known.
  requireSafe("standard location", "/usr/Orvan/opzz", "/usr/Orvan", TRUST_MAY_BE_MISSING);
  requireSafeTarget("target", pCmdLineInstallDir);
  requireSafeTarget("target", pTargetInstallDir);
  requireSafeTarget("earlier installation", pCurrentInstallDir);
}

void RequireSafeMediumFile(const char *path) {
  requireSafe("medium file", path, path, TRUST_FILE);
}

int TakeRunLock(void) {
  if (runLockFd >= 0 && getpid() == runLockPid) return runLockFd;
  std::string dir = parentOf(kRunLockPath);
  char why[1024];
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, LocalMessage("ERROR: couldn't create %s: %s\n"), dir.c_str(), strerror(errno));
    return -2;
  }
  if (!TrustedPath(dir.c_str(), 0, why, sizeof why)) {
    fprintf(stderr, LocalMessage("ERROR: unsafe run lock directory %s: %s\n"), dir.c_str(), why);
    return -2;
  }
  // The name may be removed by the run that held the lock just before: the lock counts only
  // on the file the name still leads to.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = open(kRunLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
        // Only root can make something else there; it goes, and a lock file takes its place.
        if (unlink(kRunLockPath) == 0 || rmdir(kRunLockPath) == 0) continue;
      }
      fprintf(stderr, LocalMessage("ERROR: couldn't open the run lock %s: %s\n"), kRunLockPath, strerror(errno));
      return -2;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != 0 || held.st_nlink != 1) {
      close(fd);
      unlink(kRunLockPath);
      continue;
    }
    if ((held.st_mode & 07777) != 0600) fchmod(fd, 0600);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fprintf(stderr, LocalMessage("ERROR: another run of %s is in progress (%s is locked)\n"), my_name, kRunLockPath);
      return -1;
    }
    if (lstat(kRunLockPath, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      holdRunLock(fd);
      return fd;
    }
    close(fd);
  }
  fprintf(stderr, LocalMessage("ERROR: another run of %s is in progress (%s is locked)\n"), my_name, kRunLockPath);
  return -1;
}

void AdoptRunLock(int fd) {
  if (fd >= 0) holdRunLock(fd);
}
