// Runs that fail while the package is unpacked or linked: the status, the error line, the
// log's account and what is left on the system afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;
namespace fs = std::filesystem;

// Files, links and removals the runs left in the sandbox (directories are left out: the
// overlay copies up the parents of anything it touched).
std::set<std::string> Leftovers(const Sandbox &box) {
  std::set<std::string> left;
  const std::string upper = box.upper();
  for (const auto &entry : fs::recursive_directory_iterator(upper)) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    left.insert(entry.path().string().substr(upper.size()));
  }
  return left;
}

// The last line of text, which must end with a newline ("(no newline)" otherwise).
std::string LastLine(const std::string &text) {
  if (!text.ends_with("\n")) return "(no newline) " + text;
  const std::string body = text.substr(0, text.size() - 1);
  const std::size_t nl = body.rfind('\n');
  return nl == std::string::npos ? body : body.substr(nl + 1);
}

// The medium's archive piece replaced by data (the checksum list made again to match).
void ReplacePiece(const std::string &medium, const std::string &makeData) {
  ProcResult r = RunShell("cd '" + medium + "' && " + makeData +
                          " > pkg_tar.01 && sha256sum $(awk '{print $2}' SHA256SUMS) > S && mv S SHA256SUMS");
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Unpacking, FailuresEndTheRunAndLeaveOnlyTheLog) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-unpack");
  // Not compressed at all: decompressing fails (its status is not examined), so tar finds
  // no archive to unpack.
  std::string raw = MakeMedium(tmp, "raw", SourceFile("samples/pkg"));
  ReplacePiece(raw, "printf 'not compressed at all\\n'");
  // Compressed, but not a tar archive.
  std::string notTar = MakeMedium(tmp, "nottar", SourceFile("samples/pkg"));
  ReplacePiece(notTar, "head -c 4000 /dev/zero | tr '\\0' x | gzip -9n");
  // A medium that claims to need no room, unpacked into a work area of 64 KiB: room for the
  // copy and the decompressed archive, not for the unpacked package as well.
  std::string tiny = MakeMedium(tmp, "tiny", SourceFile("samples/pkg"));
  ASSERT_EQ(RunShell("cd '" + tiny + "' && echo 0 > isize && echo 0 > tsize &&"
                     " sha256sum $(awk '{print $2}' SHA256SUMS) > S && mv S SHA256SUMS").status, 0);

  struct Case {
    const char *what;
    std::string medium;
    std::vector<std::string> args;
    SandboxOptions options;
    std::string lastErr;  // the last line on standard error
    std::string logLine;  // a line the log holds
  } cases[] = {
      {"archive that cannot be decompressed", raw, {}, {},
       "ERROR: tar exited with status 2 (tar '/tmp/OrvanInstall/Linuxi386Opzz.tar'); see /tmp/setup.log",
       "/usr/bin/tar: /tmp/OrvanInstall/Linuxi386Opzz.tar: Cannot open: No such file or directory"},
      {"archive that tar rejects", notTar, {}, {},
       "ERROR: tar exited with status 2 (tar '/tmp/OrvanInstall/Linuxi386Opzz.tar'); see /tmp/setup.log",
       "/usr/bin/tar: This does not look like a tar archive"},
      {"work area filling up while unpacking", tiny, {"/w"}, {.tmpfs = {{"/w", "64k"}}},
       "ERROR: tar exited with status 2 (tar '/w/OrvanInstall/Linuxi386Opzz.tar'); see /tmp/setup.log",
       "Cannot write: No space left on device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    ProcResult r = RunSetup(box, c.medium, c.args, c.options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(LastLine(r.err), c.lastErr) << r.err;
    std::string log = SandboxFile(box, "/tmp/setup.log");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find("\nThe run did not complete: its changes were undone, the system is as it was before it.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Leftovers(box), std::set<std::string>{"/tmp/setup.log"});
  }
}

// Every installed path with its kind, mode, owner, link text and content, one a line.
std::string InstalledTree(const Sandbox &box) {
  return box.Shell("cd / && find /usr/Orvan /opt/Orvan /usr/share/doc/opzz /var/spool/Orvan /usr/bin/opzzdriver"
                   " -printf '%y %m %u %l %p\\n' 2>/dev/null | sort; find /opt/Orvan -type f -exec sha256sum {} + | sort")
      .out;
}

// The gzip pieces go to tar as one stream decompressed in the installer's child; without
// zlib the designed commands join and decompress them. Both give the same installation and
// the same log, and a damaged stream fails at tar in both.
TEST(Unpacking, TheStreamedArchiveUnpacksAsTheDesignedCommandsDo) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-unpack");
  std::string pieces = MakeMedium(tmp, "pieces", SourceFile("samples/pkg"), {"--piece-size", "2k"});
  // Older media without checksums, whose data nothing checks before it is unpacked.
  auto unchecked = [&](const std::string &name, const std::string &damage) {
    std::string m = MakeMedium(tmp, name, SourceFile("samples/pkg"), {"--piece-size", "2k"});
    EXPECT_EQ(RunShell("cd '" + m + "' && rm SHA256SUMS && sed -i 's/ SHA256SUMS//' disks && " + damage).status, 0);
    return m;
  };
  // A changed byte near the end of the data (the checksum of the member no longer matches),
  // and the stream cut short.
  // (The byte's complement: a fixed value may be the byte that is there.)
  std::string flipped = unchecked("flipped", "n=$(ls pkg_tar.* | tail -n 1); s=$(stat -c %s $n);"
                                  " b=$(od -An -tu1 -j$((s - 9)) -N1 $n);"
                                  " printf \"\\\\$(printf %o $((255 - b)))\" | dd of=$n bs=1 seek=$((s - 9)) conv=notrunc status=none");
  std::string cut = unchecked("cut", "n=$(ls pkg_tar.* | tail -n 1); truncate -s -20 $n");
  // zlib hidden: the designed commands are the only way.
  const std::string noZlib = "mount --bind /dev/null \"$(readlink -f /lib/x86_64-linux-gnu/libz.so.1)\" &&"
                             " test ! -s /lib/x86_64-linux-gnu/libz.so.1 || exit 99";
  struct Case {
    const char *what;
    std::string medium;
    int status;
  } cases[] = {{"archive in pieces", pieces, 0}, {"changed byte", flipped, 1}, {"cut short", cut, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox streamed, designed;
    ProcResult a = RunSetup(streamed, c.medium, {"install", "/opt"});
    ProcResult b = RunSetup(designed, c.medium, {"install", "/opt"}, {}, noZlib);
    EXPECT_EQ(a.status, c.status) << a.out << a.err;
    EXPECT_EQ(b.status, c.status) << b.out << b.err;
    EXPECT_EQ(LastLine(a.err), LastLine(b.err));
    EXPECT_EQ(InstalledTree(streamed), InstalledTree(designed));
    if (c.status == 0) {
      EXPECT_EQ(a.out, b.out);
      EXPECT_EQ(SandboxFile(streamed, "/tmp/setup.log"), SandboxFile(designed, "/tmp/setup.log"));
      EXPECT_NE(SandboxFile(streamed, "/opt/Orvan/opzz/opzz.conf"), "");
    } else {
      EXPECT_EQ(LastLine(a.err),
                "ERROR: tar exited with status 2 (tar '/tmp/OrvanInstall/Linuxi386Opzz.tar'); see /tmp/setup.log");
      EXPECT_EQ(Leftovers(streamed), std::set<std::string>{"/tmp/setup.log"});
    }
  }
}

// The standard link cannot be made (a file stands where its directory goes): the run ends
// and its changes are undone; the file is left as it was.
TEST(Unpacking, StandardLinkThatCannotBeMadeEndsTheRun) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-unpack");
  std::string medium = MakeMedium(tmp, "medium", SourceFile("samples/pkg"));
  Sandbox box;
  ProcResult r = RunSetup(box, medium, {"install", "/opt"}, {}, "echo file > /usr/Orvan");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(LastLine(r.err),
            "ERROR: ln exited with status 1 (ln -s '/opt/Orvan/opzz' /usr/Orvan/opzz); see /tmp/setup.log");
  std::string log = SandboxFile(box, "/tmp/setup.log");
  EXPECT_NE(log.find("/usr/bin/ln: failed to create symbolic link '/usr/Orvan/opzz': Not a directory\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(Leftovers(box), (std::set<std::string>{"/tmp/setup.log", "/usr/Orvan"}));
  EXPECT_EQ(SandboxFile(box, "/usr/Orvan"), "file\n");
  EXPECT_FALSE(SandboxExists(box, "/opt/Orvan"));
}

}  // namespace
