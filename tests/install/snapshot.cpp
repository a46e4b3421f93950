// The state of a sandbox as its programs see it.
#include "install/snapshot.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

namespace opzz::test {

namespace fs = std::filesystem;

// Reads the state of sandbox paths into maps and reports how two such maps differ, and also builds
// and decodes traced installer runs. Take walks the upper directory and calls StateOf for each
// path it keeps; Differences compares two of these maps and words each mismatch through Show.
// StateOf uses lstat, so a link is described itself and not its target, and a path that cannot be
// examined yields the default absent state. RunTraced starts the installer under the tracer, and
// ReadTrace with Unescape turns a trace text into calls.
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
    // Zeroed so that a whiteout equals the default PathState of a path that never existed;
    // operator== compares these fields too.
    s.mode = s.uid = s.gid = 0;
  } else {
    s.kind = 'o';
  }
  return s;
}

namespace {

// Paths whose changes are no fault: the run's log, the history of runs (a line for each run
// that changed the system, and the state directory that holds it), and the tests' own control
// files.
bool Ignored(const std::string &inside) {
  return inside == "/tmp/setup.log" || inside == "/var/lib/opzz/history" || inside == "/var/lib/opzz" ||
         inside == "/harness" || inside.starts_with("/harness/");
}

}  // namespace

Snapshot Take(const Sandbox &box) {
  Snapshot snap;
  std::string upper = box.upper();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Cutting the prefix leaves the path as programs in the sandbox see it, with its leading
    // slash, which Ignored and the host lookup in Differences rely on.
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
    // The host is read now, not when the snapshot was taken. A file copied up unchanged therefore
    // equals its host state and gives no line.
    PathState sb = b != before.end() ? b->second : StateOf(p);
    PathState sa = a != after.end() ? a->second : StateOf(p);
    // Content is compared in full but shown only as a size, so an edit that keeps the length
    // prints the same text on both sides.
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

std::string Unescape(const std::string &field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
      out += '\\';
      // Skips the second backslash, so that it cannot start an octal escape with the characters
      // after it.
      ++i;
    } else if (field[i] == '\\' && i + 4 < field.size() && field[i + 1] == '0') {
      // For "\0040" the digits are "040", octal for 32, a space; the escape takes five characters,
      // four skipped here and one by the loop.
      out += static_cast<char>(std::stoi(field.substr(i + 2, 3), nullptr, 8));
      i += 4;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<SysCall> ReadTrace(const std::string &text) {
  std::vector<SysCall> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string number, word;
    SysCall call;
    // Words are split before they are unescaped, so an escaped space stays inside its argument.
    // The leading number is read only to step over it.
    words >> number >> call.name;
    while (words >> word) call.args.push_back(Unescape(word));
    calls.push_back(call);
  }
  return calls;
}

ProcResult RunTraced(const Sandbox &box, const std::string &medium, const std::vector<std::string> &tracer,
                     const std::vector<std::string> &args, SandboxOptions options) {
  std::vector<std::string> argv = {BuiltProgram("tests/faultrun")};
  argv.insert(argv.end(), tracer.begin(), tracer.end());
  argv.push_back("--");
  argv.push_back(medium + "/setup");
  argv.insert(argv.end(), args.begin(), args.end());
  // LeakSanitizer does not work in a process under ptrace, so its check is turned off for
  // sanitizer builds.
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return box.Run(argv, options);
}

}  // namespace opzz::test
