// Printing for real: a queue made by printqueue on a running CUPS, LPRng or BSD lpd carries a
// job through the installed queue interface script to the driver, and a failing driver is
// reported by the print system without holding anything up. The print systems' Debian
// packages are fetched once into the build tree and unpacked only inside a sandbox with a
// network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;
namespace fs = std::filesystem;

std::string Q(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}


// The job: tabs, quotes, a dollar sign and blank lines at the end, all of which must arrive.
const std::string kJob = "opzz job\n\twith a tab, 'quotes' \"too\" and $HOME\n\n\n";

// How each print system is started, asked and stopped inside the sandbox.
struct System {
  std::string name, cache, packages;
  std::string start;   // starts the daemon and writes its process id to /run/daemon.pid
  std::string ready;   // true once the daemon takes requests
  std::string submit;  // sends /tmp/job.txt to q1
  std::string drained; // true once q1 holds no job
  std::string report;  // what the print system says about q1 after the driver failed
  std::string extra;   // checks of the queue as made, writing /checks/*
  std::string gone;    // checks after the removal, writing /checks/*
};

const System kCups = {
    "CUPS", "cups", "cups-daemon cups-client",
    "mkdir -p /run/cups /var/spool/cups/tmp /var/cache/cups /var/log/cups /etc/cups/ppd\n"
    "cat >/etc/cups/cupsd.conf <<'EOF'\n"
    "LogLevel info\nListen /run/cups/cups.sock\nBrowsing No\nWebInterface No\n"
    "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\nEOF\n"
    "printf 'SystemGroup root\\nUser lp\\nGroup lp\\nFileDevice No\\n' >/etc/cups/cups-files.conf\n"
    "/usr/sbin/cupsd -f & echo $! >/run/daemon.pid\n",
    "lpstat -r >/dev/null 2>&1",
    "lp -d q1 -n 2 -t 'My title' -o opt1 /tmp/job.txt",
    "[ -z \"$(lpstat -o q1 2>/dev/null)\" ]",
    "lpstat -l -o q1",
    "cupstestppd /etc/cups/ppd/q1.ppd >/checks/cupstestppd 2>&1; echo $? >>/checks/cupstestppd\n"
    "stat -c '%a %U:%G' /usr/lib/cups/filter/orvan-opzz >/checks/filter\n",
    "lpstat -v q1 >/dev/null 2>&1; echo \"lpstat $?\" >/checks/gone\n"
    "[ -e /usr/lib/cups/filter/orvan-opzz ]; echo \"filter $?\" >>/checks/gone\n"};

const std::string kLpdDrained =
    "! lpq -Pq1 2>&1 | grep -Eq '^(active|hold|[1-9][0-9]*(st|nd|rd|th)) '";
const std::string kLpdChecks =
    "cp /etc/printcap /checks/printcap\nstat -c '%a %U:%G' /var/spool/lpd/q1 >/checks/spool\n";
const std::string kLpdGone =
    "cp /etc/printcap /checks/printcap.after\n"
    "[ -e /var/spool/lpd/q1 ]; echo \"spool $?\" >/checks/gone\n";

const System kLprng = {
    "LPRng", "lprng", "lprng",
    "mkdir -p /run/lprng; : >/etc/printcap\n/usr/sbin/lpd -F & echo $! >/run/daemon.pid\n",
    "lpc status all 2>&1 | grep -q Printer",
    // lpd may take the job in after lpr has returned: wait for the job's end in the
    // queue's status history (the queue was empty before).
    "lpr -Pq1 -#2 -J 'My title' -Zopt1 /tmp/job.txt",
    "lpq -Pq1 -L 2>&1 | grep -q \"finished '.*', status 'JSUCC'\" && " + kLpdDrained,
    "lpq -Pq1 -L",
    kLpdChecks +
        // A device that is no path is refused; adding the queue again changes nothing.
        "printqueue add q1 --device http://host/x >/checks/device 2>&1; echo \"uri $?\" >>/checks/device\n"
        "printqueue add q1 --device file:/dev/null >/dev/null 2>&1; echo \"again $?\" >>/checks/device\n"
        "cmp -s /etc/printcap /checks/printcap; echo \"same $?\" >>/checks/device\n",
    kLpdGone};

