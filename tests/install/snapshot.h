// The state of a sandbox as its programs see it, for tests that compare what a run left with
// what was there before: every path of the upper directory over the host.
#ifndef OPZZ_TESTS_INSTALL_SNAPSHOT_H
#define OPZZ_TESTS_INSTALL_SNAPSHOT_H

#include <map>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace opzz::test {

struct PathState {
  char kind = '-';  // '-' absent, 'f', 'd', 'l', 'o'
  unsigned mode = 0, uid = 0, gid = 0;
  std::string data;  // file content or link text
  bool operator==(const PathState &) const = default;
};

PathState StateOf(const std::string &real);

// Every path of the upper directory with its state (directory times left out: they change
// when an entry comes and goes again), but the run's log, the history of runs
// (/var/lib/opzz/history, and that directory itself) and the tests' own files in
// /harness.
using Snapshot = std::map<std::string, PathState>;
Snapshot Take(const Sandbox &box);

// "f 0644 0:0 (12 bytes)", "l 0777 0:0 -> target", "absent".
std::string Show(const PathState &s);

// The differences between two states of a sandbox, one line each; a path only one snapshot
// has is taken from the host (the lower layer) in the other.
std::vector<std::string> Differences(const Snapshot &before, const Snapshot &after);

std::string Join(const std::vector<std::string> &lines);

// The sample package's programs record their calls outside the compared tree.
SandboxOptions Quiet(SandboxOptions o = {});
// Makes /harness in the sandbox, where the tests keep their control files.
void PrepareHarness(const Sandbox &box);

// ---- Runs under the tracer (tests/support/faultrun) ----

// A field as the manifest (and faultrun's record) escapes it: "\\" and "\0ooo".
std::string Unescape(const std::string &field);

// One system call of a run as faultrun records it.
struct SysCall {
  std::string name;
  std::vector<std::string> args;  // the paths it names (a write's data after its path)
};
std::vector<SysCall> ReadTrace(const std::string &text);

// Runs the installer of medium in box under faultrun, with the tracer's options first.
ProcResult RunTraced(const Sandbox &box, const std::string &medium, const std::vector<std::string> &tracer,
                     const std::vector<std::string> &args, SandboxOptions options = Quiet());

}  // namespace opzz::test

#endif  // OPZZ_TESTS_INSTALL_SNAPSHOT_H
