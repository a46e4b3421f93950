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

// The names of the columns verify can mark, for --json.
const struct {
  Column column;
  const char *name;
} kNamed[] = {{kMode, "mode"}, {kDigest, "content"}, {kLink, "link"}, {kUser, "owner"}, {kGroup, "group"}};

std::string jsonText(const std::string &t) { return JsonText(t.data(), t.size()); }

// {"path": ..., "missing": true}, or the flags with the names of the columns that differ
// and of those this user could not check.
std::string differenceJson(const Difference &d) {
  std::string doc = "{\"path\": " + jsonText(d.path) + ", \"missing\": " + (d.missing ? "true" : "false");
  if (d.missing) return doc + "}";
  std::string differs, unchecked;
  for (const auto &n : kNamed) {
    std::string &list = d.flags[n.column] == '?' ? unchecked : differs;
    if (d.flags[n.column] == '.') continue;
    list += std::string(list.empty() ? "" : ", ") + "\"" + n.name + "\"";
  }
  return doc + ", \"flags\": \"" + d.flags + "\", \"differs\": [" + differs + "], \"unchecked\": [" +
         unchecked + "]}";
}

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
    std::string error = reason == "absent"
                            ? std::string("no installation is recorded (") + kManifestPath + " is absent)"
                            : std::string("can't read ") + kManifestPath + ": " + reason;
    if (flSetupJson)
      PrintJsonDocument(("{\"installed\": false, \"intact\": false, \"differences\": [], \"error\": " +
                         jsonText(error) + "}").c_str());
    fprintf(stderr, "%s: %s\n", my_name, error.c_str());
    return SETUP_EXIT_FATAL;
  }
  bool intact = true;
  std::string differences;
  for (const ManifestEntry &e : manifest.entries) {
    Difference d = compareEntry(e);
    if (!d.any()) continue;
    intact = false;
    if (flSetupJson) differences += (differences.empty() ? "" : ", ") + differenceJson(d);
    if (flSetupQuiet || flSetupJson) continue;
    // rpm -V's line: the flags (or "missing"), the attribute column (always blank here),
    // the path, escaped as the manifest and --list show it.
    if (d.missing) printf("missing     %s\n", EscapeField(d.path).c_str());
    else printf("%s    %s\n", d.flags.c_str(), EscapeField(d.path).c_str());
  }
  if (flSetupJson)
    PrintJsonDocument(("{\"installed\": true, \"version\": " + jsonText(manifest.version) +
                       ", \"target\": " + jsonText(manifest.target) + ", \"app\": " + jsonText(manifest.app) +
                       ", \"intact\": " + (intact ? "true" : "false") + ", \"differences\": [" + differences +
                       "]}").c_str());
  fflush(stdout);
  return intact ? SETUP_EXIT_OK : SETUP_EXIT_DIFFERS;
}
