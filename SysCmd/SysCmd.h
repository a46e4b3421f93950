// Command table, command runner, command output, processes and disk space.
#ifndef OPZZ_SYSCMD_H
#define OPZZ_SYSCMD_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// ==== Command table and command runner ====

// Every change to the system and every probe is a command of one table, named by its row.
// The rows are fixed: callers name them (kRowLn, ...), never by number. Rows 0 and 1 are raw
// (the caller's text is the whole line), the last row (kRowEnd) ends the table.
struct ComEntry {
  const char *name;   // file name of the command; "" for the raw rows, null for the terminator
  const char *flags;  // default flags written after the command, "" for none
  char *dir;          // directory where it was found (pool string), null until found
  int wait;           // seconds to pause after each run; -1: until a process of that name runs
};

// The table in row order: X(row name, command, default flags, wait). ComList and ComRow
// are both made from this one list.
// clang-format off
#define OPZZ_COMMAND_ROWS(X) \
  X(kRowRawUnlogged, "",             "",      0)       /* 0: raw row: the text alone, never logged */ \
  X(kRowRaw,         "",             "",      0)       /* 1: raw row: the text alone */ \
  X(kRowCancel,      "cancel",       "",      2)       /* 2 */ \
  X(kRowCat,         "cat",          "",      0)       /* 3 */ \
  X(kRowChgrp,       "chgrp",        "",      0)       /* 4 */ \
  X(kRowChmod,       "chmod",        "",      0)       /* 5 */ \
  X(kRowChown,       "chown",        "",      0)       /* 6 */ \
  X(kRowClear,       "clear",        "",      0)       /* 7 */ \
  X(kRowCompress,    "compress",     "",      0)       /* 8 */ \
  X(kRowCp,          "cp",           "-p",    0)       /* 9 */ \
  X(kRowCpR,         "cp",           "-pr",   0)       /* 10 */ \
  X(kRowCupsd,       "cupsd",        "",      0)       /* 11 */ \
  X(kRowId,          "id",           "",      0)       /* 12 */ \
  X(kRowEcho,        "echo",         "",      0)       /* 13 */ \
  X(kRowEjectForce,  "eject",        "-f",    1)       /* 14 */ \
  X(kRowEjectQuery,  "eject",        "-q",    1)       /* 15 */ \
  X(kRowFile,        "file",         "",      0)       /* 16 */ \
  X(kRowLn,          "ln",           "",      0)       /* 17 */ \
  X(kRowLp,          "lp",           "",      0)       /* 18 */ \
  X(kRowLpc,         "lpc",          "",      1)       /* 19 */ \
  X(kRowLpr,         "lpr",          "",      0)       /* 20 */ \
  X(kRowLprm,        "lprm",         "",      1)       /* 21 */ \
  X(kRowLpstat,      "lpstat",       "",      1)       /* 22 */ \
  X(kRowLs,          "ls",           "",      0)       /* 23 */ \
  X(kRowKill,        "kill",         "-KILL", 0)       /* 24 */ \
  X(kRowMv,          "mv",           "-f",    0)       /* 25 */ \
  X(kRowMkdir,       "mkdir",        "-p",    0)       /* 26 */ \
  X(kRowMore,        "more",         "",      0)       /* 27 */ \
  X(kRowPing,        "ping",         "",      0)       /* 28 */ \
  X(kRowRm,          "rm",           "-f",    0)       /* 29 */ \
  X(kRowRmR,         "rm",           "-rf",   0)       /* 30 */ \
  X(kRowSh,          "sh",           "",      0)       /* 31: the shell of every line built on a command row */ \
  X(kRowSleep,       "sleep",        "",      0)       /* 32 */ \
  X(kRowTarCreate,   "tar",          "cvfp",  0)       /* 33 */ \
  X(kRowTarExtract,  "tar",          "xvfp",  0)       /* 34 */ \
  X(kRowTouch,       "touch",        "",      0)       /* 35 */ \
  X(kRowUncompress,  "uncompress",   "",      0)       /* 36 */ \
  X(kRowWhoami,      "whoami",       "",      0)       /* 37 */ \
  X(kRowZcat,        "zcat",         "",      0)       /* 38 */ \
  X(kRowUname,       "uname",        "",      0)       /* 39 */ \
  X(kRowSed,         "sed",          "",      0)       /* 40 */ \
  X(kRowDu,          "du",           "-s",    0)       /* 41 */ \
  X(kRowCheckpc,     "checkpc",      "",      0)       /* 42 */ \
  X(kRowLpd,         "lpd",          "",      0)       /* 43 */ \
  X(kRowPkgadd,      "pkgadd",       "",      1)       /* 44 */ \
  X(kRowPkginfo,     "pkginfo",      "",      0)       /* 45 */ \
  X(kRowPkgrm,       "pkgrm",        "",      1)       /* 46 */ \
  X(kRowAccept,      "accept",       "",      1)       /* 47 */ \
  X(kRowDisable,     "disable",      "",      1)       /* 48 */ \
  X(kRowEnable,      "enable",       "",      1)       /* 49 */ \
  X(kRowLpadmin,     "lpadmin",      "",      1)       /* 50 */ \
  X(kRowLpfilter,    "lpfilter",     "",      1)       /* 51 */ \
  X(kRowLpsched,     "lpsched",      "",      1)       /* 52 */ \
  X(kRowLpshut,      "lpshut",       "",      1)       /* 53 */ \
  X(kRowLpsystem,    "lpsystem",     "",      1)       /* 54 */ \
  X(kRowPs,          "ps",           "-ace",  0)       /* 55 */ \
  X(kRowBar,         "bar",          "",      0)       /* 56 */ \
  X(kRowLpq,         "lpq",          "-P",    0)       /* 57 */ \
  X(kRowYpcat,       "ypcat",        "",      0)       /* 58 */ \
  X(kRowReject,      "reject",       "",      1)       /* 59 */ \
  X(kRowPmadm,       "pmadm",        "",      1)       /* 60 */ \
  X(kRowSacadm,      "sacadm",       "",      1)       /* 61 */ \
  X(kRowVolcheck,    "volcheck",     "",      0)       /* 62 */ \
  X(kRowCapture,     "capture",      "",      0)       /* 63 */ \
  X(kRowLpset,       "lpset",        "",      1)       /* 64 */ \
  X(kRowInstnetpr,   "instnetpr",    "",      1)       /* 65 */ \
  X(kRowPiomkpq,     "piomkpq",      "",      0)       /* 66 */ \
  X(kRowPiomiscExt,  "piomisc_ext",  "",      0)       /* 67 */ \
  X(kRowPiomiscBase, "piomisc_base", "",      0)       /* 68 */ \
  X(kRowLsallq,      "lsallq",       "",      0)       /* 69 */ \
  X(kRowMkque,       "mkque",        "",      0)       /* 70 */ \
  X(kRowMkquedev,    "mkquedev",     "",      0)       /* 71 */ \
  X(kRowRmque,       "rmque",        "",      0)       /* 72 */ \
  X(kRowRmquedev,    "rmquedev",     "",      0)       /* 73 */ \
  X(kRowPiochdfq,    "piochdfq",     "",      0)       /* 74 */ \
  X(kRowEnq,         "enq",          "",      0)       /* 75 */ \
  X(kRowLsquedev,    "lsquedev",     "",      0)       /* 76 */ \
  X(kRowLsque,       "lsque",        "",      0)       /* 77 */ \
  X(kRowStartsrc,    "startsrc",     "",      1)       /* 78 */ \
  X(kRowStopsrc,     "stopsrc",      "",      0)       /* 79 */ \
  X(kRowLssrc,       "lssrc",        "",      0)       /* 80 */ \
  X(kRowEnd,         nullptr,        "",      0)       /* 81: end of the table */
