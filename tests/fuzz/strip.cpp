// Fuzz target: path stripping and the in-place cleaning and sorting helpers.
#include "utils/utils.h"

#include "MemMgr/MemMgr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// An exact-size heap copy, so a write past the text's end is caught.
std::unique_ptr<char[]> exactCopy(const std::string &s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::string path(reinterpret_cast<const char *>(data + 1), size - 1);
  path = path.c_str();

  check(std::strlen(StripExt(path.c_str())) < 128);
  check(std::strlen(StripPathName(path.c_str())) < 128);
  check(std::strlen(StripPath(path.c_str())) < 128);
  check(std::strlen(StripPathExt(path.c_str())) < 128);
  const std::string dir = StripFn(path.c_str());
  check(dir.size() < 256);
  // The directory part is ".", "/" or a leading piece of the path.
  check(dir == "." || dir == "/" || path.compare(0, dir.size(), dir) == 0);
  const std::string base = StripPath(path.c_str());
  check(path.size() > 127 || path.find(base) != std::string::npos);

  auto sorted = exactCopy(path);
  const char delim = static_cast<char>(mode & 1 ? ',' : path.empty() ? ',' : path[0]);
  SortTokens(sorted.get(), delim, mode & 2);
  check(std::strlen(sorted.get()) <= path.size());
  // In pool memory the list may keep the one delimiter it gains; otherwise the same order.
  char *pooled = SaveStr_(path.c_str());
  SortTokens(pooled, delim, mode & 2);
  const std::string inPool(pooled), exact(sorted.get());
  check(inPool == exact || inPool == exact + delim);
  PutMem(pooled);

  auto noBackslash = exactCopy(path);
  StripAllBackslashes(noBackslash.get());
  check(!std::strchr(noBackslash.get(), '\\'));
  auto printable = exactCopy(path);
  StripNonPrint(printable.get(), mode & 4);
  check(std::strlen(printable.get()) <= path.size());

  unsigned char bytes[16];
  std::size_t n = path.size() < sizeof bytes ? path.size() : sizeof bytes;
  SetVarContent(bytes, path.data(), static_cast<int>(n), mode & 8);
  check(pMemB == nullptr);  // SortTokens gives back what it took from the pool
  return 0;
}
