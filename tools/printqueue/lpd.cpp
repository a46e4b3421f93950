// LPRng and BSD lpd queues: an /etc/printcap entry whose input filter (if=) is printqueue's
// own filter, with a spool directory of its own below /var/spool/lpd.
//
// lpd runs the input filter with the job on standard input and the queue's device on
// standard output. The installed queue interface script sends the driver's output to
// /dev/null (LPRng) or to a log in the spool directory (BSD lpd), so the queues run a filter
// that hands the job to the driver in the same way (the same options, variables and
// working directory) and leaves the driver's standard output to lpd. Queues made with the
// interface script itself (if=/usr/Orvan/opzz/OrvanPrintopzz) still count as the driver's
// and get the filter when added again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "printqueue.h"
#include "utils/utils.h"

namespace printqueue {
namespace {

// One piece of the printcap: an entry (with its lines as written) or other lines.
struct Chunk {
  std::string text;  // as in the file, line ends included
  bool entry = false;
};

// The entry's text as one line: continuation backslashes and line breaks removed.
std::string logical(const std::string &text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\\') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) out += line.substr(start);
  }
  return out;
}

std::vector<std::string> names(const std::string &line) {
  std::vector<std::string> out;
  std::string head = line.substr(0, line.find(':'));
  std::size_t pos = 0;
  while (pos <= head.size()) {
    std::size_t bar = head.find('|', pos);
    std::string n = head.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
    if (!n.empty()) out.push_back(n);
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

// Value of a string capability ("if" gives what follows ":if="), "" when absent.
std::string capability(const std::string &line, const std::string &cap) {
  std::string key = ":" + cap + "=";
  std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find(':', at) - at);
}

// Splits the printcap into entries and the lines between them. An entry goes on over lines
// that end in a backslash and, as LPRng writes them, over lines that begin with blanks, ":"
// or "|".
std::vector<Chunk> readPrintcap() {
  std::vector<Chunk> chunks;
  char *content = GetSavedFileContent(kPrintcap, nullptr);
  if (!content) return chunks;
  std::string text = content;
  PutMem(content);
  if (!text.empty() && text.back() != '\n') text += '\n';
  bool continued = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos + 1);
    pos = nl + 1;
    std::string bare = line.substr(0, line.size() - 1);
    bool blank = bare.find_first_not_of(" \t") == std::string::npos;
    bool comment = !blank && bare[bare.find_first_not_of(" \t")] == '#';
    bool follows = !chunks.empty() && chunks.back().entry &&
                   (continued || (!blank && !comment && (bare[0] == ' ' || bare[0] == '\t' ||
                                                         bare[0] == ':' || bare[0] == '|')));
    if (follows) {
      chunks.back().text += line;
    } else {
      chunks.push_back({line, !blank && !comment});
    }
    continued = chunks.back().entry && !bare.empty() && bare.back() == '\\';
  }
  return chunks;
}

bool hasName(const Chunk &c, const std::string &name) {
  if (!c.entry) return false;
  for (const std::string &n : names(logical(c.text)))
    if (n == name) return true;
  return false;
}

bool ours(const Chunk &c) {
  if (!c.entry) return false;
  std::string filter = capability(logical(c.text), "if");
  return filter == kLpdFilter || filter == kInterface;
}

// The driver's call as the interface script makes it for BSD lpd: in the queue's spool
// directory, the job on standard input.
const char kBsdFilterBody[] = R"SH(# lpd runs its filters in the queue's spool directory with the job on standard input
# and the options -c -w<width> -l<length> -i<indent> -n <user> -h <host> [-j <job name>]
# [accounting file].
OPrintQueue=$(pwd)
OPrintPrinter=${OPrintQueue##*/}
unset OPrintUser_name OPrintHost_name OPrintTitle
while getopts :cw:l:i:n:h:j: opt; do
    case $opt in
        n) OPrintUser_name=$OPTARG ;;
        h) OPrintHost_name=$OPTARG ;;
        j) OPrintTitle=$OPTARG ;;
        *) ;;
    esac
done
export OPrintQueue OPrintPrinter OPrintUser_name OPrintHost_name OPrintTitle
"${ToolPath}/opropzztty" -d"$OPrintPrinter" -f
)SH";

