// Command output capture, the process table and the print-subsystem probes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

namespace {

constexpr int PIECE_SIZE = 4096;  // output is read 4,095 characters at a time

// Runs a complete line through a pipe and keeps the pieces that hold pattern.
CmdOutputLine *captureLine(const std::string &line, const char *pattern) {
  // Too long a line gives null, the same answer as a command with no kept output, so callers can't
  // tell the two apart.
  if (line.size() > MAX_CMD_LINE) return nullptr;  // never run a line cut short
  FILE *pipe = OpenCmdPipe(line.c_str());
  if (!pipe) return nullptr;
  CmdOutputLine *head = nullptr;
  CmdOutputLine **tail = &head;
  char piece[PIECE_SIZE];
  while (fgets(piece, sizeof piece, pipe)) {
    // The pattern is tested on each piece by itself. A line of 5,000 characters arrives as two
    // pieces, and only a piece that holds the pattern is kept.
    if (pattern && *pattern && !strstr(piece, pattern)) continue;
    std::size_t len = strlen(piece);
    // Node and text share one block, the text right behind the struct, so a single PutMem per node
    // frees both.
    auto *kept = static_cast<CmdOutputLine *>(GetMem(sizeof(CmdOutputLine) + len + 1));
    if (!kept) continue;  // out of pool memory: the piece is dropped
    kept->next = nullptr;
    kept->text = reinterpret_cast<char *>(kept + 1);
    memcpy(kept->text, piece, len + 1);
    *tail = kept;
    // tail points at the last node's next field, which keeps the chain in output order and needs
    // no special case for the first node.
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
  // The views point into the caller's text, so that text must outlive them.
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

// The real and effective user of a process (from /proc/<pid>/status); false when it is gone.
bool processUsers(const std::string &pid, uid_t *real, uid_t *effective) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long r = 0, e = 0;
    if (!(fields >> r >> e)) return false;
    *real = static_cast<uid_t>(r);
    *effective = static_cast<uid_t>(e);
    return true;
  }
  return false;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the process runs the file: its executable is the file (or was, before the file was
// replaced), or its interpreter was started on it as a script, named among the first words
// of its command line. True as well when the executable cannot be read.
bool runsFile(const std::string &pid, const std::string &file, const struct stat &fileStat) {
  const std::string proc = "/proc/" + pid;
  struct stat exe {};
  if (stat((proc + "/exe").c_str(), &exe) != 0) return true;
  if (sameFile(exe, fileStat)) return true;
  char link[4096];
  ssize_t n = readlink((proc + "/exe").c_str(), link, sizeof link - 1);
  char resolved[4096];
  if (n > 0 && realpath(file.c_str(), resolved) != nullptr) {
    link[n] = '\0';
    if (std::string(link) == std::string(resolved) + " (deleted)") return true;
  }
  std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
  std::string word;
  for (int i = 0; i < 4 && std::getline(cmdline, word, '\0'); ++i) {
    if (i == 0 || word.empty()) continue;
    std::string path = word[0] == '/' ? word : proc + "/cwd/" + word;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && sameFile(st, fileStat)) return true;
  }
  return false;
}

// Whether the process counts as a running instance of the program whose file is file (""
// for none): it runs as root, as the user probing or as the owner of the file, not set-uid
// from another user, and it runs that file.
bool processCounts(const std::string &pid, const std::string &file) {
  uid_t real = 0, effective = 0;
  if (!processUsers(pid, &real, &effective) || real != effective) return false;
  struct stat st {};
  bool haveFile = !file.empty() && stat(file.c_str(), &st) == 0;
  if (real != 0 && real != geteuid() && !(haveFile && real == st.st_uid)) return false;
  return !haveFile || runsFile(pid, file, st);
}

// " <pid> <pid> " of the processes of program that count (processCounts with file); "" for none.
std::string countedIds(const char *program, const std::string &file) {
  CmdOutputLine *chain = GetCmdResponse(kRowPs, program, "%s", "");
  std::string ids;
  for (CmdOutputLine *l = chain; l; l = l->next) {
    std::vector<std::string_view> w = words(l->text);
    // Columns of "ps -ace": PID CLS PRI TTY TIME CMD.
    if (w.size() >= 6 && w[5] == program && processCounts(std::string(w[0]), file)) {
      ids += ' ';
      ids += w[0];
    }
  }
  FreeResponseList(chain);
  if (!ids.empty()) ids += ' ';
  return ids;
}

}  // namespace

const char *pProcessProgramDir = nullptr;

CmdOutputLine *CaptureEntryOutput(ComEntry &entry, const char *prefix, const char *pattern,
                                  const std::string &text) {
  if (flInitSysCmd && !entry.dir) LookUpEntry(entry);
  if (!entry.dir) CommandNotFound(entry.name);
  // The prefix stands before the command path so that the shell reads something like "LC_ALL=C "
  // as an assignment for this one command.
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

// Joins the kept pieces into one pool string that the caller frees; null when no piece was kept.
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
    // Each piece ends in a line feed in the result: "a\n" and "b" become "a\nb\n".
    if (joined.empty() || joined.back() != '\n') joined += '\n';
  }
  FreeResponseList(chain);
  return SaveStr_(joined.c_str());
}

void FreeResponseList(CmdOutputLine *chain) {
  while (chain) {
    // The link is read first because PutMem releases the node that holds it.
    CmdOutputLine *next = chain->next;
    PutMem(chain);
    chain = next;
  }
}

char *GetSysPsIdList(const char *program) {
  Line[0] = '\0';
  if (!program || !*program) return nullptr;
  std::string ids = countedIds(program, pProcessProgramDir ? JoinPath(pProcessProgramDir, program) : "");
  if (ids.empty()) return nullptr;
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
  // For "a,,b" the empty name is skipped, and after "b" pos is 5, past the size of 4, which ends
  // the loop.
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

// Gives 0 at the first process it has no permission to signal, leaving later ids untouched. Other
// errors, such as a process already gone, still give 1, as does finding none.
int KillProcessByName(const char *program) {
  char *ids = GetSysPsIdList(program);
  if (ids) {
    for (std::string_view id : words(ids)) {
      long pid = strtol(std::string(id).c_str(), nullptr, 10);
      if (SignalProcess(pid, SIGKILL) == EPERM) {
        // The id views point into ids, so it is freed only when the loop is being left.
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
  // The daemon runs as root; where the table found it, it is that program.
  char *found = TestCmd(kRowCupsd) ? GetCmdNoFlags(kRowCupsd) : nullptr;
  std::string ids = countedIds("cupsd", found ? found : "");
  PutMem(found);
  if (ids.empty()) return 0;
  for (std::string_view id : words(ids)) {
    uid_t real = 1, effective = 1;
    if (processUsers(std::string(id), &real, &effective) && real == 0) return 1;
  }
  return 0;
}
