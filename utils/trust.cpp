// Path trust: whether anybody but root can change what a path leads to.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/utils.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a lookup

// Writable by a user other than root: an owner other than root, a group write bit for a
// group other than root's, or the others' write bit.
bool othersMayWrite(const struct stat &st) {
  if (st.st_uid != 0) return true;
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) return true;
  return (st.st_mode & S_IWOTH) != 0;
}

// A directory anybody may add entries to but only an entry's owner (or root) may rename or
// remove them: owned by root, sticky, writable by others (like /tmp).
bool sharedSticky(const struct stat &st) {
  return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX) &&
         (st.st_mode & (S_IWGRP | S_IWOTH));
}

std::string ownerName(uid_t uid) {
  struct passwd *pw = getpwuid(uid);
  if (pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return std::to_string(static_cast<unsigned>(uid));
}

std::string describe(const std::string &path, const struct stat &st) {
  char mode[16];
  snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return path + " (owner " + ownerName(st.st_uid) + ", mode " + mode + ")";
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
  if (othersMayWrite(st) && !sharedSticky(st))
    return refuse(why, size, describe("/", st) + " can be changed by a user other than root");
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
      if (othersMayWrite(st))
        return refuse(why, size, describe(next, st) + " can be changed by a user other than root");
      return 1;
    }
    if (last && (flags & TRUST_FILE)) return refuse(why, size, next + " is not a regular file");
    if (othersMayWrite(st) && !(sharedSticky(st) && (!last || (flags & TRUST_SHARED_LAST))))
      return refuse(why, size, describe(next, st) + " can be changed by a user other than root");
    current = next;
    shared = sharedSticky(st);
    sharedStat = st;
  }
  if (shared && !(flags & TRUST_SHARED_LAST))
    return refuse(why, size, describe(current, sharedStat) + " can be changed by a user other than root");
  return 1;
}
