// Disk space probes: free space from the file-system report, occupied space from du.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/syscmd_int.h"
#include "utils/utils.h"

// POSIX format: header and data of one file system on two lines, one word per column, never
// wrapped; sizes in 1024-byte units.
ComEntry ReportEntry = {"df", "-P -k", nullptr, 0};

namespace {

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while ((i = s.find_first_not_of(" \t\n", i)) != std::string_view::npos) {
    std::size_t j = s.find_first_of(" \t\n", i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

double leadingNumber(std::string_view word) { return strtod(std::string(word).c_str(), nullptr); }

}  // namespace

int GetDiskSpace(const char *path, DiskSpaceRecord *record) {
  Line[0] = '\0';
  if (!record) return 0;
  record->avail = 0;
  if (!path) return 0;
  // The report may be missing from a scan that ended early: look it up when needed.
  if (!ReportEntry.dir) LookUpEntry(ReportEntry);
  // The C locale keeps the header words untranslated.
  CmdOutputLine *chain = CaptureEntryOutput(ReportEntry, "LC_ALL=C ", nullptr,
                                            std::string(ShellQuote(path)) + " 2>/dev/null");
  if (!chain) return 0;

  std::vector<std::string_view> header = words(chain->text);
  std::size_t column = header.size();
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i].size() >= 5 && strncasecmp(header[i].data(), "avail", 5) == 0) {
      column = i;
      break;
    }
  }
  int result = 0;
  if (column == header.size()) {
    result = 0;
  } else if (!chain->next) {
    result = 1;
  } else {
    const char *data = chain->next->text;
    snprintf(record->line, sizeof record->line, "%s", data);
    std::vector<std::string_view> values = words(data);
    if (column < values.size()) {
      record->avail = leadingNumber(values[column]);
      result = 1;
    }
  }
  FreeResponseList(chain);
  return result;
}

double DUPath(const char *path) {
  if (!path) return 0;
  CmdOutputLine *chain = GetCmdResponse(kRowDu, nullptr, "-k %s", ShellQuote(path));
  double used = 0;
  if (chain) {
    std::vector<std::string_view> w = words(chain->text);
    if (!w.empty()) used = leadingNumber(w[0]);
  }
  FreeResponseList(chain);
  return used;
}

char *FindExistingPath(const char *path, int *exists) {
  std::string given = path ? path : "";
  std::string current = given.empty() ? "." : given;
  // The root and "." always exist; every other path is looked up in its parent.
  while (current != "/" && current != "." && !FindFile(nullptr, current.c_str()))
    current = DirPart(TrimSlashes(current));
  if (current == given && exists) *exists = 1;
  return SaveStr_(current.c_str());
}

int AvailSpace(const char *dir, const char *name, double needed) {
  if (!dir) return 0;
  DiskSpaceRecord record {};
  if (name && *name && FindFile(dir, name)) {
    double used = DUPath(JoinPath(dir, name).c_str());
    GetDiskSpace(dir, &record);
    return record.avail + used >= needed;
  }
  if (GetDiskSpace(dir, &record)) return record.avail >= needed;
  std::string parent = DirPart(TrimSlashes(dir));
  // Not even the root gives a report: there is no room to be found.
  if (parent == TrimSlashes(dir)) return 0;
  return AvailSpace(parent.c_str(), nullptr, needed);
}

double MaxD(double a, double b) { return a > b ? a : b; }
