// Path trust: owners, modes, shared sticky directories and links along a path.
#include "utils/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using opzz::test::MakeDirs;
using opzz::test::TempDir;
using opzz::test::WriteFile;

// Builds a tree as root with chosen owners, modes and links, then asks TrustedPath about paths in
// it and checks both the verdict and the exact reason. The base directory must pass first, because
// a path is judged along its length and a bad start would decide each case. Directories are made
// before the files and links inside them; the table at the end only examines the tree.
constexpr uid_t kNobody = 65534;

TEST(PathTrust, OwnersModesStickyDirectoriesAndLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TempDir tmp("opzz-trust");
  const std::string b = tmp.path();
  ASSERT_EQ(chmod(b.c_str(), 0755), 0);
  char why[512];
  // The tree below must start from a trusted place for the cases to mean anything.
  ASSERT_EQ(TrustedPath(b.c_str(), 0, why, sizeof why), 1) << why;

  auto dir = [&](const std::string &name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    MakeDirs(b + "/" + name, 0755);
    ASSERT_EQ(chown((b + "/" + name).c_str(), uid, gid), 0);
    // chmod sets the exact mode: at creation a umask of 022 would turn 0777 into 0755.
    ASSERT_EQ(chmod((b + "/" + name).c_str(), mode), 0);
  };
  dir("ok", 0755);
  dir("ok/sub", 0755);
  dir("g775", 0775);
  // The same mode as g775 with another group, so the two verdicts can differ only through the
  // group.
  dir("gnogroup", 0775, 0, kNobody);
  dir("o777", 0777);
  dir("nob", 0755, kNobody);
  // In a sticky directory an entry can be renamed or removed only by its owner, the directory's
  // owner or root. That is why a root-owned entry in it can be trusted.
  dir("shared", 01777);
  dir("shared/rootdir", 0755);
  dir("shared/nobdir", 0755, kNobody);
  // The sticky bit doesn't hold back the directory's own owner, so this one fails even with
  // TRUST_SHARED_LAST.
  dir("nobshared", 01777, kNobody);
  WriteFile(b + "/ok/file", "x\n", 0644);
  WriteFile(b + "/ok/wfile", "x\n", 0666);
  ASSERT_EQ(symlink((b + "/ok").c_str(), (b + "/linkok").c_str()), 0);
  // A relative target, to be resolved from the link's directory ok and not from the working
  // directory.
  ASSERT_EQ(symlink("sub", (b + "/ok/rel").c_str()), 0);
  ASSERT_EQ(symlink((b + "/ok").c_str(), (b + "/shared/nlink").c_str()), 0);
  // lchown changes the link itself. chown would follow it and give ok away, spoiling the rows that
  // need ok to be root's.
  ASSERT_EQ(lchown((b + "/shared/nlink").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink((b + "/o777").c_str(), (b + "/shared/rlink").c_str()), 0);
  // The link names itself, so following it has no end.
  ASSERT_EQ(symlink("loop", (b + "/ok/loop").c_str()), 0);

  struct Case {
    std::string path;
    int flags;
    int trusted;
    std::string why;
  };
  // ok/new/deeper passes with TRUST_MAY_BE_MISSING, since only root can create things in ok;
  // without the flag the reason names the first missing part, ok/new. shared/new fails even with
  // the flag, because others may create entries there. shared itself passes as the last component
  // only with TRUST_SHARED_LAST.
  const std::vector<Case> cases = {
      {b + "/ok", 0, 1, ""},
      {b + "/ok/", 0, 1, ""},
      {b + "/g775", 0, 1, ""},  // group root may write
      {b + "/gnogroup", 0, 0, b + "/gnogroup (owner root, mode 775) can be changed by a user other than root"},
      {b + "/o777", 0, 0, b + "/o777 (owner root, mode 777) can be changed by a user other than root"},
      {b + "/nob", 0, 0, b + "/nob (owner nobody, mode 755) can be changed by a user other than root"},
      {b + "/nob/x", TRUST_MAY_BE_MISSING, 0,
       b + "/nob (owner nobody, mode 755) can be changed by a user other than root"},
      // What lies below a directory others can change is not looked at.
      {b + "/o777/../ok", 0, 0, b + "/o777 (owner root, mode 777) can be changed by a user other than root"},
      {b + "/ok/../ok/sub", 0, 1, ""},
      {b + "/shared", TRUST_SHARED_LAST, 1, ""},
      {b + "/shared", 0, 0, b + "/shared (owner root, mode 1777) can be changed by a user other than root"},
      {b + "/shared/rootdir", 0, 1, ""},
      {b + "/shared/nobdir", 0, 0,
       b + "/shared (owner root, mode 1777) is shared, and " + b + "/shared/nobdir in it belongs to nobody, not root"},
      {b + "/shared/new", TRUST_MAY_BE_MISSING, 0,
       b + "/shared (owner root, mode 1777) is shared, and " + b +
           "/shared/new does not exist yet: another user could make it first"},
      {b + "/nobshared", TRUST_SHARED_LAST, 0,
       b + "/nobshared (owner nobody, mode 1777) can be changed by a user other than root"},
      {b + "/ok/new/deeper", TRUST_MAY_BE_MISSING, 1, ""},
      {b + "/ok/new/deeper", 0, 0, b + "/ok/new does not exist"},
      {b + "/linkok/sub", 0, 1, ""},
      {b + "/ok/rel", 0, 1, ""},
      // A link another user made in a shared directory is not followed.
      {b + "/shared/nlink", 0, 0,
       b + "/shared (owner root, mode 1777) is shared, and " + b + "/shared/nlink in it belongs to nobody, not root"},
      // A link of root's leads on, and where it leads is examined in turn.
      {b + "/shared/rlink", 0, 0, b + "/o777 (owner root, mode 777) can be changed by a user other than root"},
      {b + "/ok/loop", 0, 0, b + "/ok/loop: too many symbolic links"},
      {b + "/ok/file", TRUST_FILE, 1, ""},
      {b + "/ok/wfile", TRUST_FILE, 0, b + "/ok/wfile (owner root, mode 666) can be changed by a user other than root"},
      {b + "/ok/file", 0, 0, b + "/ok/file is not a directory"},
      // Nothing can be made below a file: whatever needs the path fails there by itself.
      {b + "/ok/file/x", TRUST_MAY_BE_MISSING, 1, ""},
      {b + "/ok", TRUST_FILE, 0, b + "/ok is not a regular file"},
      {"relative/path", 0, 0, "relative/path is not an absolute path"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
    // Starts the buffer non-empty, so a trusted path has to clear it to match the empty reason.
    why[0] = 'x';
    EXPECT_EQ(TrustedPath(c.path.c_str(), c.flags, why, sizeof why), c.trusted);
    EXPECT_EQ(std::string(why), c.why);
  }
}

}  // namespace
