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

// A host's state without the lines that every installation writes anew (the manifest and its
// copy, the history of runs, the sample programs' calls.log) and without kept files
// (NAME.save).
std::string withoutRunRecords(const std::string &state) {
  std::istringstream in(state);
  std::string out, line;
  while (std::getline(in, line))
    if (line.find("manifest ") == std::string::npos && line.find("/calls.log ") == std::string::npos &&
        line.find(".save ") == std::string::npos && line.find("/var/lib/opzz/history ") == std::string::npos)
      out += line + "\n";
  return out;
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
    // An installer that dies of a segmentation fault.
    std::string crash = tmp_ / "crashing-setup";
    WriteFile(crash, "#!/bin/sh\nkill -SEGV $$\n", 0755);
    std::string m4 = MakeMedium(tmp_, "medium-crash", SourceFile("samples/pkg"),
                                {"--setup", crash, "--package-version", "9.9.9"});
    result_ = box_.Run({SourceFile("tests/fleet/fleet-run"), "scenarios", kind, debs_,
                        std::to_string(hosts), "/out", m1, m2, m3, m4},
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

// What one play must show: its status, each host's PLAY RECAP line (every host the same
// but those named), and lines its output holds.
struct PlayCase {
  std::string play;
  int rc;
  std::string recap;
  std::map<std::string, std::string> but;
  std::vector<std::string> says;
};

// Every run of blanks and line ends as one blank: ansible-playbook wraps its warnings at 79
// columns when its output is no terminal.
std::string squeezed(const std::string &text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) out += c;
    else if (out.empty() || out.back() != ' ') out += ' ';
  }
  return out;
}

void ExpectPlays(const Fleet &fleet, const std::vector<PlayCase> &plays) {
  for (const PlayCase &c : plays) {
    SCOPED_TRACE(c.play);
    std::string out = fleet.file(c.play + ".out");
    EXPECT_EQ(fleet.file(c.play + ".rc"), std::to_string(c.rc) + "\n") << out;
    EXPECT_EQ(recap(out), recapOfAll(c.recap, c.but)) << out;
    for (const std::string &line : c.says)
      EXPECT_NE(squeezed(out).find(squeezed(line)), std::string::npos) << line << "\n" << out;
  }
}

const std::string kClean = "changed=0 failed=0 unreachable=0", kChanged = "changed=1 failed=0 unreachable=0";

// A fresh fleet checked, installed, left alone, checked again, then removed twice.
TEST(Fleet, CheckInstallAgainAndAbsentOnTenHosts) {
  OPZZ_REQUIRE_SANDBOX();
  Fleet fleet("life");
  if (!fleet.why().empty()) GTEST_SKIP() << fleet.why();
  ASSERT_EQ(fleet.result().status, 0) << fleet.result().out << fleet.result().err;
  auto file = [&](const std::string &name) { return fleet.file(name); };
  ExpectPlays(fleet, {
      // Check mode tells what the installation would do, and does nothing.
      {"0-check", 0, kChanged, {},
       {"-installed: nothing\n-staged medium: no staged medium\n"
        "+installed: opzz (the medium's version) in /opt/Orvan/opzz\n+staged medium: the controller's\n"}},
      {"1-install", 0, kChanged, {}, {}},
      {"2-again", 0, kClean, {}, {}},
      {"2c-check", 0, kClean, {}, {}},
      // h08's edit is named where it stays.
      {"5-absent", 0, kChanged, {},
       {"[WARNING]: h08: kept, changed since installation: /opt/Orvan/opzz/opzz.conf.save\n"}},
      {"6-absent-again", 0, kClean, {}, {}},
  });
  for (const auto &[host, files] : sections(file("0-check.left"))) {
    SCOPED_TRACE(host);
    EXPECT_EQ(files, "");
  }
  EXPECT_EQ(file("2c-check.out").find("\n+"), std::string::npos) << file("2c-check.out");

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
  EXPECT_EQ(sections(file("2-again.state")), installed);
  EXPECT_EQ(file("2-again.staged"), file("1-install.staged"));
  EXPECT_EQ(sections(file("2c-check.state")), installed);

  // absent: nothing of the package is left on any host, nor the staged medium or the
  // installer's log; only the installer's history of runs and h08's edit (what the
  // package's own clean-up appends to its calls.log during the uninstall is the package's,
  // so that file goes too).
  std::map<std::string, std::string> left = sections(file("5-absent.left"));
  ASSERT_EQ(left.size(), size_t(kHosts));
  for (const auto &[host, files] : left) {
    SCOPED_TRACE(host);
    EXPECT_EQ(files, std::string(host == "h08" ? "/opt/Orvan/opzz/opzz.conf.save\n" : "") +
                         "/var/lib/opzz/history\n");
  }
  for (const auto &[host, state] : sections(file("5-absent.state"))) {
    SCOPED_TRACE(host);
    EXPECT_EQ(versions(state), "version \nconf \n");
  }
}

