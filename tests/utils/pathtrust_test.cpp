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

// Each test works below a directory of its own that root alone can change: the cases mean
// something only from a trusted place.
class PathTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    ASSERT_EQ(chmod(b.c_str(), 0755), 0);
    ASSERT_EQ(TrustedPath(b.c_str(), 0, why, sizeof why), 1) << why;
  }
  TempDir tmp{"opzz-trust"};
  const std::string b = tmp.path();
  char why[512] = {};
};

TEST_F(PathTrust, OwnersModesStickyDirectoriesAndLinks) {

  auto dir = [&](const std::string &name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    MakeDirs(b + "/" + name, 0755);
    ASSERT_EQ(chown((b + "/" + name).c_str(), uid, gid), 0);
    ASSERT_EQ(chmod((b + "/" + name).c_str(), mode), 0);
  };
  dir("ok", 0755);
  dir("ok/sub", 0755);
  dir("g775", 0775);
  dir("gnogroup", 0775, 0, kNobody);
  dir("o777", 0777);
  dir("nob", 0755, kNobody);
  dir("shared", 01777);
  dir("shared/rootdir", 0755);
  dir("shared/nobdir", 0755, kNobody);
  dir("nobshared", 01777, kNobody);
  WriteFile(b + "/ok/file", "x\n", 0644);
  WriteFile(b + "/ok/wfile", "x\n", 0666);
  ASSERT_EQ(symlink((b + "/ok").c_str(), (b + "/linkok").c_str()), 0);
  ASSERT_EQ(symlink("sub", (b + "/ok/rel").c_str()), 0);
  ASSERT_EQ(symlink((b + "/ok").c_str(), (b + "/shared/nlink").c_str()), 0);
  ASSERT_EQ(lchown((b + "/shared/nlink").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink((b + "/o777").c_str(), (b + "/shared/rlink").c_str()), 0);
  ASSERT_EQ(symlink("loop", (b + "/ok/loop").c_str()), 0);

  struct Case {
    std::string path;
    int flags;
    int trusted;
    std::string why;
  };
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
    why[0] = 'x';
    EXPECT_EQ(TrustedPath(c.path.c_str(), c.flags, why, sizeof why), c.trusted);
    EXPECT_EQ(std::string(why), c.why);
  }
}

// An access ACL counts as the mode bits do: write granted to anyone but root, as far as the
// mask lets it, makes the path one another user can change.
TEST_F(PathTrust, AclEntriesThatGrantWriteCount) {
  if (opzz::test::RunProgram({"setfacl", "-m", "u:nobody:r-x", b}).status != 0)
    GTEST_FAIL() << "setfacl cannot set an ACL here (scripts/deps.sh installs the acl package)";
  ASSERT_EQ(opzz::test::RunProgram({"setfacl", "-b", b}).status, 0);

  struct Case {
    std::string name;
    std::vector<std::string> setfacl;  // arguments before the path
    bool file;
    int trusted;
    std::string why;  // after the path
  };
  const std::vector<Case> cases = {
      {"named user with write", {"-m", "u:nobody:rwx"}, false, 0,
       " (owner root, mode 775, ACL user:nobody:rwx) can be changed by a user other than root"},
      {"named user with write on a file", {"-m", "u:nobody:rw"}, true, 0,
       " (owner root, mode 664, ACL user:nobody:rw-) can be changed by a user other than root"},
      {"named group with write", {"-m", "g:nogroup:rwx"}, false, 0,
       " (owner root, mode 775, ACL group:nogroup:rwx) can be changed by a user other than root"},
      {"owning group of another name with write", {"-m", "u:nobody:r-x,g::rwx"}, false, 0,
       " (owner root, mode 775, ACL group::rwx) can be changed by a user other than root"},
      {"named user read-only", {"-m", "u:nobody:r-x"}, false, 1, ""},
      {"write masked out", {"-m", "u:nobody:rwx,m::r-x"}, false, 1, ""},
      {"root named with write", {"-m", "u:root:rwx,g:root:rwx"}, false, 1, ""},
      // The mask shows in the group bits: they alone no longer tell who may write.
      {"group bits from the mask, no entry with write", {"-m", "u:nobody:r-x,m::rwx"}, false, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = b + "/" + (c.file ? "f" : "d");
    opzz::test::RemoveTree(path);
    if (c.file) {
      WriteFile(path, "x\n", 0644);
    } else {
      MakeDirs(path, 0755);
    }
    // The owning group of the owning-group case is another user's group.
    ASSERT_EQ(chown(path.c_str(), 0, c.name.starts_with("owning group") ? kNobody : 0), 0);
    std::vector<std::string> argv = {"setfacl"};
    argv.insert(argv.end(), c.setfacl.begin(), c.setfacl.end());
    argv.push_back(path);
    ASSERT_EQ(opzz::test::RunProgram(argv).status, 0);
    EXPECT_EQ(TrustedPath(path.c_str(), c.file ? TRUST_FILE : 0, why, sizeof why), c.trusted);
    EXPECT_EQ(std::string(why), c.trusted ? "" : path + c.why);
    // What lies below such a directory is refused for it.
    if (!c.file && !c.trusted) {
      EXPECT_EQ(TrustedPath((path + "/new").c_str(), TRUST_MAY_BE_MISSING, why, sizeof why), 0);
      EXPECT_EQ(std::string(why), path + c.why);
    }
  }
}

}  // namespace
