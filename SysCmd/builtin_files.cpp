// chmod, chown -R, chgrp -R, ln -s, mv -f, mkdir -p, rm -f, rm -rf and touch in this process,
// with the system calls and messages of GNU coreutils for the cases taken here.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SysCmd/syscmd_int.h"

namespace {

// The entries of a tree from path on, children before their directory, without following
// links; false when a name in it is not plain (messages would quote it another way) or it
// cannot be read whole.
bool treeAfterOrder(const std::string &path, std::vector<std::string> *out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string &name : names) {
      ok = ok && BuiltinPlainName(name) && treeAfterOrder(path + "/" + name, out);
    }
    if (!ok) return false;
  }
  out->push_back(path);
  return true;
}

// An absolute path of plain components ("/a/b", no ".", "..", empty or trailing ones).
bool cleanAbsolute(const std::string &path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  for (std::size_t at = 1; at < path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

bool isOctalMode(const std::string &mode) {
  if (mode.empty() || mode.size() > 4) return false;
  for (char c : mode)
    if (c < '0' || c > '7') return false;
  return true;
}

// The id a chown user or chgrp group names: a known name, else a number; false for anything
// else (a "user:group" form included).
bool resolveOwner(const std::string &name, bool group, unsigned *id) {
  if (name.find_first_of(":.") != std::string::npos) return false;
  if (group) {
    if (const struct group *g = getgrnam(name.c_str())) return *id = g->gr_gid, true;
  } else if (const struct passwd *p = getpwnam(name.c_str())) {
    return *id = p->pw_uid, true;
  }
  if (name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) return false;
  *id = static_cast<unsigned>(std::strtoul(name.c_str(), nullptr, 10));
  return true;
}

}  // namespace

bool BuiltinChmod(const std::vector<std::string> &args, BuiltinRun *run) {
  std::vector<std::string> ops;
  if (!BuiltinOperands(args, {}, 2, &ops) || !isOctalMode(ops[0])) return false;
  struct stat st;
  if (stat(ops[1].c_str(), &st) != 0) return false;
  mode_t mode = static_cast<mode_t>(std::strtoul(ops[0].c_str(), nullptr, 8));
  // A directory keeps its set-user-ID and set-group-ID bits unless the mode names them.
  if (S_ISDIR(st.st_mode)) mode |= st.st_mode & (S_ISUID | S_ISGID);
  if (chmod(ops[1].c_str(), mode) != 0) run->fail("changing permissions of", ops[1], errno);
  BuiltinChanged(ops[1]);
  return true;
}

bool BuiltinChown(const std::vector<std::string> &args, bool group, BuiltinRun *run) {
  std::vector<std::string> ops, tree;
  unsigned id = 0;
  if (!BuiltinOperands(args, {"-R"}, 2, &ops) || ops[1] == "/" || !resolveOwner(ops[0], group, &id)) return false;
  if (!treeAfterOrder(ops[1], &tree)) return false;
  const uid_t uid = group ? static_cast<uid_t>(-1) : id;
  const gid_t gid = group ? id : static_cast<gid_t>(-1);
  for (const std::string &path : tree) {
    if (fchownat(AT_FDCWD, path.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
      run->fail(group ? "changing group of" : "changing ownership of", path, errno);
    BuiltinChanged(path);
  }
  return true;
}

bool BuiltinLn(const std::vector<std::string> &args, BuiltinRun *run) {
  std::vector<std::string> ops;
  if (!BuiltinOperands(args, {"-s"}, 2, &ops) || ops[1].back() == '/') return false;
  struct stat st;
  // Something at the link's name (a directory to link into, or a file ln refuses): the program.
  if (lstat(ops[1].c_str(), &st) == 0 || errno != ENOENT) return false;
  if (symlink(ops[0].c_str(), ops[1].c_str()) != 0) run->fail("failed to create symbolic link", ops[1], errno);
  return true;
}

bool BuiltinMv(const std::vector<std::string> &args, BuiltinRun *run) {
  std::vector<std::string> ops;
  if (!BuiltinOperands(args, {"-f"}, 2, &ops) || ops[0].back() == '/' || ops[1].back() == '/') return false;
  struct stat from, to;
  if (lstat(ops[0].c_str(), &from) != 0) return false;
  if (lstat(ops[1].c_str(), &to) == 0) {
    // A directory to move into, a directory to replace, the same file: the program.
    struct stat followed;
    if (S_ISDIR(from.st_mode) || S_ISDIR(to.st_mode) ||
        (stat(ops[1].c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) ||
        (from.st_dev == to.st_dev && from.st_ino == to.st_ino))
      return false;
  } else if (errno != ENOENT) {
    return false;
  }
  if (rename(ops[0].c_str(), ops[1].c_str()) != 0) {
    if (errno == EXDEV) return false;  // across file systems: the program copies
    run->output.emplace_back(2, std::string(run->program) + ": cannot move '" + ops[0] + "' to '" + ops[1] +
                                    "': " + std::strerror(errno) + "\n");
    run->status = 1;
    return true;
  }
  BuiltinChanged(ops[1]);
  return true;
}

bool BuiltinMkdir(const std::vector<std::string> &args, BuiltinRun *run) {
  std::vector<std::string> ops;
  if (!BuiltinOperands(args, {"-p"}, 1, &ops) || !cleanAbsolute(ops[0])) return false;
  mode_t mask = umask(0);
  umask(mask);
  // Parents that the mask would leave without search and write for their owner get those
  // from the program: left to it.
  if (mask & (S_IWUSR | S_IXUSR)) return false;
  const std::string &path = ops[0];
  std::size_t missing = path.size();  // start of the first missing component
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      missing = prefix.size();
      break;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    if (end == std::string::npos) return true;  // there already
  }
  for (std::size_t end = path.find('/', missing);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), 0777) != 0) {
      run->output.emplace_back(2, std::string(run->program) + ": cannot create directory " + BuiltinQuoteLocale(prefix) +
                                      ": " + std::strerror(errno) + "\n");
      run->status = 1;
      return true;
    }
    if (end == std::string::npos) return true;
  }
}

