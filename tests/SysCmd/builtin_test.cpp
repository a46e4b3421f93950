// The runner's simple commands carried out in its own process, against the programs
// themselves: each case runs once through GNU coreutils and once in process, on the same
// prepared tree at the same place, and the trees (kinds, modes, owners, times, contents,
// holes, links, hard links, extended attributes and access control lists, special files),
// the logs, the output and the results must be the same byte for byte.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../utils/in_child.h"
#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "SysCmd/syscmd_int.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

using opzz::test::ReadFile;
using syscore_test::ChildResult;
using syscore_test::InChild;
using syscore_test::Scratch;

// Every prepared entry gets this time: a time of the prepared tree shows as itself, one the
// command set to the current time as "now".
const char kStamp[] = "1600000000.123456789";

long long nanos(const timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// The command's run, widened by the file systems' coarse clock (a time stamped at the start
// may read a tick before it).
struct Window {
  long long from, to;
  std::string show(const timespec &t) const {
    const long long tick = 50'000'000;
    long long n = nanos(t);
    if (n >= from - tick && n <= to + tick) return "now";
    return std::to_string(n);
  }
};

// The data extents of a file, "start-end" each, as SEEK_DATA and SEEK_HOLE give them.
std::string extents(const std::string &path, off_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return "?";
  std::string out;
  for (off_t at = 0; at < size;) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    out += std::to_string(data) + "-" + std::to_string(hole) + " ";
    at = hole;
  }
  close(fd);
  return out;
}

std::string xattrs(const std::string &path) {
  char names[4096];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> list;
  for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) list.push_back(names + at);
  std::sort(list.begin(), list.end());
  std::string out;
  for (const std::string &name : list) {
    char value[4096];
    ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    out += name + "=";
    for (ssize_t i = 0; i < v; ++i) out += "0123456789abcdef"[(value[i] >> 4) & 15], out += "0123456789abcdef"[value[i] & 15];
    out += " ";
  }
  return out;
}

// The content's FNV-1a hash, read without marking the file read.
std::string contentHash(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOATIME);
  if (fd < 0) return "?";
  unsigned long long h = 14695981039346656037ULL;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ULL;
  close(fd);
  return std::to_string(h);
}

// One line per entry below root, names in order, with everything a copy can preserve or lose.
void describe(const std::string &root, const std::string &rel, const Window &w, std::vector<ino_t> *inodes,
              std::string *out) {
  const std::string path = root + rel;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  auto same = std::find(inodes->begin(), inodes->end(), st.st_ino);
  std::size_t group = static_cast<std::size_t>(same - inodes->begin());
  if (same == inodes->end()) inodes->push_back(st.st_ino);
  char head[200];
  snprintf(head, sizeof head, "%s %o %u:%u n%lu #%zu ", rel.empty() ? "." : rel.c_str(), st.st_mode, st.st_uid,
           st.st_gid, static_cast<unsigned long>(st.st_nlink), group);
  *out += head;
  *out += "a=" + w.show(st.st_atim) + " m=" + w.show(st.st_mtim) + " " + xattrs(path);
  if (S_ISREG(st.st_mode))
    *out += "size=" + std::to_string(st.st_size) + " data=" + extents(path, st.st_size) + "hash=" + contentHash(path);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) *out += "dev=" + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  if (S_ISLNK(st.st_mode)) {
    char text[4096];
    ssize_t n = readlink(path.c_str(), text, sizeof text);
    *out += "-> " + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  *out += "\n";
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME);
  if (DIR *d = fd >= 0 ? fdopendir(fd) : nullptr) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) describe(root, rel + "/" + name, w, inodes, out);
}

long long nowNanos() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return nanos(t);
}

struct Case {
  const char *name;
  std::string prepare;  // shell text run in the case's directory /tmp/c before the command
  int row;
  std::string text;     // the command's text, as a caller of SysCmd gives it
  bool inProcess;       // the case is one the runner carries out itself
  std::string tmpfs;    // a small file system mounted at /tmp/c/full first ("" for none)
};

// What one way of running a case left: the tree, the log, the output, the result.
struct Outcome {
  std::string tree, log, out, err, result;
  long inProcess = 0;
};

