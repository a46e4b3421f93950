// The generated interface and launcher scripts: their form, and what they hand the package's
// programs when each print system calls them with its own argument conventions.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

const std::string kApp = "/usr/Orvan/opzz";
const std::vector<std::string> kScripts = {"OrvanPrintopzz", "v4DriverScript", "OrvanOSF"};

// One sample installation shared by the tests of this file (they only add files).
class Scripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!CanUseSandbox()) return;
    tmp_ = new TempDir("opzz-scripts");
    box_ = new Sandbox;
    medium_ = new std::string(MakeMedium(*tmp_, "medium", SourceFile("samples/pkg")));
    ProcResult r = RunSetup(*box_, *medium_);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete box_;
    delete medium_;
    delete tmp_;
  }
  void SetUp() override { OPZZ_REQUIRE_SANDBOX(); }

  static TempDir *tmp_;
  static Sandbox *box_;
  static std::string *medium_;
};
TempDir *Scripts::tmp_ = nullptr;
Sandbox *Scripts::box_ = nullptr;
std::string *Scripts::medium_ = nullptr;

TEST_F(Scripts, LayoutNoticeAndRepeatability) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const std::string year = std::to_string(local.tm_year + 1900);
  Sandbox second;
  ASSERT_EQ(RunSetup(second, *medium_).status, 0);
  for (const std::string &name : kScripts) {
    SCOPED_TRACE(name);
    std::string text = SandboxFile(*box_, kApp + "/" + name);
    EXPECT_EQ(text, SandboxFile(second, kApp + "/" + name));  // byte for byte
    ASSERT_EQ(text.substr(0, 10), "#!/bin/sh\n");
    // Five notice rows of 63 characters, then an empty line.
    std::size_t pos = 10;
    for (int row = 0; row < 5; ++row) {
      std::size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      EXPECT_EQ(line.size(), 63u) << line;
      EXPECT_EQ(line.substr(0, 2), "##");
      EXPECT_EQ(line.substr(61), "##");
      if (row == 2) {
        EXPECT_NE(line.find(year + " Orvan"), std::string::npos) << line;
      }
      pos = nl + 1;
    }
    EXPECT_EQ(text[pos], '\n');
    EXPECT_NE(text.find("ToolPath='/usr/Orvan/opzz'\n"), std::string::npos);
  }
}

TEST_F(Scripts, ShellSyntaxAndShellcheckClean) {
  std::vector<std::string> files;
  for (const std::string &name : kScripts) files.push_back(box_->Upper(kApp + "/" + name));
  files.push_back(box_->Upper("/usr/bin/opzzdriver"));
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    ProcResult n = RunProgram({"sh", "-n", f});
    EXPECT_EQ(n.status, 0) << n.err;
  }
  if (RunShell("command -v shellcheck").status != 0)
    GTEST_SKIP() << "shellcheck is not installed (scripts/deps.sh lists it)";
  std::vector<std::string> argv = {"shellcheck", "-s", "sh"};
  argv.insert(argv.end(), files.begin(), files.end());
  ProcResult sc = RunProgram(argv);
  EXPECT_EQ(sc.status, 0) << sc.out;
}

struct ScriptCase {
  std::string name;
  std::string config;  // flag file content; "<none>": no flag file
  std::string script;  // file of P, or a launcher path
  std::string call;    // shell text after "cd <cwd>"; $S is the script's path
  std::string cwd;
  std::string program;                  // stand-in expected to be called
  std::vector<std::string> args;        // its arguments ("<job>" = the stored job file)
  std::vector<std::pair<std::string, std::string>> env;  // variables it sees
  std::string input;                    // job it read from standard input ("" none)
  int calls = 1;                        // times it was called
};

// Shell text that installs a uname reporting os for "uname -s" where the System V branches
// of the scripts look first (/usr/sbin leads their PATH).
std::string FakeUname(const std::string &os) {
  return "printf '#!/bin/sh\\n[ \"$1\" = -s ] && { echo " + os +
         "; exit 0; }\\nexec /bin/uname \"$@\"\\n' >/usr/sbin/uname; chmod 755 /usr/sbin/uname; ";
}