// Debian's BSD lpd; a printcap with a queue of its own beside ours.
const std::string kForeign = "# local printer\nlp|local:\\\n\t:lp=/dev/lp0:sd=/var/spool/lpd/lp:\n";
const System kBsd = {
    "BSD lpd", "lpr", "lpr",
    "printf '%s' " + Q(kForeign) + " >/etc/printcap\n"
    "/usr/sbin/lpd -s && cp /run/lpd.pid /run/daemon.pid\n",
    "[ -S /dev/printer ]",
    "lpr -Pq1 -#2 -J 'My title' /tmp/job.txt", kLpdDrained, "cat /var/spool/lpd/q1/log",
    kLpdChecks +
        // A queue that is not ours is neither replaced nor removed.
        "printqueue add lp >/checks/foreign 2>&1; echo \"add $?\" >>/checks/foreign\n"
        "printqueue remove lp >>/checks/foreign 2>&1; echo \"remove $?\" >>/checks/foreign\n",
    kLpdGone};

// Runs the whole scenario in one sandbox and gives what it recorded: /results holds the
// exit status of each step as "step status" lines.
struct Outcome {
  ProcResult run;
  std::map<std::string, std::string> steps;
  std::vector<Call> calls;  // the driver stand-in's record of the job and the test pages
  std::vector<std::string> jobs;  // the bytes the stand-in received, in order
  const Sandbox *box = nullptr;
  std::string File(const std::string &path) const { return ReadFile(box->Upper(path)); }
};

Outcome RunScenario(const Sandbox &sb, const System &sys, const std::vector<std::string> &debs,
                    const std::string &medium) {
  std::string unpack;
  for (const std::string &deb : debs)
    unpack += "dpkg-deb --fsys-tarfile " + Q(deb) + " | tar -x --keep-directory-symlink -C / || exit 3\n";
  const std::string app = "/opt/Orvan/opzz";
  std::string script =
      "set -u\n" + unpack +
      // A /dev of the sandbox's own: BSD lpd makes its socket there.
      "mount -t tmpfs -o mode=755 tmpfs /dev || exit 3\n"
      "mknod -m 666 /dev/null c 1 3; mknod -m 666 /dev/zero c 1 5; "
      "mknod -m 666 /dev/urandom c 1 9; mknod -m 666 /dev/random c 1 8\n"
      "mkdir -p /checks\n"
      "step() { echo \"$1 $2\" >>/results; }\n"
      // True once the command succeeds, polled for at most $1 seconds.
      "within() { n=$(($1 * 10)); shift; while [ $n -gt 0 ]; do eval \"$1\" && return 0; "
      "sleep 0.1; n=$((n - 1)); done; return 1; }\n"
      "printqueue() { " + BuiltProgram("printqueue") + " \"$@\"; }\n" + sys.start +
      "within 30 " + Q(sys.ready) + "; step ready $?\n" +
      Q(medium + "/setup") + " install /opt >/checks/setup 2>&1; step setup $?\n"
      "cat " + app + "/.op_cfg >/checks/op_cfg\n"
      "mkdir -m 1777 " + app + "/jobs; : >" + app + "/calls.log; chmod 666 " + app + "/calls.log\n"
      "printqueue add q1 >/checks/add 2>&1; step add $?\n"
      "printqueue list >/checks/list 2>&1; step list $?\n" + sys.extra +
      "printf '%s' " + Q(kJob) + " >/tmp/job.txt\n" + sys.submit + " >/checks/submit 2>&1; step submit $?\n"
      "within 60 " + Q(sys.drained) + "; step drained $?\n"
      // The driver fails: the print system says so, and the queue goes on serving.
      "cp " + app + "/opropzztty /tmp/driver; printf '#!/bin/sh\\nexit 1\\n' >" + app + "/opropzztty\n"
      "printqueue test q1 >/checks/failtest 2>&1; step failtest $?\n" +
      sys.report + " >/checks/report 2>&1\n"
      "cp /tmp/driver " + app + "/opropzztty\n"
      "printqueue test q1 >/checks/test 2>&1; step test $?\n"
      "printqueue remove q1 >/checks/remove 2>&1; step remove $?\n"
      "printqueue list >/checks/list.after 2>&1; step list.after $?\n" + sys.gone +
      "pid=$(cat /run/daemon.pid); kill \"$pid\"\n"
      "within 20 \"! kill -0 $pid 2>/dev/null\"; step stopped $?\n";
  SandboxOptions o;
  o.net = true;
  o.timeoutSeconds = 240;
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  Outcome out;
  out.box = &sb;
  out.run = sb.Shell(script, o);
  std::string results = ReadFile(sb.Upper("/results"));
  std::size_t pos = 0;
  while (pos < results.size()) {
    std::size_t nl = results.find('\n', pos);
    std::string line = results.substr(pos, nl - pos);
    std::size_t sp = line.find(' ');
    out.steps[line.substr(0, sp)] = line.substr(sp + 1);
    pos = nl == std::string::npos ? results.size() : nl + 1;
  }
  for (const Call &c : ParseCalls(ReadFile(sb.Upper(app + "/calls.log"))))
    if (c.name == "opropzztty") out.calls.push_back(c);
  for (int n = 1; FileExists(sb.Upper(app + "/jobs/" + std::to_string(n))); ++n)
    out.jobs.push_back(ReadFile(sb.Upper(app + "/jobs/" + std::to_string(n))));
  return out;
}

