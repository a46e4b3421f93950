// The root sandbox the installer tests run in: changes stay in the upper directory.
#include <gtest/gtest.h>

#include "support/support.h"

namespace {
using namespace opzz::test;

TEST(Sandbox, ChangesLandInUpperDirectoryOnly) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("mkdir -p /usr/Orvan && echo hi > /usr/Orvan/marker && rm -f /etc/hostname; echo done");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(ReadFile(box.Upper("/usr/Orvan/marker")), "hi\n");
  EXPECT_FALSE(FileExists("/usr/Orvan/marker"));
  // A second run sees the first one's changes.
  r = box.Shell("cat /usr/Orvan/marker");
  EXPECT_EQ(r.out, "hi\n");
}

TEST(Sandbox, FilesPlacedInUpperAppearInside) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  WriteFile(box.Upper("/data/medium/disks"), "disks\nend_of_list\n");
  ProcResult r = box.Run({"cat", "/data/medium/disks"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "disks\nend_of_list\n");
}

TEST(Sandbox, StatusEnvironmentInputAndPrivateProcesses) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("read x; echo \"$x $LANG $FOO\"; ps -e -o comm= >/tmp/ps.txt; wc -l </tmp/ps.txt; exit 7",
                           {.env = {"FOO=bar", "LANG=fr_FR.UTF-8"}, .input = "answer\n"});
  EXPECT_EQ(r.status, 7);
  // Only the shell and ps live in the fresh process namespace.
  EXPECT_EQ(r.out, "answer fr_FR.UTF-8 bar\n2\n");
}

TEST(Sandbox, VariableNamedAloneIsLeftOut) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("echo \"${LANG-unset} ${FOO-unset}\"", {.env = {"FOO=x", "LANG", "FOO"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unset unset\n");
}

TEST(Sandbox, TmpfsOfChosenSizeAndOrdinaryUser) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell("df -P -k /small | tail -n 1 | awk '{print $2}'; id -u; touch /small/x && echo ok",
                           {.tmpfs = {{"/small", "2m"}}, .user = "nobody"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2048\n65534\nok\n");
  EXPECT_FALSE(FileExists(box.Upper("/small/x")));  // tmpfs content is not part of the overlay
}

TEST(Sandbox, BuildTreeIsReadOnlyInside) {
  OPZZ_REQUIRE_SANDBOX();
  Sandbox box;
  ProcResult r = box.Shell(std::string("touch '") + OPZZ_BINARY_DIR + "/sandbox-probe'");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(FileExists(std::string(OPZZ_BINARY_DIR) + "/sandbox-probe"));
}

}  // namespace