bool BuiltinRm(const std::vector<std::string> &args, bool recursive, BuiltinRun *run) {
  std::vector<std::string> ops, tree;
  if (!BuiltinOperands(args, {recursive ? "-rf" : "-f"}, 1, &ops) || !cleanAbsolute(ops[0])) return false;
  struct stat st;
  if (lstat(ops[0].c_str(), &st) != 0) return errno == ENOENT;  // -f: nothing to remove
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(ops[0].c_str()) != 0) run->fail("cannot remove", ops[0], errno);
    return true;
  }
  if (!recursive || !treeAfterOrder(ops[0], &tree)) return false;
  // A directory whose entries could not all be removed is not tried: only that failure shows.
  std::vector<std::string> failed;
  for (const std::string &path : tree) {
    bool blocked = false;
    for (const std::string &f : failed) blocked = blocked || f.rfind(path + "/", 0) == 0;
    struct stat e;
    bool dir = lstat(path.c_str(), &e) == 0 && S_ISDIR(e.st_mode);
    if (blocked || (dir ? rmdir(path.c_str()) : unlink(path.c_str())) == 0) {
      if (blocked) failed.push_back(path);
      continue;
    }
    run->fail("cannot remove", path, errno);
    failed.push_back(path);
  }
  return true;
}

bool BuiltinTouch(const std::vector<std::string> &args, BuiltinRun *run) {
  std::vector<std::string> ops;
  if (!BuiltinOperands(args, {}, 1, &ops) || ops[0].back() == '/') return false;
  struct stat st;
  if (lstat(ops[0].c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return false;
  int fd = open(ops[0].c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    run->fail("cannot touch", ops[0], errno);
    return true;
  }
  if (futimens(fd, nullptr) != 0) run->fail("setting times of", ops[0], errno);
  close(fd);
  BuiltinChanged(ops[0]);
  return true;
}
