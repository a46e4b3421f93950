// The command table and the search that finds a directory for each of its commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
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
const char *TrustedSearchPath = nullptr;
const char *const kSecureSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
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
    // Empty elements are passed over, so "/a::/b" visits /a and then /b. The first false from
    // examine ends the walk, which lets a search stop at its first hit.
    if (len > 0 && !examine(std::string(p, len))) return;
    if (!end) return;
    p = end + 1;
  }
}

// This checks the index only. The raw rows and the terminator row 81 pass too, so callers must
// still deal with an empty or null name.
bool validRow(int row) { return row >= 0 && row < COM_ROWS; }

std::vector<std::string> skippedDirs;  // for each existing directory left out of the search, why

// The directories of a ":"-separated list that no user but root can change, ":"-joined; why
// each other existing one is left out goes to skippedDirs (once).
std::string trustedDirs(const char *list) {
  std::string kept;
  forEachSearchDir(list, [&](const std::string &dir) {
    char why[1024];
    struct stat st {};
    if (TrustedPath(dir.c_str(), 0, why, sizeof why)) {
      kept += (kept.empty() ? "" : ":") + dir;
    } else if (lstat(dir.c_str(), &st) == 0) {
      bool known = false;
      for (const std::string &w : skippedDirs) known = known || w == why;
      if (!known) skippedDirs.emplace_back(why);
    }
    return true;
  });
  return kept;
}

// The built-in directories and the directories after them: SearchPaths and PATH, or under a
// trusted search path SearchPaths and that path, each as far as it passes the trust check.
std::string builtInDirs() {
  if (!TrustedSearchPath) return SearchPaths ? SearchPaths : "";
  return trustedDirs(SearchPaths);
}
std::string laterDirs() {
  if (TrustedSearchPath) return trustedDirs(TrustedSearchPath);
  const char *path = getenv("PATH");
  return path ? path : "";
}

}  // namespace

bool ListDirectory(const char *dir, std::vector<std::string> &names) {
  names.clear();
  if (!dir) return false;
  // The stream is closed on every way out, also when adding a name throws; for a null stream the
  // deleter is not called.
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir), closedir);
  if (!d) return false;
  while (struct dirent *e = readdir(d.get())) names.emplace_back(e->d_name);
  return true;
}

void BuildFullSearchPath(void) {
  if (FullSearchPath) return;
  FullSearchPath = SaveStr("%s:%s", builtInDirs().c_str(), laterDirs().c_str());
}

void UseTrustedSearchPath(const char *path) {
  TrustedSearchPath = path;
  FullSearchPath = nullptr;
  setenv("PATH", trustedDirs(path).c_str(), 1);
}

char *FindCommand(const char *name) {
  if (!name || !*name || strchr(name, '/')) return nullptr;
  BuildFullSearchPath();
  char *found = nullptr;
  forEachSearchDir(FullSearchPath, [&](const std::string &dir) {
    // Only absolute places: the run changes its working directory.
    if (dir[0] != '/') return true;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
      found = SaveStr_(path.c_str());
    return found == nullptr;
  });
  return found;
}

// A directory found once is kept in the entry and answers every later call. A miss is not
// recorded, so the next call walks the whole search path again.
int LookUpEntry(ComEntry &entry) {
  if (entry.dir) return 1;
  if (!entry.name || !*entry.name) return 0;
  BuildFullSearchPath();
  forEachSearchDir(FullSearchPath, [&](const std::string &dir) {
    if (FindFile(dir.c_str(), entry.name)) {
      // The walk's string lives only for this step, so the entry keeps a pool copy of it.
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

// Lists the directory once and tests each row against the set of names, instead of searching the
// directory per command. Rows that already have a directory are left alone, so the directory
// scanned first wins, and rows sharing a name, such as 9 and 10 for cp, are filled together.
int FillCmdPaths(const char *dir) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return 1;
  std::unordered_set<std::string> present(names.begin(), names.end());
  auto fill = [&](ComEntry &entry) {
    if (!entry.dir && present.count(entry.name)) entry.dir = SaveStr_(dir);
  };
  forEachCommandRow(fill);
  // This entry lies outside the table: it is filled along the way, but its absence does not count
  // in the result, so it cannot keep the start-up scan going.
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
  std::string builtIn = builtInDirs();
  const char *envPath = TrustedSearchPath ? nullptr : getenv("PATH");
  char *pathCopy = TrustedSearchPath ? SaveStr_(laterDirs().c_str()) : envPath ? SaveStr_(envPath) : nullptr;
  FullSearchPath = SaveStr("%s:%s", builtIn.c_str(), pathCopy ? pathCopy : "");

  bool missing = true;
  auto scan = [&](const std::string &dir) {
    missing = FillCmdPaths(dir.c_str()) != 0;
    return missing;
  };
  forEachSearchDir(builtIn.c_str(), scan);
  if (missing && pathCopy) forEachSearchDir(pathCopy, scan);

  // Children that consult SHELL get the shell the runner itself uses.
  if (ComList[kRowSh].dir) {
    std::string shell = std::string(ComList[kRowSh].dir) + "/" + ComList[kRowSh].name;
    setenv("SHELL", shell.c_str(), 1);
  }

  if (flUseLog) {
    flSysCmdLog = 1;
    PutLogMsg("initializing system\n");
    for (const std::string &why : skippedDirs) PutLogMsg("WARNING: not searched for commands: %s\n", why.c_str());
  }
}

// The path part is quoted for the shell where needed, the flags are not. With cp found in
// /usr/bin, row 9 gives "/usr/bin/cp -p". Rows 0 and 1 give null, because no lookup ever sets
// their directory.
char *GetCmd(int row) {
  if (!validRow(row) || !ComList[row].name) return nullptr;
  if (flInitSysCmd && !ComList[row].dir) FillCmdPath(row);
  const ComEntry &e = ComList[row];
  if (!e.dir) return nullptr;
  return SaveStr("%s %s", EntryPath(e).c_str(), e.flags);
}

// Unlike GetCmd, this leaves the path unquoted: a directory with a blank in its name comes back as
// it is, so the result is a file name and not a ready piece of a shell line.
char *GetCmdNoFlags(int row) {
  if (!validRow(row) || !ComList[row].name) return nullptr;
  if (flInitSysCmd && !ComList[row].dir) FillCmdPath(row);
  const ComEntry &e = ComList[row];
  if (!e.dir) return nullptr;
  return SaveStr("%s/%s", e.dir, e.name);
}