Outcome runOnce(const Scratch &scratch, const Case &c, bool inProcess) {
  ChildResult r = InChild(scratch, [&] {
    system("rm -rf /tmp/c /tmp/t.log /tmp/tree");
    mkdir("/tmp/c", 0755);
    if (!c.tmpfs.empty()) {
      mkdir("/tmp/c/full", 0755);
      if (mount("tmpfs", "/tmp/c/full", "tmpfs", 0, ("size=" + c.tmpfs).c_str()) != 0) return 90;
    }
    // (Entries of a file system the case made read-only were stamped before.)
    std::string prepare = "cd /tmp/c && " + c.prepare + " && { find /tmp/c -exec touch -h -d @" + kStamp +
                          " {} + 2>/dev/null; true; }";
    if (system(prepare.c_str()) != 0) return 91;
    flUseLog = 1;
    my_name = SaveStr_("t");
    InitSysCmdList();
    flSysCmdInProcess = inProcess ? 1 : 0;
    long before = SysCmdInProcessCount;
    Window w{nowNanos(), 0};
    int result = SysCmd(c.row, kLogged, "%s", c.text.c_str());
    w.to = nowNanos();
    std::string tree;
    std::vector<ino_t> inodes;
    describe("/tmp/c", "", w, &inodes, &tree);
    FILE *f = fopen("/tmp/tree", "w");
    fprintf(f, "result %d failures %d\n%s", result, SysCmdFailureCount(), tree.c_str());
    if (SysCmdFailureCount() > 0) fprintf(f, "failure: %s\n", SysCmdFailure(0));
    fclose(f);
    return static_cast<int>(SysCmdInProcessCount - before);
  });
  Outcome o;
  o.tree = ReadFile(scratch.tmp() + "/tree");
  o.log = ReadFile(scratch.tmp() + "/t.log");
  o.out = r.out;
  o.err = r.err;
  o.inProcess = r.returned ? r.result : -1;
  return o;
}

// Owners, modes and times of every kind of entry, for the copies.
const std::string kTree =
    "mkdir -p src/d/e src/empty && echo top > src/f && echo inner > src/d/a && printf 'b\\n' > src/d/e/b &&"
    " ln -s a src/d/l && ln -s /nowhere src/d/dangling && ln src/d/a src/d/hard &&"
    " chown -R nobody:nogroup src/d && chown root:nogroup src/f && chmod 4755 src/f && chmod 2750 src/d/e &&"
    " chmod 600 src/d/a && chmod 1777 src/empty && chown -h nobody src/d/l";

