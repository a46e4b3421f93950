// upgradepkg: brings an installation registered in a System V package database up to date.
#include <cstdio>
#include <cstring>

#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

// The installer's directories this step reads (set from the command line here).
char *pOrvanInstallDir = nullptr;
char *pTargetInstallDir = nullptr;
char *pAppDir = nullptr;

namespace {

const char kUsage[] =
    "Usage: upgradepkg PKGNAME PKGDIR WORKAREA TARGET\n"
    "Copies every plain file of PKGDIR/VLRAopzz/pkgmap from WORKAREA/PKGNAME/root or\n"
    "/reloc over the installed one (relocatable ones below TARGET/Orvan), registers each\n"
    "with /usr/sbin/installf and sets VERSION in /var/sadm/pkg/PKGNAME/pkginfo.\n"
    "Exit status: 0 done; 2 usage; 4 the map PKGDIR/VLRAopzz/pkgmap cannot be read;\n"
    "7 a system command cannot be found; 8 done, but copies failed (each is named on\n"
    "standard error); 1 a command that must succeed failed.\n";

}  // namespace

int main(int argc, char **argv) {
  NlsUseMessages();
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(LocalLines(kUsage), stdout);
    return 0;
  }
  my_name = SaveStr_("upgradepkg");
  for (int i = 1; i < argc; i++)
    if (argv[i][0] == '-') return UsageError("unknown option '%s'", argv[i]);
  if (argc < 5) return UsageError("needs PKGNAME PKGDIR WORKAREA TARGET");
  if (argc > 5) return UsageError("extra operand '%s'", argv[5]);
  flUseLog = 1;
  UseTrustedSearchPath(kSecureSearchPath);
  ExitStatusInput = SETUP_EXIT_MEDIUM;
  ExitStatusNoCommand = SETUP_EXIT_NO_COMMAND;
  InitSysCmdList();
  pOrvanInstallDir = SaveStr_(argv[3]);
  pTargetInstallDir = SaveStr_(argv[4]);
  pAppDir = SaveStr("%s/%s/%s", argv[4], "Orvan", "opzz");
  upgradeSolarisPackage(argv[1], argv[2]);
  printf("\n");
  fflush(stdout);
  flDotsOpen = 0;
  int failed = UpgradeFailureCount();
  if (failed == 0) return SETUP_EXIT_OK;
  for (int i = 0; i < failed; i++) fprintf(stderr, LocalMessage("WARNING: failed: %s\n"), UpgradeFailure(i));
  fprintf(stderr, LocalMessage(failed == 1 ? "ERROR: upgraded with %d failed copy%s\n" : "ERROR: upgraded with %d failed copies%s\n"),
          failed, SeeLogHint());
  return SETUP_EXIT_PARTIAL;
}
