// CUPS queues: a PPD whose *cupsFilter names a small filter that runs the installed queue
// interface script with CUPS's filter arguments. CUPS 2.2 and later refuse System V
// interface scripts (lpadmin -i); a filter keeps the device free for the queue's own URI.
//
// The filter converts every type straight to the printer (*cupsFilter "*/* 0 orvan-opzz"),
// so that CUPS always finds a direct filter of cost 0 from the job's type and never runs
// another filter first. With *cupsFilter2 the filter only reaches a type of its own, from
// which CUPS goes on to the printer: chains through other filters of cost 0 then tie with
// the direct one, and cups-filters has such filters (text/plain to braille, PostScript to
// PDF), which CUPS may pick instead.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "printqueue.h"
#include "utils/utils.h"

namespace printqueue {
namespace {

constexpr const char *kFilterName = "orvan-opzz";

// A cups-config answer, or the Debian default when cups-config is not installed.
std::string cupsDir(const char *option, const char *fallback) {
  std::vector<std::string> out = Output(kRowRawUnlogged, std::string("cups-config ") + option + " 2>/dev/null");
  return !out.empty() && !out[0].empty() && out[0][0] == '/' ? out[0] : fallback;
}

std::string filterPath() { return cupsDir("--serverbin", "/usr/lib/cups") + "/filter/" + kFilterName; }

std::string ppdPath(const std::string &name) {
  return cupsDir("--serverroot", "/etc/cups") + "/ppd/" + name + ".ppd";
}

// The filter CUPS runs for every job of the queues: argv is job-id user title copies
// options [file]; the queue comes in PRINTER. What the driver writes on standard output
// goes on to the queue's device.
std::string filterScript() {
  return std::string(
             "#!/bin/sh\n"
             "# CUPS filter of the opzz driver: hands the job to the installed queue interface\n"
             "# script with CUPS's filter arguments (job-id user title copies options [file]).\n"
             "exec ") +
         kInterface + " \"$@\"\n";
}

constexpr const char *kModel = "Orvan opzz driver";  // the PPD's NickName

// A queue of this driver: its PPD names our filter. The PPDs are root's and CUPS's alone
// (mode 640): another user asks CUPS for the queue's make and model, which CUPS takes
// from the PPD's NickName.
bool ours(const std::string &name) {
  std::string ppd = ppdPath(name);
  if (access(ppd.c_str(), R_OK) != 0 && errno == EACCES) {
    const std::string want = std::string("printer-make-and-model='") + kModel + "'";
    for (const std::string &line : Output(kRowRawUnlogged, "lpoptions -p " + std::string(ShellQuote(name.c_str())) + " 2>/dev/null"))
      if ((" " + line + " ").find(" " + want + " ") != std::string::npos) return true;
    return false;
  }
  char *text = GetSavedFileContent(ppd.c_str(), nullptr);
  if (!text) return false;
  bool found = StrStr(text, (std::string(" 0 ") + kFilterName + "\"").c_str()) != nullptr;
  PutMem(text);
  return found;
}

// Name and device of every queue, from "device for NAME: URI".
std::vector<Queue> allQueues() {
  std::vector<Queue> queues;
  for (const std::string &line : Output(kRowLpstat, "-v 2>/dev/null")) {
    const std::string head = "device for ";
    std::size_t colon = line.find(": ");
    if (line.rfind(head, 0) != 0 || colon == std::string::npos) continue;
    std::string device = line.substr(colon + 2);
    // lpstat shows a file: device by its path alone.
    if (!device.empty() && device[0] == '/') device = "file:" + device;
    queues.push_back({line.substr(head.size(), colon - head.size()), device});
  }
  return queues;
}

// The path of a file: URI ("file:/dev/null", "file:///dev/null"), "" for other URIs.
std::string filePath(const std::string &uri) {
  if (uri.rfind("file:", 0) != 0) return "";
  std::string path = uri.substr(5);
  if (path.rfind("//", 0) == 0) path = path.substr(2);
  return !path.empty() && path[0] == '/' ? path : "";
}

// The error log's last warnings and errors about the job "NAME-ID" ("E [date] [Job 28]
// Stopping job because the scheduler could not open the output file."). Only root may read
// the log; CUPS may also log to syslog instead.
std::string errorLogLines(const std::string &job) {
  std::string path = "/var/log/cups/error_log";
  char *conf = GetSavedFileContent((cupsDir("--serverroot", "/etc/cups") + "/cups-files.conf").c_str(), nullptr);
  if (conf) {
    for (const std::string &line : SplitLines(conf))
      if (line.rfind("ErrorLog ", 0) == 0) path = line.substr(9);
    PutMem(conf);
  }
  std::string mark = "[Job " + job.substr(job.rfind('-') + 1) + "] ";
  std::vector<std::string> found;
  char *log = path[0] == '/' ? GetSavedFileContent(path.c_str(), nullptr) : nullptr;
  if (!log) return "";
  for (const std::string &line : SplitLines(log))
    if ((line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0) && line.find(mark) != std::string::npos)
      found.push_back(line);
  PutMem(log);
  std::string text;
  for (std::size_t i = found.size() > 3 ? found.size() - 3 : 0; i < found.size(); ++i) text += found[i] + "\n";
  return text;
}

// What CUPS says of a test page that has not printed: the job's lines of the long listing
// (its state and reasons), the queue's state with its message and reasons, and what the
// error log says of the job.
std::string cupsAccount(const std::string &name, const std::string &job, const std::string &details) {
  std::string text = details;
  std::vector<std::string> printer =
      Output(kRowLpstat, "-l -p " + std::string(ShellQuote(name.c_str())) + " 2>&1");
  for (std::size_t i = 0; i < printer.size(); ++i) {
    const std::string &l = printer[i];
    if (l.find("Form mounted:") != std::string::npos) break;
    if (i == 0 || l.find("Alerts:") != std::string::npos || l.find(':') == std::string::npos)
      text += l + "\n";
  }
  return text + errorLogLines(job);
}

bool exists(const std::string &name) {
  for (const Queue &q : allQueues())
    if (q.name == name) return true;
  return false;
}

// Names "queue" and its state in lpstat's words when it is disabled, else "".
std::string stoppedReason(const std::string &name) {
  std::vector<std::string> out = Output(kRowLpstat, "-l -p " + std::string(ShellQuote(name.c_str())) + " 2>&1");
  if (out.empty() || out[0].find("disabled") == std::string::npos) return "";
  std::string text;
  for (const std::string &l : out) text += l + "\n";
  return text;
}

std::string ppdText() {
  return std::string(
             "*PPD-Adobe: \"4.3\"\n"
             "*% Queue of the Orvan opzz driver: every job goes to the installed queue\n"
             "*% interface script through the filter orvan-opzz.\n"
             "*FormatVersion: \"4.3\"\n"
             "*FileVersion: \"4.30.26\"\n"
             "*LanguageVersion: English\n"
             "*LanguageEncoding: ISOLatin1\n"
             "*PCFileName: \"OPZZ.PPD\"\n"
             "*Manufacturer: \"Orvan\"\n"
             "*Product: \"(opzz)\"\n"
             "*ModelName: \"Orvan opzz\"\n"
             "*ShortNickName: \"Orvan opzz\"\n"
             "*NickName: \"" + std::string(kModel) + "\"\n"
             "*PSVersion: \"(3010.000) 0\"\n"
             "*LanguageLevel: \"3\"\n"
             "*ColorDevice: False\n"
             "*DefaultColorSpace: Gray\n"
             "*FileSystem: False\n"
             "*Throughput: \"1\"\n"
             "*LandscapeOrientation: Plus90\n"
             "*TTRasterizer: Type42\n"
             "*cupsVersion: 2.2\n"
             "*% The driver takes the job as it was submitted, whatever its type.\n"
             "*cupsFilter: \"*/* 0 ") +
         kFilterName +
         "\"\n"
         "*OpenUI *PageSize/Media Size: PickOne\n"
         "*OrderDependency: 10 AnySetup *PageSize\n"
         "*DefaultPageSize: A4\n"
         "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
         "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
         "*CloseUI: *PageSize\n"
         "*OpenUI *PageRegion/Media Size: PickOne\n"
         "*OrderDependency: 10 AnySetup *PageRegion\n"
         "*DefaultPageRegion: A4\n"
         "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
         "*PageRegion Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
         "*CloseUI: *PageRegion\n"
         "*DefaultImageableArea: A4\n"
         "*ImageableArea A4/A4: \"18 36 577 806\"\n"
         "*ImageableArea Letter/US Letter: \"18 36 594 756\"\n"
         "*DefaultPaperDimension: A4\n"
         "*PaperDimension A4/A4: \"595 842\"\n"
         "*PaperDimension Letter/US Letter: \"612 792\"\n"
         "*DefaultResolution: 300dpi\n";
}

}  // namespace

int CupsAdd(const std::string &name, const std::string &device) {
  if (int s = NeedCommands({kRowLpadmin, kRowLpstat}); s != EXIT_OK) return s;
  if (exists(name) && !ours(name)) {
    fprintf(stderr, LocalMessage("printqueue: CUPS already has a queue %s that is not one of this driver\n"),
            name.c_str());
    return EXIT_USAGE;
  }
  // CUPS itself opens a file: device, as root, and makes a file that is missing; other
  // URIs are for their backends to judge.
  if (std::string path = filePath(device); !path.empty())
    if (std::string why = DeviceProblem(path, 0, 0, true); !why.empty())
      return RefuseDevice(device, why);
  if (int s = InstallScript(filterPath(), filterScript()); s != EXIT_OK) return s;
  std::string ppd = ScratchFile(name + ".ppd", ppdText(), 0644);
  if (ppd.empty()) return EXIT_FAILED;
  if (SysCmd(kRowLpadmin, kLogged, "-p %s -E -v %s -P %s", ShellQuote(name.c_str()),
             ShellQuote(device.c_str()), ShellQuote(ppd.c_str())) != 0)
    return Failed("lpadmin");
  return EXIT_OK;
}

int CupsRemove(const std::string &name) {
  if (int s = NeedCommands({kRowLpadmin, kRowLpstat}); s != EXIT_OK) return s;
  if (!exists(name) || !ours(name)) {
    fprintf(stderr, LocalMessage("printqueue: CUPS has no queue %s of this driver\n"), name.c_str());
    return EXIT_USAGE;
  }
  if (SysCmd(kRowLpadmin, kLogged, "-x %s", ShellQuote(name.c_str())) != 0) return Failed("lpadmin -x");
  // The filter goes with the last queue that used it.
  if (CupsList().empty()) SysCmd(kRowRm, kLogged, "%s", ShellQuote(filterPath().c_str()));
  return EXIT_OK;
}

std::vector<Queue> CupsList() {
  std::vector<Queue> mine;
  if (!TestCmd(kRowLpstat)) return mine;
  for (const Queue &q : allQueues())
    if (ours(q.name)) mine.push_back(q);
  return mine;
}

int CupsTest(const std::string &name, const std::string &page, int seconds) {
  if (int s = NeedCommands({kRowLp, kRowLpstat}); s != EXIT_OK) return s;
  if (!exists(name) || !ours(name)) {
    fprintf(stderr, LocalMessage("printqueue: CUPS has no queue %s of this driver\n"), name.c_str());
    return EXIT_USAGE;
  }
  std::string file = ScratchFile("testpage.txt", page, 0644);
  if (file.empty()) return EXIT_FAILED;
  const char *q = ShellQuote(name.c_str());
  // lp tells the job's id ("request id is q1-3 (1 file(s))"), so it is run for its output.
  std::string line = std::string("-d ") + q + " -t 'opzz test page' " + ShellQuote(file.c_str());
  PutLogMsg("%s %s\n", GetCmdNoFlags(kRowLp), line.c_str());
  std::string job;
  for (const std::string &l : Output(kRowLp, line + " 2>&1")) {
    PutLogMsg("%s\n", l.c_str());
    std::size_t at = l.find("request id is ");
    if (at != std::string::npos) job = l.substr(at + 14, l.find(' ', at + 14) - at - 14);
  }
  if (job.empty()) return Failed("lp");
  std::string details;
  for (int i = 0; i < seconds * 5; ++i) {
    std::string reason = stoppedReason(name);
    if (!reason.empty()) {
      fprintf(stderr, LocalMessage("\nprintqueue: CUPS stopped the queue %s:\n%s"), name.c_str(), reason.c_str());
      return EXIT_FAILED;
    }
    // The job's lines in the long listing: its own line, then indented details.
    details.clear();
    bool mine = false, listed = false;
    for (const std::string &l : Output(kRowLpstat, std::string("-l -o ") + q + " 2>/dev/null")) {
      if (!l.empty() && l[0] != ' ' && l[0] != '\t') mine = l.rfind(job + " ", 0) == 0;
      if (!mine) continue;
      listed = true;
      details += l + "\n";
    }
    if (!listed) return EXIT_OK;
    if (details.find("with-errors") != std::string::npos) {
      fprintf(stderr, LocalMessage("\nprintqueue: CUPS could not print the test page %s:\n%s"), job.c_str(),
              details.c_str());
      return EXIT_FAILED;
    }
    PauseBriefly();
  }
  fprintf(stderr, LocalMessage("\nprintqueue: the test page %s is still queued on %s after %d seconds; CUPS says:\n%s"),
          job.c_str(), name.c_str(), seconds, cupsAccount(name, job, details).c_str());
  return EXIT_FAILED;
}

}  // namespace printqueue
