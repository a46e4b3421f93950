// cp -p and cp -pr in this process, with the system calls and messages of GNU coreutils'
// cp: the copy, then times, ownership (when it differs) and mode. Cases it does not take
// (access control lists, sparse files, special files, hard-linked or odd destinations, a
// copy into itself) are left to the program before anything is changed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SysCmd/syscmd_int.h"

namespace {

// One entry of a copy: where it comes from and goes, what the source is, whether the
// destination is there already. Directories are followed by their entries, then by a mark
// that ends them (their attributes are set there, after their contents).
struct Step {
  std::string from, to;
  struct stat st;
  bool exists;    // the destination is there (a directory to merge, a file to overwrite)
  bool dirEnd;    // the end of directory "to": its times, owner and mode
};

bool hasXattr(const std::string &path, const char *name, bool follow) {
  ssize_t n = follow ? getxattr(path.c_str(), name, nullptr, 0) : lgetxattr(path.c_str(), name, nullptr, 0);
  return n >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// An access control list on the entry, or a default one a new entry in dir would inherit:
// cp's own handling then applies.
bool aclInvolved(const std::string &path, bool isDir) {
  return hasXattr(path, "system.posix_acl_access", false) ||
         (isDir && hasXattr(path, "system.posix_acl_default", false));
}

// cp takes a file with fewer blocks than its size as possibly sparse and copies its holes.
bool possiblySparse(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_blocks < st.st_size / 512; }

std::string baseName(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A destination cp would treat as this file does: absent, or for a regular source a regular
// file of one name without access control lists, for a link a link, for a directory a
// directory (not a link to one). *exists tells which.
bool destinationFits(const std::string &to, const struct stat &src, bool *exists) {
  struct stat st;
  if (lstat(to.c_str(), &st) != 0) return *exists = false, errno == ENOENT;
  *exists = true;
  if (S_ISDIR(src.st_mode)) return S_ISDIR(st.st_mode) && !aclInvolved(to, true);
  if (S_ISLNK(src.st_mode)) return S_ISLNK(st.st_mode);
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && !aclInvolved(to, false) &&
         !(st.st_dev == src.st_dev && st.st_ino == src.st_ino);
}

// Opens a directory for reading; without marking it read (the look before a copy must not
// change the source) unless asked to.
DIR *openDir(const std::string &dir, bool marked) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | (marked ? 0 : O_NOATIME));
  if (fd < 0) return nullptr;
  DIR *d = fdopendir(fd);
  if (d == nullptr) close(fd);
  return d;
}

// A directory's entry names in the order cp takes them: by inode number.
bool entryNames(const std::string &dir, std::vector<std::string> *names) {
  DIR *d = openDir(dir, false);
  if (d == nullptr) return false;
  std::vector<std::pair<ino_t, std::string>> entries;
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_ino, e->d_name);
  }
  closedir(d);
  std::stable_sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.first < b.first; });
  for (auto &e : entries) names->push_back(std::move(e.second));
  return true;
}

// Appends the steps of copying from to to (the source already lstat'ed into st); false when
// anything in the tree is a case left to the program.
bool planTree(const std::string &from, const std::string &to, const struct stat &st, bool parentNew,
              std::vector<Step> *plan) {
  if (!(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || possiblySparse(st) ||
      aclInvolved(from, S_ISDIR(st.st_mode)))
    return false;
  bool exists = false;
  if (!parentNew && !destinationFits(to, st, &exists)) return false;
  plan->push_back({from, to, st, exists, false});
  if (!S_ISDIR(st.st_mode)) return true;
  std::vector<std::string> names;
  if (!entryNames(from, &names)) return false;
  for (const std::string &name : names) {
    struct stat child;
    if (!BuiltinPlainName(name) || lstat((from + "/" + name).c_str(), &child) != 0) return false;
    if (!planTree(from + "/" + name, to + "/" + name, child, !exists, plan)) return false;
  }
  plan->push_back({from, to, st, exists, true});
  return true;
}

void say(BuiltinRun *run, const std::string &text, int err) {
  run->output.emplace_back(2, std::string(run->program) + ": " + text + ": " + std::strerror(err) + "\n");
  run->status = 1;
}

void watchBegin(const std::string &to) {
  if (pSysCmdCopyWatch && pSysCmdCopyWatch->begin) pSysCmdCopyWatch->begin(pSysCmdCopyWatch->context, to.c_str());
}
void watchData(const void *bytes, std::size_t n) {
  if (pSysCmdCopyWatch && pSysCmdCopyWatch->data) pSysCmdCopyWatch->data(pSysCmdCopyWatch->context, bytes, n);
}
void watchEnd(const std::string &to, bool ok) {
  if (pSysCmdCopyWatch && pSysCmdCopyWatch->end) pSysCmdCopyWatch->end(pSysCmdCopyWatch->context, to.c_str(), ok);
}

// The bytes of in into out; false after reporting a read or write error.
bool copyBytes(int in, int out, const Step &s, BuiltinRun *run) {
  static char buf[1 << 18];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return say(run, "error reading '" + s.from + "'", errno), false;
    if (n == 0) return true;
    watchData(buf, static_cast<std::size_t>(n));
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return say(run, "error writing '" + s.to + "'", errno), false;
      done += w;
    }
  }
}

