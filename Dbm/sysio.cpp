// File-system access of the record database: reads that never block, and the writer lock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"

int DbmEntryExists(const std::string &path) {
  // Only a name that is not there is absent: an entry whose status cannot be had (an I/O
  // error) is taken as there, so that opening it fails and says why.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int DbmOpenFd(const std::string &path, int *pErr) {
  // Anything but a regular file is refused before it is opened (a FIFO would wait for a
  // writer, a device may act on being opened), and again after, in case it was swapped.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *pErr = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *pErr = DBM_NOT_REGULAR;
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *pErr = errno;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *pErr = DBM_NOT_REGULAR;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *pErr = 0;
  return fd;
}

std::string DbmErrorText(int err) {
  return err == DBM_NOT_REGULAR ? "not a regular file" : std::strerror(err);
}

void DbmReportUnopened(const std::string &path, int err) {
  if (err == DBM_NOT_REGULAR)
    fprintf(stderr, "ERROR: %s is not a regular file\n", path.c_str());
  else
    fprintf(stderr, "ERROR: can't open file, %s\n", path.c_str());
}

FILE *DbmOpenRead(const std::string &path, int report, int *pErr) {
  int err = 0;
  int fd = DbmOpenFd(path, &err);
  FILE *pFile = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (fd >= 0 && !pFile) {
    err = errno;
    close(fd);
  }
  if (!pFile && report) DbmReportUnopened(path, err);
  if (pErr) *pErr = err;
  return pFile;
}

unsigned char *DbmReadWhole(const std::string &path, long *pSize, int *pErr) {
  *pSize = 0;
  int fd = DbmOpenFd(path, pErr);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *pErr = errno;
    close(fd);
    return nullptr;
  }
  *pSize = long(st.st_size);
  if (st.st_size == 0) {
    close(fd);
    return nullptr;
  }
  size_t cap = size_t(st.st_size);
  auto *pBuf = static_cast<unsigned char *>(GetMem(cap + 1));
  size_t got = 0;
  while (pBuf) {
    ssize_t n = read(fd, pBuf + got, cap - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *pErr = errno;
      PutMem(pBuf);
      pBuf = nullptr;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
    if (got == cap) {
      // Written files are replaced, never grown in place; one that grows anyway is read whole.
      auto *pGrown = static_cast<unsigned char *>(AdjustMem(pBuf, cap * 2 + 1));
      if (!pGrown) break;
      pBuf = pGrown;
      cap *= 2;
    }
  }
  close(fd);
  if (!pBuf) return nullptr;
  pBuf[got] = 0;
  *pSize = long(got);
  return pBuf;
}

void DbmMakeDir(const std::string &dir, const char *pMode) {
  CreateFile(dir.c_str(), nullptr, pMode, nullptr, nullptr);
}

char *DbmDirList(const char *pDir) { return GetDirFileList(pDir); }

std::string DbmDirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// Writer locks this process holds, by directory: the lock file description and how many
// nested scopes use it (an archive inside a store takes the store's lock again).
struct HeldLock {
  int fd;
  int depth;
};
std::map<std::string, HeldLock> heldLocks;

double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

double DbmRetrySeconds = 1.0;

void DbmRetryPause() {
  const double whole = static_cast<double>(static_cast<long>(DbmRetrySeconds));
  timespec ts{static_cast<time_t>(whole), static_cast<long>((DbmRetrySeconds - whole) * 1e9)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool DbmWriteLock::acquire(const std::string &target, bool createDir) {
  release();
  std::string dir = DbmDirOf(target);
  auto held = heldLocks.find(dir);
  if (held != heldLocks.end()) {
    ++held->second.depth;
    dir_ = dir;
    return true;
  }
  if (createDir && !DbmEntryExists(dir)) DbmMakeDir(dir, nullptr);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "ERROR: Can't write to %s: %s\n", target.c_str(), std::strerror(errno));
    return false;
  }
  // Ten tries of a second each, as for opening a database; within a try the lock is asked
  // for again after short waits, so that a writer gets it soon after the holder is done.
  bool locked = false;
  for (int attempt = 0; attempt < 10 && !locked; ++attempt) {
    double end = monotonicSeconds() + DbmRetrySeconds;
    long waitUs = 200;
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (monotonicSeconds() >= end) break;
      usleep(useconds_t(waitUs));
      if (waitUs < 5000) waitUs *= 2;
    }
    if (!locked && errno != EWOULDBLOCK && errno != EINTR) break;
  }
  if (!locked) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK)
      fprintf(stderr, "ERROR: Can't write to %s: another writer holds the lock on %s\n",
              target.c_str(), dir.c_str());
    else
      fprintf(stderr, "ERROR: Can't write to %s: cannot lock %s: %s\n", target.c_str(),
              dir.c_str(), std::strerror(err));
    return false;
  }
  heldLocks[dir] = HeldLock{fd, 1};
  dir_ = dir;
  return true;
}

void DbmWriteLock::release() {
  if (dir_.empty()) return;
  auto held = heldLocks.find(dir_);
  if (held != heldLocks.end() && --held->second.depth == 0) {
    close(held->second.fd);  // closing the only descriptor ends the lock
    heldLocks.erase(held);
  }
  dir_.clear();
}
