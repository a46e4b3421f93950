// Splitting and joining paths for the file verbs and probes.
#include "utils/utils_int.h"

// Splits and joins paths purely as text, without consulting the file system: for "/a/b", DirPart
// gives "/a" and LastPart "b".
std::string DirPart(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string LastPart(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string TrimSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Slashes are not merged: "a/" and "b" give "a//b", and a null dir gives "/b".
std::string JoinPath(const char *dir, const char *name) {
  std::string path = dir ? dir : "";
  if (name) {
    path += '/';
    path += name;
  }
  return path;
}