// Drift: a damaged staged installer, files of the installation changed or removed and a
// staged piece gone are shown by --check --diff and repaired by the real run; with
// opzz_repair false the change is only reported.
TEST(Fleet, DriftIsShownByCheckAndRepairedOnTenHosts) {
  OPZZ_REQUIRE_SANDBOX();
  Fleet fleet("drift");
  if (!fleet.why().empty()) GTEST_SKIP() << fleet.why();
  ASSERT_EQ(fleet.result().status, 0) << fleet.result().out << fleet.result().err;
  auto file = [&](const std::string &name) { return fleet.file(name); };
  const std::string repairOff =
      "[WARNING]: h06: setup verify: the installation differs from its manifest, left so "
      "(opzz_repair is false): .M.......    /opt/Orvan/opzz/OrvanPrintopzz\n";
  ExpectPlays(fleet, {
      {"1-install", 0, kChanged, {}, {}},
      {"3-check", 0, kClean, {{"h02", kChanged}, {"h04", kChanged}},
       {" installed: opzz 4.30.26 in /opt/Orvan/opzz\n-staged medium: setup: FAILED\n+staged medium: the controller's\n",
        " installed: opzz 4.30.26 in /opt/Orvan/opzz\n-staged medium: pkg_tar.01: FAILED open or read\n"
        "-staged medium: sha256sum: pkg_tar.01: No such file or directory\n"
        "-missing     /opt/Orvan/opzz/modern.conf\n-..5......    /opt/Orvan/opzz/opzz.conf\n"
        "+staged medium: the controller's\n",
        repairOff}},
      {"4-repair", 0, kClean, {{"h02", kChanged}, {"h04", kChanged}},
       {"[WARNING]: h04: kept, changed since installation: /opt/Orvan/opzz/opzz.conf.save\n", repairOff}},
      {"5-again", 0, kClean, {}, {repairOff}},
  });
  EXPECT_EQ(file("3-check.state"), file("3-check.before.state"));
  EXPECT_EQ(file("3-check.staged"), file("3-check.before.staged"));
  std::map<std::string, std::string> installed = sections(file("1-install.state"));
  std::map<std::string, std::string> repaired = sections(file("4-repair.state"));
  for (const auto &[host, state] : repaired) {
    SCOPED_TRACE(host);
    if (host == "h06") {
      EXPECT_NE(state.find("f 600 ./opt/Orvan/opzz/OrvanPrintopzz "), std::string::npos) << state;
      continue;
    }
    // As installed, but for the administrator's edit of opzz.conf kept beside it on h04
    // (and the manifests and calls.log, which the installation again wrote anew).
    EXPECT_EQ(state.find("f 644 ./opt/Orvan/opzz/opzz.conf.save ") != std::string::npos, host == "h04") << state;
    EXPECT_EQ(withoutRunRecords(state), withoutRunRecords(installed[host]));
  }
  std::istringstream before(file("1-install.staged")), after(file("4-repair.staged"));
  for (std::string a, b; std::getline(before, a) && std::getline(after, b);)
    EXPECT_EQ(a != b, a.rfind("h02 ", 0) == 0) << a << " / " << b;  // only h02's installer copied again
  EXPECT_EQ(file("5-again.staged"), file("4-repair.staged"));
}