// Runs the scenario of the system, or skips the test when its packages cannot be had.
#define RUN_OR_SKIP(sys)                                   \
  do {                                                     \
    std::string why_;                                      \
    if (!Run(sys, &why_)) {                                \
      if (!HasFailure()) GTEST_SKIP() << why_;             \
      return;                                              \
    }                                                      \
  } while (0)

class RealPrinting : public ::testing::Test {
 protected:
  // Fetches the packages and runs the scenario; false with the reason when they cannot be
  // had.
  bool Run(const System &sys, std::string *why) {
    std::vector<std::string> debs = DebianPackages(sys.cache, sys.packages, why);
    if (debs.empty()) return false;
    medium_ = MakeMedium(tmp_, "medium", SourceFile("samples/pkg"));
    out_ = RunScenario(box_, sys, debs, medium_);
    EXPECT_EQ(out_.run.status, 0) << out_.run.out << out_.run.err;
    return true;
  }
  // Exit status of each step; those that hold for every system are checked here.
  void ExpectSteps(const std::string &op_cfg, const std::string &list) {
    const std::map<std::string, std::string> want = {
        {"ready", "0"},  {"setup", "0"},  {"add", "0"},    {"list", "0"},
        {"submit", "0"}, {"drained", "0"}, {"failtest", "1"}, {"test", "0"},
        {"remove", "0"}, {"list.after", "0"}, {"stopped", "0"}};
    for (const auto &[step, status] : want) {
      SCOPED_TRACE(step);
      EXPECT_EQ(out_.steps.count(step) ? out_.steps.at(step) : "(not run)", status)
          << out_.File("/checks/" + step) << out_.run.err;
    }
    EXPECT_EQ(out_.File("/checks/op_cfg"), op_cfg);
    EXPECT_EQ(out_.File("/checks/list"), list);
    EXPECT_EQ(out_.File("/checks/list.after"), "");
  }
  // The job reached the driver byte for byte (copies of it, as often as named), and the
  // test page after the failure reached it as well.
  void ExpectJobBytes(std::size_t copies) {
    ASSERT_GE(out_.jobs.size(), copies + 1);
    for (std::size_t i = 0; i < copies; ++i) EXPECT_EQ(out_.jobs[i], kJob) << i;
    EXPECT_EQ(out_.jobs.back().rfind("opzz test page\n\nqueue: q1\n", 0), 0u) << out_.jobs.back();
  }
  static std::string Env(const Call &c, const std::string &name) {
    return c.env.count(name) ? c.env.at(name) : "<unset>";
  }

  void SetUp() override { OPZZ_REQUIRE_SANDBOX(); }

  TempDir tmp_{"opzz-print"};
  Sandbox box_;
  std::string medium_;
  Outcome out_;
};