// And for LPRng: in the installation's directory, with the job's data files and options.
const char kLprngFilterBody[] = R"SH(# lpd passes its filter options as -<letter><value>, in any order: -P<queue>
# -d<spool dir> -e<file,...> -Z<option,...> -n<user> -h<host> -J<job name> among others,
# then the accounting file. Every letter takes a value, so that no option of lpd is
# misread as a group of flags.
OPrintFileSourceDir=$(pwd)
OPrintQueue=
SPOOL_DIR=${SPOOL_DIR-}
files=
options=
unset OPrintUser_name OPrintHost_name OPrintTitle
letters=:A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R:S:T:U:V:W:X:Y:Z:a:b:c:d:e:f:g:h:i:j:k:l:m:n:o:p:q:r:s:t:u:v:w:x:y:z:
while getopts "$letters" opt; do
    case $opt in
        P) OPrintQueue=$OPTARG ;;
        d) SPOOL_DIR=$OPTARG ;;
        e) files=$OPTARG ;;
        Z) options=$OPTARG ;;
        n) OPrintUser_name=$OPTARG ;;
        h) OPrintHost_name=$OPTARG ;;
        J) OPrintTitle=$OPTARG ;;
        *) ;;
    esac
done
export OPrintFileSourceDir OPrintQueue SPOOL_DIR OPrintUser_name OPrintHost_name OPrintTitle
set --
oldIFS=$IFS
IFS=,
for o in $options; do
    set -- "$@" "-o$o"
done
for f in $files; do
    set -- "$@" "$SPOOL_DIR/$f"
done
IFS=$oldIFS
cd "${ToolPath}" || exit 1
"${ToolPath}/opropzztty" -d"${OPrintQueue}" -f "$@"
)SH";

// The input filter of the queues of one print system.
std::string filterScript(System system) {
  return std::string("#!/bin/sh\n"
                     "# Input filter of the opzz driver's ") +
         (system == System::Lprng ? "LPRng" : "BSD lpd") +
         " queues, written by printqueue: hands the job to\n"
         "# the driver as the queue interface script OrvanPrintopzz does, and leaves what the\n"
         "# driver writes on standard output to lpd, which sends it to the queue's device.\n"
         "set -f\n"
         "ToolPath=" + kAppDir + "\n" +
         (system == System::Lprng ? kLprngFilterBody : kBsdFilterBody) +
         "status=$?\n"
         "# A filter exit of 2 makes lpd give the job up instead of printing it again.\n"
         "if [ \"$status\" -ne 0 ]; then\n"
         "    echo \"OrvanPrintopzz: opropzztty failed with status $status; the job is given up\" >&2\n"
         "    exit 2\n"
         "fi\n"
         "exit 0\n";
}

// Replaces the printcap by the chunks, by one rename.
int writePrintcap(const std::vector<Chunk> &chunks) {
  std::string text;
  for (const Chunk &c : chunks) text += c.text;
  std::string src = ScratchFile("printcap", text, 0644);
  if (src.empty()) return EXIT_FAILED;
  std::string part = std::string(kPrintcap) + ".new";
  const char *p = ShellQuote(part.c_str());
  if (SysCmd(kRowCp, kLogged, "%s %s", ShellQuote(src.c_str()), p) != 0 ||
      SysCmd(kRowChown, kLogged, "root:root %s", p) != 0 || SysCmd(kRowChmod, kLogged, "644 %s", p) != 0 ||
      SysCmd(kRowMv, kLogged, "%s %s", p, kPrintcap) != 0)
    return Failed("writing /etc/printcap");
  return EXIT_OK;
}

// The device path of a URI: "/dev/lp0", "file:/dev/lp0" or "file:///dev/lp0"; "" when the
// URI names no local path or holds what a printcap field cannot.
std::string devicePath(const std::string &uri) {
  std::string path = uri;
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  else if (path.rfind("file:", 0) == 0) path = path.substr(5);
  if (path.empty() || path[0] != '/' || path.find_first_of(":\\\n\r") != std::string::npos)
    return "";
  return path;
}

std::string spoolDir(const std::string &name) { return std::string(kLpdSpool) + "/" + name; }

std::string entryText(System system, const std::string &name, const std::string &device) {
  std::string sd = spoolDir(name);
  std::string text = name + ":\\\n\t:lp=" + device + ":\\\n\t:sd=" + sd + ":\\\n\t:if=" +
                     kLpdFilter + ":\\\n";
  // LPRng allows one copy unless told otherwise (mc); BSD lpd logs filter errors to its
  // console unless given a log file (lf).
  if (system == System::Lprng) text += "\t:mc#999:\\\n";
  else text += "\t:lf=" + sd + "/log:\\\n";
  text += "\t:sh:mx#0:\n";
  return text;
}

