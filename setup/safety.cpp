// Directories the run depends on: refused before anything changes when another user can
// change them.
#include <cstring>
#include <string>

#include "MemMgr/MemMgr.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// The directory that holds path's last component ("/" for a top-level one).
std::string parentOf(const char *path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Examines checked; when another user could change it, ends the run naming role and shown.
void requireSafe(const char *role, const char *shown, const char *checked, int flags) {
  if (!checked) return;
  char why[1024];
  if (TrustedPath(checked, flags, why, sizeof why)) return;
  SetupFail(SETUP_EXIT_UNSAFE, "unsafe %s %s: %s", role, shown, why);
}

void requireSafeTarget(const char *role, const char *target) {
  if (!target) return;
  requireSafe(role, target, SaveStr("%s/Orvan/opzz", strcmp(target, "/") == 0 ? "" : target),
              TRUST_MAY_BE_MISSING);
}

}  // namespace

void RequireSafeWorkAreaParent(const char *dir) {
  // The work area itself is made exclusively by the run, so the parent may be shared.
  requireSafe("work area parent", dir, dir, TRUST_MAY_BE_MISSING | TRUST_SHARED_LAST);
}

void RequireSafeRunPaths(void) {
  // The logs are made and reopened by name in /tmp: only its sticky bit keeps them ours.
  requireSafe("log directory", "/tmp", "/tmp", TRUST_SHARED_LAST);
  requireSafe("medium", pPathToSetup, pPathToSetup, 0);
  if (pOrvanInstallDir) RequireSafeWorkAreaParent(parentOf(pOrvanInstallDir).c_str());
  // The run removes and makes the link /usr/Orvan/opzz; where it leads is the earlier
  // installation's, examined once it is known.
  requireSafe("standard location", "/usr/Orvan/opzz", "/usr/Orvan", TRUST_MAY_BE_MISSING);
  requireSafeTarget("target", pCmdLineInstallDir);
  requireSafeTarget("target", pTargetInstallDir);
  requireSafeTarget("earlier installation", pCurrentInstallDir);
}

void RequireSafeMediumFile(const char *path) {
  requireSafe("medium file", path, path, TRUST_FILE);
}
