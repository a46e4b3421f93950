// Dry run: the medium is unpacked in a private scratch area and every change is only shown.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

unsigned char flDryRun = 0;

namespace {

std::string scratchDir;       // private directory of the scratch work area, "" before it exists
std::string scratchArea;      // the work area inside it
std::string realArea;         // the work area a real run would use, shown in its place
bool filling = false;         // commands run: they fill the scratch work area
pid_t owner = 0;              // the process that removes the scratch directory
std::set<std::string> made;   // paths the shown commands would make

// The text with the scratch work area named as the real one.
std::string asReal(std::string text) {
  if (scratchArea.empty()) return text;
  for (std::size_t at = text.find(scratchArea); at != std::string::npos;
       at = text.find(scratchArea, at + realArea.size()))
    text.replace(at, scratchArea.size(), realArea);
  return text;
}

// The steps shown, kept for the JSON document: kind and text.
std::vector<std::pair<std::string, std::string>> steps;

void show(const char *kind, const std::string &text) {
  if (flSetupJson) {
    steps.emplace_back(kind ? kind : "command", asReal(text));
    return;
  }
  fflush(stdout);
  // Command lines come from the medium: their control characters are shown, not sent.
  if (kind)
    printf("%s: %s\n", kind, ShowControls(asReal(text)).c_str());
  else
    printf("%s\n", ShowControls(asReal(text)).c_str());
  fflush(stdout);
}

// Commands that fill the scratch area run; every other is only shown.
int commandHook(const char *line, int logged) {
  show(logged ? nullptr : "unlogged", line);
  return filling ? 0 : 1;
}

void removeScratch() {
  if (scratchDir.empty() || getpid() != owner) return;
  if (chdir("/") != 0) {
    // The removal names an absolute path.
  }
  std::error_code ec;
  std::filesystem::remove_all(scratchDir, ec);
  scratchDir.clear();
}

}  // namespace

void DryRunStart(void) {
  owner = getpid();
  pSysCmdHook = commandHook;
  // Commands go to standard output in the log's form; the log keeps the run's messages.
  flSysCmdLog = 0;
  printf(LocalMessage("%s: dry run: nothing is installed; the commands and files of the run follow\n"), my_name);
  fflush(stdout);
}

char *DryRunScratch(const char *workArea) {
  char dir[] = "/tmp/setup-dry.XXXXXX";
  if (!mkdtemp(dir)) {
    fprintf(stderr, LocalMessage("ERROR: couldn't create a scratch directory for the dry run: %s\n"), strerror(errno));
    exit(SETUP_EXIT_FATAL);
  }
  scratchDir = dir;
  atexit(removeScratch);
  realArea = workArea;
  scratchArea = scratchDir + "/OrvanInstall";
  filling = true;
  return SaveStr_(scratchArea.c_str());
}

void DryRunHold(void) { filling = false; }

void DryRunResume(void) { filling = !scratchArea.empty(); }

void DryRunUnpacked(void) { filling = false; }

void DryRunWrite(const char *path) {
  show("write", path);
  made.insert(path);
}

void DryRunRun(const char *command) { show("run", command); }

void DryRunMade(const char *path, const char *source) {
  std::string to = path;
  made.insert(to);
  if (!source) return;
  std::error_code ec;
  struct stat st;
  if (lstat(source, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (auto it = std::filesystem::recursive_directory_iterator(source, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    made.insert(to + "/" + std::filesystem::relative(it->path(), source, ec).string());
}

void DryRunRenamed(const char *from, const char *to) {
  std::string f = from;
  std::set<std::string> moved;
  for (auto it = made.begin(); it != made.end();) {
    if (*it == f || it->compare(0, f.size() + 1, f + "/") == 0) {
      moved.insert(to + it->substr(f.size()));
      it = made.erase(it);
    } else {
      ++it;
    }
  }
  made.insert(moved.begin(), moved.end());
}

int DryRunHas(const char *path) { return made.count(path) ? 1 : 0; }

int DryRunFindFile(const char *dir, const char *name) {
  if (FindFile(dir, name)) return 1;
  return flDryRun && DryRunHas(name ? SaveStr("%s/%s", dir, name) : dir);
}

const char *DryRunStepsJson(void) {
  std::string doc = "[";
  for (std::size_t i = 0; i < steps.size(); i++)
    doc += std::string(i ? ", " : "") + "{\"kind\": " + JsonString(steps[i].first.c_str()) +
           ", \"text\": " + JsonText(steps[i].second.data(), steps[i].second.size()) + "}";
  return SaveStr_((doc + "]").c_str());
}
