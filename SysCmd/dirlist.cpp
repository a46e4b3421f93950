// Directory word lists: a directory's entry names in one blank-separated pool string.
#include <cstring>
#include <dirent.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"

namespace {

// " a b c " of the names; null when there are none and finalBlankAlways is false.
char *wordList(const std::vector<std::string> &names, bool finalBlankAlways) {
  if (names.empty() && !finalBlankAlways) return nullptr;
  std::size_t total = 3;
  for (const std::string &n : names) total += n.size() + 1;
  char *list = static_cast<char *>(GetMem(total));
  if (!list) return nullptr;
  char *p = list;
  for (const std::string &n : names) {
    *p++ = ' ';
    memcpy(p, n.data(), n.size());
    p += n.size();
  }
  *p++ = ' ';
  *p = '\0';
  return list;
}

}  // namespace

char *ReadDir(DIR *stream) {
  if (!stream) return nullptr;
  struct dirent *e = readdir(stream);
  return e ? e->d_name : nullptr;
}

// One pass over the directory: the list cannot overrun its buffer when entries are added
// while it is being read.
char *GetDirFileList(const char *dir) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return nullptr;
  return wordList(names, true);
}

char *SearchDirFileList(const char *dir, const char *extension) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return nullptr;
  std::vector<std::string> chosen;
  for (const std::string &n : names) {
    if (!extension) {
      if (n != "." && n != "..") chosen.push_back(n);
      continue;
    }
    std::size_t dot = n.rfind('.');
    if (dot != std::string::npos && n.compare(dot + 1, std::string::npos, extension) == 0)
      chosen.push_back(n);
  }
  return wordList(chosen, false);
}
