// Printing for real: queues made by printqueue on a running CUPS (Debian's full cups with
// cups-filters, braille filters and ghostscript, installed by dpkg, and the daemon alone),
// LPRng and BSD lpd carry every kind of job, one at a time and twenty at once, unchanged to
// the driver, and what the driver writes reaches the queue's device. Every user can list
// and test the queues; devices the print system cannot write to are refused; a page that
// cannot print is reported with the print system's own reason. The print systems' Debian
// packages are fetched once into the build tree and installed only inside a sandbox with a
// network namespace of its own, where one daemon serves every case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

std::string Q(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// ---- The jobs ----

// Text with tabs, quotes, a dollar sign and blank lines at the end, all of which must arrive.
const std::string kText = "opzz job\n\twith a tab, 'quotes' \"too\" and $HOME\n\n\n";
// A PostScript page (cups-filters would turn it into PDF).
const std::string kPostScript =
    "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
    "/Helvetica findfont 12 scalefont setfont 72 720 moveto (opzz) show showpage\n%%EOF\n";

// A one-page PDF with a correct cross-reference table.
std::string MakePdf() {
  const std::string stream = "BT /F1 12 Tf 20 100 Td (opzz) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}
const std::string kPdf = MakePdf();

// Every byte value, NUL and the form feed included.
std::string MakeBinary() {
  std::string bytes;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}
const std::string kBinary = MakeBinary();

// The twenty jobs sent at once.
std::string ConcurrentJob(int i) { return "job " + std::to_string(100 + i) + " of twenty\n"; }
const int kConcurrent = 20;

// What the test driver writes on standard output for a job: the job between two lines, as
// the queue's device receives it.
const std::string kFrameStart = "opzz driver: start\n", kFrameEnd = "\nopzz driver: end\n";
std::string Frame(const std::string &job) { return kFrameStart + job + kFrameEnd; }

// The test driver in place of opropzztty: it records the call with the sample package's
// stand-in (calls.log, the bytes in jobs/N) and writes the job it read (standard input with
// -f, else its file arguments) framed on standard output.
const std::string kDriver =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "job=$(mktemp) || exit 1\n"
    "stdin=\n"
    "for a in \"$@\"; do [ \"$a\" = -f ] && stdin=1; done\n"
    "if [ -n \"$stdin\" ]; then cat >\"$job\"; else\n"
    "  for a in \"$@\"; do case $a in -*) ;; *) [ -f \"$a\" ] && cat \"$a\" >>\"$job\" ;; esac; done\n"
    "fi\n"
    "\"$here/standin\" opropzztty \"$@\" <\"$job\"\n"
    "printf 'opzz driver: start\\n'; cat \"$job\"; printf '\\nopzz driver: end\\n'\n"
    "rm -f \"$job\"\n";

// The cases of one job each: the file sent and the extra options of the system's send.
struct JobCase {
  std::string name;
  const std::string *bytes;
  std::string options;  // replaced per system: "TEXT" and "RAW" name the system's own
};
const std::vector<JobCase> kJobCases = {
    {"text", &kText, "TEXT"}, {"ps", &kPostScript, ""}, {"pdf", &kPdf, ""}, {"raw", &kBinary, "RAW"}};

// ---- The print systems ----

// How each print system is installed, started, asked and stopped inside the sandbox.
struct System {
  std::string name, cache, packages;
  bool recommends = false;  // fetch with the recommended packages (Debian's full install)
  bool dpkg = false;        // install with dpkg -i (maintainer scripts run) instead of unpacking
  std::string start;        // starts the daemon and writes its process id to /run/daemon.pid
  std::string ready;        // true once the daemon takes requests
  std::string send;         // send OPTIONS... FILE: one job to q1
  std::string textOptions;  // of the text job: two copies, a title, an option where there are
  std::string rawOptions;   // of the binary job
  std::string extraRaw;     // a further case: the binary job as the system's raw type, or ""
  std::string waitFor;      // waitfor N: until q1 is empty and its device holds N jobs
  std::string concurrent;   // sends the twenty jobs /srv/jobs/c1.. at once
  std::string states;       // what the print system says of the jobs done, into /checks/states
  std::string device;       // the device of q1, as given to add
  std::string badDevice;    // shell text making a device this system cannot write to: $bad
  std::string vanishing;    // shell text making a device for q3, then $gone removing it
  std::string afterFail;    // puts q1 back to work after the failing driver
  std::string report;       // what the print system says about q1 after the driver failed
  std::string extra;        // checks of the queue as made, writing /checks/*
  std::string gone;         // checks after the removal, writing /checks/*
};

// Shell text sending the twenty jobs /srv/jobs/c1.. with command at once (waiting for those
// commands alone: the daemon may be a child of the same shell).
std::string AtOnce(const std::string &command) {
  return "pids=; for i in $(seq 1 20); do " + command + " /srv/jobs/c$i >/dev/null & pids=\"$pids $!\"; done; "
         "wait $pids";
}

const std::string kCupsdConf =
    "mkdir -p /run/cups /var/spool/cups/tmp /var/cache/cups /var/log/cups /etc/cups/ppd\n"
    "cat >/etc/cups/cupsd.conf <<'EOF'\n"
    "LogLevel info\nListen /run/cups/cups.sock\nBrowsing No\nWebInterface No\n"
    "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\nEOF\n"
    "printf 'SystemGroup root\\nUser lp\\nGroup lp\\nFileDevice Yes\\n' >/etc/cups/cups-files.conf\n";

const std::string kCupsDrained = "[ -z \"$(lpstat -o q1 2>/dev/null)\" ]";

System Cups(bool full) {
  System s;
  s.name = full ? "CUPS (cups)" : "CUPS (cups-daemon)";
  s.cache = full ? "cups-full" : "cups";
  s.packages = full ? "cups" : "cups-daemon cups-client";
  s.recommends = s.dpkg = full;
  // Debian's own configuration as the package installed it; file: devices allowed.
  s.start = (full ? std::string("mkdir -p /run/cups\necho 'FileDevice Yes' >>/etc/cups/cups-files.conf\n")
                  : kCupsdConf) +
            "/usr/sbin/cupsd -f & echo $! >/run/daemon.pid\n";
  s.ready = "lpstat -r >/dev/null 2>&1";
  s.send = "send() { lp -d q1 \"$@\" >/dev/null; }";
  s.textOptions = "-n 2 -t 'My title' -o opt1";
  s.extraRaw = "-o raw";  // lp -o raw: application/vnd.cups-raw
  // CUPS writes a file: device anew for each job.
  s.waitFor = "waitfor() { within 60 " + Q(kCupsDrained) + "; }";
  s.concurrent = AtOnce("lp -d q1");
  // The jobs done, and how many of them ended with errors, canceled or aborted.
  s.states =
      "lpstat -W completed -o q1 | wc -l >/checks/states\n"
      "lpstat -W completed -l -o q1 | grep -c 'with-errors\\|aborted\\|canceled' >>/checks/states\n";
  s.device = "file:///srv/printer/q1";
  s.badDevice = "bad=file:///srv/none/q2";
  s.vanishing = "mkdir -p /srv/vanish; q3=file:///srv/vanish/q3; gone='rm -r /srv/vanish'";
  s.afterFail = "cancel -a q1; cupsenable q1";
  s.report = "lpstat -l -o q1";
  s.extra =
      "cupstestppd /etc/cups/ppd/q1.ppd >/checks/cupstestppd 2>&1; echo $? >>/checks/cupstestppd\n"
      "stat -c '%a %U:%G' /usr/lib/cups/filter/orvan-opzz >/checks/filter\n";
  s.gone =
      "lpstat -v q1 >/dev/null 2>&1; echo \"lpstat $?\" >/checks/gone\n"
      "[ -e /usr/lib/cups/filter/orvan-opzz ]; echo \"filter $?\" >>/checks/gone\n";
  return s;
}

const std::string kLpdDrained =
    "! lpq -Pq1 2>&1 | grep -Eq '^(active|hold|[1-9][0-9]*(st|nd|rd|th)) '";
// lpd writes on after what the device holds: wait for the frames of the jobs, then for the
// queue to be empty.
const std::string kLpdWaitFor =
    "waitfor() { within 60 \"[ \\$(grep -c '^opzz driver: end\\$' /srv/printer/q1) -ge $1 ]\" && "
    "within 20 " + Q(kLpdDrained) + "; }";
const std::string kLpdChecks =
    "cp /etc/printcap /checks/printcap\nstat -c '%a %U:%G' /var/spool/lpd/q1 >/checks/spool\n"
    "stat -c '%a %U:%G' /usr/local/lib/printqueue/orvan-opzz >/checks/filter\n";
const std::string kLpdGone =
    "cp /etc/printcap /checks/printcap.after\n"
    "[ -e /var/spool/lpd/q1 ]; echo \"spool $?\" >/checks/gone\n"
    "[ -e /usr/local/lib/printqueue/orvan-opzz ]; echo \"filter $?\" >>/checks/gone\n";

System Lprng() {
  System s;
  s.name = "LPRng";
  s.cache = s.packages = "lprng";
  s.start = "mkdir -p /run/lprng; : >/etc/printcap\n/usr/sbin/lpd -F & echo $! >/run/daemon.pid\n";
  s.ready = "lpc status all 2>&1 | grep -q Printer";
  s.send = "send() { lpr -Pq1 \"$@\"; }";
  s.textOptions = "-#2 -J 'My title' -Zopt1";
  s.rawOptions = "-l";
  s.waitFor = kLpdWaitFor;
  s.concurrent = AtOnce("lpr -Pq1");
  // The jobs LPRng's status history has finished with another status than JSUCC (it keeps
  // the last few), and the jobs still queued.
  s.states = "lpq -Pq1 -L 2>&1 | grep \"finished '\" | grep -vc \"status 'JSUCC'\" >/checks/states\n"
             "lpq -Pq1 2>&1 | grep -Ec '^ *(active|[1-9][0-9]*) ' >>/checks/states\n";
  s.device = "/srv/printer/q1";
  // LPRng's lpd opens the device as its daemon user.
  s.badDevice = ": >/srv/printer/roots; chmod 644 /srv/printer/roots; bad=/srv/printer/roots";
  s.vanishing = "mkdir -p /srv/vanish; : >/srv/vanish/q3; chmod 666 /srv/vanish/q3; q3=/srv/vanish/q3; "
                "gone='rm -r /srv/vanish'";
  s.report = "lpq -Pq1 -L";
  s.extra = kLpdChecks +
            // A device that is no path is refused; adding the queue again changes nothing.
            "printqueue add q1 --device http://host/x >/checks/device 2>&1; echo \"uri $?\" >>/checks/device\n"
            "printqueue add q1 --device /srv/printer/q1 >/dev/null 2>&1; echo \"again $?\" >>/checks/device\n"
            "cmp -s /etc/printcap /checks/printcap; echo \"same $?\" >>/checks/device\n";
  s.gone = kLpdGone;
  return s;
}

// Debian's BSD lpd; a printcap with a queue of its own beside ours.
const std::string kForeign = "# local printer\nlp|local:\\\n\t:lp=/dev/lp0:sd=/var/spool/lpd/lp:\n";

System Bsd() {
  System s;
  s.name = "BSD lpd";
  s.cache = s.packages = "lpr";
  s.start = "printf '%s' " + Q(kForeign) + " >/etc/printcap\n"
            "/usr/sbin/lpd -s && cp /run/lpd.pid /run/daemon.pid\n";
  s.ready = "[ -S /dev/printer ]";
  s.send = "send() { lpr -Pq1 \"$@\"; }";
  s.textOptions = "-#2 -J 'My title'";
  s.rawOptions = "-l";
  s.waitFor = kLpdWaitFor;
  // Printing held while the twenty are queued, so that lpd writes them in one go: it opens
  // a device file anew, at its start, each time it starts printing.
  s.concurrent = "lpc stop q1 >/dev/null; " + AtOnce("lpr -Pq1") + "; lpc start q1 >/dev/null";
  s.states = "lpq -Pq1 >/checks/states 2>&1; cat /var/spool/lpd/q1/log >>/checks/states\n";
  s.device = "/srv/printer/q1";
  // BSD lpd waits for a device that is not there.
  s.badDevice = "bad=/srv/printer/none";
  s.vanishing = ": >/srv/printer/q3; q3=/srv/printer/q3; gone='rm /srv/printer/q3'";
  s.report = "cat /var/spool/lpd/q1/log";
  s.extra = kLpdChecks +
            // A queue that is not ours is neither replaced nor removed.
            "printqueue add lp >/checks/foreign 2>&1; echo \"add $?\" >>/checks/foreign\n"
            "printqueue remove lp >>/checks/foreign 2>&1; echo \"remove $?\" >>/checks/foreign\n";
  s.gone = kLpdGone;
  return s;
}

// ---- The scenario ----

const std::string kApp = "/opt/Orvan/opzz";

// Shell text that moves what the driver recorded so far to /checks/NAME.calls and
// /checks/NAME.jobs/, and the device's content to /checks/NAME.device, emptying both.
std::string collect(const std::string &name, const System &sys) {
  std::string device = sys.device.substr(sys.device.find("/srv/"));
  return "mv " + kApp + "/calls.log /checks/" + name + ".calls; : >" + kApp + "/calls.log; chmod 666 " +
         kApp + "/calls.log\n"
         "mv " + kApp + "/jobs /checks/" + name + ".jobs; mkdir -m 1777 " + kApp + "/jobs\n"
         "cp " + device + " /checks/" + name + ".device; : >" + device + "\n";
}

std::string jobCases(const System &sys) {
  std::string text;
  for (const JobCase &c : kJobCases) {
    std::string options = c.options == "TEXT" ? sys.textOptions : c.options == "RAW" ? sys.rawOptions : "";
    int frames = c.name == "text" && sys.textOptions.find("#2") != std::string::npos ? 2 : 1;
    text += "send " + options + " /srv/jobs/" + c.name + " >/checks/" + c.name + ".send 2>&1; step send." + c.name + " $?\n"
            "waitfor " + std::to_string(frames) + "; step drained." + c.name + " $?\n" + collect(c.name, sys);
  }
  if (!sys.extraRaw.empty())
    text += "send " + sys.extraRaw + " /srv/jobs/raw; waitfor 1; step drained.rawtype $?\n" + collect("rawtype", sys);
  text += sys.concurrent + " >/checks/concurrent.send 2>&1; waitfor 20; step drained.concurrent $?\n" +
          sys.states + collect("concurrent", sys);
  return text;
}

// Another user's list and test: the same answers as root's, and root's log left alone.
const std::string kNobody =
    "cp /tmp/printqueue.log /checks/log.before\n"
    "as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups " + BuiltProgram("printqueue") + " \"$@\"; }\n"
    "as_nobody list >/checks/nobody.list 2>/checks/nobody.list.err; step nobody.list $?\n"
    "as_nobody test q1 >/checks/nobody.test 2>&1; step nobody.test $?\n"
    "cmp -s /tmp/printqueue.log /checks/log.before; step nobody.log $?\n";

std::string scenario(const System &sys, const std::vector<std::string> &debs, const std::string &medium) {
  std::string install;
  if (sys.dpkg) {
    install = "printf '#!/bin/sh\\nexit 101\\n' >/usr/sbin/policy-rc.d; chmod 755 /usr/sbin/policy-rc.d\n"
              "DEBIAN_FRONTEND=noninteractive dpkg -i";
    for (const std::string &deb : debs) install += " " + Q(deb);
    install += " >/checks/dpkg 2>&1 || exit 3\n";
  } else {
    for (const std::string &deb : debs)
      install += "dpkg-deb --fsys-tarfile " + Q(deb) + " | tar -x --keep-directory-symlink -C / || exit 3\n";
  }
  std::string device = sys.device.substr(sys.device.find("/srv/"));
  return "set -u\nmkdir -p /checks\n" + install +
         // A /dev of the sandbox's own: BSD lpd makes its socket there.
         "mount -t tmpfs -o mode=755 tmpfs /dev || exit 3\n"
         "mknod -m 666 /dev/null c 1 3; mknod -m 666 /dev/zero c 1 5; "
         "mknod -m 666 /dev/urandom c 1 9; mknod -m 666 /dev/random c 1 8\n"
         "step() { echo \"$1 $2\" >>/results; }\n"
         // True once the command succeeds, polled for at most $1 seconds.
         "within() { n=$(($1 * 10)); shift; while [ $n -gt 0 ]; do eval \"$1\" && return 0; "
         "sleep 0.1; n=$((n - 1)); done; return 1; }\n"
         "printqueue() { " + BuiltProgram("printqueue") + " \"$@\"; }\n" +
         sys.send + "\n" + sys.waitFor + "\n" + sys.start +
         "within 30 " + Q(sys.ready) + "; step ready $?\n" +
         Q(medium + "/setup") + " install /opt >/checks/setup 2>&1; step setup $?\n"
         "cat " + kApp + "/.op_cfg >/checks/op_cfg\n"
         "mkdir -m 1777 " + kApp + "/jobs; : >" + kApp + "/calls.log; chmod 666 " + kApp + "/calls.log\n"
         "printf '%s' " + Q(kDriver) + " >" + kApp + "/opropzztty\n"
         "mkdir -p /srv/printer; : >" + device + "; chmod 666 " + device + "\n"
         "printqueue add q1 --device " + sys.device + " >/checks/add 2>&1; step add $?\n"
         "printqueue list >/checks/list 2>&1; step list $?\n" + sys.extra + jobCases(sys) + kNobody +
         collect("nobody", sys) +
         // The driver fails: the print system says so, and the queue goes on serving.
         "cp " + kApp + "/opropzztty /tmp/driver; printf '#!/bin/sh\\nexit 1\\n' >" + kApp + "/opropzztty\n"
         "printqueue test q1 >/checks/failtest 2>&1; step failtest $?\n" +
         sys.report + " >/checks/report 2>&1\n" + sys.afterFail + "\n"
         "cp /tmp/driver " + kApp + "/opropzztty\n" + collect("failed", sys) +
         "printqueue test q1 >/checks/test 2>&1; step test $?\n" + collect("test", sys) +
         // A device the print system cannot write to is refused and leaves nothing behind.
         sys.badDevice + "\nprintqueue add q2 --device \"$bad\" >/checks/baddevice 2>&1; step baddevice $?\n"
         "printqueue list >/checks/list.bad 2>&1\n" +
         // A page that cannot reach its device: the print system's reason, after the wait.
         sys.vanishing + "\nprintqueue add q3 --device \"$q3\" >/checks/add.q3 2>&1; step add.q3 $?\n"
         "eval \"$gone\"; printqueue test q3 --timeout 3 >/checks/timeout 2>&1; step timeout $?\n"
         "printqueue remove q3 >/dev/null 2>&1\n"
         "printqueue remove q1 >/checks/remove 2>&1; step remove $?\n"
         "printqueue list >/checks/list.after 2>&1; step list.after $?\n" + sys.gone +
         "pid=$(cat /run/daemon.pid); kill \"$pid\"\n"
         "within 20 \"! kill -0 $pid 2>/dev/null\"; step stopped $?\n";
}

// What one run of the scenario left.
struct Outcome {
  ProcResult run;
  std::map<std::string, std::string> steps;  // step -> exit status
  const Sandbox *box = nullptr;
  std::string File(const std::string &path) const { return ReadFile(box->Upper(path)); }
  // The driver's calls of a case, and the bytes it received, in order.
  std::vector<Call> Calls(const std::string &name) const {
    std::vector<Call> calls;
    for (const Call &c : ParseCalls(File("/checks/" + name + ".calls")))
      if (c.name == "opropzztty") calls.push_back(c);
    return calls;
  }
  std::vector<std::string> Jobs(const std::string &name) const {
    std::vector<std::string> jobs;
    for (int n = 1; FileExists(box->Upper("/checks/" + name + ".jobs/" + std::to_string(n))); ++n)
      jobs.push_back(File("/checks/" + name + ".jobs/" + std::to_string(n)));
    return jobs;
  }
  std::string Device(const std::string &name) const { return File("/checks/" + name + ".device"); }
};

Outcome RunScenario(const Sandbox &sb, const System &sys, const std::vector<std::string> &debs,
                    const std::string &medium) {
  for (const JobCase &c : kJobCases) WriteFile(sb.Upper("/srv/jobs/" + c.name), *c.bytes);
  for (int i = 1; i <= kConcurrent; ++i) WriteFile(sb.Upper("/srv/jobs/c" + std::to_string(i)), ConcurrentJob(i));
  SandboxOptions o;
  o.net = true;
  o.timeoutSeconds = 280;
  o.env = {"ASAN_OPTIONS=detect_leaks=0"};
  Outcome out;
  out.box = &sb;
  out.run = sb.Shell(scenario(sys, debs, medium), o);
  std::string results = ReadFile(sb.Upper("/results"));
  std::size_t pos = 0;
  while (pos < results.size()) {
    std::size_t nl = results.find('\n', pos);
    std::string line = results.substr(pos, nl - pos);
    std::size_t sp = line.find(' ');
    out.steps[line.substr(0, sp)] = line.substr(sp + 1);
    pos = nl == std::string::npos ? results.size() : nl + 1;
  }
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
    std::vector<std::string> debs = DebianPackages(sys.cache, sys.packages, why, sys.recommends);
    if (debs.empty()) return false;
    medium_ = MakeMedium(tmp_, "medium", SourceFile("samples/pkg"));
    out_ = RunScenario(box_, sys, debs, medium_);
    EXPECT_EQ(out_.run.status, 0) << out_.run.out << out_.run.err << out_.File("/checks/dpkg");
    return true;
  }
  // The exit status of each step; what holds for every system is checked here, and that
  // every job reached the driver and, as the driver wrote it, the device.
  void ExpectSteps(const std::string &op_cfg, const std::string &list, int textFrames) {
    std::map<std::string, std::string> want = {
        {"ready", "0"},   {"setup", "0"},        {"add", "0"},         {"list", "0"},
        {"drained.concurrent", "0"}, {"nobody.list", "0"}, {"nobody.test", "0"}, {"nobody.log", "0"},
        {"failtest", "1"}, {"test", "0"},        {"baddevice", "2"},   {"add.q3", "0"},
        {"timeout", "1"}, {"remove", "0"},       {"list.after", "0"},  {"stopped", "0"}};
    for (const JobCase &c : kJobCases) want["send." + c.name] = want["drained." + c.name] = "0";
    for (const auto &[step, status] : want) {
      SCOPED_TRACE(step);
      EXPECT_EQ(out_.steps.count(step) ? out_.steps.at(step) : "(not run)", status)
          << out_.File("/checks/" + step) << out_.run.err;
    }
    EXPECT_EQ(out_.File("/checks/op_cfg"), op_cfg);
    EXPECT_EQ(out_.File("/checks/list"), list);
    EXPECT_EQ(out_.File("/checks/nobody.list"), list);
    EXPECT_EQ(out_.File("/checks/nobody.list.err"), "");
    EXPECT_EQ(out_.File("/checks/nobody.test").find("ERROR"), std::string::npos) << out_.File("/checks/nobody.test");
    EXPECT_EQ(out_.File("/checks/list.bad"), list);
    EXPECT_EQ(out_.File("/checks/list.after"), "");
    for (const JobCase &c : kJobCases) {
      SCOPED_TRACE(c.name);
      int frames = c.name == "text" ? textFrames : 1;
      std::string device;
      for (int i = 0; i < frames; ++i) device += Frame(*c.bytes);
      EXPECT_EQ(out_.Device(c.name), device);
      std::vector<std::string> jobs = out_.Jobs(c.name);
      ASSERT_FALSE(jobs.empty());
      for (const std::string &job : jobs) EXPECT_EQ(job, *c.bytes);
    }
    // The test pages of root and of the other user reached the device too.
    for (const char *name : {"nobody", "test"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(out_.Device(name).rfind(kFrameStart + "opzz test page\n\nqueue: q1\n", 0), 0u)
          << out_.Device(name);
    }
  }
  // The twenty jobs sent at once: each reached the driver whole, once; the device holds
  // them in the order printed (all of them, or with CUPS, which writes a file device anew
  // for each job, the last one).
  void ExpectConcurrent(bool deviceHoldsAll) {
    std::vector<std::string> want, got = out_.Jobs("concurrent");
    for (int i = 1; i <= kConcurrent; ++i) want.push_back(ConcurrentJob(i));
    std::vector<std::string> received;
    for (const std::string &job : got)
      if (received.empty() || received.back() != job) received.push_back(job);  // LPRng: stdin and file
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, want);
    std::string device = out_.Device("concurrent");
    std::vector<std::string> frames;
    for (std::size_t pos = 0; pos < device.size();) {
      std::size_t end = device.find(kFrameEnd, pos);
      if (device.compare(pos, kFrameStart.size(), kFrameStart) != 0 || end == std::string::npos) {
        ADD_FAILURE() << "not a whole job at byte " << pos << ":\n" << device;
        break;
      }
      frames.push_back(device.substr(pos + kFrameStart.size(), end - pos - kFrameStart.size()));
      pos = end + kFrameEnd.size();
    }
    if (deviceHoldsAll) {
      std::sort(frames.begin(), frames.end());
      EXPECT_EQ(frames, want);
    } else {
      ASSERT_EQ(frames.size(), 1u) << device;
      EXPECT_NE(std::find(want.begin(), want.end(), frames[0]), want.end()) << frames[0];
    }
  }
  static std::string Env(const Call &c, const std::string &name) {
    return c.env.count(name) ? c.env.at(name) : "<unset>";
  }
  void ExpectRefused(const std::string &device, const std::string &why) {
    EXPECT_EQ(out_.File("/checks/baddevice"),
              "printqueue: the print system cannot write to the device " + device + ": " + why + "\n");
  }
  void ExpectTimeoutSays(const std::string &head, const std::string &reason) {
    std::string text = out_.File("/checks/timeout");
    EXPECT_NE(text.find(head), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
  }
  void SetUp() override { OPZZ_REQUIRE_SANDBOX(); }

  TempDir tmp_{"opzz-print"};
  Sandbox box_;
  std::string medium_;
  Outcome out_;
};

// Both CUPS installations: every job type reaches the driver as sent, in one call with the
// copies and options, and the filter is the only one CUPS runs.
void ExpectCups(RealPrinting *t, const Outcome &out) {
  EXPECT_EQ(out.File("/checks/cupstestppd"), "/etc/cups/ppd/q1.ppd: PASS\n0\n");
  EXPECT_EQ(out.File("/checks/filter"), "755 root:root\n");
  std::vector<Call> text = out.Calls("text");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(text[0].args.begin(), text[0].args.begin() + 2),
            (std::vector<std::string>{"-dq1", "-i"}));
  EXPECT_EQ(text[0].args.back().rfind("/var/spool/cups/d", 0), 0u) << text[0].args.back();
  for (const char *name : {"ps", "pdf", "raw", "rawtype"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(out.Calls(name).size(), 1u);
    // The job's own file, not what an earlier filter made of it.
    EXPECT_EQ(out.Calls(name)[0].args.back().rfind("/var/spool/cups/d", 0), 0u);
  }
  EXPECT_EQ(out.Device("rawtype"), Frame(kBinary));
  EXPECT_EQ(out.File("/checks/states"), "25\n0\n");  // 5 single jobs and 20 at once, none failed
  (void)t;
}

TEST_F(RealPrinting, CupsDaemonAlone) {
  RUN_OR_SKIP(Cups(false));
  ExpectSteps(" CUPS ", "q1 file:///srv/printer/q1\n", 1);
  ExpectCups(this, out_);
  ExpectConcurrent(false);
  const Call job = out_.Calls("text").at(0);
  EXPECT_EQ(Env(job, "OPrintPrinter"), "q1");
  EXPECT_EQ(Env(job, "OPrintRequest_id"), "1");
  EXPECT_EQ(Env(job, "OPrintUser_name"), "root");
  EXPECT_EQ(Env(job, "OPrintTitle"), "My title");
  EXPECT_EQ(Env(job, "OPrintCopies"), "2");
  std::string options = " " + Env(job, "OPrintOption_list") + " ";
  EXPECT_NE(options.find(" opt1 "), std::string::npos) << options;
  // The failed job stays with CUPS's reason; the tool says so without waiting it out.
  EXPECT_NE(out_.File("/checks/report").find("Filter failed"), std::string::npos) << out_.File("/checks/report");
  EXPECT_NE(out_.File("/checks/failtest").find("Filter failed"), std::string::npos) << out_.File("/checks/failtest");
  ExpectRefused("file:///srv/none/q2", "its directory /srv/none does not exist");
  ExpectTimeoutSays("the test page q3-", "could not open");
  EXPECT_EQ(out_.File("/checks/gone"), "lpstat 1\nfilter 1\n");
}

TEST_F(RealPrinting, CupsWithDebiansFullPackage) {
  RUN_OR_SKIP(Cups(true));
  ExpectSteps(" CUPS ", "q1 file:///srv/printer/q1\n", 1);
  ExpectCups(this, out_);
  ExpectConcurrent(false);
  EXPECT_NE(out_.File("/checks/failtest").find("Filter failed"), std::string::npos) << out_.File("/checks/failtest");
  ExpectRefused("file:///srv/none/q2", "its directory /srv/none does not exist");
  ExpectTimeoutSays("the test page q3-", "could not open");
  EXPECT_EQ(out_.File("/checks/gone"), "lpstat 1\nfilter 1\n");
}

TEST_F(RealPrinting, Lprng) {
  RUN_OR_SKIP(Lprng());
  ExpectSteps(" LPRng ", "q1 /srv/printer/q1\n", 2);
  ExpectConcurrent(true);
  EXPECT_EQ(out_.File("/checks/printcap"),
            "q1:\\\n\t:lp=/srv/printer/q1:\\\n\t:sd=/var/spool/lpd/q1:\\\n"
            "\t:if=/usr/local/lib/printqueue/orvan-opzz:\\\n\t:mc#999:\\\n\t:sh:mx#0:\n");
  EXPECT_EQ(out_.File("/checks/spool"), "700 daemon:lp\n");
  EXPECT_EQ(out_.File("/checks/filter"), "755 root:root\n");
  EXPECT_EQ(out_.File("/checks/device"),
            "printqueue: on LPRng and BSD lpd the device is a path such as /dev/lp0 (or a file: "
            "URI of one), not http://host/x\nuri 2\nagain 0\nsame 0\n");
  // lpd runs the filter once a copy, the job on standard input and in its data file.
  std::vector<Call> calls = out_.Calls("text");
  ASSERT_EQ(calls.size(), 2u);
  for (const Call &job : calls) {
    ASSERT_EQ(job.args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(job.args.begin(), job.args.begin() + 3),
              (std::vector<std::string>{"-dq1", "-f", "-oopt1"}));
    EXPECT_EQ(job.args[3].rfind("/var/spool/lpd/q1/dfA", 0), 0u) << job.args[3];
    EXPECT_EQ(Env(job, "OPrintQueue"), "q1");
    EXPECT_EQ(Env(job, "OPrintUser_name"), "root");
    EXPECT_EQ(Env(job, "OPrintHost_name"), "localhost");
    EXPECT_EQ(Env(job, "OPrintTitle"), "My title");
  }
  EXPECT_EQ(out_.File("/checks/states"), "0\n0\n");
  EXPECT_NE(out_.File("/checks/report").find("status 'JABORT'"), std::string::npos) << out_.File("/checks/report");
  EXPECT_NE(out_.File("/checks/failtest").find("status 'JABORT'"), std::string::npos) << out_.File("/checks/failtest");
  ExpectRefused("/srv/printer/roots", "Permission denied for the user daemon (group lp)");
  ExpectTimeoutSays("the test page has not been printed on q3 after 3 seconds; LPRng says:",
                    "cannot open '/srv/vanish/q3' - 'No such file or directory'");
  EXPECT_EQ(out_.File("/checks/printcap.after"), "");
  EXPECT_EQ(out_.File("/checks/gone"), "spool 1\nfilter 1\n");
}

TEST_F(RealPrinting, BsdLpd) {
  RUN_OR_SKIP(Bsd());
  ExpectSteps(" BSD ", "q1 /srv/printer/q1\n", 2);
  ExpectConcurrent(true);
  EXPECT_EQ(out_.File("/checks/printcap"),
            kForeign + "\nq1:\\\n\t:lp=/srv/printer/q1:\\\n\t:sd=/var/spool/lpd/q1:\\\n"
                       "\t:if=/usr/local/lib/printqueue/orvan-opzz:\\\n"
                       "\t:lf=/var/spool/lpd/q1/log:\\\n\t:sh:mx#0:\n");
  EXPECT_EQ(out_.File("/checks/spool"), "2775 lp:lp\n");
  EXPECT_EQ(out_.File("/checks/filter"), "755 root:root\n");
  EXPECT_EQ(out_.File("/checks/foreign"),
            "printqueue: /etc/printcap already has a queue lp that is not one of this driver\n"
            "add 2\n"
            "printqueue: /etc/printcap has no queue lp of this driver\nremove 2\n");
  // lpd runs the filter once a copy in the queue's directory; BSD lpr has no job options.
  std::vector<Call> calls = out_.Calls("text");
  ASSERT_EQ(calls.size(), 2u);
  for (const Call &job : calls) {
    EXPECT_EQ(job.args, (std::vector<std::string>{"-dq1", "-f"}));
    EXPECT_EQ(job.cwd, "/var/spool/lpd/q1");
    EXPECT_EQ(Env(job, "OPrintPrinter"), "q1");
    EXPECT_EQ(Env(job, "OPrintUser_name"), "root");
    EXPECT_EQ(Env(job, "OPrintTitle"), "My title");
    EXPECT_NE(Env(job, "OPrintHost_name"), "<unset>");
  }
  // Nothing waits, and the log holds nothing: every job printed.
  EXPECT_EQ(out_.File("/checks/states"), "no entries\n");
  EXPECT_EQ(out_.File("/checks/report"),
            "OrvanPrintopzz: opropzztty failed with status 1; the job is given up\n");
  EXPECT_NE(out_.File("/checks/failtest").find("the job is given up"), std::string::npos)
      << out_.File("/checks/failtest");
  ExpectRefused("/srv/printer/none", "No such file or directory");
  ExpectTimeoutSays("the test page is still queued on q3 after 3 seconds; lpd says:", "no daemon present");
  EXPECT_EQ(out_.File("/checks/printcap.after"), kForeign);
  EXPECT_EQ(out_.File("/checks/gone"), "spool 1\nfilter 1\n");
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
      {"", {"add", "q1", "--timeout", "5"}, "", 2, "printqueue: --timeout belongs to test\n" + try_},
      {"", {"test", "q1", "--timeout", "0"}, "", 2,
       "printqueue: --timeout takes a number of seconds (1 to 86400), not '0'\n" + try_},
      {"", {"test", "q1", "--timeout=5s"}, "", 2,
       "printqueue: --timeout takes a number of seconds (1 to 86400), not '5s'\n" + try_},
      {"", {"test", "q1", "--timeout"}, "", 2, "printqueue: option --timeout needs a value\n" + try_},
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
