// SHA-256 of the files the command runner copies in process, taken from the bytes as they
// are written, so that neither the medium's check nor the manifest reads a copy again. A
// digest stands for the file as it was when its copy ended: it counts only while the file
// keeps its inode, size and times (the runner's own attribute changes are followed).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <memory>
#include <string>
#include <utility>

#include "SysCmd/SysCmd.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"

namespace {

struct Digest {
  off_t size;
  timespec mtime, ctime;
  std::array<char, 64> hex;  // lower-case hex, without a NUL
};

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};
struct FileIdHash {
  std::size_t operator()(const FileId &f) const { return std::hash<ino_t>()(f.ino) * 31 + std::hash<dev_t>()(f.dev); }
};

bool sameTimes(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The digests by file (device and inode), and the copy under way.
std::unordered_map<FileId, Digest, FileIdHash> digests;
std::unique_ptr<Sha256Hasher> current;

void begin(void *, const char *) { current = std::make_unique<Sha256Hasher>(); }

void data(void *, const void *bytes, size_t length) {
  if (current) current->update(bytes, length);
}

void end(void *, const char *path, int ok) {
  struct stat st;
  std::unique_ptr<Sha256Hasher> hasher = std::move(current);
  if (!ok || !hasher || lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  Digest d{st.st_size, st.st_mtim, st.st_ctim, {}};
  const std::string hex = hasher->hex();
  std::copy(hex.begin(), hex.end(), d.hex.begin());
  digests[{st.st_dev, st.st_ino}] = d;
}

// A file whose mode, owner or name the runner changed keeps its content: its digest follows
// the new change time, as long as size and modification time show nothing else happened.
void changed(void *, const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return;
  auto it = digests.find({st.st_dev, st.st_ino});
  if (it == digests.end()) return;
  if (it->second.size == st.st_size && sameTimes(it->second.mtime, st.st_mtim))
    it->second.ctime = st.st_ctim;
  else
    digests.erase(it);
}

const SysCmdCopyWatch kWatch = {nullptr, begin, data, end, changed};

}  // namespace

void WatchCopies(void) { pSysCmdCopyWatch = &kWatch; }

std::string CopiedDigest(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  auto it = digests.find({st.st_dev, st.st_ino});
  if (it == digests.end()) return "";
  const Digest &d = it->second;
  if (d.size != st.st_size || !sameTimes(d.mtime, st.st_mtim) || !sameTimes(d.ctime, st.st_ctim)) return "";
  return std::string(d.hex.begin(), d.hex.end());
}