// BSD lpd: the spool directory belongs to the owner of /var/spool/lpd, group-writable and
// set-group-id as Debian's lpr makes its own. That owner can change /var/spool/lpd, so the
// directory and its log are made and given their owner and mode through descriptors opened
// without following a link: a link (or anything but a directory and a regular file with one
// name) in their place is refused, never followed.
int makeBsdSpool(const std::string &name) {
  int top = open(kLpdSpool, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (top < 0 || fstat(top, &st) != 0) {
    if (top >= 0) close(top);
    fprintf(stderr, LocalMessage("printqueue: %s is missing (is BSD lpd installed?)\n"), kLpdSpool);
    return EXIT_FAILED;
  }
  const std::string sd = spoolDir(name);
  auto refuse = [&](const std::string &path, const char *what, const char *why = nullptr) {
    if (!why) why = strerror(errno);
    fprintf(stderr, LocalMessage("\nprintqueue: %s %s: %s\n"), what, path.c_str(), why);
    PutLogMsg("ERROR: %s %s: %s\n", what, path.c_str(), why);
    return EXIT_FAILED;
  };
  if (mkdirat(top, name.c_str(), 0775) != 0 && errno != EEXIST) {
    int rc = refuse(sd, "cannot make the spool directory");
    close(top);
    return rc;
  }
  int dir = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(top);
  if (dir < 0) return refuse(sd, "refusing the spool directory", "it is a link or no directory");
  bool ok = fchown(dir, st.st_uid, st.st_gid) == 0 && fchmod(dir, 02775) == 0;
  if (!ok) {
    int rc = refuse(sd, "cannot give the spool directory its owner and mode");
    close(dir);
    return rc;
  }
  PutLogMsg("spool directory %s: owner %u:%u, mode 2775\n", sd.c_str(), static_cast<unsigned>(st.st_uid),
            static_cast<unsigned>(st.st_gid));
  // lpd writes its log file (lf) only when it exists.
  const std::string log = sd + "/log";
  int fd = openat(dir, "log", O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0664);
  close(dir);
  if (fd < 0) return refuse(log, "refusing the queue log", errno == ELOOP ? "it is a link" : nullptr);
  struct stat lst {};
  if (fstat(fd, &lst) != 0 || !S_ISREG(lst.st_mode) || lst.st_nlink != 1) {
    close(fd);
    return refuse(log, "refusing the queue log", "it is no regular file with one name");
  }
  ok = fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, 0664) == 0;
  close(fd);
  if (!ok) return refuse(log, "cannot give the queue log its owner and mode");
  PutLogMsg("queue log %s: owner %u:%u, mode 664\n", log.c_str(), static_cast<unsigned>(st.st_uid),
            static_cast<unsigned>(st.st_gid));
  return EXIT_OK;
}

// The jobs BSD lpq lists under a rank (active, 1st, 2nd, ...).
int waitingJobs(const std::string &name) {
  int waiting = 0;
  for (const std::string &line : Output(kRowLpq, std::string(ShellQuote(name.c_str())) + " 2>&1")) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string rank = line.substr(start, line.find_first_of(" \t", start) - start);
    bool ordinal = rank.size() >= 3 && rank[0] >= '1' && rank[0] <= '9' &&
                   (rank.ends_with("st") || rank.ends_with("nd") || rank.ends_with("rd") ||
                    rank.ends_with("th"));
    if (rank == "active" || ordinal) ++waiting;
  }
  return waiting;
}

// LPRng's long listing keeps the queue's status history, where every job it finished ends
// in "finished '<id>', status '<JSUCC|JFAIL|JABORT|...>'": id -> that line.
std::map<std::string, std::string> finishedJobs(const std::string &name) {
  std::map<std::string, std::string> jobs;
  for (const std::string &line : Output(kRowLpq, std::string(ShellQuote(name.c_str())) + " -L 2>&1")) {
    const std::string mark = "finished '";
    std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    at += mark.size();
    jobs[line.substr(at, line.find('\'', at) - at)] = line;
  }
  return jobs;
}

// LPRng's account of a queue: the status lines of its long listing, the latest last
// ("cannot open '/dev/lp0' - 'No such file or directory', attempt 3, sleeping 10").
std::string lprngAccount(const std::string &name) {
  std::vector<std::string> status;
  for (const std::string &line : Output(kRowLpq, std::string(ShellQuote(name.c_str())) + " -L 2>&1"))
    if (line.find("Status:") != std::string::npos || line.find("Warning") != std::string::npos)
      status.push_back(line);
  std::string text;
  for (std::size_t i = status.size() > 3 ? status.size() - 3 : 0; i < status.size(); ++i)
    text += status[i] + "\n";
  return text;
}

