// Checksums and signatures of a medium: what the installer accepts and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// Everything a run left in the sandbox's upper directory, one path a line.
std::string Changed(const Sandbox &box) {
  return RunShell("cd '" + box.upper() + "' && find . -mindepth 1 | sort").out;
}

// A refused run changes nothing but its log.
const char kOnlyTheLog[] = "./tmp\n./tmp/setup.log\n";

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

// A key pair made for the test in a home of its own.
class Signer {
 public:
  explicit Signer(const TempDir &tmp, const std::string &name) : home_(tmp / (name + "-gnupg")) {
    MakeDirs(home_, 0700);
    ProcResult r = gpg({"--quick-gen-key", name + " <" + name + "@example.invalid>", "ed25519",
                        "sign", "never"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string keys = gpg({"--list-keys", "--with-colons"}).out;
    std::size_t at = keys.find("\nfpr:");
    if (at != std::string::npos) {
      std::size_t start = keys.find_first_not_of(':', at + 5);
      fingerprint_ = keys.substr(start, keys.find(':', start) - start);
    }
    EXPECT_EQ(fingerprint_.size(), 40u) << keys;
  }
  ~Signer() {
    ProcOptions opts;
    opts.env = {"GNUPGHOME=" + home_};
    RunProgram({"gpgconf", "--kill", "all"}, opts);
  }
  ProcResult gpg(std::vector<std::string> args) const {
    args.insert(args.begin(), {"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", ""});
    ProcOptions opts;
    opts.env = {"GNUPGHOME=" + home_};
    return RunProgram(args, opts);
  }
  // The public key as a keyring file for gpgv.
  std::string Export(const std::string &path) const {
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
      {"no checksum list", bare, 10, "ERROR: the medium is not signed: it has no SHA256SUMS; see /tmp/setup.log\n"},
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

  // Without --keyring a signed medium installs like any other.
  Sandbox box;
  ProcResult r = RunSetup(box, strangers, {"install", "/opt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SandboxFile(box, "/opt/Orvan/opzz/.op_cfg"), " BSD ");
}

}  // namespace
