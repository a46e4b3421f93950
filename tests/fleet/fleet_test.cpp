// The Ansible role of deploy/ansible, run by Debian's ansible-playbook against a fleet of
// throwaway hosts inside a sandbox (see tests/fleet/fleet-run).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

const int kHosts = 10;

std::string hostName(int i) { return (i < 10 ? "h0" : "h") + std::to_string(i); }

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

// The per-host sections of a play's record ("== hNN" lines start them).
std::map<std::string, std::string> sections(const std::string &text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, host;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      host = line.substr(3);
      out[host];
    } else if (!host.empty()) {
      out[host] += line + "\n";
    }
  }
  return out;
}

// The first two lines of a host's state: the manifest's version and the one of opzz.conf.
std::string versions(const std::string &state) {
  size_t second = state.find('\n', state.find('\n') + 1);
  return second == std::string::npos ? state : state.substr(0, second + 1);
}

// "hNN changed=C failed=F unreachable=U" of every host of a play's recap.
std::map<std::string, std::string> recap(const std::string &out) {
  std::map<std::string, std::string> hosts;
  std::regex line(R"((h\d\d)\s+: ok=\d+\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    hosts[(*it)[1]] = "changed=" + (*it)[2].str() + " failed=" + (*it)[4].str() +
                      " unreachable=" + (*it)[3].str();
  return hosts;
}

// The same recap for every host but those named.
std::map<std::string, std::string> recapOfAll(const std::string &line,
                                              const std::map<std::string, std::string> &but = {}) {
  std::map<std::string, std::string> hosts;
  for (int i = 1; i <= kHosts; i++) hosts[hostName(i)] = line;
  for (const auto &[h, l] : but) hosts[h] = l;
  return hosts;
}

// A package of the sample whose opzz.conf names version, and a medium of it that says so.
std::string versionedMedium(const TempDir &tmp, const std::string &version) {
  std::string list = ReadFile(SourceFile("samples/pkg/pkg.list"));
  const std::string from = "s/@VERSION@/4.30.26/";
  size_t at = list.find(from);
  EXPECT_NE(at, std::string::npos);
  list.replace(at, from.size(), "s/@VERSION@/" + version + "/");
  std::string pkg = MakePackage(tmp, "pkg-" + version, list);
  return MakeMedium(tmp, "medium-" + version, pkg, {"--package-version", version});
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

// The plays of one kind (see fleet-run) on ten hosts at once, in a sandbox of their own; file()
// reads what a play left.
class Fleet {
 public:
  explicit Fleet(const std::string &kind, int hosts = kHosts) : tmp_("opzz-fleet") {
    std::string why;
    debs_ = ansiblePackages(&why);
    if (debs_.empty()) {
      why_ = why;
      return;
    }
    std::vector<std::string> tool;
    if (kind == "queues") tool = {"--printqueue", BuiltProgram("printqueue")};
    std::string m1 = MakeMedium(tmp_, "medium-4.30.26", SourceFile("samples/pkg"), tool);
    std::string m2 = versionedMedium(tmp_, "4.30.27");
    std::string m3 = versionedMedium(tmp_, "4.31.0");
    result_ = box_.Run({SourceFile("tests/fleet/fleet-run"), "scenarios", kind, debs_,
                        std::to_string(hosts), "/out", m1, m2, m3},
                       {.tmpfs = {{"/fleet", "1g"}}, .net = true, .timeoutSeconds = 850});
  }
  const std::string &why() const { return why_; }  // non-empty: Ansible cannot be had
  const ProcResult &result() const { return result_; }
  std::string file(const std::string &name) const { return ReadFile(box_.Upper("/out/" + name)); }

 private:
  TempDir tmp_;
  Sandbox box_;
  std::string debs_, why_;
  ProcResult result_;
};

// Ten hosts at once installed, left alone by the same play, then cleared by absent twice.
TEST(Fleet, InstallAgainAndAbsentOnTenHosts) {
  OPZZ_REQUIRE_SANDBOX();
  Fleet fleet("life");
  if (!fleet.why().empty()) GTEST_SKIP() << fleet.why();
  ASSERT_EQ(fleet.result().status, 0) << fleet.result().out << fleet.result().err;
  auto file = [&](const std::string &name) { return fleet.file(name); };

  // Fresh fleet (h05 from an archive of the medium): every host installed, each exactly one
  // change.
  std::string out = file("1-install.out");
  EXPECT_EQ(file("1-install.rc"), "0\n") << out;
  EXPECT_EQ(recap(out), recapOfAll("changed=1 failed=0 unreachable=0")) << out;
  std::map<std::string, std::string> installed = sections(file("1-install.state"));
  ASSERT_EQ(installed.size(), size_t(kHosts));
  for (const auto &[host, state] : installed) {
    SCOPED_TRACE(host);
    EXPECT_EQ(versions(state), "version 4.30.26\nconf 4.30.26\n");
    EXPECT_NE(state.find("f 644 ./var/lib/opzz/manifest "), std::string::npos) << state;
    EXPECT_NE(state.find("l 777 ./usr/Orvan/opzz /opt/Orvan/opzz\n"), std::string::npos) << state;
    EXPECT_EQ(state, installed["h01"]);  // the same installation everywhere
  }

  // The same play again: nothing changed, nothing copied again.
  out = file("2-again.out");
  EXPECT_EQ(file("2-again.rc"), "0\n") << out;
  EXPECT_EQ(recap(out), recapOfAll("changed=0 failed=0 unreachable=0")) << out;
  EXPECT_EQ(sections(file("2-again.state")), installed);
  EXPECT_EQ(file("2-again.staged"), file("1-install.staged"));

  // absent: nothing of the package is left on any host, nor the staged medium; only the
  // installer's log and the history of runs stay (what the package's own clean-up appends
  // to its calls.log during the uninstall is the package's, so that file goes too).
  out = file("5-absent.out");
  EXPECT_EQ(file("5-absent.rc"), "0\n") << out;
  EXPECT_EQ(recap(out), recapOfAll("changed=2 failed=0 unreachable=0")) << out;
  std::map<std::string, std::string> left = sections(file("5-absent.left"));
  ASSERT_EQ(left.size(), size_t(kHosts));
  for (const auto &[host, files] : left) {
    SCOPED_TRACE(host);
    EXPECT_EQ(files, "/tmp/setup.log\n/var/lib/opzz/history\n");
  }
  for (const auto &[host, state] : sections(file("5-absent.state"))) {
    SCOPED_TRACE(host);
    EXPECT_EQ(versions(state), "version \nconf \n");
  }
  out = file("6-absent-again.out");
  EXPECT_EQ(file("6-absent-again.rc"), "0\n") << out;
  EXPECT_EQ(recap(out), recapOfAll("changed=0 failed=0 unreachable=0")) << out;
}

// Ten hosts at once upgraded twice; the second time h03's medium is damaged.
TEST(Fleet, UpgradesWithOneDamagedMediumOnTenHosts) {
  OPZZ_REQUIRE_SANDBOX();
  Fleet fleet("upgrades");
  if (!fleet.why().empty()) GTEST_SKIP() << fleet.why();
  ASSERT_EQ(fleet.result().status, 0) << fleet.result().out << fleet.result().err;
  auto file = [&](const std::string &name) { return fleet.file(name); };
  ASSERT_EQ(file("1-install.rc"), "0\n") << file("1-install.out");

  // A medium of a new version: every host upgraded from a new copy.
  std::string out = file("3-latest.out");
  EXPECT_EQ(file("3-latest.rc"), "0\n") << out;
  EXPECT_EQ(recap(out), recapOfAll("changed=1 failed=0 unreachable=0")) << out;
  std::map<std::string, std::string> upgraded = sections(file("3-latest.state"));
  ASSERT_EQ(upgraded.size(), size_t(kHosts));
  for (const auto &[host, state] : upgraded) {
    SCOPED_TRACE(host);
    EXPECT_EQ(versions(state), "version 4.30.27\nconf 4.30.27\n");
  }
  std::istringstream before(file("1-install.staged")), after(file("3-latest.staged"));
  for (std::string a, b; std::getline(before, a) && std::getline(after, b);) EXPECT_NE(a, b);

  // Another version, with h03's copy of it damaged: h03 fails with the installer's status and
  // error line and keeps what it had; the others are upgraded.
  out = file("4-damaged.out");
  EXPECT_EQ(file("4-damaged.rc"), "2\n") << out;  // ansible-playbook: some host failed
  EXPECT_EQ(recap(out), recapOfAll("changed=1 failed=0 unreachable=0",
                                   {{"h03", "changed=0 failed=1 unreachable=0"}}))
      << out;
  EXPECT_NE(out.find("fatal: [h03]: FAILED! => {\"changed\": false, \"msg\": \"setup ended with "
                     "status 4 (medium incomplete or damaged): ERROR: medium file pkg_tar.01 is "
                     "damaged: its checksum differs from SHA256SUMS; see /tmp/setup.log\"}\n"),
            std::string::npos)
      << out;
  std::map<std::string, std::string> mixed = sections(file("4-damaged.state"));
  ASSERT_EQ(mixed.size(), size_t(kHosts));
  for (const auto &[host, state] : mixed) {
    SCOPED_TRACE(host);
    if (host == "h03") {
      EXPECT_EQ(state, upgraded["h03"]);
    } else {
      EXPECT_EQ(versions(state), "version 4.31.0\nconf 4.31.0\n");
    }
  }
}

// opzz_queues on two hosts: made with the installed printqueue, left alone by the same play
// (devices written with or without file://), changed, one removed, then all gone with absent.
TEST(Fleet, QueuesAreMadeChangedAndRemovedIdempotently) {
  OPZZ_REQUIRE_SANDBOX();
  Fleet fleet("queues", 2);
  if (!fleet.why().empty()) GTEST_SKIP() << fleet.why();
  ASSERT_EQ(fleet.result().status, 0) << fleet.result().out << fleet.result().err;
  auto file = [&](const std::string &name) { return fleet.file(name); };
  auto onBoth = [](const std::string &text) {
    return std::map<std::string, std::string>{{"h01", text}, {"h02", text}};
  };
  struct Step {
    std::string play, recapLine, queues;
  } steps[] = {
      {"1-install", "changed=2 failed=0 unreachable=0", "q1 /dev/null\nq2 /dev/lp0\n"},
      {"2-again", "changed=0 failed=0 unreachable=0", "q1 /dev/null\nq2 /dev/lp0\n"},
      {"3-change", "changed=2 failed=0 unreachable=0", "q1 /dev/lp1\n"},
      {"4-absent", "changed=3 failed=0 unreachable=0", ""},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.play);
    const std::string out = file("q-" + s.play + ".out");
    EXPECT_EQ(file("q-" + s.play + ".rc"), "0\n") << out;
    EXPECT_EQ(recap(out), onBoth(s.recapLine)) << out;
    EXPECT_EQ(sections(file("q-" + s.play + ".queues")), onBoth(s.queues)) << out;
  }
}

}  // namespace