// Times, then the owner when it differs, then the mode, as cp -p sets them on an open file.
void preserveOpen(int out, const struct stat &src, const std::string &to, BuiltinRun *run) {
  const timespec times[2] = {src.st_atim, src.st_mtim};
  if (futimens(out, times) != 0) say(run, "preserving times for '" + to + "'", errno);
  struct stat now;
  if (fstat(out, &now) == 0 && (now.st_uid != src.st_uid || now.st_gid != src.st_gid) &&
      fchown(out, src.st_uid, src.st_gid) != 0)
    say(run, "failed to preserve ownership for '" + to + "'", errno);
  if (fchmod(out, src.st_mode & 07777) != 0) say(run, "preserving permissions for '" + to + "'", errno);
}

void copyFile(const Step &s, bool followSource, BuiltinRun *run) {
  int in = open(s.from.c_str(), O_RDONLY | O_CLOEXEC | (followSource ? 0 : O_NOFOLLOW));
  if (in < 0) return say(run, "cannot open '" + s.from + "' for reading", errno);
  struct stat src;
  if (fstat(in, &src) != 0 || src.st_dev != s.st.st_dev || src.st_ino != s.st.st_ino) {
    close(in);
    run->output.emplace_back(2, std::string(run->program) + ": skipping file '" + s.from +
                                    "', as it was replaced while being copied\n");
    run->status = 1;
    return;
  }
  int out = s.exists ? open(s.to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)
                     : open(s.to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, src.st_mode & S_IRWXU);
  if (out < 0) {
    say(run, "cannot create regular file '" + s.to + "'", errno);
    close(in);
    return;
  }
  watchBegin(s.to);
  bool ok = copyBytes(in, out, s, run);
  close(in);
  if (ok) {
    int before = run->status;
    preserveOpen(out, src, s.to, run);
    ok = run->status == before;
  }
  if (close(out) != 0 && ok) say(run, "failed to close '" + s.to + "'", errno), ok = false;
  watchEnd(s.to, ok);
}

