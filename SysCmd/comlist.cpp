// The command table and the search that finds a directory for each of its commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <unordered_set>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

ComEntry ComList[COM_ROWS] = {
#define OPZZ_ROW_ENTRY(row, name, flags, wait) {name, flags, nullptr, wait},
    OPZZ_COMMAND_ROWS(OPZZ_ROW_ENTRY)
#undef OPZZ_ROW_ENTRY
};

const char *SearchPaths = "/usr/sbin:/usr/bin:/bin:/sbin:/etc:/usr/etc";
char *FullSearchPath = nullptr;
unsigned char flInitSysCmd = 1;
int ExitStatusNoCommand = 1;
unsigned char flSysCmdStrict = 0;

namespace {

// The command rows, up to the terminator.
template <typename F>
void forEachCommandRow(F f) {
  for (int row = kFirstCommandRow; row < COM_ROWS && ComList[row].name && *ComList[row].name; ++row) f(ComList[row]);
}

// Examines the directories of a ":"-separated list in order (empty elements skipped)
// until examine gives false.
template <typename F>
void forEachSearchDir(const char *list, F examine) {
  if (!list) return;
  const char *p = list;
  while (*p) {
    const char *end = strchr(p, ':');
    std::size_t len = end ? static_cast<std::size_t>(end - p) : strlen(p);
    if (len > 0 && !examine(std::string(p, len))) return;
    if (!end) return;
    p = end + 1;
  }
}

bool validRow(int row) { return row >= 0 && row < COM_ROWS; }

}  // namespace

bool ListDirectory(const char *dir, std::vector<std::string> &names) {
  names.clear();
  if (!dir) return false;
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir), closedir);
  if (!d) return false;
  while (struct dirent *e = readdir(d.get())) names.emplace_back(e->d_name);
  return true;
}

void BuildFullSearchPath(void) {
  if (FullSearchPath) return;
  const char *path = getenv("PATH");
  FullSearchPath = SaveStr("%s:%s", SearchPaths ? SearchPaths : "", path ? path : "");
}

int LookUpEntry(ComEntry &entry) {
  if (entry.dir) return 1;
  if (!entry.name || !*entry.name) return 0;
  BuildFullSearchPath();
  forEachSearchDir(FullSearchPath, [&](const std::string &dir) {
    if (FindFile(dir.c_str(), entry.name)) {
      entry.dir = SaveStr_(dir.c_str());
      return false;
    }
    return true;
  });
  return entry.dir ? 1 : 0;
}

void CommandNotFound(const char *name) {
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, LocalMessage("ERROR: unable to locate system command '%s'%s\n"), name ? name : "", SeeLogHint());
  exit(ExitStatusNoCommand);
}

int FillCmdPaths(const char *dir) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return 1;
  std::unordered_set<std::string> present(names.begin(), names.end());
  auto fill = [&](ComEntry &entry) {
    if (!entry.dir && present.count(entry.name)) entry.dir = SaveStr_(dir);
  };
  forEachCommandRow(fill);
  if (!ReportEntry.dir) fill(ReportEntry);
  int missing = 0;
  forEachCommandRow([&](ComEntry &entry) { missing |= entry.dir == nullptr; });
  return missing;
}

int FillCmdPath(int row) {
  if (row < kFirstCommandRow || !validRow(row)) return 0;
  return LookUpEntry(ComList[row]);
}

int TestCmd(int row) {
  if (row < kFirstCommandRow || !validRow(row) || !ComList[row].name) return 0;
  if (flInitSysCmd && !ComList[row].dir) FillCmdPath(row);
  return ComList[row].dir ? 1 : 0;
}

void InitSysCmdList(void) {
  flInitSysCmd = 0;
  const char *envPath = getenv("PATH");
  char *pathCopy = envPath ? SaveStr_(envPath) : nullptr;
  FullSearchPath = SaveStr("%s:%s", SearchPaths ? SearchPaths : "", pathCopy ? pathCopy : "");

  bool missing = true;
  auto scan = [&](const std::string &dir) {
    missing = FillCmdPaths(dir.c_str()) != 0;
    return missing;
  };
  forEachSearchDir(SearchPaths, scan);
  if (missing && pathCopy) forEachSearchDir(pathCopy, scan);

  // Children that consult SHELL get the shell the runner itself uses.
  if (ComList[kRowSh].dir) {
    std::string shell = std::string(ComList[kRowSh].dir) + "/" + ComList[kRowSh].name;
    setenv("SHELL", shell.c_str(), 1);
  }

  if (flUseLog) {
    flSysCmdLog = 1;
    PutLogMsg("initializing system\n");
  }
}

char *GetCmd(int row) {
  if (!validRow(row) || !ComList[row].name) return nullptr;
  if (flInitSysCmd && !ComList[row].dir) FillCmdPath(row);
  const ComEntry &e = ComList[row];
  if (!e.dir) return nullptr;
  return SaveStr("%s %s", EntryPath(e).c_str(), e.flags);
}

char *GetCmdNoFlags(int row) {
  if (!validRow(row) || !ComList[row].name) return nullptr;
  if (flInitSysCmd && !ComList[row].dir) FillCmdPath(row);
  const ComEntry &e = ComList[row];
  if (!e.dir) return nullptr;
  return SaveStr("%s/%s", e.dir, e.name);
}
