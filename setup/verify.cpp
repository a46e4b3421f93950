// setup verify: every path of the manifest compared with what is on the disk now.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// The flag columns of rpm -V, in its order. The manifest records no size, device, time or
// capabilities, so those columns always show '.'.
enum Column { kSize, kMode, kDigest, kDevice, kLink, kUser, kGroup, kTime, kCaps, kColumns };
const char kLetters[] = "SM5DLUGTP";

// What one listed path looks like against its manifest entry. A check that could not be
// made (a file this user may not read) is '?' in its column.
struct Difference {
  std::string path;
  bool missing = false;
  std::string flags = std::string(kColumns, '.');
  bool any() const { return missing || flags != std::string(kColumns, '.'); }
};

void mark(Difference *d, Column c, bool differs) {
  if (differs) d->flags[c] = kLetters[c];
}

Difference compareEntry(const ManifestEntry &listed) {
  Difference d;
  d.path = listed.path;
  struct stat st;
  if (lstat(listed.path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      d.missing = true;
    } else {
      for (Column c : {kMode, kDigest, kLink, kUser, kGroup}) d.flags[c] = '?';
    }
    return d;
  }
  ManifestEntry now;
  if (!DescribePath(listed.path, &now)) {
    d.missing = true;
    return d;
  }
  // A path of another kind differs in its mode (rpm counts the file type there); its content
  // or link text are not compared then.
  mark(&d, kMode, now.kind != listed.kind || now.mode != listed.mode);
  mark(&d, kUser, now.uid != listed.uid);
  mark(&d, kGroup, now.gid != listed.gid);
  if (now.kind != listed.kind) return d;
  if (listed.kind == 'f') {
    if (now.info.empty()) d.flags[kDigest] = '?';  // unreadable here
    else mark(&d, kDigest, now.info != listed.info);
  } else if (listed.kind == 'l') {
    mark(&d, kLink, now.info != listed.info);
  }
  return d;
}

}  // namespace

int VerifyCommand(void) {
  Manifest manifest;
  std::string reason;
  if (!ReadManifest(kManifestPath, &manifest, &reason)) {
    if (reason == "absent")
      fprintf(stderr, "%s: no installation is recorded (%s is absent)\n", my_name, kManifestPath);
    else
      fprintf(stderr, "%s: can't read %s: %s\n", my_name, kManifestPath, reason.c_str());
    return SETUP_EXIT_FATAL;
  }
  bool intact = true;
  for (const ManifestEntry &e : manifest.entries) {
    Difference d = compareEntry(e);
    if (!d.any()) continue;
    intact = false;
    if (flSetupQuiet) continue;
    // rpm -V's line: the flags (or "missing"), the attribute column (always blank here),
    // the path, escaped as the manifest and --list show it.
    if (d.missing) printf("missing     %s\n", EscapeField(d.path).c_str());
    else printf("%s    %s\n", d.flags.c_str(), EscapeField(d.path).c_str());
  }
  fflush(stdout);
  return intact ? SETUP_EXIT_OK : SETUP_EXIT_DIFFERS;
}