// Each print system's way of calling its interface programs and filters.
const std::vector<ScriptCase> &Cases() {
  static const std::vector<ScriptCase> cases = {
      // Queue interface.
      {"queue AIX", " AIX ", "OrvanPrintopzz", "echo 'the job' | $S -q lp f1", "/tmp", "AixInterface",
       {"-q", "lp", "f1"}, {}, "the job"},
      {"queue BSD", " BSD ", "OrvanPrintopzz", "echo 'the job' | $S", "/var/spool/lpd/lp",
       "opropzztty", {"-dlp", "-f"},
       {{"OPrintQueue", "/var/spool/lpd/lp"}, {"OPrintPrinter", "lp"}}, "the job"},
      {"queue LPRng (last word wins)", " BSD LPRng ", "OrvanPrintopzz",
       "$S -Plp -d/var/spool/lpd/lp -edfA1,dfB2 -Zduplex,a4 -nalice -hhost1 </dev/null",
       "/tmp/src", "opropzztty",
       {"-dlp", "-f", "-oduplex", "-oa4", "/var/spool/lpd/lp/dfA1", "/var/spool/lpd/lp/dfB2"},
       {{"OPrintFileSourceDir", "/tmp/src"}, {"OPrintQueue", "lp"}, {"OPrintUser_name", "alice"},
        {"OPrintHost_name", "host1"}, {"SPOOL_DIR", "/var/spool/lpd/lp"}}, ""},
      // LPRng's lpd: every option joined to its value, in its own order, the accounting
      // file last; BSD lpd: separate values, the job name under -j.
      {"queue LPRng as its lpd calls it", " LPRng ", "OrvanPrintopzz",
       "echo 'the job' >dfA029h1; $S -Aalice@h1+29 -CA -D2026-01-02 -Ff -Hh1 '-JMy title' "
       "-N/tmp/f1 -Plp -Qlp -Zduplex,a4 -aacct -b8 -d/var/spool/lpd/lp -edfA029h1 -f/tmp/f1 "
       "-hh1 -j029 -l66 -nalice -sstatus -w80 -x0 -y0 acct <dfA029h1",
       "/var/spool/lpd/lp", "opropzztty",
       {"-dlp", "-f", "-oduplex", "-oa4", "/var/spool/lpd/lp/dfA029h1"},
       {{"OPrintQueue", "lp"}, {"OPrintUser_name", "alice"}, {"OPrintHost_name", "h1"},
        {"OPrintTitle", "My title"}, {"SPOOL_DIR", "/var/spool/lpd/lp"}}, "the job"},
      {"queue BSD as its lpd calls it", " BSD ", "OrvanPrintopzz",
       "echo 'the job' | $S -w132 -l66 -i0 -n bob -j 'My title' -h host1 acct",
       "/var/spool/lpd/lp", "opropzztty", {"-dlp", "-f"},
       {{"OPrintPrinter", "lp"}, {"OPrintUser_name", "bob"}, {"OPrintHost_name", "host1"},
        {"OPrintTitle", "My title"}}, "the job"},
      {"queue V5 (empty flag file)", "", "OrvanPrintopzz",
       "ln -sf $S /tmp/laser; /tmp/laser 42 bob@host 'Report###x1' 2 'duplex a4' /tmp/f1 '/tmp/f 2'",
       "/tmp", "opropzztty", {"-dlaser", "-i", "/tmp/f1", "/tmp/f 2"},
       {{"OPrintPrinter", "laser"}, {"OPrintRequest_id", "42"}, {"OPrintUser_name", "bob@host"},
        {"OPrintTitle", "Report"}, {"OPrintCopies", "2"}, {"OPrintOption_list", "duplex a4"},
        {"PATH", "/usr/sbin:/usr/bin"}},
       ""},
      {"queue CUPS", " CUPS ", "OrvanPrintopzz",
       "PRINTER=cq $S 7 carol 'My ###title' 1 'opt=1' /tmp/f1", "/tmp", "opropzztty",
       {"-dcq", "-i", "/tmp/f1"},
       {{"OPrintPrinter", "cq"}, {"OPrintTitle", "My ###title"}, {"OPrintRequest_id", "7"},
        {"PATH", "/usr/sbin:/usr/bin"}},
       ""},
      // Driver interface.
      {"driver AIX", " AIX ", "v4DriverScript", "$S x 'y z' </dev/null", "/tmp", "driver",
       {"-f", "AIX", "x", "y z"},
       {{"PANGO_RC_FILE", "/usr/Orvan/opzz/lib/gtk/modules/etc/pango/pangorc"}}, ""},
      {"driver LPRng", " LPRng ", "v4DriverScript",
       "$S -Plp -d/sp -edf1 -Zo1,o2 -nalice -hh1", "/tmp/src", "driver",
       {"-dlp", "-oo1", "-oo2", "/sp/df1"},
       {{"PRINTER", "lp"}, {"OPrintFileSourceDir", "/tmp/src"}, {"OPrintUser_name", "alice"}},
       ""},
      {"driver BSD served like LPRng", " BSD ", "v4DriverScript", "$S -Plp -d/sp -edf1",
       "/tmp", "driver", {"-dlp", "/sp/df1"}, {{"SPOOL_DIR", "/sp"}}, ""},
      {"driver V5", " V5 ", "v4DriverScript",
       "ln -sf $S /tmp/laser; /tmp/laser 42 bob@host 'T###x' 2 'a b' /tmp/f1", "/tmp", "driver",
       {"-dlaser", "-oCopies=2", "-ubob", "-t", "T-t ", "a", "b", "/tmp/f1"},
       {{"DISPLAY", ":0.0"}, {"OPrintRequest_id", "-o JobID=42"}, {"PATH", "/usr/sbin:/usr/bin:/bin"},
        {"GTK_IM_MODULE_FILE", "/usr/Orvan/opzz/lib/gtk/modules/etc/gtk-2.0/gtk.immodules"},
        {"LD_LIBRARY_PATH", "<unset>"}},
       ""},
      // The System V driver branch by operating system (a stand-in uname on the script's PATH):
      // HP-UX drops the BSD options, SunOS the file list and sets the library path.
      {"driver V5 on HP-UX", " V5 ", "v4DriverScript",
       "ln -sf $S /tmp/laser; " + FakeUname("HP-UX") +
           "/tmp/laser 42 bob 'T' 1 'duplex a4 -oBSDx rest' /tmp/f1; rm /usr/sbin/uname",
       "/tmp", "driver", {"-dlaser", "-oCopies=1", "-ubob", "-t", "T", "-oduplex", "-oa4", "/tmp/f1"},
       {{"OPrintOption_list", "duplex a4"}, {"LD_LIBRARY_PATH", "<unset>"}}, ""},
      {"driver V5 on SunOS", " V5 ", "v4DriverScript",
       "ln -sf $S /tmp/laser; " + FakeUname("SunOS") +
           "/tmp/laser 42 bob 'T' 1 \"duplex flist='a b'\" /tmp/f1; rm /usr/sbin/uname",
       "/tmp", "driver", {"-dlaser", "-oCopies=1", "-ubob", "-t", "T", "-oduplex", "/tmp/f1"},
       {{"OPrintOption_list", "duplex "},
        {"LD_LIBRARY_PATH", "/usr/Orvan/opzz/lib:/usr/Orvan/opzz/lib/gtk:/lib:/usr/lib"}},
       ""},
      {"driver CUPS", " CUPS ", "v4DriverScript",
       "PRINTER=cq DISPLAY=:9 $S 7 carol 'A \"quoted\" title' 3 'duplex a4' /tmp/f1", "/tmp",
       "driver", {"-dcq", "-oCopies=3", "-u", "carol", "-t", "A quoted title", "-o", "duplex",
                  "-o", "a4", "/tmp/f1"},
       {{"DISPLAY", ":9"}, {"PATH", "/usr/sbin:/usr/bin:/bin"}}, ""},
      // Spool filter interface; osf fails twice before it takes the job.
      {"filter AIX", " AIX ", "OrvanOSF", "OPZZ_OSF_FAILURES=2 $S j1 </dev/null", "/tmp", "osf",
       {"j1"}, {}, "", 3},
      {"filter BSD", " BSD ", "OrvanOSF",
       "mkdir -p /var/spool/Orvan/opzz/lp; echo 'bsd job' | $S", "/var/spool/lpd/lp", "osf",
       {"<job>"}, {}, "bsd job"},
      // lpd's -f names the file the user submitted; the job itself is on standard input.
      {"filter LPRng", " LPRng ", "OrvanOSF",
       "echo 'lprng job' | SPOOL_DIR=/var/spool/lpd/lp $S -Plp -f/tmp/f1 -nalice -edfA1h",
       "/var/spool/lpd/lp", "osf", {"<job>"}, {}, "lprng job"},
      {"filter V5", " V5 ", "OrvanOSF",
       "ln -sf $S /tmp/laser; /tmp/laser 42 bob t 1 o /tmp/f1", "/tmp", "osf", {"/tmp/f1"},
       {{"OPrintPrinter", "laser"}, {"OPrintUser_name", "bob"}, {"PATH", "/usr/sbin:/usr/bin"}}, ""},
      {"filter V5 (no flag file)", "<none>", "OrvanOSF",
       "ln -sf $S /tmp/laser; /tmp/laser 43 bob t 1 o /tmp/f1", "/tmp", "osf", {"/tmp/f1"},
       {{"OPrintPrinter", "laser"}, {"OPrintRequest_id", "43"}}, ""},
      {"filter CUPS", " CUPS ", "OrvanOSF", "PRINTER=cq $S 7 carol t 1 o /tmp/f1", "/tmp", "osf",
       {"/tmp/f1"}, {{"OPrintPrinter", "cq"}, {"OPrintRequest_id", "7"}}, ""},
      // Launcher written for the package list's bat key.
      {"launcher", " BSD ", "/usr/bin/opzzdriver", "$S a 'b c'", "/tmp/src", "driver",
       {"a", "b c"}, {{"OPrintFileSourceDir", "/tmp/src"}}, ""},
  };
  return cases;
}

