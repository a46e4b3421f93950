// The installer: globals and steps of one installation run.
#ifndef OPZZ_SETUP_H
#define OPZZ_SETUP_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

// ==== Exit statuses ====

// How a run of setup (or upgradepkg) ends. 0 only when the installation was carried out (and
// for the requests that only show something: -v, --version, -h, --help, --list). Every other
// way of not installing has its own status; --help and README show this table.
enum SetupExit {
  SETUP_EXIT_OK = 0,          // installed (or the request answered)
  SETUP_EXIT_FATAL = 1,       // a command that must succeed failed
  SETUP_EXIT_USAGE = 2,       // wrong command line; the work area cannot be made
  SETUP_EXIT_SPACE = 3,       // not enough disk space (a missing size file is status 4)
  SETUP_EXIT_MEDIUM = 4,      // medium incomplete or damaged: size file, medium list, archive
                              // piece or package list missing or unreadable, checksum wrong
  SETUP_EXIT_NOT_ROOT = 5,    // not run by root
  SETUP_EXIT_STOPPED = 6,     // stopped at a question: quit, "no", or no answer could come
  SETUP_EXIT_NO_COMMAND = 7,  // a system command the run needs cannot be found
  SETUP_EXIT_PARTIAL = 8,     // installed, but logged commands failed (each named on stderr)
  SETUP_EXIT_UNSAFE = 9,      // a directory the run depends on can be changed by another user
  SETUP_EXIT_UNTRUSTED = 10,  // the medium's signature is missing, bad or of an unknown key
  SETUP_EXIT_BUSY = 11,       // another run holds the installation lock, or recovery failed
  SETUP_EXIT_DIFFERS = 12,    // verify: the installation differs from its manifest
  SETUP_EXIT_NO_GENERATION = 13,  // rollback: no previous generation is kept
  SETUP_EXIT_SIGNAL = 128     // 128 + N: ended by signal N (the run's changes undone)
};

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

// Reads the options of the command line (see the usage: setup --help): sets the globals
// below, answers --help and --version (status 0) and refuses a wrong command line with the
// usage on standard error (status 2). Runs before the log starts, so it writes no log.
void readSetupOptions(int argc, char **argv);

// Reads the rest of the command line (options already taken out by readSetupOptions, or
// read here first): target (pCmdLineInstallDir), work area (pOrvanInstallDir) and
// flCreatedTmpDir. Cuts target arguments in place. Exits with 0 after "-v" and with 2 when
// a work-area parent cannot be created.
void parseCommandLineOptions(int argc, char **argv);

// Options.
extern unsigned char flSetupYes;     // --yes: continue at every question, wait for programs
extern unsigned char flSetupQuiet;   // --quiet: errors only on the terminal
extern unsigned char flSetupStrict;  // --strict: a failing logged command ends the run
extern unsigned char flSetupJson;    // --json: one JSON document on standard output, nothing else
extern int SetupWaitForPrograms;     // --wait-for-programs: seconds, -1 when not given
extern const char *pAnswerPrograms;  // --answer programs=1|2, or null
extern const char *pAnswerDaemon;    // --answer daemon=y|yes|n|no, or null
// Takes one --answer NAME=VALUE; 0 when the name or the value is not one of those above.
int SetAnswer(const char *nameValue);

// ==== End of a run ====

