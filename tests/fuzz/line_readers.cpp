// Fuzz target: the current input file's readers (joined lines, first words, comment filter).
#include "utils/utils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Makes the bytes the current input file.
bool openBytes(std::string &bytes) {
  CloseInputFile();
  pIn = fmemopen(bytes.data(), bytes.size(), "r");
  FileStatus = pIn ? 0 : 2;
  return pIn != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);

  // Joined lines never pass the buffer; LineLen points into the line.
  if (!openBytes(bytes)) return 0;
  while (GetFileLine()) {
    std::size_t len = strlen(LineBuf);
    check(len <= LINE_BUF_SIZE - 1);
    check(LineLen >= 0 && static_cast<std::size_t>(LineLen) <= len);
  }
  check(pIn == nullptr && FileStatus == 1);

  // First words hold no delimiter and are never empty.
  const char *delims = " \t\n";
  if (!openBytes(bytes)) return 0;
  while (GetFileTextLine(delims)) {
    check(LineBuf[0] != '\0' && strpbrk(LineBuf, delims) == nullptr);
  }

  // Filtered lines: no line comment and no line end left, cleared behind.
  for (unsigned char filter : {1, 0}) {
    flInputFilterState = filter;
    if (!openBytes(bytes)) return 0;
    for (int got; (got = GetLine()) != 0;) {
      std::size_t len = strlen(Line);
      check(got >= 1 && got == LineCnt && pLine == Line);
      check(len <= 510);
      for (std::size_t i = len; i < 512; ++i) check(Line[i] == '\0');
      if (filter) {
        check(strstr(Line, "//") == nullptr);
        check(strpbrk(Line, "\r\n") == nullptr);
      }
    }
    CloseInputFile();
  }
  flInputFilterState = 1;
  return 0;
}