// clang-format on

enum ComRow : int {
#define OPZZ_ROW_NAME(row, name, flags, wait) row,
  OPZZ_COMMAND_ROWS(OPZZ_ROW_NAME)
#undef OPZZ_ROW_NAME
};
constexpr int COM_ROWS = kRowEnd + 1;

// The same row run unlogged and without the runner's redirection, so that the caller's own
// take effect: SysCmd(Unlogged(kRowMv), ...). The runner takes it as a negative row.
constexpr int Unlogged(int row) { return -row; }

// What the runner does with a command's output and failure (see SysCmd).
enum SysCmdMode : int {
  kSilent = 0,  // output discarded, failure ignored
  kLogged = 1,  // output and failure to the log; the run goes on
  kFatal = 2,   // as kLogged, and a failure ends the run
};

extern ComEntry ComList[COM_ROWS];
extern const char *SearchPaths;      // built-in search directories, searched before PATH
extern char *FullSearchPath;         // "<SearchPaths>:<PATH>" (pool), built on first need
extern unsigned char flInitSysCmd;   // 1 until InitSysCmdList: rows are looked up on demand
// The search of a program run as root (set by UseTrustedSearchPath, else null): commands are
// looked up in SearchPaths and then these directories, never on the caller's PATH, and only
// in directories no user but root can change (TrustedPath); the others are named in the log
// after "initializing system".
extern const char *TrustedSearchPath;
// The fixed search path of root's runs, as sudo's secure_path.
extern const char *const kSecureSearchPath;
// Makes path the trusted search path and sets PATH to its directories that pass the trust
// check, for every command and child the program starts. Called by a program's entry before
// the first command.
void UseTrustedSearchPath(const char *path);
// The program name (a plain file name) as the command search finds it: the first absolute
// directory of FullSearchPath with an executable regular file of that name, as a new pool
// string; null when none has it.
char *FindCommand(const char *name);

