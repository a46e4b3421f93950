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

// clang-format off
ComEntry ComList[COM_ROWS] = {
  {"", "", nullptr, 0},              // 0: raw row
  {"", "", nullptr, 0},              // 1: raw row
  {"cancel", "", nullptr, 2},        // 2
  {"cat", "", nullptr, 0},           // 3
  {"chgrp", "", nullptr, 0},         // 4
  {"chmod", "", nullptr, 0},         // 5
  {"chown", "", nullptr, 0},         // 6
  {"clear", "", nullptr, 0},         // 7
  {"compress", "", nullptr, 0},      // 8
  {"cp", "-p", nullptr, 0},          // 9
  {"cp", "-pr", nullptr, 0},         // 10
  {"cupsd", "", nullptr, 0},         // 11
  {"id", "", nullptr, 0},            // 12
  {"echo", "", nullptr, 0},          // 13
  {"eject", "-f", nullptr, 1},       // 14
  {"eject", "-q", nullptr, 1},       // 15
  {"file", "", nullptr, 0},          // 16
  {"ln", "", nullptr, 0},            // 17
  {"lp", "", nullptr, 0},            // 18
  {"lpc", "", nullptr, 1},           // 19
  {"lpr", "", nullptr, 0},           // 20
  {"lprm", "", nullptr, 1},          // 21
  {"lpstat", "", nullptr, 1},        // 22
  {"ls", "", nullptr, 0},            // 23
  {"kill", "-KILL", nullptr, 0},     // 24
  {"mv", "-f", nullptr, 0},          // 25
  {"mkdir", "-p", nullptr, 0},       // 26
  {"more", "", nullptr, 0},          // 27
  {"ping", "", nullptr, 0},          // 28
  {"rm", "-f", nullptr, 0},          // 29
  {"rm", "-rf", nullptr, 0},         // 30
  {"sh", "", nullptr, 0},            // 31: the shell of every line built on a command row
  {"sleep", "", nullptr, 0},         // 32
  {"tar", "cvfp", nullptr, 0},       // 33
  {"tar", "xvfp", nullptr, 0},       // 34
  {"touch", "", nullptr, 0},         // 35
  {"uncompress", "", nullptr, 0},    // 36
  {"whoami", "", nullptr, 0},        // 37
  {"zcat", "", nullptr, 0},          // 38
  {"uname", "", nullptr, 0},         // 39
  {"sed", "", nullptr, 0},           // 40
  {"du", "-s", nullptr, 0},          // 41
  {"checkpc", "", nullptr, 0},       // 42
  {"lpd", "", nullptr, 0},           // 43
  {"pkgadd", "", nullptr, 1},        // 44
  {"pkginfo", "", nullptr, 0},       // 45
  {"pkgrm", "", nullptr, 1},         // 46
  {"accept", "", nullptr, 1},        // 47
  {"disable", "", nullptr, 1},       // 48
  {"enable", "", nullptr, 1},        // 49
  {"lpadmin", "", nullptr, 1},       // 50
  {"lpfilter", "", nullptr, 1},      // 51
  {"lpsched", "", nullptr, 1},       // 52
  {"lpshut", "", nullptr, 1},        // 53
  {"lpsystem", "", nullptr, 1},      // 54
  {"ps", "-ace", nullptr, 0},        // 55
  {"bar", "", nullptr, 0},           // 56
  {"lpq", "-P", nullptr, 0},         // 57
  {"ypcat", "", nullptr, 0},         // 58
  {"reject", "", nullptr, 1},        // 59
  {"pmadm", "", nullptr, 1},         // 60
  {"sacadm", "", nullptr, 1},        // 61
  {"volcheck", "", nullptr, 0},      // 62
  {"capture", "", nullptr, 0},       // 63
  {"lpset", "", nullptr, 1},         // 64
  {"instnetpr", "", nullptr, 1},     // 65
  {"piomkpq", "", nullptr, 0},       // 66
  {"piomisc_ext", "", nullptr, 0},   // 67
  {"piomisc_base", "", nullptr, 0},  // 68
  {"lsallq", "", nullptr, 0},        // 69
  {"mkque", "", nullptr, 0},         // 70
  {"mkquedev", "", nullptr, 0},      // 71
  {"rmque", "", nullptr, 0},         // 72
  {"rmquedev", "", nullptr, 0},      // 73
  {"piochdfq", "", nullptr, 0},      // 74
  {"enq", "", nullptr, 0},           // 75
  {"lsquedev", "", nullptr, 0},      // 76
  {"lsque", "", nullptr, 0},         // 77
  {"startsrc", "", nullptr, 1},      // 78
  {"stopsrc", "", nullptr, 0},       // 79
  {"lssrc", "", nullptr, 0},         // 80
  {nullptr, "", nullptr, 0},         // 81: end of the table
};
// clang-format on