void copyLink(const Step &s, BuiltinRun *run) {
  std::vector<char> text(static_cast<std::size_t>(s.st.st_size) + 1);
  ssize_t n = readlink(s.from.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return say(run, "cannot read symbolic link '" + s.from + "'", n < 0 ? errno : ENAMETOOLONG);
  text[static_cast<std::size_t>(n)] = '\0';
  if (s.exists && unlink(s.to.c_str()) != 0) return say(run, "cannot remove '" + s.to + "'", errno);
  if (symlink(text.data(), s.to.c_str()) != 0) return say(run, "cannot create symbolic link '" + s.to + "'", errno);
  if ((s.st.st_uid != 0 || s.st.st_gid != 0) &&
      fchownat(AT_FDCWD, s.to.c_str(), s.st.st_uid, s.st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
    say(run, "failed to preserve ownership for '" + s.to + "'", errno);
  const timespec times[2] = {s.st.st_atim, s.st.st_mtim};
  if (utimensat(AT_FDCWD, s.to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) say(run, "preserving times for '" + s.to + "'", errno);
}

// A directory's own attributes, after its contents: times, owner when it differs, mode.
void finishDir(const Step &s, BuiltinRun *run) {
  const timespec times[2] = {s.st.st_atim, s.st.st_mtim};
  if (utimensat(AT_FDCWD, s.to.c_str(), times, 0) != 0) say(run, "preserving times for '" + s.to + "'", errno);
  struct stat now;
  if (lstat(s.to.c_str(), &now) == 0 && (now.st_uid != s.st.st_uid || now.st_gid != s.st.st_gid) &&
      lchown(s.to.c_str(), s.st.st_uid, s.st.st_gid) != 0)
    say(run, "failed to preserve ownership for '" + s.to + "'", errno);
  if (chmod(s.to.c_str(), s.st.st_mode & 07777) != 0) say(run, "preserving permissions for '" + s.to + "'", errno);
}

// Carries out a plan; a directory that could not be made is skipped with its contents.
void runPlan(const std::vector<Step> &plan, BuiltinRun *run) {
  std::string skipped;  // a directory whose making failed: its steps are passed over
  for (const Step &s : plan) {
    if (!skipped.empty() && (s.to == skipped || s.to.rfind(skipped + "/", 0) == 0)) continue;
    skipped.clear();
    if (s.dirEnd) {
      finishDir(s, run);
    } else if (S_ISDIR(s.st.st_mode)) {
      if (!s.exists && mkdir(s.to.c_str(), S_IRWXU) != 0) {
        say(run, "cannot create directory '" + s.to + "'", errno);
        skipped = s.to;
        continue;
      }
      // cp reads the directory here: it is marked read as the program marks it.
      if (DIR *d = openDir(s.from, true)) {
        while (readdir(d) != nullptr) {
        }
        closedir(d);
      }
    } else if (S_ISLNK(s.st.st_mode)) {
      copyLink(s, run);
    } else {
      copyFile(s, false, run);
    }
  }
}

// Where cp puts source given the destination operand: into it when it is a directory.
std::string targetOf(const std::string &source, const std::string &dest, bool *destIsDir) {
  struct stat st;
  *destIsDir = stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return *destIsDir ? (dest == "/" ? "" : dest) + "/" + baseName(source) : dest;
}

// True when to lies inside the directory from (a copy into itself).
bool insideSource(const std::string &from, const std::string &toParent) {
  char a[PATH_MAX], b[PATH_MAX];
  if (realpath(from.c_str(), a) == nullptr || realpath(toParent.c_str(), b) == nullptr) return true;
  std::string dir = a, parent = b;
  return parent == dir || parent.rfind(dir + "/", 0) == 0;
}

bool copyOneFile(const std::string &from, const std::string &dest, BuiltinRun *run) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || possiblySparse(st) || aclInvolved(from, false)) return false;
  bool destIsDir = false;
  std::string to = targetOf(from, dest, &destIsDir);
  struct stat parent;
  std::string where = parentOf(to);
  bool exists = false;
  if (stat(where.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) || hasXattr(where, "system.posix_acl_default", true) ||
      !destinationFits(to, st, &exists))
    return false;
  copyFile({from, to, st, exists, false}, true, run);
  return true;
}

}  // namespace

bool BuiltinCp(const std::vector<std::string> &args, bool recursive, BuiltinRun *run) {
  std::vector<std::string> ops;
  if (!BuiltinOperands(args, {recursive ? "-pr" : "-p"}, 2, &ops)) return false;
  const std::string &from = ops[0];
  if (from.back() == '/' || baseName(from) == "." || baseName(from) == "..") return false;
  if (!recursive) return copyOneFile(from, ops[1], run);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  bool destIsDir = false;
  std::string to = targetOf(from, ops[1], &destIsDir);
  std::string where = parentOf(to);
  struct stat parent;
  if (stat(where.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) || hasXattr(where, "system.posix_acl_default", true))
    return false;
  if (S_ISDIR(st.st_mode) && insideSource(from, where)) return false;
  std::vector<Step> plan;
  if (!planTree(from, to, st, false, &plan)) return false;
  runPlan(plan, run);
  return true;
}