// Ten hosts at once checked for, then upgraded twice; the second time h03's medium is
// damaged, and a good medium mends it; an installer that dies by a signal is named so.
TEST(Fleet, UpgradesWithOneDamagedMediumOnTenHosts) {
  OPZZ_REQUIRE_SANDBOX();
  Fleet fleet("upgrades");
  if (!fleet.why().empty()) GTEST_SKIP() << fleet.why();
  ASSERT_EQ(fleet.result().status, 0) << fleet.result().out << fleet.result().err;
  auto file = [&](const std::string &name) { return fleet.file(name); };
  ExpectPlays(fleet, {
      {"1-install", 0, kChanged, {}, {}},
      // latest against a new medium: check mode knows its version from the controller.
      {"3c-check", 0, kChanged, {},
       {"-installed: opzz 4.30.26 in /opt/Orvan/opzz\n", "+installed: opzz 4.30.27 in /opt/Orvan/opzz\n"}},
      {"3-latest", 0, kChanged, {}, {}},
      // h03 fails with the installer's status and error line and keeps what it had.
      {"4-damaged", 2, kChanged, {{"h03", "changed=0 failed=1 unreachable=0"}},
       {"fatal: [h03]: FAILED! => {\"changed\": true, \"kept\": [], \"msg\": \"setup ended with "
        "status 4 (medium incomplete or damaged): ERROR: medium file pkg_tar.01 is damaged: its "
        "checksum differs from SHA256SUMS; see /tmp/setup.log\""}},
      // The inventory's good medium is copied again where the staged one fails its check.
      {"4g-good", 0, kClean, {{"h03", kChanged}}, {}},
      {"7-signal", 2, kClean, {{"h07", "changed=0 failed=1 unreachable=0"}},
       {"\"msg\": \"setup ended by signal 11 (SIGSEGV): no error line\""}},
  });
  EXPECT_EQ(sections(file("3c-check.state")), sections(file("1-install.state")));
  std::map<std::string, std::string> upgraded = sections(file("3-latest.state"));
  ASSERT_EQ(upgraded.size(), size_t(kHosts));
  for (const auto &[host, state] : upgraded) {
    SCOPED_TRACE(host);
    EXPECT_EQ(versions(state), "version 4.30.27\nconf 4.30.27\n");
  }
  // The new medium is staged everywhere (the installer, the same in both, stays as it was).
  std::istringstream before(file("1-install.staged")), after(file("3-latest.staged"));
  for (std::string a, b; std::getline(before, a) && std::getline(after, b);) {
    EXPECT_EQ(a.substr(0, a.rfind(' ')), b.substr(0, b.rfind(' ')));
    EXPECT_NE(a.substr(a.rfind(' ')), b.substr(b.rfind(' ')));
  }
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
  for (const auto &[host, state] : sections(file("4g-good.state"))) {
    SCOPED_TRACE(host);
    EXPECT_EQ(versions(state), "version 4.31.0\nconf 4.31.0\n");
  }
  EXPECT_EQ(sections(file("7-signal.state")), sections(file("4g-good.state")));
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
      {"1-install", "changed=2 failed=0 unreachable=0", "q1 /dev/null\nq2 /srv/printers/lp0\n"},
      {"2-again", "changed=0 failed=0 unreachable=0", "q1 /dev/null\nq2 /srv/printers/lp0\n"},
      {"3-change", "changed=2 failed=0 unreachable=0", "q1 /srv/printers/lp1\n"},
      // The queues' removal, then the package's.
      {"4-absent", "changed=2 failed=0 unreachable=0", ""},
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
