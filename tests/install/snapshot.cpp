// The state of a sandbox as its programs see it.
#include "install/snapshot.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <set>

namespace opzz::test {

namespace fs = std::filesystem;

PathState StateOf(const std::string &real) {
  PathState s;
  struct stat st;
  if (lstat(real.c_str(), &st) != 0) return s;
  s.mode = st.st_mode & 07777;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  if (S_ISREG(st.st_mode)) {
    s.kind = 'f';
    s.data = ReadFile(real);
  } else if (S_ISDIR(st.st_mode)) {
    s.kind = 'd';
  } else if (S_ISLNK(st.st_mode)) {
    s.kind = 'l';
    s.data = fs::read_symlink(real).string();
  } else if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0)) {
    s.kind = '-';  // an overlay whiteout: removed
    s.mode = s.uid = s.gid = 0;
  } else {
    s.kind = 'o';
  }
  return s;
}

namespace {

// Paths whose changes are no fault: the run's log and the tests' own control files.
bool Ignored(const std::string &inside) {
  return inside == "/tmp/setup.log" || inside == "/harness" || inside.starts_with("/harness/");
}

}  // namespace

Snapshot Take(const Sandbox &box) {
  Snapshot snap;
  std::string upper = box.upper();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string inside = it->path().string().substr(upper.size());
    if (!Ignored(inside)) snap[inside] = StateOf(it->path().string());
  }
  return snap;
}

std::string Show(const PathState &s) {
  if (s.kind == '-') return "absent";
  char head[64];
  snprintf(head, sizeof head, "%c %04o %u:%u", s.kind, s.mode, s.uid, s.gid);
  std::string text = head;
  if (s.kind == 'l') text += " -> " + s.data;
  if (s.kind == 'f') text += " (" + std::to_string(s.data.size()) + " bytes)";
  return text;
}

std::vector<std::string> Differences(const Snapshot &before, const Snapshot &after) {
  std::set<std::string> paths;
  for (const auto &[p, s] : before) paths.insert(p);
  for (const auto &[p, s] : after) paths.insert(p);
  std::vector<std::string> out;
  for (const std::string &p : paths) {
    auto b = before.find(p);
    auto a = after.find(p);
    PathState sb = b != before.end() ? b->second : StateOf(p);
    PathState sa = a != after.end() ? a->second : StateOf(p);
    if (!(sb == sa)) out.push_back(p + ": " + Show(sb) + " before, " + Show(sa) + " after");
  }
  return out;
}

std::string Join(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

SandboxOptions Quiet(SandboxOptions o) {
  o.env.push_back("OPZZ_CALL_LOG=/harness/calls.log");
  return o;
}

void PrepareHarness(const Sandbox &box) { MakeDirs(box.Upper("/harness"), 0755); }

}  // namespace opzz::test
