// Opening files, the current input file and its line readers, whole-file readers.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"
#include "utils/utils_int.h"

// Opens files with a chosen level of error reporting, keeps one current input file in globals, and
// reads lines or whole files. takeInputFile installs pIn, which must be open before the line
// readers can deliver anything. GetFileLine fills LineBuf and closes the file at its end, while
// GetLine fills Line and leaves it open. GetFileContent shares LineBuf with the line reader, so
// each overwrites the other's text.
char LineBuf[LINE_BUF_SIZE];
char Line[LINE_SIZE];
char *pLine = Line;
// After GetFileLine this counts the characters before the last physical line joined, so it is 0
// for a line without continuation, not the length of the text.
int LineLen = 0;
int LineCnt = 0;
// Offset at which the physical line now in Line began; GetLine moves it on past lines it skips, so
// it can be handed to GetLinePos to read that line again.
long InPos = 0;
FILE *pIn = nullptr;
char InputFileName[256];
// 0 while an input file is open, 1 when none is, 2 after a failed open.
int FileStatus = 1;
// When zero, GetLine returns the raw physical line, with its comments, leading blanks and newline.
unsigned char flInputFilterState = 1;
long SavedFileSize = 0;

namespace {

constexpr int PIECE = 511;  // physical lines are read 510 characters at a time

// A path formatted for the openers: at most 511 characters, longer ones are not opened.
bool formatPath(std::string &out, const char *format, va_list args) {
  // The full path is stored even when it is too long, because the callers still name it in their
  // error report.
  out = FormatV(format, args);
  return out.size() <= 511;
}

void reportOpen(const char *path, int report) {
  if (report == kReportFatal) SysError("can't open file, %s", path ? path : "");
  if (report == kReportWarn) {
    fflush(stdout);
    EndProgressLine();
    fprintf(stderr, LocalMessage("ERROR: can't open file, %s\n"), path ? path : "");
  }
}

// Removes the first "/*" ... "*/" comment of s when it closes on this line. Returns false
// when the comment stays open (s is then cut before it).
bool cutBlockComment(char *s) {
  char *open = strstr(s, "/*");
  if (!open) return true;
  char *close = strstr(open + 2, "*/");
  if (!close) {
    *open = '\0';
    return false;
  }
  memmove(open, close + 2, strlen(close + 2) + 1);
  return true;
}

// The current input file becomes path (closing the one before), opened when tryOpen is true.
// 1 when it is open; 0 after reporting the failure, with no line read.
int takeInputFile(const char *path, bool tryOpen, int report) {
  snprintf(InputFileName, sizeof InputFileName, "%s", path);
  // This sets FileStatus to 1, so it has to run before the status of the new file is stored.
  CloseInputFile();
  pIn = tryOpen ? fopen(path, "rt") : nullptr;
  if (pIn) {
    FileStatus = 0;
    return 1;
  }
  // ErrorMsg formats its text into Line, so a failed open also overwrites the last line GetLine
  // delivered.
  ErrorMsg(report, ExitStatusInput, "can't open file, %s", path);
  FileStatus = 2;
  LineBuf[0] = '\0';
  LineLen = 0;
  return 0;
}

}  // namespace

// The old stream is closed even if the new open fails, so the caller must replace its pointer with
// the result.
FILE *OpenFile(FILE *old, const char *path, const char *mode, int report) {
  if (old) fclose(old);
  FILE *f = path && mode ? fopen(path, mode) : nullptr;
  if (!f) reportOpen(path, report);
  return f;
}

FILE *OpenFileF(FILE *old, const char *mode, int report, const char *format, ...) {
  std::string path;
  va_list args;
  va_start(args, format);
  bool fits = formatPath(path, format, args);
  va_end(args);
  if (!fits) {
    if (old) fclose(old);
    // No open was attempted, so errno is set by hand for the message SysError builds.
    errno = ENAMETOOLONG;
    reportOpen(path.c_str(), report);
    return nullptr;
  }
  return OpenFile(old, path.c_str(), mode, report);
}

int OpenRawFile(const char *path, int flags) {
  int fd = path ? open(path, flags, 0666) : -1;
  if (fd < 0) {
    printf(LocalMessage("ERROR: can't open file, %s"), path ? path : "");
    fflush(stdout);
  }
  return fd;
}

int OpenInputFile(const char *path, int report) {
  return takeInputFile(path ? path : "", path != nullptr, report);
}

int OpenInputFileF(int report, const char *format, ...) {
  std::string path;
  va_list args;
  va_start(args, format);
  bool fits = formatPath(path, format, args);
  va_end(args);
  return takeInputFile(path.c_str(), fits, report);
}

void CloseInputFile(void) {
  if (pIn) fclose(pIn);
  pIn = nullptr;
  FileStatus = 1;
}

