// The Ansible role of deploy/ansible, run by Debian's ansible-playbook against a fleet of
// throwaway hosts inside a sandbox (see tests/fleet/fleet-run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace opzz::test;

// Debian's ansible (and ansible-lint), fetched once into the build tree. Empty with the
// reason in *why when they cannot be had.
std::string ansiblePackages(std::string *why) {
  std::string cache = std::string(OPZZ_BINARY_DIR) + "/cache/ansible";
  ProcResult r = RunProgram({SourceFile("tests/fleet/fleet-run"), "fetch", cache},
                            {.timeoutSeconds = 280, .mergeStderr = true});
  if (r.status != 0) {
    *why = "Debian's ansible cannot be fetched (status " + std::to_string(r.status) + "): " + r.out;
    return "";
  }
  return cache;
}

TEST(Fleet, PlaybooksPassSyntaxCheckAndLint) {
  OPZZ_REQUIRE_SANDBOX();
  std::string why, debs = ansiblePackages(&why);
  if (debs.empty()) GTEST_SKIP() << why;
  Sandbox box;
  ProcResult r = box.Run({SourceFile("tests/fleet/fleet-run"), "check", debs}, {.net = true});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("playbook: site.yml"), std::string::npos) << r.out;
  // ansible-lint is in Debian (bookworm and later): its verdict, not its absence.
  EXPECT_NE(r.err.find("Passed with production profile: 0 failure(s), 0 warning(s)"), std::string::npos)
      << r.out << r.err;
}

}  // namespace
