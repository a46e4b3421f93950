// Path trust: whether anybody but root can change what a path leads to.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "utils/utils.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a lookup

std::string ownerName(uid_t uid) {
  struct passwd *pw = getpwuid(uid);
  if (pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return std::to_string(static_cast<unsigned>(uid));
}

std::string groupName(gid_t gid) {
  struct group *gr = getgrgid(gid);
  if (gr && gr->gr_name && *gr->gr_name) return gr->gr_name;
  return std::to_string(static_cast<unsigned>(gid));
}

// The access ACL as the kernel stores it in the attribute system.posix_acl_access: a
// version word (2), then entries of tag, permission bits and user or group id, all
// little-endian.
constexpr unsigned kAclVersion = 2;
constexpr unsigned kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10;
constexpr unsigned kAclWrite = 2;

unsigned le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
unsigned le32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

std::string aclPerms(unsigned perm) {
  return std::string(perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
}

// Whether the path's access ACL lets a user or group other than root's write: a named user
// or group entry with write, or the owning group's entry with write for a group other than
// root's, each as far as the mask lets it. 0 no, 1 yes (*entry names the entry as getfacl
// writes it), -1 when the path has no ACL beyond its mode bits. An ACL that cannot be read
// counts as granting write.
int aclGrantsWrite(const std::string &path, const struct stat &st, std::string *entry) {
  std::vector<unsigned char> buf(1024);
  ssize_t n = lgetxattr(path.c_str(), "system.posix_acl_access", buf.data(), buf.size());
  if (n < 0 && errno == ERANGE) {
    n = lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
    if (n > 0) {
      buf.resize(static_cast<std::size_t>(n));
      n = lgetxattr(path.c_str(), "system.posix_acl_access", buf.data(), buf.size());
    }
  }
  if (n < 0 && (errno == ENODATA || errno == ENOTSUP)) return -1;
  *entry = "that cannot be read";
  if (n < 4 || (n - 4) % 8 != 0 || le32(buf.data()) != kAclVersion) return 1;
  unsigned mask = 7;
  for (ssize_t at = 4; at < n; at += 8)
    if (le16(&buf[at]) == kAclMask) mask = le16(&buf[at + 2]);
  for (ssize_t at = 4; at < n; at += 8) {
    unsigned tag = le16(&buf[at]), perm = le16(&buf[at + 2]), id = le32(&buf[at + 4]);
    if (!(perm & mask & kAclWrite)) continue;
    if (tag == kAclUser && id != 0) {
      *entry = "user:" + ownerName(id) + ":" + aclPerms(perm);
      return 1;
    }
    if ((tag == kAclGroup && id != 0) || (tag == kAclGroupObj && st.st_gid != 0)) {
      *entry = "group:" + (tag == kAclGroup ? groupName(id) : "") + ":" + aclPerms(perm);
      return 1;
    }
  }
  return 0;
}

// Writable by a user other than root: an owner other than root, the others' write bit, a
// group write bit for a group other than root's or, with an ACL, an entry that grants write
// to another user or group (*acl then names it).
bool othersMayWrite(const std::string &path, const struct stat &st, std::string *acl) {
  acl->clear();
  if (st.st_uid != 0 || (st.st_mode & S_IWOTH)) return true;
  // With an ACL the group bits are its mask; the entries tell who may write.
  int grants = S_ISLNK(st.st_mode) ? -1 : aclGrantsWrite(path, st, acl);
  if (grants >= 0) return grants == 1;
  return (st.st_mode & S_IWGRP) && st.st_gid != 0;
}

// A directory anybody may add entries to but only an entry's owner (or root) may rename or
// remove them: owned by root, sticky, writable by others (like /tmp).
bool sharedSticky(const struct stat &st) {
  return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) &&
         (st.st_mode & (S_IWGRP | S_IWOTH));
}

std::string describe(const std::string &path, const struct stat &st, const std::string &acl = "") {
  char mode[16];
  snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return path + " (owner " + ownerName(st.st_uid) + ", mode " + mode + (acl.empty() ? "" : ", ACL " + acl) + ")";
}

std::string join(const std::string &dir, const std::string &name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parentOf(const std::string &dir) {
  std::size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

// Components of text in order; empty ones and "." dropped.
void pushComponents(std::string_view text, std::deque<std::string> *to) {
  std::deque<std::string> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = end + 1;
  }
  to->insert(to->begin(), parts.begin(), parts.end());
}

int refuse(char *why, int size, const std::string &text) {
  if (why && size > 0) snprintf(why, static_cast<std::size_t>(size), "%s", text.c_str());
  return 0;
}

}  // namespace

int TrustedPath(const char *path, int flags, char *why, int size) {
  if (why && size > 0) why[0] = '\0';
  if (!path || path[0] != '/') return refuse(why, size, std::string(path ? path : "") + " is not an absolute path");

  std::string current = "/";
  struct stat st {};
  if (lstat("/", &st) != 0) return refuse(why, size, std::string("/ cannot be examined: ") + strerror(errno));
  std::string acl;
  if (othersMayWrite("/", st, &acl) && !sharedSticky(st))
    return refuse(why, size, describe("/", st, acl) + " can be changed by a user other than root");
  bool shared = sharedSticky(st);  // current is a shared sticky directory
  struct stat sharedStat = st;

  std::deque<std::string> rest;
  pushComponents(path, &rest);
  int links = 0;
  while (!rest.empty()) {
    std::string name = rest.front();
    rest.pop_front();
    if (name == "..") {
      // The parent of a directory already examined was examined on the way down to it.
      current = parentOf(current);
      if (lstat(current.c_str(), &st) != 0)
        return refuse(why, size, current + " cannot be examined: " + strerror(errno));
      shared = sharedSticky(st);
      sharedStat = st;
      continue;
    }
    std::string next = join(current, name);
    if (lstat(next.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) return refuse(why, size, next + " cannot be examined: " + strerror(err));
      if (!(flags & TRUST_MAY_BE_MISSING)) return refuse(why, size, next + " does not exist");
      // Root makes what is missing; in a shared directory another user could make it first.
      if (shared)
        return refuse(why, size, describe(current, sharedStat) + " is shared, and " + next +
                                     " does not exist yet: another user could make it first");
      return 1;
    }
    // In a shared sticky directory only the entry's owner can rename or replace it.
    if (shared && st.st_uid != 0)
      return refuse(why, size, describe(current, sharedStat) + " is shared, and " + next +
                                   " in it belongs to " + ownerName(st.st_uid) + ", not root");
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return refuse(why, size, std::string(path) + ": too many symbolic links");
      char text[PATH_MAX];
      ssize_t n = readlink(next.c_str(), text, sizeof text - 1);
      if (n < 0) return refuse(why, size, next + " cannot be read: " + strerror(errno));
      text[n] = '\0';
      if (text[0] == '/') {
        current = "/";
        if (lstat("/", &st) != 0) return refuse(why, size, std::string("/ cannot be examined: ") + strerror(errno));
        shared = sharedSticky(st);
        sharedStat = st;
      }
      // The link's text is looked up from the directory that holds the link.
      pushComponents(text, &rest);
      continue;
    }
    bool last = rest.empty();
    // Nothing can be made below what is no directory: the steps that need one fail there.
    if (!S_ISDIR(st.st_mode) && (flags & TRUST_MAY_BE_MISSING)) return 1;
    if (!S_ISDIR(st.st_mode)) {
      if (!last || !(flags & TRUST_FILE) || !S_ISREG(st.st_mode))
        return refuse(why, size, next + " is not a " + (last && (flags & TRUST_FILE) ? "regular file" : "directory"));
      if (othersMayWrite(next, st, &acl))
        return refuse(why, size, describe(next, st, acl) + " can be changed by a user other than root");
      return 1;
    }
    if (last && (flags & TRUST_FILE)) return refuse(why, size, next + " is not a regular file");
    if (othersMayWrite(next, st, &acl) && !(sharedSticky(st) && (!last || (flags & TRUST_SHARED_LAST))))
      return refuse(why, size, describe(next, st, acl) + " can be changed by a user other than root");
    current = next;
    shared = sharedSticky(st);
    sharedStat = st;
  }
  if (shared && !(flags & TRUST_SHARED_LAST))
    return refuse(why, size, describe(current, sharedStat) + " can be changed by a user other than root");
  return 1;
}
