// Space check: the sizes stored on the medium against the room of the work area and target.
#include "setup/setup.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/manifest_int.h"
#include "utils/utils.h"

namespace {

// Added to each stored size: room for what the sizes do not count.
constexpr double kMargin = 40;
// A file system with this much or less available cannot take the application at all.
constexpr double kLowSpace = 17;

// The places checked, for the error line.
const char *workAreaShown = "";
const char *appDirShown = "";

// Largest size a size file may give: every whole number up to it is exact in a double.
constexpr unsigned long long kMaxSize = 1ull << 53;

// The whole number of KiB text holds (blanks and line ends around it allowed), or -1.
double wholeNumber(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  unsigned long long value = 0;
  const char *digits = p;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value <= kMaxSize) value = value * 10 + static_cast<unsigned>(*p - '0');
  if (p == digits || value > kMaxSize) return -1;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return *p == '\0' ? static_cast<double>(value) : -1;
}

// Value of the size file <medium>/name plus the margin; message 65 and exit when it is
// missing. A size file that holds anything but one whole number of KiB within 2^53 (a
// sign, a fraction, "nan", words) would turn the check off: the medium is damaged.
double readNeed(const char *name) {
  if (!GetFileContent(pPathToSetup, name)) {
    EndProgressLine();
    fputs(nlsSetupStrCvt(65), stdout);
    SetupFail(SETUP_EXIT_MEDIUM, "the medium lacks its size file %s/%s", pPathToSetup, name);
  }
  CheckMediumText(name, LineBuf, strlen(LineBuf));
  double value = GetFileSize(SaveStr("%s/%s", pPathToSetup, name)) < LINE_BUF_SIZE ? wholeNumber(LineBuf) : -1;
  if (value < 0)
    SetupFail(SETUP_EXIT_MEDIUM,
              "the medium's size file %s/%s is damaged: it must hold one whole number of KiB (0 to 2^53)",
              pPathToSetup, name);
  return value + kMargin;
}

[[noreturn]] void spaceShort(int message, const char *first, const char *second, double amount) {
  EndProgressLine();
  if (second != nullptr)
    printf(nlsSetupStrCvt(message), first, second, amount);
  else
    printf(nlsSetupStrCvt(message), first, amount);
  // Message 56 has no line end of its own: the shell's prompt would follow on its line.
  const char *text = nlsSetupStrCvt(message);
  if (text[0] != '\0' && text[strlen(text) - 1] != '\n') printf("\n");
  SetupFail(SETUP_EXIT_SPACE, "not enough disk space for the work area %s and the installation %s",
            workAreaShown, appDirShown);
}

void probe(const char *path, DiskSpaceRecord *record) {
  memset(record, 0, sizeof *record);
  GetDiskSpace(path, record);
}

}  // namespace

void FreeSpaceForInstall(const char *workArea, const char *target, const char *maker) {
  workAreaShown = workArea;
  appDirShown = SaveStr("%s/%s/opzz", target, maker);
  double installNeed = readNeed("isize");
  double workNeed = readNeed("tsize");

  // Work side: the file system the work area is (or will be) on; a work area that exists
  // already will be replaced, so the space it holds counts as available.
  DiskSpaceRecord work;
  memset(&work, 0, sizeof work);
  int exists = 0;
  char *workPath = FindExistingPath(workArea, &exists);
  if (!GetDiskSpace(workPath, &work)) return;  // no report for the work area: no check
  if (exists) work.avail += DUPath(workArea);

  // Application side: the nearest existing of <target>/<maker>/opzz, <target>/<maker>,
  // <target> and its parents (up to "/").
  char *appDir = SaveStr("%s/%s/opzz", target, maker);
  char *makerDir = SaveStr("%s/%s", target, maker);
  DiskSpaceRecord app;
  DiskSpaceRecord fresh;
  const char *appPath;
  const char *guardPath = nullptr;
  if (FindFile(appDir, nullptr)) {
    int appExists = 0;
    appPath = FindExistingPath(appDir, &appExists);
    probe(appPath, &app);
    // What the earlier installation holds is freed, unless it is kept as the previous
    // generation.
    if (!GenerationWillBeKept()) app.avail += DUPath(appDir);
  } else {
    if (FindFile(makerDir, nullptr))
      appPath = makerDir;
    else if (FindFile(target, nullptr))
      appPath = target;
    else {
      // The directories still to be made will live where their nearest parent is.
      int targetExists = 0;
      appPath = FindExistingPath(target, &targetExists);
    }
    probe(appPath, &app);
    guardPath = appPath;
  }

  // One file system or two: by device numbers (two mounts may give the same report line).
  struct stat workSt, appSt;
  bool shared = stat(workPath, &workSt) == 0 && stat(appPath, &appSt) == 0 ? workSt.st_dev == appSt.st_dev
                                                                            : strcmp(work.line, app.line) == 0;

  if (guardPath != nullptr) {
    probe(guardPath, &fresh);
    // Names the place that is full and how much the application lacks there; message 56
    // speaks of the work area on the same partition, so only then.
    if (fresh.avail <= kLowSpace) {
      if (shared) spaceShort(56, workArea, guardPath, installNeed - fresh.avail);
      spaceShort(55, target, nullptr, installNeed);
    }
  }

  if (!shared) {  // two file systems
    if (workNeed > work.avail) spaceShort(49, workArea, nullptr, workNeed);
    if (installNeed > app.avail) spaceShort(55, target, nullptr, installNeed);
    return;
  }

  // One file system: its free space once, plus what each existing copy holds.
  probe(appPath, &fresh);
  double available;
  if (work.avail > fresh.avail || app.avail > fresh.avail)
    available = app.avail - fresh.avail + work.avail;
  else
    available = MaxD(work.avail, app.avail);
  if (installNeed + workNeed > available)
    spaceShort(56, workArea, target, installNeed + workNeed);
}