// A file, a directory with a file and a link on a file system mounted read-only afterwards.
const std::string kReadOnly =
    kTree + " && mkdir full/d && echo x > full/f && echo y > full/d/y && ln -s f full/d/l &&"
            " find full -exec touch -h -d @1600000000.123456789 {} + && mount -o remount,ro full";

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      // cp -p of one file.
      {"file into a directory", kTree + " && mkdir dst", kRowCp, "-- /tmp/c/src/f /tmp/c/dst", true},
      {"file over an existing file", kTree + " && mkdir dst && echo old > dst/f && chmod 640 dst/f", kRowCp,
       "-- /tmp/c/src/f /tmp/c/dst", true},
      {"file to a new name", kTree, kRowCp, "-- /tmp/c/src/d/a /tmp/c/copy", true},
      {"file named through a link", kTree + " && mkdir dst", kRowCp, "-- /tmp/c/src/d/l /tmp/c/dst", true},
      {"file with an extended attribute (not kept)", kTree + " && mkdir dst && setfattr -n user.x -v 1 src/f",
       kRowCp, "-- /tmp/c/src/f /tmp/c/dst", true},
      {"file with an access control list", kTree + " && mkdir dst && setfacl -m u:nobody:rw src/f", kRowCp,
       "-- /tmp/c/src/f /tmp/c/dst", false},
      {"into a directory with a default list", kTree + " && mkdir dst && setfacl -d -m u:nobody:rw dst", kRowCp,
       "-- /tmp/c/src/f /tmp/c/dst", false},
      {"over a link", kTree + " && mkdir dst && ln -s ../src/d/a dst/f", kRowCp, "-- /tmp/c/src/f /tmp/c/dst", false},
      {"over a hard-linked file", kTree + " && mkdir dst && echo x > dst/f && ln dst/f dst/g", kRowCp,
       "-- /tmp/c/src/f /tmp/c/dst", false},
      {"sparse file", "mkdir dst && truncate -s 1M s && printf x | dd of=s bs=1 seek=300000 conv=notrunc status=none",
       kRowCp, "-- /tmp/c/s /tmp/c/dst", false},
      {"missing file", "mkdir dst", kRowCp, "-- /tmp/c/none /tmp/c/dst", false},
      {"directory without -r", kTree + " && mkdir dst", kRowCp, "-- /tmp/c/src/d /tmp/c/dst", false},
      {"into a missing directory", kTree, kRowCp, "-- /tmp/c/src/f /tmp/c/no/where", false},
      {"file system full", "yes 0123456789abcdef | head -c 300000 > big", kRowCp, "-- /tmp/c/big /tmp/c/full", true, "64k"},
      {"same file", kTree, kRowCp, "-- /tmp/c/src/f /tmp/c/src", false},
      // cp -pr of trees.
      {"tree into a directory", kTree + " && mkdir dst", kRowCpR, "-- /tmp/c/src /tmp/c/dst", true},
      {"tree to a new name", kTree, kRowCpR, "-- /tmp/c/src/d /tmp/c/copy", true},
      {"tree merged over an earlier copy",
       kTree + " && mkdir -p dst/src/d/e && echo old > dst/src/d/a && ln -s x dst/src/d/l && chmod 700 dst/src/d",
       kRowCpR, "-- /tmp/c/src /tmp/c/dst", true},
      {"link given to a tree copy", kTree + " && mkdir dst", kRowCpR, "-- /tmp/c/src/d/l /tmp/c/dst", true},
      {"tree with a FIFO and a device", kTree + " && mkfifo src/d/fifo && mknod src/d/null c 1 3 && mkdir dst",
       kRowCpR, "-- /tmp/c/src /tmp/c/dst", false},
      {"tree with a name the messages quote", kTree + " && touch \"src/d/it's\" && mkdir dst", kRowCpR,
       "-- /tmp/c/src /tmp/c/dst", false},
      {"tree with an access control list inside", kTree + " && setfacl -m u:nobody:r src/d/e/b && mkdir dst", kRowCpR,
       "-- /tmp/c/src /tmp/c/dst", false},
      {"tree over a file", kTree + " && mkdir dst && echo x > dst/d", kRowCpR, "-- /tmp/c/src/d /tmp/c/dst", false},
      {"tree filling the file system",
       // The source on a file system of its own, whose inode numbers are the same in both runs.
       "mkdir t && mount -t tmpfs tmpfs t && mkdir t/s && for i in 1 2 3 4 5 6; do yes $i | head -c 20000 > t/s/f$i; done",
       kRowCpR,
       "-- /tmp/c/t /tmp/c/full", true, "64k"},
      // Attributes.
      {"chmod of a file", kTree, kRowChmod, "-- 755 /tmp/c/src/d/a", true},
      {"chmod clearing set-user-ID", kTree, kRowChmod, "-- 755 /tmp/c/src/f", true},
      {"chmod of a directory keeps set-group-ID", kTree, kRowChmod, "-- 755 /tmp/c/src/d/e", true},
      {"chmod through a link", kTree, kRowChmod, "-- 640 /tmp/c/src/d/l", true},
      {"chmod with five digits", kTree, kRowChmod, "-- 00755 /tmp/c/src/d/e", false},
      {"chmod symbolic", kTree, kRowChmod, "-- u+x /tmp/c/src/d/a", false},
      {"chmod of a missing file", kTree, kRowChmod, "-- 755 /tmp/c/none", false},
      {"chown of a tree", kTree + " && chmod 6755 src/d/a", kRowChown, "-R -- root /tmp/c/src", true},
      {"chown by number", kTree, kRowChown, "-R -- 65534 /tmp/c/src/d", true},
      {"chown of a link", kTree, kRowChown, "-R -- root /tmp/c/src/d/l", true},
      {"chown to an unknown user", kTree, kRowChown, "-R -- nosuchuser /tmp/c/src", false},
      {"chown user and group", kTree, kRowChown, "-R -- root:root /tmp/c/src", false},
      {"chgrp of a tree", kTree + " && chmod 2755 src/d/a", kRowChgrp, "-R -- root /tmp/c/src", true},
      // Links, moves, directories, removals, times.
      {"link", kTree, kRowLn, "-s -- /tmp/c/src/f /tmp/c/lnk", true},
      {"link whose name is taken", kTree + " && touch lnk", kRowLn, "-s -- /tmp/c/src/f /tmp/c/lnk", false},
      {"link into a directory", kTree + " && mkdir dst", kRowLn, "-s -- /tmp/c/src/f /tmp/c/dst", false},
      {"link in a missing directory", kTree, kRowLn, "-s -- /tmp/c/src/f /tmp/c/no/lnk", true},
      {"move to a new name", kTree, kRowMv, "-- /tmp/c/src/f /tmp/c/g", true},
      {"move over a file", kTree + " && echo old > g", kRowMv, "-- /tmp/c/src/f /tmp/c/g", true},
      {"move a directory", kTree, kRowMv, "-- /tmp/c/src/d /tmp/c/e", true},
      {"move into a directory", kTree + " && mkdir dst", kRowMv, "-- /tmp/c/src/f /tmp/c/dst", false},
      {"move across file systems", kTree, kRowMv, "-- /tmp/c/src/f /tmp/c/full/f", false, "1m"},
      {"mkdir of a path", kTree, kRowMkdir, "/tmp/c/new/a/b", true},
      {"mkdir of an existing directory", kTree, kRowMkdir, "/tmp/c/src/d", true},
      {"mkdir through a file", kTree, kRowMkdir, "/tmp/c/src/f/x", false},
      {"mkdir filling the file system", "true", kRowMkdir, "/tmp/c/full/a/b/c", true, "16k,nr_inodes=3"},
      {"rm of a file", kTree, kRowRm, "-- /tmp/c/src/f", true},
      {"rm of a missing file", kTree, kRowRm, "-- /tmp/c/none", true},
      {"rm of a directory", kTree, kRowRm, "-- /tmp/c/src/d", false},
      {"rm -rf of a tree", kTree, kRowRmR, "/tmp/c/src", true},
      {"rm -rf of nothing", kTree, kRowRmR, "/tmp/c/none", true},
      {"rm -rf of a tree holding a mount", kTree + " && mkdir -p src/d/m && mount -t tmpfs tmpfs src/d/m", kRowRmR,
       "/tmp/c/src", true},
      {"touch of a new file", kTree, kRowTouch, "-- /tmp/c/new", true},
      {"touch of a file", kTree, kRowTouch, "-- /tmp/c/src/f", true},
      {"touch of a link", kTree, kRowTouch, "-- /tmp/c/src/d/l", false},
      {"touch in a missing directory", kTree, kRowTouch, "-- /tmp/c/no/new", true},
      // Every command on a read-only file system: each message as the program words it.
      {"cp onto a read-only file system", kReadOnly, kRowCp, "-- /tmp/c/src/f /tmp/c/full", true, "1m"},
      {"cp over a file of a read-only file system", kReadOnly, kRowCp, "-- /tmp/c/src/f /tmp/c/full/f", true, "1m"},
      {"cp -pr onto a read-only file system", kReadOnly, kRowCpR, "-- /tmp/c/src /tmp/c/full", true, "1m"},
      {"chmod on a read-only file system", kReadOnly, kRowChmod, "-- 600 /tmp/c/full/f", true, "1m"},
      {"chown on a read-only file system", kReadOnly, kRowChown, "-R -- nobody /tmp/c/full/d", true, "1m"},
      {"chgrp on a read-only file system", kReadOnly, kRowChgrp, "-R -- nogroup /tmp/c/full/f", true, "1m"},
      {"ln on a read-only file system", kReadOnly, kRowLn, "-s -- x /tmp/c/full/l", true, "1m"},
      {"mv on a read-only file system", kReadOnly, kRowMv, "-- /tmp/c/full/f /tmp/c/full/g", true, "1m"},
      {"mkdir on a read-only file system", kReadOnly, kRowMkdir, "/tmp/c/full/n/m", true, "1m"},
      {"rm on a read-only file system", kReadOnly, kRowRm, "-- /tmp/c/full/f", true, "1m"},
      {"rm -rf on a read-only file system", kReadOnly, kRowRmR, "/tmp/c/full/d", true, "1m"},
      {"touch on a read-only file system", kReadOnly, kRowTouch, "-- /tmp/c/full/f", true, "1m"},
  };
  return all;
}

TEST(InProcessCommands, GiveWhatTheProgramsGive) {
  REQUIRE_PRIVATE_TMP();
  if (opzz::test::RunShell("command -v setfacl && command -v setfattr").status != 0)
    GTEST_SKIP() << "setfacl and setfattr are not installed (scripts/deps.sh installs acl and attr)";
  Scratch scratch;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    Outcome program = runOnce(scratch, c, false);
    Outcome inProcess = runOnce(scratch, c, true);
    ASSERT_EQ(program.inProcess, 0) << program.err;
    EXPECT_EQ(inProcess.inProcess, c.inProcess ? 1 : 0) << inProcess.err;
    EXPECT_EQ(inProcess.tree, program.tree);
    EXPECT_EQ(inProcess.log, program.log);
    EXPECT_EQ(inProcess.out, program.out);
    EXPECT_EQ(inProcess.err, program.err);
  }
}

}  // namespace
