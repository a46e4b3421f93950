// Checksums and signatures of a medium: what the installer accepts and what it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// Everything a run left in the sandbox's upper directory, one path a line, but for the
// directories of the machine the overlay copied up when an entry in them came and went, with
// their mode and owner as they were.
std::string Changed(const Sandbox &box) {
  return RunShell("cd '" + box.upper() + "' && find . -mindepth 1 | sort | while read -r p; do"
                  " [ -d \"$p\" ] && [ -d \"/${p#./}\" ] &&"
                  " [ \"$(stat -c '%a %u %g' \"$p\")\" = \"$(stat -c '%a %u %g' \"/${p#./}\")\" ] && continue;"
                  " echo \"$p\"; done").out;
}

// A refused run changes nothing but its log (a damaged file is found as it is copied into
// the work area, which the refusal removes).
const char kOnlyTheLog[] = "./tmp/setup.log\n";

TEST(MediumTrust, DamagedOrIncompleteMediumIsRefusedBeforeAnyChange) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-trust");
  std::string good = MakeMedium(tmp, "good", SourceFile("samples/pkg"));
  struct Case {
    std::string name;
    std::string damage;  // shell commands run in a copy of the medium
    std::string error;   // exact standard error
  };
  const std::vector<Case> cases = {
      {"piece changed", "printf x >> pkg_tar.01",
       "ERROR: medium file pkg_tar.01 is damaged: its checksum differs from SHA256SUMS; see /tmp/setup.log\n"},
      {"size file changed", "echo 1 > isize",
       "ERROR: medium file isize is damaged: its checksum differs from SHA256SUMS; see /tmp/setup.log\n"},
      {"piece missing", "rm pkg_tar.01", "ERROR: medium file pkg_tar.01 is missing; see /tmp/setup.log\n"},
      {"medium list missing", "rm disks", "ERROR: medium file disks is missing; see /tmp/setup.log\n"},
      {"piece replaced by a link", "mv pkg_tar.01 p && ln -s p pkg_tar.01",
       "ERROR: medium file pkg_tar.01 is not a regular file; see /tmp/setup.log\n"},
      {"listed file without a checksum", "sed -i '/ pkg_tar.01$/d' SHA256SUMS",
       "ERROR: medium file pkg_tar.01 is not listed in SHA256SUMS; see /tmp/setup.log\n"},
      {"installer changed", "printf x >> setup",
       "ERROR: medium file setup is damaged: its checksum differs from SHA256SUMS; see /tmp/setup.log\n"},
      {"checksum line of another form", "sed -i '2s/^/x/' SHA256SUMS",
       "ERROR: SHA256SUMS line 2 is not a checksum line of a medium file; see /tmp/setup.log\n"},
      {"name outside the medium",
       "echo \"$(sha256sum < /etc/hostname | cut -c1-64)  ../../etc/hostname\" >> SHA256SUMS",
       "ERROR: SHA256SUMS line 6 is not a checksum line of a medium file; see /tmp/setup.log\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string medium = tmp / ("m" + std::to_string(&c - &cases[0]));
    ASSERT_EQ(RunShell("cp -a '" + good + "' '" + medium + "' && cd '" + medium + "' && " + c.damage).status, 0);
    Sandbox box;
    ProcResult r = RunSetup(box, medium, {"install", "/opt"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(Changed(box), kOnlyTheLog);
  }
}

// Older media have no checksum list: they install as before, with a warning that their files
// were not checked, unless checks are required.
TEST(MediumTrust, AMediumWithoutChecksumsInstallsWithAWarningUnlessTheyAreRequired) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-trust");
  std::string bare = MakeMedium(tmp, "bare", SourceFile("samples/pkg"));
  ASSERT_EQ(RunShell("cd '" + bare + "' && rm SHA256SUMS && sed -i 's/ SHA256SUMS//' disks").status, 0);
  const std::string warning = "WARNING: the medium has no SHA256SUMS: its files were not checked\n";
  {
    Sandbox box;
    ProcResult r = RunSetup(box, bare, {"install", "/opt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_NE(r.out.find("installed opzz 4.30.26 in /opt/Orvan/opzz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 warning, log"), std::string::npos) << r.out;
    EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find("WARNING_MSG: the medium has no SHA256SUMS: its files were not checked\n"),
              std::string::npos);
    EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/.op_cfg"), " BSD ");
  }
  Sandbox box;
  ProcResult r = RunSetup(box, bare, {"--require-checksums", "install", "/opt"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "ERROR: the medium has no SHA256SUMS: its files cannot be checked; see /tmp/setup.log\n");
  EXPECT_EQ(Changed(box), kOnlyTheLog);
}

// A user namespace in which the other user's id is 0 and 0 is that user's, held by a child
// that waits in it, open as a descriptor that the sandbox's programs inherit.
class SwappedIds {
 public:
  explicit SwappedIds(unsigned uid) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      char ok = unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 'n';
    if (child_ < 0 || read(ready[0], &ok, 1) != 1 || ok != 'y') ok = 'n';
    close(ready[0]);
    if (ok != 'y') return;
    const std::string proc = "/proc/" + std::to_string(child_);
    const std::string map = std::to_string(uid) + " 0 1\n0 " + std::to_string(uid) + " 1\n";
    for (const auto &[file, text] : {std::pair{"/uid_map", map}, {"/setgroups", std::string("deny")}, {"/gid_map", map}}) {
      int fd = open((proc + file).c_str(), O_WRONLY | O_CLOEXEC);
      bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      if (!written) return;
    }
    fd_ = open((proc + "/ns/user").c_str(), O_RDONLY);  // inherited by the sandbox on purpose
  }
  ~SwappedIds() {
    if (fd_ >= 0) close(fd_);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  int fd() const { return fd_; }

 private:
  pid_t child_ = -1;
  int fd_ = -1;
};

// A medium on storage another user controls (a file server, removable media): the mode bits
// say root's, but that user changes a piece while the run reads it. The pieces are checked
// as they are copied and only the copies are used, so nothing of the changed piece is
// installed: the run installs what it checked, or refuses the piece.
TEST(MediumTrust, APieceChangedWhileTheRunReadsItIsNeverInstalled) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-trust");
  std::string good = MakeMedium(tmp, "good", SourceFile("samples/pkg"));
  std::string evilPkg = MakePackage(tmp, "evil-pkg");
  WriteFile(evilPkg + "/pkg.list", ReadFile(evilPkg + "/pkg.list") + "t pwned\n");
  std::string evil = MakeMedium(tmp, "evil-medium", evilPkg);
  const std::string attack = BuiltProgram("tests/medium_attack");
  SwappedIds ids(65534);
  ASSERT_GE(ids.fd(), 0) << "no user namespace for the medium's ids";
  struct Case {
    std::string when;          // the swap: after the first read of the piece, or at its first open
    std::vector<int> statuses; // installed what was checked, or refused the piece
  };
  const std::vector<Case> cases = {{"read", {0, 4}}, {"open", {0, 4}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.when);
    Sandbox box;
    const std::string pre =
        "set -e\n"
        "mkdir -p /media-src /media && mount -t tmpfs -o size=32m,mode=755 tmpfs /media-src\n"
        "cp -a '" + good + "'/. /media-src/ && cp '" + evil + "/pkg_tar.01' /media-src/.swap\n"
        "chown -R 65534:65534 /media-src\n"
        "'" + attack + "' bind /media-src /media " + std::to_string(ids.fd()) + "\n"
        "test \"$(stat -c %U /media/pkg_tar.01)\" = root\n"
        ": > /tmp/racer.log\n"
        "timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups '" + attack +
        "' swap /media-src/pkg_tar.01 /media-src/.swap " + c.when + " 50 >> /tmp/racer.log 2>&1 &\n"
        "racer=$!\n"
        "i=0; while [ $i -lt 400 ] && ! grep -q watching /tmp/racer.log; do sleep 0.05; i=$((i + 1)); done\n"
        "trap 'kill $racer 2>/dev/null; wait $racer' EXIT\n"
        "set +e";
    ProcResult r = RunSetup(box, "/media", {"install", "/opt"}, {}, pre);
    EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), r.status) != c.statuses.end())
        << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(SandboxFile(box, "/tmp/racer.log"), "watching\nswapped\n");
    EXPECT_FALSE(SandboxExists(box, "/opt/Orvan/opzz/pwned"));
    if (r.status == 0) {
      EXPECT_NE(SandboxFile(box, "/opt/Orvan/opzz/opzz.conf"), "");
    } else {
      EXPECT_EQ(r.err, "ERROR: medium file pkg_tar.01 is damaged: its checksum differs from SHA256SUMS; see /tmp/setup.log\n");
      EXPECT_FALSE(SandboxExists(box, "/opt/Orvan"));
    }
  }
}