// BSD lpd's account: what lpq says of the queue above its job list ("Warning: no daemon
// present", "waiting for ... to become ready (offline?)"), then what the queue's log file
// gained since the page was sent.
std::string bsdAccount(const std::string &name, const std::string &log, long logSize) {
  std::string text;
  for (const std::string &line : Output(kRowLpq, std::string(ShellQuote(name.c_str())) + " 2>&1")) {
    if (line.rfind("Rank", 0) == 0) break;
    if (!line.empty()) text += line + "\n";
  }
  if (log.empty()) return text;
  char *content = GetSavedFileContent(log.c_str(), nullptr);
  if (content && SavedFileSize > logSize) text += content + logSize;
  if (content) PutMem(content);
  return text;
}

// LPRng: the test page is done when a job not finished before finishes.
int lprngOutcome(const std::string &name, const std::map<std::string, std::string> &before,
                 int seconds) {
  for (int i = 0; i < seconds * 5; ++i) {
    for (const auto &[id, line] : finishedJobs(name)) {
      if (before.count(id)) continue;
      if (line.find("status 'JSUCC'") != std::string::npos) return EXIT_OK;
      fprintf(stderr, LocalMessage("\nprintqueue: the test page through %s failed:\n%s\n"), name.c_str(),
              line.c_str());
      return EXIT_FAILED;
    }
    PauseBriefly();
  }
  fprintf(stderr, LocalMessage("\nprintqueue: the test page has not been printed on %s after %d seconds; LPRng says:\n%s"),
          name.c_str(), seconds, lprngAccount(name).c_str());
  return EXIT_FAILED;
}

// Who opens the device: BSD lpd opens it as root, LPRng's lpd as its daemon user and group
// (checkpc -V tells them: "DaemonUID 1, DaemonGID 7"). false when LPRng does not say.
bool deviceOpener(System system, unsigned *uid, unsigned *gid) {
  *uid = *gid = 0;
  if (system != System::Lprng) return true;
  for (const std::string &line : Output(kRowCheckpc, "-V 2>&1")) {
    unsigned u = 0, g = 0;
    std::size_t at = line.find("DaemonUID ");
    if (at != std::string::npos && sscanf(line.c_str() + at, "DaemonUID %u, DaemonGID %u", &u, &g) == 2) {
      *uid = u;
      *gid = g;
      return true;
    }
  }
  return false;
}

// The device must be there (neither lpd makes a missing one: their jobs wait for it)
// and writable by who opens it.
int checkDevice(System system, const std::string &path) {
  unsigned uid, gid;
  if (!deviceOpener(system, &uid, &gid)) {
    fprintf(stderr, LocalMessage("printqueue: checkpc -V does not tell LPRng's user\n"));
    return EXIT_FAILED;
  }
  std::string why = DeviceProblem(path, uid, gid, false);
  return why.empty() ? EXIT_OK : RefuseDevice(path, why);
}

}  // namespace

int LpdAdd(System system, const std::string &name, const std::string &device) {
  std::string path = devicePath(device);
  if (path.empty()) {
    fprintf(stderr, LocalMessage("printqueue: on LPRng and BSD lpd the device is a path such as /dev/lp0 "
                    "(or a file: URI of one), not %s\n"), device.c_str());
    return EXIT_USAGE;
  }
  if (int s = NeedCommands({kRowLpc}); s != EXIT_OK) return s;
  if (system == System::Lprng)
    if (int s = NeedCommands({kRowCheckpc}); s != EXIT_OK) return s;
  std::vector<Chunk> chunks = readPrintcap();
  Chunk entry{entryText(system, name, path), true};
  bool replaced = false;
  for (Chunk &c : chunks) {
    if (!hasName(c, name)) continue;
    if (!ours(c)) {
      fprintf(stderr, LocalMessage("printqueue: %s already has a queue %s that is not one of this driver\n"),
              kPrintcap, name.c_str());
      return EXIT_USAGE;
    }
    c = entry;
    replaced = true;
  }
  if (int s = checkDevice(system, path); s != EXIT_OK) return s;
  if (int s = InstallScript(kLpdFilter, filterScript(system)); s != EXIT_OK) return s;
  if (!replaced) {
    if (!chunks.empty() && !chunks.back().text.empty() && chunks.back().text != "\n")
      chunks.push_back({"\n", false});
    chunks.push_back(entry);
  }
  if (int s = writePrintcap(chunks); s != EXIT_OK) return s;
  if (system == System::Lprng) {
    // checkpc makes the spool directory with the owner and mode lpd wants.
    if (SysCmd(kRowCheckpc, kLogged, "-f -P %s", ShellQuote(name.c_str())) != 0)
      return Failed("checkpc -f");
    if (SysCmd(kRowLpc, kLogged, "reread") != 0)
      fprintf(stderr, LocalMessage("\nprintqueue: warning: lpc reread failed; lpd reads the queue when it "
                      "starts\n"));
  } else {
    if (int s = makeBsdSpool(name); s != EXIT_OK) return s;
    if (SysCmd(kRowLpc, kLogged, "restart %s", ShellQuote(name.c_str())) != 0)
      fprintf(stderr, LocalMessage("\nprintqueue: warning: lpc restart failed; lpd serves the queue once "
                      "it runs\n"));
  }
  return EXIT_OK;
}