TEST_F(Scripts, EachPrintSystemReachesThePackagePrograms) {
  for (const ScriptCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string script = c.script[0] == '/' ? c.script : kApp + "/" + c.script;
    std::string log = "/tmp/calls-" + std::to_string(&c - &Cases()[0]) + ".log";
    std::string flag = c.config == "<none>"
                           ? "rm -f " + kApp + "/.op_cfg; "
                           : "printf '%s' '" + c.config + "' >" + kApp + "/.op_cfg; ";
    std::string sh =
        flag + "mkdir -p '" + c.cwd +
        "' /var/spool/lpd/lp; echo data >/tmp/f1; echo data2 >'/tmp/f 2'; cd '" + c.cwd +
        "'; export OPZZ_CALL_LOG=" + log + "; S=" + script + "; " + c.call;
    SandboxOptions o;
    o.timeoutSeconds = 60;
    ProcResult r = box_->Shell(sh, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Call> calls = ParseCalls(SandboxFile(*box_, log));
    ASSERT_EQ(static_cast<int>(calls.size()), c.calls);
    const Call &call = calls.back();
    EXPECT_EQ(call.name, c.program);
    std::vector<std::string> expected = c.args;
    for (std::string &a : expected) {
      if (a != "<job>") continue;
      // The stored job: a file in a spool directory, named after the printer.
      for (const std::string &got : call.args) {
        if (got.find("/lp.") != std::string::npos) a = got;
      }
      EXPECT_NE(a, "<job>");
      EXPECT_EQ(call.files.count(a) ? call.files.at(a) : "", c.input);
      EXPECT_FALSE(SandboxExists(*box_, a));  // removed once the filter took it
    }
    EXPECT_EQ(call.args, expected);
    for (const auto &[name, value] : c.env) {
      SCOPED_TRACE(name);
      EXPECT_EQ(call.env.count(name) ? call.env.at(name) : "<unset>", value);
    }
    if (c.program != "osf") {
      EXPECT_EQ(call.input, c.input);
    }
    // These change to the application directory before they run the program.
    if (c.name == "launcher" || c.name.rfind("driver", 0) == 0) {
      EXPECT_EQ(call.cwd, kApp);
    }
  }
  // BSD keeps the filter's output in the queue's directory.
  EXPECT_TRUE(SandboxExists(*box_, "/var/spool/lpd/lp/oprintopzz.log"));
}

}  // namespace