// Applies the options to the run before it starts: the library's exit statuses from the
// table above, and --quiet (standard output goes to /dev/null).
void StartSetupRun(void);
// Ends the run now: "ERROR: <text>; see <log>" on standard error on a line of its own (and
// "ERROR: <text>" in the log), exit with status. The log has the English text; standard
// error the translation of format (LocalMessage), whose text arguments are shown
// translated too where they are messages of the catalogue themselves (a role such as
// "target", a reason).
[[noreturn]] void SetupFail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// "WARNING_MSG: <text>" in the log at once (counted among the run's warnings), and
// "WARNING: <text>" on standard error on a line of its own before the summary of a run that
// installs (a run that does not ends with its one error line).
void SetupWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Records that the run will end with status and that error line after its clean-up (the
// first record counts; it is logged at once).
void SetupStop(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The recorded status, 0 when none.
int SetupStopStatus(void);
// Records a step of the run that failed without ending it, as a failed logged command is:
// "WARNING_MSG: <text>" in the log, counted among the warnings and the failed commands of
// the summary, named on standard error at the end ("WARNING: failed: <text>"), status 8.
// With --strict it ends the run instead (status 1).
void SetupFailed(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same for a clean-up that failed once the installation was committed, whatever
// --strict says: nothing is left to undo.
void SetupFailedCleanUp(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Last step of main: the recorded end, or the closing summary on standard output ("<name>:
// installed opzz <version> in <app dir> ..., print system <word>, <n> warnings, log <log>")
// and status 0, or 8 after naming each failed logged command and failed step (SetupFailed)
// on standard error.
[[noreturn]] void SetupEnd(void);
// Writes doc and a newline to the standard output the run started with (--json sets it
// aside before the rest of standard output goes nowhere).
void PrintJsonDocument(const char *doc);
// Print system recorded in the flag file (" BSD ", " LPRng ", " CUPS "), null before.
extern const char *pPrintSystem;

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
// Returns 0 when none runs (any more), 1 when the user chooses to quit, input ends or the
// wait of --wait-for-programs is over (the stop is recorded with SetupStop). --answer
// programs= and --yes answer it without reading.
// A program counts only as the installed <programDir>/<name> runs it (pProcessProgramDir).
int QuitForRunningProcesses(const char *programs, const char *programDir);

// Where a question is shown: standard output when it is a terminal, when the answer comes
// from the command line (answerGiven: it is shown after the question as if typed) or under
// --quiet (then nowhere). Otherwise a person who answers does not see standard output: the
// question goes to the process's terminal (/dev/tty), else to standard error when that is a
// terminal, and stays on standard output only when the run has no terminal at all. Answers
// are read from standard input in every case.
FILE *QuestionOutput(int answerGiven);
// To call after the first text of a question, which starts with a line end, went to "to".
void QuestionStarts(FILE *to);
// To call after an answer was read from standard input: on a terminal other than standard
// output, ends the prompt's line when no terminal echoed the answer.
void AnswerRead(FILE *to);
// Ends the prompt's line that an answer read from a pipe left open on "to", if it did: for
// the question's next words.
void EndOpenPrompt(FILE *to);
// Shows why the answer read was refused: reason, a line of text, on a line of its own.
void AnswerRefused(FILE *to, const char *reason);

// A line that tells how a long step goes (a wait, a copy). On a terminal each text replaces
// the one before it in place, cut to the terminal's width, and StatusLineEnd ends the line;
// elsewhere each text is a line of its own.
struct StatusLine {
  FILE *to;
  int columns;        // of the terminal; 0 when "to" is not one
  std::size_t shown;  // display columns of the text now shown
};
void StatusLineStart(StatusLine *line, FILE *to);
void StatusLineShow(StatusLine *line, const char *text);
void StatusLineEnd(StatusLine *line);

// The progress line of a long step (copying the medium, joining and unpacking the archive),
// shown only when standard output is a terminal (ProgressWanted; not under --quiet or
// --dry-run): "<what>: 1.2 MB of 3.4 MB (35%)" rewritten in place as the step goes on, and
// meanwhile no progress dots. Elsewhere these calls do nothing and the step prints the
// dots of its commands as ever. total is the step's bytes, 0 when not known (then only the
// bytes done are shown).
int ProgressWanted(void);
void ProgressBegin(const char *what, long long total);
void ProgressAdvance(long long bytes);  // so many more bytes done
void ProgressAt(long long done);        // the bytes done so far
void ProgressEnd(void);                 // the step is done: the line shows it whole and ends
// The line's text for what (a translated step name): done bytes of total (0: not known).
std::string ProgressText(const char *what, long long done, long long total);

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

// Setup message index (0-70) in the language chosen from LANG at the first call, in the
// terminal's character set (see UseSetupLanguage). That first call cuts LANG in place at its
// first "." (the environment keeps the shortened value).
const char *nlsSetupStrCvt(int index);
// Chooses the languages of the run (the setup messages' table from LANG, and the same
// language, French or else English, for the installer's other texts, LocalMessage), in the
// terminal's character set. The first thing main does.
void UseSetupLanguage(void);
// The locale whose characters the messages are shown in, as the environment named it before
// LANG was cut ("" for the C locale).
extern const char *pSetupLocale;

// Texts of the questions beyond the numbered messages, in the language of the setup
// messages (nlsSetupQuestion); the tables NLS_<LANGUAGE>_QUESTIONS hold them in this order.
enum SetupQuestionText {
  SQ_DAEMON_ANSWERS,    // what each answer to message 63 does, shown before its prompt
  SQ_DAEMON_REFUSED,    // the line after a word that answers nothing
  SQ_YES_WORDS,         // keyword list: the language's words for "y"/"yes"
  SQ_NO_WORDS,          // keyword list: the language's words for "no"
  SQ_PROGRAMS_REFUSED,  // the line after a choice other than 1 or 2 (message 70)
  SQ_PROGRAMS_WAITING,  // a look during the wait: seconds passed, what still runs
  SQ_COUNT
};
extern const char *const NLS_ENGLISH_QUESTIONS[SQ_COUNT + 1];
extern const char *const NLS_SPANISH_QUESTIONS[SQ_COUNT + 1];
extern const char *const NLS_ITALIAN_QUESTIONS[SQ_COUNT + 1];
extern const char *const NLS_FRENCH_QUESTIONS[SQ_COUNT + 1];
extern const char *const NLS_GERMAN_QUESTIONS[SQ_COUNT + 1];
extern const char *const NLS_PORTUGUESE_QUESTIONS[SQ_COUNT + 1];
const char *nlsSetupQuestion(int id);
// Setup message index (a pool string) with its placeholder of a directory ("<install
// directory>" in English, the text between "<" and ">" before "/%s") replaced by dir.
char *nlsSetupStrWithDir(int index, const char *dir);

// What a word typed at the earlier-daemon question means: the designed y, yes, n and no
// (exact case), else the language's own words for yes and no (SQ_YES_WORDS, SQ_NO_WORDS).
enum DaemonAnswer { kDaemonAskAgain, kDaemonContinue, kDaemonRemoveLinks, kDaemonStop };
int DaemonAnswerOf(const char *word);
// A yes-or-no question's answer by the same words: 1 yes (y, yes, the language's yes), 0 no
// (n, no, the language's no), -1 neither.
int YesNoAnswerOf(const char *word);

// (end of Setup messages)


// ==== Medium checks and dry run ====

// Keyring of --keyring (absolute path): the medium must be signed by one of its keys. Null
// without the option.
extern const char *pKeyringFile;
// --require-checksums: a medium without SHA256SUMS is refused (as under --keyring).
extern unsigned char flRequireChecksums;

// 1 with --dry-run: the run only shows what it would do.
extern unsigned char flDryRun;

// --keyring FILE: records the keyring, a relative name taken from the working directory.
void UseKeyring(const char *file);

// Checks the medium directory before anything is changed. Under --keyring, SHA256SUMS must
// carry a good signature (SHA256SUMS.sig) by a key of the keyring, checked with gpgv, else
// the run ends with SETUP_EXIT_UNTRUSTED. When SHA256SUMS is there, every file it names must
// be present and every file of the medium list must be named in it, else the run ends with
// SETUP_EXIT_MEDIUM; the files it names that the run does not copy are checked here (the
// installer as the program file that runs), the others as they are read or copied (below).
// A medium without SHA256SUMS is refused with SETUP_EXIT_MEDIUM under --keyring and
// --require-checksums, and otherwise warned about. SHA256SUMS and its signature are read
// once: the checks use those bytes. Each refusal prints "ERROR: <what>" on standard error.
void verifyMedium(const char *medium);
// 1 when the medium has SHA256SUMS and it names the file.
int MediumFileListed(const char *name);
// Bytes read from the medium file name: when SHA256SUMS names it with another checksum the
// run ends with SETUP_EXIT_MEDIUM ("medium file <name> is damaged: ...").
void CheckMediumText(const char *name, const char *bytes, size_t length);
// The copy in the work area of the medium file name, with its SHA-256 in hex when the copy
// took it (null: it is read here): checked like CheckMediumText. SHA256SUMS and its signature
// must equal what was read of them.
void CheckMediumCopy(const char *name, const char *copy, const char *digest);
// Logs "SHA256SUMS: <n> medium files checked" once every copy is checked.
void MediumCopiesChecked(void);
// The package version of the medium: the first line of its version file, when SHA256SUMS
// lists it; null otherwise (the installer's own version is recorded then).
const char *MediumVersion(void);

// Dry run. From DryRunStart on, every command of the command runner is printed on standard
// output in the log's line form (unlogged ones after "unlogged: ") and not run, except those
// between DryRunScratch and DryRunUnpacked, which fill the scratch work area and run. Files
// the run would write are printed after "write: ", programs it would start otherwise after
// "run: "; the scratch work area is named as the real one throughout.
void DryRunStart(void);
// Makes a private scratch directory (removed when the process ends) and gives the scratch
// work area inside it, a new pool string; workArea is the one a real run would use. The
// commands from here on run, filling it.
char *DryRunScratch(const char *workArea);
// The medium is copied: commands are only printed until DryRunResume, from which on they run
// again until the archive is unpacked (DryRunUnpacked); from then on they are only printed.
void DryRunHold(void);
void DryRunResume(void);
void DryRunUnpacked(void);
// Prints a file the run would write (and remembers it as made).
void DryRunWrite(const char *path);
// Prints a program the run would start outside the command runner.
void DryRunRun(const char *command);
// Remembers that the run would make path; with a source directory, also everything below it
// as a recursive copy would. DryRunHas tells (1) whether a path was remembered so.
void DryRunMade(const char *path, const char *source);
void DryRunRenamed(const char *from, const char *to);
int DryRunHas(const char *path);
// With --json the steps are kept instead of printed: a JSON array of {"kind": "command",
// "unlogged", "write" or "run", "text": ...}, in their order (a new pool string).
const char *DryRunStepsJson(void);
// FindFile that, in a dry run, also counts what the shown commands would have made.
int DryRunFindFile(const char *dir, const char *name);

// (end of Medium checks and dry run)


// ==== Space check ====

// Compares the sizes on the medium (isize, tsize in pPathToSetup) with the space where the
// work area and <target>/<maker>/opzz will be. Returns when the installation may go on;
// otherwise prints setup message 65 (status 4) or 49, 55 or 56 (status 3) and ends the run.
void FreeSpaceForInstall(const char *workArea, const char *target, const char *maker);

// (end of Space check)


// ==== Directory safety ====

// Each ends the run with SETUP_EXIT_UNSAFE, "ERROR: unsafe <what> <path>: <reason>" on
// standard error and in the log, when a user other than root could change the path (see
// TrustedPath); otherwise it returns.
// The log directory /tmp, the medium, the work area's parent, the standard location and the
// targets known so far (pCmdLineInstallDir, pTargetInstallDir, pCurrentInstallDir; each
// skipped while null).
void RequireSafeRunPaths(void);
// A work-area parent, which may be missing (root makes it) or shared like /tmp.
void RequireSafeWorkAreaParent(const char *dir);
// A file of the medium, before it is copied.
void RequireSafeMediumFile(const char *path);

// The lock that keeps two runs (install, uninstall, recover) apart: an flock on
// kRunLockPath, a file of root's with mode 0600 in a directory only root can change, so no
// other user can open it. Gives the locked descriptor (close-on-exec); when another run holds
// the lock it prints "ERROR: another run of <name> is in progress (<path> is locked)" and
// gives -1; when the lock cannot be had safely it prints why and gives -2. The lock file is
// removed when the process that took it ends.
extern const char *const kRunLockPath;
int TakeRunLock(void);
// The same for a descriptor of the lock that the process was handed (a recovery started by
// an interrupted run): it is removed when this process ends.
void AdoptRunLock(int fd);

// (end of Directory safety)


// ==== Package media and archive ====

// Base name of the joined archive in the work area (<name>.tar.Z, then <name>.tar).
#define OPZZ_ARCHIVE_NAME "Linuxi386Opzz"

// Recreates the work area (it must be a new directory of this process, not writable by other
// users: status 2 when it cannot be made, 9 when something is in its way or it was replaced)
// and copies the medium into it: every file named in the medium's list (a file the medium
// lacks ends the run with status 4), and SHA256SUMS, SHA256SUMS.sig and version when the
// medium has them. Everything after reads the copy, so checks of the medium's files can run
// on the work area once this returns. Every file is examined before the work area is made: a
// file another user could change ends the run (RequireSafeMediumFile) with nothing changed.
void copyMediumToWorkArea(const char *workArea);

// Copies the medium into the work area (copyMediumToWorkArea) unless that was done already,
// and runs Install. Gives 0.
int installFromSite(const char *workArea);

// Loads the medium list of dir ("disks", else "DISKS" upper-cased up to "end_of_list") into
// LineBuf. Ends the process with status 4 when neither file can be read.
void GetDisksData(const char *dir);
// Reads dir's "disks", else "DISKS", into LineBuf as it is; gives the name read, null when
// neither can be read. Read from the medium, its bytes are checked (CheckMediumText).
const char *ReadMediumList(const char *dir);

// Joins the archive pieces (list words beginning with "pkg_tar." or "PKG_TAR.") that are in
// the work area, in list order, into <work area>/Linuxi386Opzz.tar.Z. Changes the working
// directory to the work area. A failing append ends the run with status 1.
void genZFile(void);

// Decompresses <work area>/Linuxi386Opzz.tar.Z (output to /tmp/setup.log), unpacks the tar
// archive into the work area (fatal on failure) and removes it. gzip pieces that genZFile left
// unjoined are decompressed as one stream into a named pipe in the archive's place, which tar
// reads (the same command and log line); a stream found damaged makes tar fail.
void unpackArchive(void);

// The archive stream (stream.cpp). 1 when the count pieces (full paths, in order) are gzip
// data and zlib can be loaded to decompress them.
int ArchiveStreamable(const char *const *pieces, int count);
// Makes the named pipe fifo and starts a child that writes the decompressed pieces into it
// once it is opened for reading, holding back the end until the data is checked. The child's
// process number, or -1 when the pipe or the child cannot be had (nothing is left then).
long StartArchiveStream(const char *const *pieces, int count, const char *fifo);
// Waits for the child; 1 when it wrote the whole, checked stream.
int FinishArchiveStream(long feeder, const char *fifo);

// (end of Package media and archive)


// ==== Installation run ====

// Spool directory of the package and the application's print-subsystem flag file.
#define OPZZ_SPOOL_DIR "/var/spool/Orvan"
#define OPZZ_FLAG_FILE ".op_cfg"

// Installs the copied medium: readiness check, archive, the medium's printqueue (as
// /usr/sbin/printqueue, when the medium carries one), directories, flag file, queue
// scripts, package list, permissions. 0 when the run ended normally or was refused at the
// readiness check; 1 when the package list stopped on the user's request.
int Install(void);

// 1 when the installation may go on; 0 when the user is not root (message 35 printed,
// flExitTextMenu set) or standard input ended at the earlier-daemon question (the stop is
// recorded with SetupStop). Ends the process with status 6 when the user answers "no" there.
int readyForInstallation(void);

// Creates <target>/Orvan/opzz (mode 775, with /usr/Orvan and the link /usr/Orvan/opzz to it
// when target is not "/usr"; mode 755 in /usr). Failures are fatal.
void createInstallationDirectories(const char *target);

// Writes " BSD ", " LPRng " or " CUPS " (CUPS wins) to <appDir>/.op_cfg with mode 0644.
void createPrintingSubsystemFile(const char *appDir);

// (end of Installation run)


// ==== Package list ====

// Carries out <work area>/<packageDir>/pkg.list. 0 when the whole list was carried out,
// 1 when the user chose to quit at a checkps line. A missing list ends the process with
// status 4; a failing attribute command ends it with status 1.
int ProcessPkgList(const char *packageDir);

// (end of Package list)


// ==== Queue interface scripts ====

// Shell line of every generated script.
#define OPZZ_SHELL_LINE "#!/bin/sh"

// Templates of the generated scripts, filled printf-style ("%s" and "%d" take the next
// argument, "%%" is a percent sign).
extern const char *const NoticeTemplate;          // year, maker
extern const char *const QueueInterfaceTemplate;  // P, "opzz", "oprintopzz" x2, "opzz" x2
extern const char *const DriverInterfaceTemplate; // P, "o"
extern const char *const SpoolFilterTemplate;     // P, "o", spool dir, "o" x5
extern const char *const LauncherTemplate;        // P, P, program relative to P

// Writes <pAppDir>/OrvanPrintopzz, <pAppDir>/v4DriverScript and <pAppDir>/OrvanOSF, and on
// LPRng systems with /usr/share/printconf/util the link OrvanPrintopzz there (once).
void createQueueScripts(const char *spoolDir);

// Each writes one interface script (shell line, notice block, filled template, mode 755).
// 1 when written; 0 when the file cannot be written (an error line on standard error, and
// the failure recorded with SetupFailed).
int generateOrvanPrintopzzScript(const char *path, const char *shellLine, const char *tmpl);
int generatev4DriverScript(const char *path, const char *shellLine, const char *tmpl);
int generateOrvanOSFScript(const char *path, const char *shellLine, const char *tmpl,
                           const char *spoolDir);

// Writes a launcher script at path from tmpl filled with a, b and c (mode 755), as the
// interface scripts are written (ReplaceFile; a failure is reported and recorded).

// Writes text to path as a file of the installer's own with mode: a new file beside path,
// renamed over it, so that a link at path is replaced, never followed, and a failure leaves
// what was there. Both names are journaled first. 1 when written; 0 when the new file cannot
// be made, -1 when it cannot be written or renamed (errno tells why; nothing is left of it).
int ReplaceFile(const char *path, const char *text, mode_t mode);
void GenSimpleScript(const char *path, const char *shellLine, const char *tmpl,
                     const char *a, const char *b, const char *c);

// The notice block of a generated script for the current year, as a pool string.
char *GenNoticeBlock(void);

// (end of Queue interface scripts)


// ==== Packaged-system upgrade registration ====

// The System V registration tool.
extern const char *pPathToInstallf;
// Copies of upgradeSolarisPackage that failed (also logged as warnings): their number, and
// each as "<reason> (cp <source> <installed>)" (null outside 0..count-1).
int UpgradeFailureCount(void);
const char *UpgradeFailure(int index);

// Copies each plain file ("f" entry) of <pkgDir>/VLRAopzz/pkgmap from the unpacked package in
// the work area over the installed one, registers it with installf, finishes the
// registration and sets VERSION= in /var/sadm/pkg/<pkgName>/pkginfo to the installer's
// version. Always gives 1; a missing map ends the process with status 4 (ExitStatusInput as
// the caller set it).
int upgradeSolarisPackage(const char *pkgName, const char *pkgDir);

// (end of Packaged-system upgrade registration)


// ==== Manifest, undo journal and uninstall ====

// The manifest of the installation is /var/lib/opzz/manifest (a copy is kept as .manifest in
// the application directory); docs/manifest.md gives its format. Every change a run makes is
// first recorded in the journal /var/lib/opzz/journal, so that a run that does not complete
// is undone: at its exit, by the signal handler (SIGINT, SIGTERM, SIGHUP) or, after a kill,
// by the next run or "setup recover".
extern unsigned char flKeepWorkArea;     // --keep-work-area: no way out removes the work area
extern unsigned char flInstallComplete;  // set by Install when every step was carried out
// --unsafe-io: the files the run installs and the journal's copies of what it replaces are
// not synced to disk (the journal's records and the manifest still are). A run that is killed
// is undone all the same; after a power cut the installation may hold empty files, which the
// next run finds (the manifest then lacks "# synced yes") and installs again.
extern unsigned char flUnsafeIo;

// Locks the state directory, undoes a journal an interrupted run left, reads the earlier
// manifest and opens this run's journal. Only for root (other runs change nothing). Ends the
// run with status 11 when another run holds the lock or the undo fails.
void JournalBegin(const char *workArea);
// The run makes its work area next (it has removed whatever stood there): from now on the
// journal names it and every way out removes it (unless --keep-work-area), also a kill before
// the run changed anything else.
void JournalWorkArea(void);
// Hooks called before a change; each records how to undo it (nothing when the journal is not
// open or an earlier record covers the path).
void JournalReplace(const char *path);      // content replaced, or path made or removed
void JournalPackageFile(const char *path);  // the same for a file of the package list: an
                                            // administrator's edit is kept, the new file
                                            // goes to <path>.new at the end
void JournalAttrs(const char *path, int recursive);  // mode, owner or group; made if missing
void JournalCopyTree(const char *src, const char *dest);  // cp -r src dest
void JournalLink(const char *target, const char *linkName);  // ln -s target linkName
void JournalMove(const char *from, const char *to);   // mv from to
void JournalRelocation(const char *fromApp, const char *toApp);  // the application directory
// Before a program of the package runs: what it may change below dir (the application
// directory) is recorded as it is, so that its undo takes back what the program wrote, made
// or removed there too. Such copies do not make a path part of the installation.
void JournalGuard(const char *dir);
// A path of the installation that this run leaves as it was on purpose (made only by a
// first installation): it is not a leftover of the earlier one.
void JournalKeep(const char *path);
// After the steps of a complete run in the same target: finds what the earlier
// installation's manifest lists and this run's installation does not have. JournalCommit
// removes it by the uninstall rules, journalled, unless the package's own programs changed
// it in the meantime.
void JournalFindLeftovers(void);
// Whether the earlier installation's manifest lists path (1) or not (0).
int JournalPreviouslyInstalled(const char *path);
// Undoes the run's changes now (the run goes on with its clean-up).
void JournalAbandon(void);
// Writes the manifest and ends the journal: the run's changes stay.
void JournalCommit(void);

// Uninstall's journal: JournalBeginRemoval takes the lock and undoes a journal an interrupted
// run left (as JournalBegin), and opens the journal at the first change. JournalDirectory
// records a directory about to be removed (made again, empty, by the undo); JournalRemoveMade
// removes what appeared below a guarded directory (JournalGuard) since it was guarded: the
// package's program made it. JournalCommitRemoval syncs the removals and ends the journal,
// removing the state directory when it is empty: "", or what stayed that should have gone
// (the journal's directory, or the empty state directory; errno tells why).
void JournalBeginRemoval(void);
void JournalDirectory(const char *path);
void JournalRemoveMade(const char *dir);
std::string JournalCommitRemoval(void);

// "setup recover": undoes what an interrupted run left. 0 done (or nothing to do), 11 when
// the undo failed; 128 + N when started by the handler of signal N.
int RecoverCommand(int argc, char **argv);
// "setup [--yes] uninstall": status by the exit table (--yes: no question).
int UninstallCommand(void);
// "setup --list": the manifest's paths, one a line (escaped as in the manifest). 0, or 1
// when no installation is recorded.
int ListManifest(void);
// "setup [--quiet] verify": compares every path of the manifest with the disk (kind, mode,
// owner, group, link text, SHA-256) and prints a line in the form of rpm -V for each one
// that differs (none with --quiet). 0 when all are as listed, 12 when one differs or could
// not be checked, 1 when no installation is recorded or the manifest cannot be read. With
// --json one document instead: {"installed", "version", "target", "app", "intact",
// "differences": [{"path", "missing", "flags", "differs", "unchecked"}, ...]}.
int VerifyCommand(void);

// (end of Manifest, undo journal and uninstall)


// ==== Kept generations and history ====

// --keep-generations N: how many earlier installations an upgrade keeps (default 1; 0
// keeps none and removes those kept before).
extern int SetupKeepGenerations;
// --generation previous: --list shows the newest kept generation instead of the installation.
extern unsigned char flGenerationPrevious;
// "setup --history": the runs that changed the system, oldest first (--json: one document).
// 0, or 1 when none is recorded.
int HistoryCommand(void);
// "setup rollback": puts the newest kept generation back (--dry-run: shows what it would
// change). Status by the exit table; 12 when no generation is kept.
int RollbackCommand(void);
// Writes the history line of a run that committed (nothing otherwise), with its status.
void HistoryEnd(int status);

// (end of Kept generations and history)


#endif // OPZZ_SETUP_H