// A key pair made for the test in a home of its own.
class Signer {
 public:
  // The home must exist before the first gpg call, and gpg warns about one that others can access,
  // hence mode 0700. The checks are EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit Signer(const TempDir &tmp, const std::string &name) : home_(tmp / (name + "-gnupg")) {
    MakeDirs(home_, 0700);
    ProcResult r = gpg({"--quick-gen-key", name + " <" + name + "@example.invalid>", "ed25519",
                        "sign", "never"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string keys = gpg({"--list-keys", "--with-colons"}).out;
    // A fingerprint record looks like "fpr:::::::::ABCD:". The leading newline ties the match to
    // the start of a record, at + 5 steps past "\nfpr:", and skipping colons passes the empty
    // fields. If no record is found, fingerprint_ stays empty and the size check below prints the
    // listing.
    std::size_t at = keys.find("\nfpr:");
    if (at != std::string::npos) {
      std::size_t start = keys.find_first_not_of(':', at + 5);
      fingerprint_ = keys.substr(start, keys.find(':', start) - start);
    }
    EXPECT_EQ(fingerprint_.size(), 40u) << keys;
  }
  // gpg starts an agent for this home that would outlive the test. Signers are declared after
  // their TempDir, so this runs before the TempDir's destructor.
  ~Signer() {
    ProcOptions opts;
    opts.env = {"GNUPGHOME=" + home_};
    RunProgram({"gpgconf", "--kill", "all"}, opts);
  }
  // The common options go in front of the caller's command. Loopback mode with an empty passphrase
  // lets keys be made and used without a prompt.
  ProcResult gpg(std::vector<std::string> args) const {
    args.insert(args.begin(), {"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", ""});
    ProcOptions opts;
    opts.env = {"GNUPGHOME=" + home_};
    return RunProgram(args, opts);
  }
  // The public key as a keyring file for gpgv.
  std::string Export(const std::string &path) const {
    // Without --armor the export is binary, the form gpgv reads. In batch mode gpg refuses to
    // overwrite, so path must not exist yet.
    ProcResult r = gpg({"--output", path, "--export", fingerprint_});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }
  std::string MediumOf(const TempDir &tmp, const std::string &name) const {
    std::string medium = tmp / name;
    ProcOptions opts;
    opts.env = {"GNUPGHOME=" + home_};
    ProcResult r = RunProgram({SourceFile("tools/mkmedium"), "--setup", BuiltProgram("setup"),
                               "--sign", fingerprint_, SourceFile("samples/pkg"), medium},
                              opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // Capital X adds search permission to directories without making plain data files executable.
    RunShell("chmod -R a+rX '" + medium + "'");
    return medium;
  }

 private:
  std::string home_;
  std::string fingerprint_;
};

TEST(MediumTrust, KeyringRequiresAGoodSignatureByOneOfItsKeys) {
  OPZZ_REQUIRE_SANDBOX();
  if (RunShell("command -v gpg && command -v gpgv").status != 0)
    GTEST_SKIP() << "gpg and gpgv are not installed (scripts/deps.sh installs them)";
  TempDir tmp("opzz-trust");
  Signer trusted(tmp, "trusted");
  Signer stranger(tmp, "stranger");
  const std::string ring = trusted.Export(tmp / "trusted.gpg");

  std::string signedMedium = trusted.MediumOf(tmp, "signed");
  ASSERT_TRUE(FileExists(signedMedium + "/SHA256SUMS.sig"));
  EXPECT_EQ(ReadFile(signedMedium + "/disks"),
            "isize tsize pkg_tar.01 printqueue disks SHA256SUMS SHA256SUMS.sig\nend_of_list\n");
  std::string strangers = stranger.MediumOf(tmp, "strangers");
  std::string unsignedMedium = MakeMedium(tmp, "unsigned", SourceFile("samples/pkg"));
  std::string bare = tmp / "bare";
  RunShell("cp -a '" + unsignedMedium + "' '" + bare + "' && rm '" + bare + "/SHA256SUMS'");
  // A piece changed after signing, once alone and once with a checksum list to match.
  std::string piece = tmp / "piece";
  std::string resummed = tmp / "resummed";
  RunShell("cp -a '" + signedMedium + "' '" + piece + "' && printf x >> '" + piece + "/pkg_tar.01'");
  RunShell("cp -a '" + piece + "' '" + resummed + "' && cd '" + resummed +
           "' && sha256sum disks isize pkg_tar.01 printqueue setup tsize > SHA256SUMS");

  const std::string armored = tmp / "trusted.asc";
  ASSERT_EQ(RunShell("{ echo '-----BEGIN PGP PUBLIC KEY BLOCK-----'; base64 '" + ring + "'; } > '" +
                     armored + "'").status, 0);

  struct Case {
    std::string name, medium;
    int status;
    std::string error;
    std::string keyring = "";  // the trusted keyring when empty
  };
  const std::vector<Case> cases = {
      {"signed by a key of the keyring", signedMedium, 0, ""},
      {"armored keyring", signedMedium, 2,
       "ERROR: the keyring " + armored + " is ASCII-armored: gpgv takes a binary keyring (gpg --export "
       "KEYID > FILE); see /tmp/setup.log\n", armored},
      {"keyring missing", signedMedium, 2,
       "ERROR: cannot read the keyring " + tmp / "none.gpg" + "; see /tmp/setup.log\n", tmp / "none.gpg"},
      {"signed by another key", strangers, 10,
       "ERROR: SHA256SUMS.sig is not a good signature of SHA256SUMS by a key of " + ring + "; see /tmp/setup.log\n"},
      {"unsigned", unsignedMedium, 10, "ERROR: the medium is not signed: it has no SHA256SUMS.sig; see /tmp/setup.log\n"},
      {"no checksum list", bare, 4,
       "ERROR: the medium has no SHA256SUMS: its files cannot be checked; see /tmp/setup.log\n"},
      {"piece changed after signing", piece, 4,
       "ERROR: medium file pkg_tar.01 is damaged: its checksum differs from SHA256SUMS; see /tmp/setup.log\n"},
      {"checksum list changed after signing", resummed, 10,
       "ERROR: SHA256SUMS.sig is not a good signature of SHA256SUMS by a key of " + ring + "; see /tmp/setup.log\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ProcResult r = RunSetup(box, c.medium, {"--keyring", c.keyring.empty() ? ring : c.keyring, "install", "/opt"});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 0) {
      EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/.op_cfg"), " BSD ") << r.err;
      EXPECT_NE(SandboxFile(box, "/tmp/setup.log").find("SHA256SUMS: good signature by a key of " + ring),
                std::string::npos);
    } else {
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(Changed(box), kOnlyTheLog);
    }
  }

  // The version file counts only when SHA256SUMS lists it: one added to a signed medium
  // afterwards is not believed (the installer's own version is recorded, with a warning).
  std::string added = tmp / "added-version";
  RunShell("cp -a '" + signedMedium + "' '" + added + "' && echo 99.0-unsigned > '" + added + "/version'");
  {
    Sandbox box;
    ProcResult r = RunSetup(box, added, {"--keyring", ring, "install", "/opt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "WARNING: the medium's version file is not listed in SHA256SUMS: the installer's version "
                     "4.30.26 is recorded\n");
    EXPECT_NE(r.out.find("installed opzz 4.30.26 in /opt/Orvan/opzz"), std::string::npos) << r.out;
    EXPECT_NE(SandboxFile(box, "/var/lib/opzz/manifest").find("\n# version 4.30.26\n"), std::string::npos);
    EXPECT_FALSE(SandboxExists(box, "/tmp/OrvanInstall"));
  }

  // Without --keyring a signed medium installs like any other.
  Sandbox box;
  ProcResult r = RunSetup(box, strangers, {"install", "/opt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/.op_cfg"), " BSD ");
}

}  // namespace