namespace {

using namespace opzz::test;

// A driver that fails: lpd (BSD and LPRng) must be told to give the job up (status 2; 1
// would make it try the job again and again) and why; CUPS gets the driver's own status.
TEST_F(Scripts, AFailingDriverEndsTheJobTheWayEachSystemUnderstands) {
  const std::string given_up = "OrvanPrintopzz: opropzztty failed with status 3; the job is given up\n";
  struct Case {
    std::string config, call, cwd;
    int status;
    std::string err;
  } cases[] = {
      {" BSD ", "echo job | $S -w80 -l66 -i0 -n bob -h h1 acct", "/var/spool/lpd/lp", 2, given_up},
      {" LPRng ", "echo job >dfA1h; $S -Plp -d/var/spool/lpd/lp -edfA1h -nbob -hh1 acct <dfA1h",
       "/var/spool/lpd/lp", 2, given_up},
      {" CUPS ", "PRINTER=cq $S 7 carol t 1 o /tmp/f1", "/tmp", 3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    std::string sh = "printf '%s' '" + c.config + "' >" + kApp + "/.op_cfg; cp " + kApp +
                     "/opropzztty /tmp/driver; printf '#!/bin/sh\\nexit 3\\n' >" + kApp +
                     "/opropzztty; mkdir -p '" + c.cwd + "'; echo data >/tmp/f1; cd '" + c.cwd +
                     "'; S=" + kApp + "/OrvanPrintopzz; (" + c.call + "); s=$?; cp /tmp/driver " +
                     kApp + "/opropzztty; exit $s";
    ProcResult r = box_->Shell(sh);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
