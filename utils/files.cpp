// File-system verbs run through the command runner, and facts about the surroundings.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "utils/utils.h"
#include "utils/utils_int.h"

namespace {

// Runs rm -rf on path (logged mode) when entry name exists in dir.
void removeWhenPresent(const char *dir, const char *name, const std::string &path) {
  if (!FindFile(dir, name)) return;
  SysCmd(kRowRmR, kLogged, "%s", ShellQuote(path.c_str()));
}

// The result is empty when getcwd fails, for instance because the path does not fit in PATH_MAX
// bytes.
std::string workingDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

void CreateFile(const char *dir, const char *file, const char *mode, const char *owner,
                const char *group) {
  if (!dir) return;
  if (!FindFile(nullptr, dir)) SysCmd(kRowMkdir, kFatal, "%s", ShellQuote(dir));
  std::string target = file ? JoinPath(dir, file) : std::string(dir);
  char *quoted = ShellQuote(target.c_str());
  if (file) SysCmd(kRowTouch, kFatal, "%s", quoted);
  if (mode) SysCmd(kRowChmod, kFatal, "%s %s", ShellQuote(mode), quoted);
  if (owner) SysCmd(kRowChown, kFatal, "%s %s", ShellQuote(owner), quoted);
  if (group) SysCmd(kRowChgrp, kFatal, "%s %s", ShellQuote(group), quoted);
}

// A null dir promotes name to the whole path: (null, "/tmp/x") becomes dir "/tmp/x" with no name,
// and JoinPath then returns "/tmp/x" unchanged. Two nulls do nothing.
void DeleteFile(const char *dir, const char *name) {
  if (!dir) {
    dir = name;
    name = nullptr;
  }
  if (!dir) return;
  removeWhenPresent(dir, name, JoinPath(dir, name));
}

// Unlike DeleteFile, a null path ends the call even when name is given.
void DeleteFile_(const char *path, const char *name) {
  if (!path) return;
  removeWhenPresent(path, name, JoinPath(path, name));
}

void RenameFile(const char *dir, const char *oldName, const char *newName) {
  if (!oldName || !newName) return;
  if (!dir) {
    // Without a directory both names are paths; old is looked for where it names itself.
    if (FindFile(nullptr, oldName)) SysCmd(Unlogged(kRowMv), kLogged, "%s %s", ShellQuote(oldName), ShellQuote(newName));
    return;
  }
  if (!FindFile(dir, oldName)) return;
  SysCmd(Unlogged(kRowMv), kLogged, "%s %s", ShellQuote(JoinPath(dir, oldName).c_str()),
         ShellQuote(JoinPath(dir, newName).c_str()));
}

// The directory is worked out from the text of argv0, with no search of PATH. Run from /opt/x,
// "../bin/tool" has the directory part "../bin"; one "../" is taken off while /opt/x shrinks to
// /opt, giving "/opt/bin".
char *GetToolPath(const char *argv0) {
  std::string start = argv0 ? argv0 : "";
  std::string d = DirPart(start);
  if (!start.empty() && start[0] == '/') return SaveStr_(d.c_str());
  std::string w = workingDirectory();
  if (d == "./") return SaveStr_(w.c_str());
  if (d.rfind("./", 0) == 0 && d.size() > 2) return SaveStr("%s/%s", w.c_str(), d.c_str() + 2);
  if (d.rfind("../", 0) == 0) {
    std::string reached = w;
    std::string_view rest = d;
    while (rest.substr(0, 3) == "../") {
      // DirPart("/") is "/", so extra "../" steps stay at the root.
      reached = DirPart(reached);
      rest.remove_prefix(3);
    }
    if (rest.empty()) return SaveStr_(reached.c_str());
    return SaveStr("%s/%.*s", reached.c_str(), static_cast<int>(rest.size()), rest.data());
  }
  // A bare "tool" or a null argv0 ends up as the working directory, and "bin/tool" as its bin
  // subdirectory.
  return SaveStr_(DirPart(w + "/" + start).c_str());
}

char *GetUserName(void) {
  auto byId = [] {
    uid_t uid = getuid();
    return uid == 0 ? SaveStr_("root") : SaveStr("User ID:  %d", static_cast<int>(uid));
  };
  char *cmd = GetCmd(kRowWhoami);
  if (!cmd) return byId();
  FILE *pipe = OpenCmdPipe(cmd);
  PutMem(cmd);
  if (!pipe) return nullptr;
  char line[256] = "";
  if (!fgets(line, sizeof line, pipe)) line[0] = '\0';
  CloseCmdPipe(pipe);
  line[strcspn(line, "\r\n")] = '\0';
  // whoami named no one (a user id without a name, or it failed): the user id tells.
  if (line[0] == '\0') return byId();
  return SaveStr_(line);
}

char *GetHostname(void) {
  char name[256] = "";
  // The buffer starts zeroed and its last byte is withheld, so a name cut by gethostname still
  // ends in NUL.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return nullptr;
  name[strcspn(name, "\r\n")] = '\0';
  return SaveStr_(name);
}

char *GetEnv(const char *name) {
  const char *value = name ? getenv(name) : nullptr;
  return value ? SaveStr_(value) : nullptr;
}