TEST_F(RealPrinting, Cups) {
  RUN_OR_SKIP(kCups);
  ExpectSteps(" CUPS ", "q1 file:///dev/null\n");
  EXPECT_EQ(out_.File("/checks/cupstestppd"), "/etc/cups/ppd/q1.ppd: PASS\n0\n");
  EXPECT_EQ(out_.File("/checks/filter"), "755 root:root\n");
  // CUPS runs the filter once and hands it the copies and options.
  ASSERT_EQ(out_.calls.size(), 2u);
  const Call &job = out_.calls[0];
  EXPECT_EQ(job.args, (std::vector<std::string>{"-dq1", "-i", "/var/spool/cups/d00001-001"}));
  EXPECT_EQ(Env(job, "OPrintPrinter"), "q1");
  EXPECT_EQ(Env(job, "OPrintRequest_id"), "1");
  EXPECT_EQ(Env(job, "OPrintUser_name"), "root");
  EXPECT_EQ(Env(job, "OPrintTitle"), "My title");
  EXPECT_EQ(Env(job, "OPrintCopies"), "2");
  std::string options = " " + Env(job, "OPrintOption_list") + " ";
  EXPECT_NE(options.find(" opt1 "), std::string::npos) << options;
  ExpectJobBytes(1);
  // The failed job stays with CUPS's reason; the tool says so without waiting it out.
  EXPECT_NE(out_.File("/checks/report").find("Filter failed"), std::string::npos)
      << out_.File("/checks/report");
  EXPECT_NE(out_.File("/checks/failtest").find("Filter failed"), std::string::npos)
      << out_.File("/checks/failtest");
  EXPECT_EQ(out_.File("/checks/gone"), "lpstat 1\nfilter 1\n");
}

TEST_F(RealPrinting, Lprng) {
  RUN_OR_SKIP(kLprng);
  ExpectSteps(" LPRng ", "q1 /dev/null\n");
  EXPECT_EQ(out_.File("/checks/printcap"),
            "q1:\\\n\t:lp=/dev/null:\\\n\t:sd=/var/spool/lpd/q1:\\\n"
            "\t:if=/usr/Orvan/opzz/OrvanPrintopzz:\\\n\t:mc#999:\\\n\t:sh:mx#0:\n");
  EXPECT_EQ(out_.File("/checks/spool"), "700 daemon:lp\n");
  EXPECT_EQ(out_.File("/checks/device"),
            "printqueue: on LPRng and BSD lpd the device is a path such as /dev/lp0 (or a file: "
            "URI of one), not http://host/x\nuri 2\nagain 0\nsame 0\n");
  // lpd runs the filter once a copy, the job on standard input and in its data file.
  ASSERT_EQ(out_.calls.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Call &job = out_.calls[i];
    ASSERT_EQ(job.args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(job.args.begin(), job.args.begin() + 3),
              (std::vector<std::string>{"-dq1", "-f", "-oopt1"}));
    EXPECT_EQ(job.args[3].rfind("/var/spool/lpd/q1/dfA", 0), 0u) << job.args[3];
    EXPECT_EQ(Env(job, "OPrintQueue"), "q1");
    EXPECT_EQ(Env(job, "OPrintUser_name"), "root");
    EXPECT_EQ(Env(job, "OPrintHost_name"), "localhost");
    EXPECT_EQ(Env(job, "OPrintTitle"), "My title");
    EXPECT_EQ(job.input, "opzz job\n\twith a tab, 'quotes' \"too\" and $HOME");
  }
  ExpectJobBytes(4);
  EXPECT_NE(out_.File("/checks/report").find("status 'JABORT'"), std::string::npos)
      << out_.File("/checks/report");
  EXPECT_NE(out_.File("/checks/failtest").find("status 'JABORT'"), std::string::npos)
      << out_.File("/checks/failtest");
  EXPECT_EQ(out_.File("/checks/printcap.after"), "");
  EXPECT_EQ(out_.File("/checks/gone"), "spool 1\n");
}