int GetFileLine(void) {
  if (!pIn) return 0;
  if (!fgets(LineBuf, PIECE, pIn)) {
    LineBuf[0] = '\0';
    CloseInputFile();
    return 0;
  }
  LineLen = 0;
  // A physical line ending in backslash-newline continues on the next one.
  for (;;) {
    char *part = LineBuf + LineLen;
    std::size_t len = strlen(part);
    if (len < 2 || part[len - 2] != '\\' || part[len - 1] != '\n') break;
    // Space left in LineBuf, NUL included; below 2, fgets could not store a single character.
    int room = LINE_BUF_SIZE - (LineLen + static_cast<int>(len));
    if (room < 2) break;
    // The backslash and newline stay in the text: "a\" followed by "b" is kept as a, backslash,
    // newline, b, with LineLen 3.
    LineLen += static_cast<int>(len);
    if (!fgets(LineBuf + LineLen, room, pIn)) {
      LineBuf[LineLen] = '\0';
      break;
    }
  }
  return 1;
}

// Leaves only the first word of the next useful line in LineBuf: with blank and newline as
// delimiters, "  foo bar" becomes "foo". Lines starting with '#' in the first column are skipped,
// and so are lines made up of delimiters alone.
int GetFileTextLine(const char *delimiters) {
  if (!delimiters) return 0;
  while (GetFileLine()) {
    if (LineBuf[0] == '#') continue;
    std::size_t start = strspn(LineBuf, delimiters);
    if (LineBuf[start] == '\0') continue;
    std::size_t len = strcspn(LineBuf + start, delimiters);
    memmove(LineBuf, LineBuf + start, len);
    LineBuf[len] = '\0';
    return 1;
  }
  return 0;
}

int GetLine(void) {
  LineCnt = 0;
  pLine = Line;
  if (!pIn) {
    Line[0] = '\0';
    return 0;
  }
  InPos = ftell(pIn);
  bool inBlock = false;
  for (;;) {
    if (!fgets(Line, PIECE, pIn)) {
      Line[0] = '\0';
      return 0;
    }
    ++LineCnt;
    if (!flInputFilterState) break;
    char *s = Line;
    if (inBlock) {
      char *close = strstr(s, "*/");
      if (!close) {
        InPos = ftell(pIn);
        continue;
      }
      memmove(s, close + 2, strlen(close + 2) + 1);
      inBlock = false;
    }
    if (char *slashes = strstr(s, "//")) *slashes = '\0';
    std::size_t lead = strspn(s, " \t\r\n\v\f");
    if (lead) memmove(s, s + lead, strlen(s + lead) + 1);
    if (*s && !cutBlockComment(s)) {
      inBlock = true;
      InPos = ftell(pIn);
      continue;
    }
    if (*s) s[strcspn(s, "\r\n")] = '\0';
    break;
  }
  std::size_t len = strlen(Line);
  // Zeroes the rest of the first 512 bytes, so nothing of an earlier, longer line remains there.
  if (len < 512) memset(Line + len, 0, 512 - len);
  return LineCnt;
}

// Returns the result of the last read only; a count of 0 or less reads nothing and gives 0.
int GetLineN(int count) {
  int result = 0;
  for (int i = 0; i < count; ++i) result = GetLine();
  return result;
}

int GetLinePos(long offset) {
  if (!pIn) return 0;
  if (fseek(pIn, offset, SEEK_SET) != 0) return 0;
  return GetLine();
}

char *fgetsp(char *buffer, int size, FILE *stream, long offset) {
  if (!buffer || !stream || size < 1) return nullptr;
  if (fseek(stream, offset, SEEK_SET) != 0) return nullptr;
  return fgets(buffer, size, stream);
}

// On failure LineBuf holds the path that could not be opened. Longer files are cut to
// LINE_BUF_SIZE - 1 bytes, and a read error gives empty text but still returns 1.
int GetFileContent(const char *dir, const char *name) {
  std::string path = JoinPath(dir, name);
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    snprintf(LineBuf, sizeof LineBuf, "%s", path.c_str());
    return 0;
  }
  std::size_t n = fread(LineBuf, 1, LINE_BUF_SIZE - 1, f);
  if (ferror(f)) n = 0;
  LineBuf[n] = '\0';
  fclose(f);
  return 1;
}

char *GetSavedFileContent(const char *dir, const char *name) {
  std::string path = JoinPath(dir, name);
  long size = GetFileSize(path.c_str());
  SavedFileSize = size;
  if (size <= 0) return nullptr;
  char *buf = static_cast<char *>(GetMem(static_cast<std::size_t>(size) + 1));
  if (!buf) {
    ErrorMsg(kReportWarn, 0, "Unable to allocate memory");
    return nullptr;
  }
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    PutMem(buf);
    return nullptr;
  }
  std::size_t n = fread(buf, 1, static_cast<std::size_t>(size), f);
  buf[n] = '\0';
  fclose(f);
  SavedFileSize = size;
  return buf;
}

// Works in the caller's buffer and leaves LineBuf alone; at most size - 1 bytes are read, to leave
// room for the NUL.
int GetFileContentR(const char *dir, const char *name, char *buffer, int size) {
  if (!buffer || size < 1) return 0;
  std::string path = JoinPath(dir, name);
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::size_t n = fread(buffer, 1, static_cast<std::size_t>(size - 1), f);
  buffer[n] = '\0';
  fclose(f);
  return 1;
}