int LpdRemove(System system, const std::string &name) {
  if (int s = NeedCommands({kRowLpc}); s != EXIT_OK) return s;
  std::vector<Chunk> chunks = readPrintcap();
  std::vector<Chunk> kept;
  std::string sd;
  bool found = false;
  for (const Chunk &c : chunks) {
    if (hasName(c, name) && ours(c)) {
      found = true;
      sd = capability(logical(c.text), "sd");
      // The empty line put before the entry goes with it.
      if (!kept.empty() && kept.back().text == "\n") kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  if (!found) {
    fprintf(stderr, LocalMessage("printqueue: %s has no queue %s of this driver\n"), kPrintcap, name.c_str());
    return EXIT_USAGE;
  }
  const char *q = ShellQuote(name.c_str());
  SysCmd(kRowLpc, kSilent, "abort %s", q);
  if (int s = writePrintcap(kept); s != EXIT_OK) return s;
  if (sd == spoolDir(name)) SysCmd(kRowRmR, kLogged, "%s", ShellQuote(sd.c_str()));
  // The filter goes with the last queue that used it.
  bool more = false;
  for (const Chunk &c : kept) more = more || ours(c);
  if (!more) SysCmd(kRowRm, kLogged, "%s", kLpdFilter);
  if (system == System::Lprng && SysCmd(kRowLpc, kLogged, "reread") != 0)
    fprintf(stderr, LocalMessage("\nprintqueue: warning: lpc reread failed\n"));
  return EXIT_OK;
}

std::vector<Queue> LpdList() {
  std::vector<Queue> mine;
  for (const Chunk &c : readPrintcap()) {
    if (!ours(c)) continue;
    std::string line = logical(c.text);
    std::vector<std::string> n = names(line);
    if (!n.empty()) mine.push_back({n[0], capability(line, "lp")});
  }
  return mine;
}

int LpdTest(System system, const std::string &name, const std::string &page, int seconds) {
  if (int s = NeedCommands({kRowLpr, kRowLpq}); s != EXIT_OK) return s;
  std::string log;
  bool found = false;
  for (const Chunk &c : readPrintcap()) {
    if (!hasName(c, name) || !ours(c)) continue;
    found = true;
    log = capability(logical(c.text), "lf");
  }
  if (!found) {
    fprintf(stderr, LocalMessage("printqueue: %s has no queue %s of this driver\n"), kPrintcap, name.c_str());
    return EXIT_USAGE;
  }
  std::string file = ScratchFile("testpage.txt", page, 0644);
  if (file.empty()) return EXIT_FAILED;
  // BSD lpd drops a job its filter gives up; the filter's complaint is then in the log file.
  long logSize = log.empty() ? 0 : GetFileSize(log.c_str());
  std::map<std::string, std::string> before;
  if (system == System::Lprng) before = finishedJobs(name);
  if (SysCmd(kRowLpr, kLogged, "-P%s -J 'opzz test page' %s", ShellQuote(name.c_str()),
             ShellQuote(file.c_str())) != 0)
    return Failed("lpr");
  if (system == System::Lprng) return lprngOutcome(name, before, seconds);
  for (int i = 0; i < seconds * 5; ++i) {
    if (waitingJobs(name) == 0) {
      std::string complaint;
      if (!log.empty()) {
        char *text = GetSavedFileContent(log.c_str(), nullptr);
        if (text && SavedFileSize > logSize) complaint = text + logSize;
        if (text) PutMem(text);
      }
      if (complaint.find("failed") != std::string::npos) {
        fprintf(stderr, LocalMessage("\nprintqueue: the test page through %s failed:\n%s"), name.c_str(),
                complaint.c_str());
        return EXIT_FAILED;
      }
      return EXIT_OK;
    }
    PauseBriefly();
  }
  fprintf(stderr, LocalMessage("\nprintqueue: the test page is still queued on %s after %d seconds; lpd says:\n%s"),
          name.c_str(), seconds, bsdAccount(name, log, logSize).c_str());
  return EXIT_FAILED;
}

}  // namespace printqueue
