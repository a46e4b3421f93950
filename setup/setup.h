// The installer: globals and steps of one installation run.
#ifndef OPZZ_SETUP_H
#define OPZZ_SETUP_H

#include <cstddef>
#include <cstdio>

// ==== Entry and command line ====

// Installer globals. Strings are pool strings set once by main (and parseCommandLineOptions)
// in the order of the run and only read afterwards.
extern char *pOrvanInstallDir;    // work area: /tmp/OrvanInstall or <work-area parent>/OrvanInstall
extern char *pPathToSetup;        // directory holding the installer: the installation medium
extern char *pCmdLineInstallDir;  // target directory named on the command line, or null
extern char *pCurrentInstallDir;  // target directory of an earlier installation, or null
extern char *pTargetInstallDir;   // target directory of this run
extern char *pAppDir;             // application directory <target>/Orvan/opzz
extern unsigned char flCreatedTmpDir;  // 1 when the installer created the work-area parent
extern const char *InstallInfo[6];     // help lines about the installation directory, null-ended
extern const char *InstallSiteInfo[5]; // help lines about the installation site, null-ended

// Version shown by "setup -v".
#define OPZZ_SETUP_VERSION "4.30.26"

// Reads the command line: target (pCmdLineInstallDir), work area (pOrvanInstallDir) and
// flCreatedTmpDir. Cuts target arguments in place. Exits with 0 after "-v" and with 2 when
// a work-area parent cannot be created.
void parseCommandLineOptions(int argc, char **argv);

// Target directory of the installation at /usr/Orvan/opzz (a pool string), or null when there
// is none. A link there that does not lead to a directory is removed.
char *locatePreviousInstallation(void);

// Cuts path in place back to the directory that holds Orvan/opzz and drops one trailing "/"
// (except from "/"). Returns path; null for null.
char *StripToBaseName(char *path);

// Final clean-up: removes the work area and runs the package's opqadmin -upgrade and -clean.
void OrvanClean(const char *workArea);

// The package's programs that must not run while an earlier installation is replaced.
extern const char *pBinaryInstanceCheckList;

// Asks the user to end the listed programs (a comma-separated list) while any of them runs.
// Returns 0 when none runs (any more), 1 when the user chooses to quit or input ends.
int QuitForRunningProcesses(const char *programs);

// Copies the medium into the work area and runs the installation; gives 0. (It belongs to the
// package media step; main hands over to it.)
int installFromSite(const char *workArea);

// (end of Entry and command line)


// ==== Setup messages ====

// Number of entries of each message table: 71 texts and a final null.
#define NLS_SETUP_COUNT 72

// The setup messages in the six languages; the same index is the same message everywhere.
extern const char *const NLS_ENGLISH[NLS_SETUP_COUNT];
extern const char *const NLS_SPANISH[NLS_SETUP_COUNT];
extern const char *const NLS_ITALIAN[NLS_SETUP_COUNT];
extern const char *const NLS_FRENCH[NLS_SETUP_COUNT];
extern const char *const NLS_GERMAN[NLS_SETUP_COUNT];
extern const char *const NLS_PORTUGUESE[NLS_SETUP_COUNT];

// The table chosen for this run (null until the first message is fetched).
extern const char *const *pCurLang;

// Setup message index (0-70) in the language chosen from LANG at the first call. That first
// call cuts LANG in place at its first "." (the environment keeps the shortened value).
const char *nlsSetupStrCvt(int index);

// (end of Setup messages)


// ==== Space check ====

// Compares the sizes on the medium (isize, tsize in pPathToSetup) with the space where the
// work area and <target>/<maker>/opzz will be. Returns when the installation may go on;
// otherwise prints setup message 65, 49, 55 or 56 and exits with status 0.
void FreeSpaceForInstall(const char *workArea, const char *target, const char *maker);

// (end of Space check)


// ==== Package media and archive ====

// (end of Package media and archive)


// ==== Installation run ====

// (end of Installation run)


// ==== Package list ====

// (end of Package list)


// ==== Queue interface scripts ====

// (end of Queue interface scripts)


// ==== Packaged-system upgrade registration ====

// (end of Packaged-system upgrade registration)


#endif // OPZZ_SETUP_H
