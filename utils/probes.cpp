// Existence, type, size and time probes, and the first matching line of a file.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "SysCmd/SysCmd.h"
#include "utils/utils.h"
#include "utils/utils_int.h"

namespace {

char searchBuf[512];  // the line FileSearch gives back

}  // namespace

// Decided by listing the directory, so dangling links, "." and ".." count. Names are
// compared whole: a name holding blanks is found exactly when such an entry exists.
int FindFile(const char *dir, const char *name) {
  if (!dir && (!name || !*name)) return 0;
  std::string directory;
  std::string entry;
  if (!dir) {
    dir = name;
    name = nullptr;
  }
  if (name && *name && strchr(name, '/')) {
    std::string joined = JoinPath(dir, name);
    directory = DirPart(joined);
    entry = LastPart(joined);
  } else if (name && *name) {
    directory = dir;
    entry = name;
  }
  if (entry.empty()) {
    // A whole path: its last component is looked for in the rest.
    std::string whole = TrimSlashes(directory.empty() ? std::string(dir) : directory);
    if (whole == "/") return 1;
    directory = DirPart(whole);
    entry = LastPart(whole);
    if (entry.empty()) return 0;
  }
  std::vector<std::string> names;
  if (!ListDirectory(directory.c_str(), names)) return 0;
  for (const std::string &n : names)
    if (n == entry) return 1;
  return 0;
}

int FindFile_(const char *dir, const char *name) {
  std::string path;
  if (!dir) {
    if (!name || !*name) return 0;
    path = name;
  } else {
    path = name && *name ? JoinPath(dir, name) : std::string(dir);
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? 1 : 0;
}

int GetFileType(const char *path) {
  struct stat st {};
  if (!path || lstat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 1;
  if (S_ISLNK(st.st_mode)) return 2;
  return 3;
}

long GetFileSize(const char *path) {
  struct stat st {};
  if (!path || stat(path, &st) != 0) return 0;
  return static_cast<long>(st.st_size);
}

long GetFileTime(const char *path) {
  struct stat st {};
  if (!path || stat(path, &st) != 0) return 0;
  return static_cast<long>(st.st_mtime);
}

char *FileSearch(const char *path, const char *pattern, int report) {
  FILE *f = OpenFile(nullptr, path, "rt", report);
  if (!f) return nullptr;
  char *found = nullptr;
  while (fgets(searchBuf, 511, f)) {
    if (!pattern || strstr(searchBuf, pattern)) {
      found = searchBuf;
      break;
    }
  }
  fclose(f);
  return found;
}