const char *SearchPaths = "/usr/sbin:/usr/bin:/bin:/sbin:/etc:/usr/etc";
char *FullSearchPath = nullptr;
unsigned char flInitSysCmd = 1;
int ExitStatusNoCommand = 1;
unsigned char flSysCmdStrict = 0;

namespace {

// Rows from 2 up to the terminator.
template <typename F>
void forEachCommandRow(F f) {
  // The loop stops at the first null or empty name, so row 81 ends it and f can use the name
  // without a null check.
  for (int row = 2; row < COM_ROWS && ComList[row].name && *ComList[row].name; ++row) f(ComList[row]);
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

// Joins the built-in directories and PATH once. Later calls return at once, so a PATH changed
// afterwards has no effect on on-demand lookups.
void BuildFullSearchPath(void) {
  if (FullSearchPath) return;
  const char *path = getenv("PATH");
  FullSearchPath = SaveStr("%s:%s", SearchPaths ? SearchPaths : "", path ? path : "");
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

// Does not return. Standard output is flushed first so that text already printed appears ahead of
// the error.
void CommandNotFound(const char *name) {
  fflush(stdout);
  EndProgressLine();
  fprintf(stderr, "ERROR: unable to locate system command '%s'%s\n", name ? name : "", SeeLogHint());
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

// Raw rows are refused here. The terminator row passes the range check, but its null name makes
// LookUpEntry give 0.
int FillCmdPath(int row) {
  if (row < 2 || !validRow(row)) return 0;
  return LookUpEntry(ComList[row]);
}

// While flInitSysCmd is 1, a row without a directory is searched for now. After InitSysCmdList the
// table is final, and a row the scan missed gives 0 without another search.
int TestCmd(int row) {
  if (row < 2 || !validRow(row) || !ComList[row].name) return 0;
  if (flInitSysCmd && !ComList[row].dir) FillCmdPath(row);
  return ComList[row].dir ? 1 : 0;
}

void InitSysCmdList(void) {
  // From here on, TestCmd, GetCmd and GetCmdNoFlags rely on the table alone and no longer search
  // for missing rows.
  flInitSysCmd = 0;
  const char *envPath = getenv("PATH");
  char *pathCopy = envPath ? SaveStr_(envPath) : nullptr;
  FullSearchPath = SaveStr("%s:%s", SearchPaths ? SearchPaths : "", pathCopy ? pathCopy : "");

  bool missing = true;
  auto scan = [&](const std::string &dir) {
    // Each call judges the whole table, not just this directory's share, so the latest result is
    // the overall state. Returning it ends the walk as soon as every row has a directory.
    missing = FillCmdPaths(dir.c_str()) != 0;
    return missing;
  };
  forEachSearchDir(SearchPaths, scan);
  // PATH is scanned only when the built-in directories left a row open, and it fills just those
  // rows. A command present in both places therefore keeps its built-in directory.
  if (missing && pathCopy) forEachSearchDir(pathCopy, scan);

  // Children that consult SHELL get the shell the runner itself uses.
  if (ComList[31].dir) {
    // This has to follow both scans, since row 31 gets its directory there. With sh found in
    // /usr/bin, SHELL becomes "/usr/bin/sh".
    std::string shell = std::string(ComList[31].dir) + "/" + ComList[31].name;
    setenv("SHELL", shell.c_str(), 1);
  }

  if (flUseLog) {
    flSysCmdLog = 1;
    PutLogMsg("initializing system\n");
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