// Start-up scan: fills the table from SearchPaths, then PATH; sets SHELL; with the log on,
// switches command logging on and logs "initializing system".
void InitSysCmdList(void);
// Looks every row still without a directory up in dir. 1 when some row is still missing
// afterwards (or dir cannot be listed), 0 when every row has a directory.
int FillCmdPaths(const char *dir);
// On-demand lookup of one row through FullSearchPath; 1 when found.
int FillCmdPath(int row);
// 1 when row is a command row (not raw) and its command has a directory, else 0.
int TestCmd(int row);
// Runs one command and gives 0 when it succeeded, else a non-zero error number.
//   a command row (kRowCancel..kRowLssrc): "<sh> -c "<dir>/<name> <flags> <text>"",
//   logged; Unlogged(row) the same unlogged and without redirection; kRowRaw the text
//   alone, logged; kRowRawUnlogged and Unlogged(kRowRaw) the text alone, unlogged.
//   kSilent: output discarded, failures ignored; kLogged: output and failures
//   ("WARNING_MSG: ...") go to the log, and the failure is counted (LogWarningCount) and
//   kept (SysCmdFailure); kFatal: as kLogged, and a failure ends the run with status 1
//   after "ERROR: <reason> (<command> <text>); see <log>" on standard error, on a line of
//   its own. flSysCmdStrict makes kLogged fatal as well.
// A command judged by its exit status; one that exits non-zero, dies by a signal, cannot be
// started or whose line exceeds 4,095 characters has failed. A row whose command was never
// found prints "ERROR: unable to locate system command '<name>'" and exits with
// ExitStatusNoCommand.
int SysCmd(int row, int mode, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Simple commands of logged lines (cp -p and cp -pr of files and trees, chmod with an octal
// mode, chown -R, chgrp -R, ln -s, mv -f, mkdir -p, rm -f, rm -rf, touch) are carried out in
// the runner's own process when the table's program is GNU coreutils' and the case is one
// known to give exactly what the program gives: the same files, attributes, messages and
// status, the same log line, dot and failure report. Anything else runs the program. 1 by
// default; 0 (or OPZZ_REAL_COMMANDS=1 in the environment) runs every program.
extern unsigned char flSysCmdInProcess;
// Sees the regular files that commands carried out in process write and change: begin before
// a copy's first byte, data with its bytes in order, end once its attributes are set (ok 0
// when the copy failed), changed after a command changed a file's attributes or name (path
// is where it is now). Set by the program; null: nothing is watched.
struct SysCmdCopyWatch {
  void *context;
  void (*begin)(void *context, const char *path);
  void (*data)(void *context, const void *bytes, size_t length);
  void (*end)(void *context, const char *path, int ok);
  void (*changed)(void *context, const char *path);
};
extern const SysCmdCopyWatch *pSysCmdCopyWatch;
// Hook for runs that only show what they would do: when set, SysCmd hands it every command
// line it is about to run, in the form the log shows (logged: 1 when the run logs it), before
// logging or running it. A non-zero result means the command is not run and counts as
// succeeded; 0 lets it run as usual. Set by the program's entry, null otherwise.
extern int (*pSysCmdHook)(const char *line, int logged);
// "<dir>/<name> <flags>" of the row as a new pool string (ends in a blank when the row has
// no flags), or null when the command has no directory.
char *GetCmd(int row);
// Exit status when a row's command was never found (default 1; a program sets its own).
extern int ExitStatusNoCommand;
// 1: a failure in logged mode ends the run as in fatal mode.
extern unsigned char flSysCmdStrict;
// Failures of logged mode so far: their number, and each as "<reason> (<command> <text>)"
// (null outside 0..count-1).
int SysCmdFailureCount(void);
const char *SysCmdFailure(int index);
// The same failure as a person reads it (its reason through LocalMessage).
const char *SysCmdFailureShown(int index);
// "<dir>/<name>" as a new pool string, or null.
char *GetCmdNoFlags(int row);

// (end of Command table and command runner)


// ==== Command output, process table and print-subsystem probes ====

// One kept line of a command's output; the text (line end included) is stored right
// behind the fields in the same pool allocation. A chain is in output order.
struct CmdOutputLine {
  CmdOutputLine *next;  // following line, or null
  char *text;           // the line as read
};

// Runs "<dir>/<name> <flags> <text>" of the row (the text alone for the raw rows) through a
// pipe, unlogged, and gives the output lines holding pattern (all lines for a null or empty
// pattern), read 4,095 characters at a time. Null when no line was kept or the command
// cannot be started. The caller releases the chain with FreeResponseList. A row whose
// command was never found prints "ERROR: unable to locate system command '<name>'" and
// exits with status 0.
CmdOutputLine *GetCmdResponse(int row, const char *pattern, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The same lines joined in one new pool string, each ending in a line feed; null for none.
char *GetCmdResponseStr(int row, const char *pattern, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Releases every line of a chain; null is accepted.
void FreeResponseList(CmdOutputLine *chain);
// Directory of the installed programs the process probes judge by (set by the program
// before it asks; null: none). A process of program NAME counts only when it runs as root,
// as the user asking or as the owner of <dir>/NAME (its real and effective user the same),
// and, when that file exists and the process's executable can be read, when it runs that
// file (itself, the file it replaced, or as the script its interpreter was started on).
extern const char *pProcessProgramDir;
// " <pid> <pid> " of the processes whose command name (the sixth column of "ps -ace") is
// exactly program and that count (see pProcessProgramDir), in listing order, as a new pool
// string; null when none runs.
char *GetSysPsIdList(const char *program);
// For each running program of the comma-separated list, in list order, the line
// "<name> (<pid list>)\n"; a new pool string, or null when none runs.
char *CheckProcTableForExecs(const char *programs);
// Sends signal 9 to every process of program that counts, then pauses one second. 1 when every
// process was signalled (or none ran); 0 at once (after the pause) when permission was
// refused.
int KillProcessByName(const char *program);
// 1 when lpd is on the search path and its version text (lpd -V) names LPRng.
int SniffLprng(void);
// 1 when a process named cupsd runs as root (the cupsd of the command table, when found).
int SniffCUPS(void);

// (end of Command output, process table and print-subsystem probes)


// ==== Disk space probes ====

// Disk figures are in units of 1024 bytes (KiB): the free space comes from "df -P -k"
// (POSIX report: one data line per file system, never wrapped) and the occupied space from
// "du -s -k". The sizes on an installation medium (isize, tsize) are in the same unit.
struct DiskSpaceRecord {
  char line[512];  // the report's data line for the path's file system, as printed
  double avail;    // its "Available" figure in KiB; 0 when none was found
};

// Fills record for the file system holding path. 1 when the report's header has an
// "avail" column (avail 0 and line untouched when there is no data line), 0 otherwise.
int GetDiskSpace(const char *path, DiskSpaceRecord *record);
// Space the path occupies in KiB (first number of "du -s -k"); 0 when du prints nothing.
double DUPath(const char *path);
// The path, or its nearest existing ancestor, as a new pool string; *exists is set to 1
// when that is the path itself and left alone otherwise.
char *FindExistingPath(const char *path, int *exists);
// 1 when the file system of dir has at least needed KiB free, counting the space of the
// existing entry name in dir (about to be replaced); a dir without a report asks its parent.
int AvailSpace(const char *dir, const char *name, double needed);
// The larger of a and b; b when they are equal.
double MaxD(double a, double b);

// (end of Disk space probes)


// ==== Directory listings ====

#include <dirent.h>

// Directory word list: the entry names of a directory in one pool string, each preceded by
// a blank, with a final blank (" . .. a b "), in the order the directory yields them.

// Name of the next entry of an open directory stream, or null at its end.
char *ReadDir(DIR *stream);
// The word list of dir, or null when it cannot be opened. The caller releases it (PutMem).
char *GetDirFileList(const char *dir);
// The entries whose text after the last "." equals extension (every entry but "." and ".."
// for a null extension) as a word list; null when dir cannot be opened or none qualifies.
char *SearchDirFileList(const char *dir, const char *extension);

// (end of Directory listings)


// ==== Processes and formatting for the text-file and log layer (utils) ====

// Runs shell with the arguments "-c" and line and waits for it, like system(3) (SIGINT and
// SIGQUIT ignored and SIGCHLD blocked meanwhile). 0 with the wait status in *waitStatus, or
// the error number when the shell could not be started.
int RunShellCommand(const char *shell, const char *line, int *waitStatus);
// The line run by /bin/sh with its standard output readable (popen). Null when it cannot
// be started.
FILE *OpenCmdPipe(const char *line);
// Closes the pipe and waits for the command.
void CloseCmdPipe(FILE *pipe);
// Reason text for a finished command, "" when it succeeded; *result gets 0 or the
// non-zero error number SysCmd gives back. With shown, that also gets the reason as a person
// reads it (LocalMessage's translation; the English one is for the log).
std::string DescribeStatus(const char *name, int startError, int waitStatus, int *result,
                           std::string *shown = nullptr);
// Formats into a string (no length limit).
std::string FormatV(const char *format, va_list args);
// The entry names of a directory in the order it yields them; false when it cannot be read.
bool ListDirectory(const char *dir, std::vector<std::string> &names);

#endif // OPZZ_SYSCMD_H
