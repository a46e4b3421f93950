// Command output capture, the process table and the print-subsystem probes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

namespace {

constexpr int PIECE_SIZE = 4096;  // output is read 4,095 characters at a time

// Runs a complete line through a pipe and keeps the pieces that hold pattern.
CmdOutputLine *captureLine(const std::string &line, const char *pattern) {
  if (line.size() > MAX_CMD_LINE) return nullptr;  // never run a line cut short
  FILE *pipe = OpenCmdPipe(line.c_str());
  if (!pipe) return nullptr;
  CmdOutputLine *head = nullptr;
  CmdOutputLine **tail = &head;
  char piece[PIECE_SIZE];
  while (fgets(piece, sizeof piece, pipe)) {
    if (pattern && *pattern && !strstr(piece, pattern)) continue;
    std::size_t len = strlen(piece);
    auto *kept = static_cast<CmdOutputLine *>(GetMem(sizeof(CmdOutputLine) + len + 1));
    if (!kept) continue;  // out of pool memory: the piece is dropped
    kept->next = nullptr;
    kept->text = reinterpret_cast<char *>(kept + 1);
    memcpy(kept->text, piece, len + 1);
    *tail = kept;
    tail = &kept->next;
  }
  CloseCmdPipe(pipe);
  return head;
}

// Chain of a row's output; the raw rows run the text alone.
CmdOutputLine *captureRow(int row, const char *pattern, const std::string &text) {
  if (row < 0 || row >= kRowEnd) return nullptr;
  if (row < kFirstCommandRow) return captureLine(text, pattern);
  return CaptureEntryOutput(ComList[row], "", pattern, text);
}

// Splits at blanks, tabs and line feeds.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = s.find_first_not_of(" \t\n", i);
    if (i == std::string_view::npos) break;
    std::size_t j = s.find_first_of(" \t\n", i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

CmdOutputLine *CaptureEntryOutput(ComEntry &entry, const char *prefix, const char *pattern,
                                  const std::string &text) {
  if (flInitSysCmd && !entry.dir) LookUpEntry(entry);
  if (!entry.dir) CommandNotFound(entry.name);
  std::string line = std::string(prefix ? prefix : "") + EntryPath(entry) + " " + entry.flags + " " + text;
  return captureLine(line, pattern);
}

CmdOutputLine *GetCmdResponse(int row, const char *pattern, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return captureRow(row, pattern, text);
}

char *GetCmdResponseStr(int row, const char *pattern, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  CmdOutputLine *chain = captureRow(row, pattern, text);
  if (!chain) return nullptr;
  std::string joined;
  for (CmdOutputLine *l = chain; l; l = l->next) {
    joined += l->text;
    if (joined.empty() || joined.back() != '\n') joined += '\n';
  }
  FreeResponseList(chain);
  return SaveStr_(joined.c_str());
}

void FreeResponseList(CmdOutputLine *chain) {
  while (chain) {
    CmdOutputLine *next = chain->next;
    PutMem(chain);
    chain = next;
  }
}

char *GetSysPsIdList(const char *program) {
  Line[0] = '\0';
  if (!program || !*program) return nullptr;
  CmdOutputLine *chain = GetCmdResponse(kRowPs, program, "%s", "");
  std::string ids;
  for (CmdOutputLine *l = chain; l; l = l->next) {
    std::vector<std::string_view> w = words(l->text);
    // Columns of "ps -ace": PID CLS PRI TTY TIME CMD.
    if (w.size() >= 6 && w[5] == program) {
      ids += ' ';
      ids += w[0];
    }
  }
  FreeResponseList(chain);
  if (ids.empty()) return nullptr;
  ids += ' ';
  std::size_t n = std::min(ids.size(), static_cast<std::size_t>(LINE_SIZE - 1));
  memcpy(Line, ids.data(), n);
  Line[n] = '\0';
  return SaveStr_(ids.c_str());
}

char *CheckProcTableForExecs(const char *programs) {
  if (!programs) return nullptr;
  std::string list = programs;
  std::string result;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(pos, comma - pos);
    pos = comma + 1;
    if (name.empty()) continue;
    if (char *ids = GetSysPsIdList(name.c_str())) {
      result += name + " (" + ids + ")\n";
      PutMem(ids);
    }
  }
  return result.empty() ? nullptr : SaveStr_(result.c_str());
}

int KillProcessByName(const char *program) {
  char *ids = GetSysPsIdList(program);
  if (ids) {
    for (std::string_view id : words(ids)) {
      long pid = strtol(std::string(id).c_str(), nullptr, 10);
      if (SignalProcess(pid, SIGKILL) == EPERM) {
        PutMem(ids);
        PauseSeconds(1);
        return 0;
      }
    }
    PutMem(ids);
  }
  PauseSeconds(1);
  return 1;
}

int SniffLprng(void) {
  if (!TestCmd(kRowLpd)) return 0;
  CmdOutputLine *chain = GetCmdResponse(kRowLpd, "LPRng", "%s", " -V 2>&1");
  int found = chain != nullptr;
  FreeResponseList(chain);
  return found;
}

int SniffCUPS(void) {
  char *running = CheckProcTableForExecs("cupsd");
  PutMem(running);
  return running != nullptr;
}