TEST_F(RealPrinting, BsdLpd) {
  RUN_OR_SKIP(kBsd);
  ExpectSteps(" BSD ", "q1 /dev/null\n");
  EXPECT_EQ(out_.File("/checks/printcap"),
            kForeign + "\nq1:\\\n\t:lp=/dev/null:\\\n\t:sd=/var/spool/lpd/q1:\\\n"
                       "\t:if=/usr/Orvan/opzz/OrvanPrintopzz:\\\n"
                       "\t:lf=/var/spool/lpd/q1/log:\\\n\t:sh:mx#0:\n");
  EXPECT_EQ(out_.File("/checks/spool"), "2775 lp:lp\n");
  EXPECT_EQ(out_.File("/checks/foreign"),
            "printqueue: /etc/printcap already has a queue lp that is not one of this driver\n"
            "add 2\n"
            "printqueue: /etc/printcap has no queue lp of this driver\nremove 2\n");
  // lpd runs the filter once a copy in the queue's directory; BSD lpr has no job options.
  ASSERT_EQ(out_.calls.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Call &job = out_.calls[i];
    EXPECT_EQ(job.args, (std::vector<std::string>{"-dq1", "-f"}));
    EXPECT_EQ(job.cwd, "/var/spool/lpd/q1");
    EXPECT_EQ(Env(job, "OPrintPrinter"), "q1");
    EXPECT_EQ(Env(job, "OPrintUser_name"), "root");
    EXPECT_EQ(Env(job, "OPrintTitle"), "My title");
    EXPECT_NE(Env(job, "OPrintHost_name"), "<unset>");
  }
  ExpectJobBytes(2);
  EXPECT_EQ(out_.File("/checks/report"),
            "OrvanPrintopzz: opropzztty failed with status 1; the job is given up\n");
  EXPECT_NE(out_.File("/checks/failtest").find("the job is given up"), std::string::npos)
      << out_.File("/checks/failtest");
  EXPECT_EQ(out_.File("/checks/printcap.after"), kForeign);
  EXPECT_EQ(out_.File("/checks/gone"), "spool 1\n");
}

}  // namespace

namespace {

using namespace opzz::test;

// The command line, and what printqueue does before any print system is asked.
TEST(PrintQueueTool, CommandLineAndInstallation) {
  OPZZ_REQUIRE_SANDBOX();
  const std::string try_ = "Try 'printqueue --help' for more information.\n";
  const std::string refused = "' refused: use letters, digits, - and _ (at most 127 characters)\n";
  struct Case {
    std::string setup;  // shell text run first in the sandbox
    std::vector<std::string> args;
    std::string user;
    int status;
    std::string err;
  } cases[] = {
      {"", {}, "", 2, "printqueue: no command given\n" + try_},
      {"", {"frob"}, "", 2, "printqueue: unknown command 'frob'\n" + try_},
      {"", {"list", "--all"}, "", 2, "printqueue: unknown option '--all'\n" + try_},
      {"", {"add"}, "", 2, "printqueue: add takes one queue name\n" + try_},
      {"", {"list", "q1"}, "", 2, "printqueue: list takes no argument\n" + try_},
      {"", {"remove", "q1", "--device", "/dev/lp0"}, "", 2,
       "printqueue: --device belongs to add\n" + try_},
      {"", {"--system", "aix", "list"}, "", 2,
       "printqueue: unknown print system aix (cups, lprng or bsd)\n" + try_},
      {"", {"add", "q 1"}, "", 2, "printqueue: queue name 'q 1" + refused + try_},
      {"", {"add", "q;rm"}, "", 2, "printqueue: queue name 'q;rm" + refused + try_},
      {"", {"test", "../q"}, "", 2, "printqueue: queue name '../q" + refused + try_},
      {"", {"add", std::string(128, 'q')}, "", 2,
       "printqueue: queue name '" + std::string(128, 'q') + refused + try_},
      // A good name goes on to look for the installation.
      {"", {"add", "Q-1_x"}, "", 7,
       "printqueue: no installation: /usr/Orvan/opzz/OrvanPrintopzz is missing (install the "
       "package first)\n"},
      {"mkdir -p /usr/Orvan/opzz; : >/usr/Orvan/opzz/OrvanPrintopzz; echo ' BSD V5 ' "
       ">/usr/Orvan/opzz/.op_cfg",
       {"list"}, "", 2,
       "printqueue: the installation records the print system V5, which this tool does not "
       "serve; name one with --system cups|lprng|bsd\n"},
      {"mkdir -p /usr/Orvan/opzz; : >/usr/Orvan/opzz/OrvanPrintopzz; echo ' CUPS ' "
       ">/usr/Orvan/opzz/.op_cfg",
       {"remove", "q1"}, "nobody", 5, "printqueue: remove must be run by root\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Sandbox sb;
    if (!c.setup.empty()) {
      ASSERT_EQ(sb.Shell(c.setup).status, 0);
    }
    std::vector<std::string> argv = {BuiltProgram("printqueue")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SandboxOptions o;
    o.user = c.user;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    ProcResult r = sb.Run(argv, o);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  ProcResult help = RunProgram({BuiltProgram("printqueue"), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: printqueue [--system cups|lprng|bsd] COMMAND", 0), 0u);
}

}  // namespace
