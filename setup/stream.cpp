// The archive pieces decompressed as one stream in a child of the installer, fed to tar through
// a named pipe that stands where the joined archive would: no joined or decompressed copy is
// written, and tar's command and log line stay as they are. zlib is loaded when the run needs
// it; without it (or for an archive that is not gzip data) the pieces are joined and
// decompressed by the commands as before.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "setup/setup.h"

namespace {

// The functions of zlib the stream takes, from the library loaded at run time.
struct Zlib {
  int (*init)(z_streamp, int, const char *, int) = nullptr;  // inflateInit2_
  int (*step)(z_streamp, int) = nullptr;                     // inflate
  int (*reset)(z_streamp) = nullptr;                         // inflateReset
  int (*end)(z_streamp) = nullptr;                           // inflateEnd
};

// zlib, loaded once; null when the system has none.
const Zlib *zlib(void) {
  static Zlib z;
  static int loaded = -1;
  if (loaded >= 0) return loaded ? &z : nullptr;
  loaded = 0;
  void *lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  z.init = reinterpret_cast<decltype(z.init)>(dlsym(lib, "inflateInit2_"));
  z.step = reinterpret_cast<decltype(z.step)>(dlsym(lib, "inflate"));
  z.reset = reinterpret_cast<decltype(z.reset)>(dlsym(lib, "inflateReset"));
  z.end = reinterpret_cast<decltype(z.end)>(dlsym(lib, "inflateEnd"));
  loaded = z.init && z.step && z.reset && z.end ? 1 : 0;
  return loaded ? &z : nullptr;
}

bool writeAll(int fd, const unsigned char *data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The decompressed stream is written with its last part held back until every member's
// checksum and length have been checked: tar never sees the end of an archive that turns
// out damaged, so it fails as it would on a damaged archive.
constexpr std::size_t kHeldBack = 64 * 1024;

class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  bool add(const unsigned char *data, std::size_t n) {
    held_.insert(held_.end(), data, data + n);
    if (held_.size() < 4 * kHeldBack) return true;
    std::size_t out = held_.size() - kHeldBack;
    if (!writeAll(fd_, held_.data(), out)) return false;
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(out));
    return true;
  }
  bool finish(void) { return writeAll(fd_, held_.data(), held_.size()); }

 private:
  int fd_;
  std::vector<unsigned char> held_;
};

// Inflates the pieces, in order, as one run of gzip members into out. Bytes after the last
// member that begin no new member are left, as gzip leaves trailing garbage. True when
// every member was whole and checked.
bool inflatePieces(const Zlib &z, const std::vector<std::string> &pieces, Output &out) {
  z_stream s{};
  if (z.init(&s, 16 + MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof s)) != Z_OK) return false;
  static unsigned char in[1 << 18], buf[1 << 18];
  bool ok = true, memberOpen = false, done = false;
  for (std::size_t p = 0; ok && !done && p < pieces.size(); ++p) {
    int fd = open(pieces[p].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ok = false;
    for (ssize_t n; ok && !done && (n = read(fd, in, sizeof in)) != 0;) {
      if (n < 0) {
        ok = errno == EINTR;
        continue;
      }
      s.next_in = in;
      s.avail_in = static_cast<uInt>(n);
      while (ok && s.avail_in > 0) {
        if (!memberOpen && (s.next_in[0] != 0x1f || (s.avail_in >= 2 && s.next_in[1] != 0x8b))) {
          done = true;  // trailing bytes that start no member
          break;
        }
        memberOpen = true;
        s.next_out = buf;
        s.avail_out = sizeof buf;
        int rc = z.step(&s, Z_NO_FLUSH);
        ok = (rc == Z_OK || rc == Z_STREAM_END) && out.add(buf, sizeof buf - s.avail_out);
        if (ok && rc == Z_STREAM_END) {
          memberOpen = false;
          ok = z.reset(&s) == Z_OK;
        }
      }
    }
    if (fd >= 0) close(fd);
  }
  z.end(&s);
  return ok && !memberOpen && out.finish();
}

// The feeding child: writes the stream into the pipe once tar opens it; status 0 when it was
// whole. It dies with the installer.
[[noreturn]] void feed(const Zlib &z, const std::vector<std::string> &pieces, const std::string &fifo, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) _exit(1);
  Output out(fd);
  bool ok = inflatePieces(z, pieces, out);
  close(fd);
  _exit(ok ? 0 : 1);
}

bool startsGzip(const std::string &path) {
  unsigned char magic[2] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool gz = read(fd, magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  close(fd);
  return gz;
}

}  // namespace

int ArchiveStreamable(const char *const *pieces, int count) {
  return count > 0 && startsGzip(pieces[0]) && zlib() != nullptr ? 1 : 0;
}

long StartArchiveStream(const char *const *list, int count, const char *fifo) {
  std::vector<std::string> pieces(list, list + count);
  const Zlib *z = zlib();
  if (z == nullptr) return -1;
  unlink(fifo);
  if (mkfifo(fifo, 0600) != 0) return -1;
  pid_t parent = getpid();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) feed(*z, pieces, fifo, parent);
  if (pid < 0) unlink(fifo);
  return pid;
}

int FinishArchiveStream(long feeder, const char *fifo) {
  if (feeder <= 0) return 0;
  // A feeder still waiting for a reader (tar never opened the pipe) is let go.
  int fd = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  int status = 0;
  while (waitpid(static_cast<pid_t>(feeder), &status, 0) < 0)
    if (errno != EINTR) return 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
