// CUPS queues: a PPD whose *cupsFilter2 names a small filter that runs the installed queue
// interface script with CUPS's filter arguments. CUPS 2.2 and later refuse System V
// interface scripts (lpadmin -i); a filter keeps the device free for the queue's own URI.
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

// A queue of this driver: its PPD names our filter.
bool ours(const std::string &name) {
  char *text = GetSavedFileContent(ppdPath(name).c_str(), nullptr);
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

bool exists(const std::string &name) {
  for (const Queue &q : allQueues())
    if (q.name == name) return true;
  return false;
}

// Installs the filter, root-owned and writable by root alone, by one rename.
int installFilter() {
  std::string dest = filterPath();
  std::string dir = dest.substr(0, dest.rfind('/'));
  std::string src = ScratchFile(kFilterName, filterScript(), 0755);
  if (src.empty()) return EXIT_FAILED;
  // The filter runs as CUPS's filters do: in a directory only root can change.
  char why[1024];
  if (!TrustedPath(dir.c_str(), TRUST_MAY_BE_MISSING, why, sizeof why)) {
    fprintf(stderr, LocalMessage("printqueue: unsafe CUPS filter directory %s: %s\n"), dir.c_str(), why);
    return EXIT_UNSAFE;
  }
  const char *d = ShellQuote(dir.c_str());
  std::string part = dest + ".new";
  const char *p = ShellQuote(part.c_str());
  if (SysCmd(kRowMkdir, kLogged, "%s", d) != 0) return Failed("mkdir of CUPS's filter directory");
  if (SysCmd(kRowCp, kLogged, "%s %s", ShellQuote(src.c_str()), p) != 0 ||
      SysCmd(kRowChown, kLogged, "root:root %s", p) != 0 || SysCmd(kRowChmod, kLogged, "755 %s", p) != 0 ||
      SysCmd(kRowMv, kLogged, "%s %s", p, ShellQuote(dest.c_str())) != 0)
    return Failed("installing the CUPS filter");
  return EXIT_OK;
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
             "*NickName: \"Orvan opzz driver\"\n"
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
             "*cupsFilter2: \"*/* application/vnd.orvan-opzz 0 ") +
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
  if (int s = installFilter(); s != EXIT_OK) return s;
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

int CupsTest(const std::string &name, const std::string &page) {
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
  for (int i = 0; i < kWaitSeconds * 5; ++i) {
    std::string reason = stoppedReason(name);
    if (!reason.empty()) {
      fprintf(stderr, LocalMessage("\nprintqueue: CUPS stopped the queue %s:\n%s"), name.c_str(), reason.c_str());
      return EXIT_FAILED;
    }
    // The job's lines in the long listing: its own line, then indented details.
    std::string details;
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
  fprintf(stderr, LocalMessage("\nprintqueue: the test page %s is still queued on %s after %d seconds\n"),
          job.c_str(), name.c_str(), kWaitSeconds);
  return EXIT_FAILED;
}

}  // namespace printqueue
