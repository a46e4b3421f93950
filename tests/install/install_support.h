// Shared helpers of the installation scenarios: media, sandboxed runs, the call records.
#ifndef OPZZ_TESTS_INSTALL_SUPPORT_H
#define OPZZ_TESTS_INSTALL_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace opzz::test {

// A package directory: a copy of the sample package, with its pkg.list replaced when a
// text is given.
std::string MakePackage(const TempDir &tmp, const std::string &name,
                        const std::string &pkgList = "");

// Builds a medium of pkgDir with tools/mkmedium and the installer of this build tree; without
// the print-queue tool unless options name one (--printqueue FILE).
std::string MakeMedium(const TempDir &tmp, const std::string &name, const std::string &pkgDir,
                       const std::vector<std::string> &options = {});

// One call of a recording stand-in (see samples/pkg/standin).
struct Call {
  std::string name;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;  // path -> text
  std::string input;                         // the job read from standard input
  bool hasInput = false;
};
std::vector<Call> ParseCalls(const std::string &log);

// Runs the installer of medium in the sandbox: "<pre>; <medium>/setup args..." as root (or
// options.user), with sanitizer options that keep its own output clean.
ProcResult RunSetup(const Sandbox &box, const std::string &medium,
                    const std::vector<std::string> &args = {}, SandboxOptions options = {},
                    const std::string &pre = "");

// The same run as a shell command line, for a terminal of the test (tmux) to run: the
// installer in the sandbox, tail shell text after its words (a redirection such as
// " >/tmp/out"). options.input is not part of it.
std::string SetupCommandLine(const Sandbox &box, const std::string &medium, const std::vector<std::string> &args,
                             SandboxOptions options, const std::string &pre, const std::string &tail = "");

// Text of a file inside the sandbox (read in the sandbox, so unchanged files show too).
std::string SandboxFile(const Sandbox &box, const std::string &path);
// Octal permission bits of a path inside the sandbox ("" when absent), e.g. "4755".
std::string SandboxMode(const Sandbox &box, const std::string &path);
// Target of a symbolic link inside the sandbox ("" when it is not a link).
std::string SandboxLink(const Sandbox &box, const std::string &path);
bool SandboxExists(const Sandbox &box, const std::string &path);

}  // namespace opzz::test

#endif  // OPZZ_TESTS_INSTALL_SUPPORT_H
