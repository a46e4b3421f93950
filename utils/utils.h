// Text utilities, log and errors, text files and file-system verbs.
#ifndef OPZZ_UTILS_H
#define OPZZ_UTILS_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// ==== Console input, tokens and keyword lists ====

// Reads one line from standard input into buf (at most size - 1 characters, newline not
// kept, NUL-terminated). Characters past size - 1 stay unread for the next read.
// Returns buf, or null at end of input when nothing was read.
char *Gets(char *buf, int size);

// Special text argument of GetToken, GetTokenD and GetTokenParse: continue the scan in
// line mode (a token ended by a newline is not returned; the call gives null instead).
#define TOKEN_LINE_MODE (reinterpret_cast<char *>(-1))

// Shared tokenizer state. One scan at a time; nesting callers save szTokenIn, run their
// inner scan and resume with SetTokenBuf(saved).
constexpr int TOKEN_MAX = 254;             // longest token GetToken returns
extern char GetTokenBuf[TOKEN_MAX + 1];    // the token of the last GetToken call
extern const char *szTokenIn;              // unread rest of the text after the last token
extern char chTokenDel;                    // last delimiter met by the last call, 0 if none

// Restarts the shared scan at text (sets both the scan position and szTokenIn).
void SetTokenBuf(const char *text);
// The shared scan position.
const char *GetTokenBufInput(void);

// Next token of text (null: continue; TOKEN_LINE_MODE: continue in line mode), delimited by
// any character of delims; runs of delimiters count as one, backslash escapes \n \r \t and
// \<any> are translated. The text is not modified. Returns GetTokenBuf, or null when no token
// is left. Tokens longer than TOKEN_MAX are cut: the rest of that token is skipped.
char *GetToken(const char *text, const char *delims);
// Reentrant form: the scan position lives in *cursor and the token goes to out, which
// must hold the longest token plus its NUL. Sets chTokenDel only. Returns out or null.
char *GetTokenD(const char *text, const char *delims, const char **cursor, char *out);
// Tokenises text in place: delimiters met are overwritten with NUL, escapes are left as
// they are. Returns the token's start inside text, or null. Any length.
char *GetTokenParse(char *text, const char *delims);
// Splits text in place into at most max words stored in slots (unused slots set to null).
// Returns the number of words stored.
int ParseStr(char *text, const char *delims, char **slots, int max);
// The n-th token (1-based; n <= 1 gives the first) through the shared tokenizer, or null.
char *GetTokenN(const char *text, const char *delims, int n);
// Number of tokens of text; the shared scan position and GetTokenBuf are left as they were.
int GetTokenCount(const char *text, const char *delims);

// Keyword lists: list[0] is the delimiter, entries follow each ended by it (the last one
// may lack it), e.g. ",y,yes,n,no,". Result: 1-based number of the entry equal to word,
// 0 when absent or when word or list is null. FindTokenC ignores letter case.
int FindToken(const char *word, const char *list);
int FindTokenC(const char *word, const char *list);

// First occurrence of pattern in text, or null (also for null or empty text or pattern).
char *StrStr(const char *text, const char *pattern);

// Path stripping. Each result lives in the function's own static buffer and stays valid
// until the next call of the same function. Results longer than the buffer are cut.
char *StripExt(const char *path);       // name.tar.Z -> name (leading dots stay)
char *StripPathName(const char *path);  // dir/file.ext -> ext, x/y/z.txt -> x
char *StripPath(const char *path);      // /usr/bin/ -> bin
char *StripPathExt(const char *path);   // /usr/lib/libx.so.1 -> libx
char *StripFn(const char *path);        // directory part: /a -> /, a/b/ -> a/b, a -> .

// First non-white-space position of text, or null for null.
char *SkipSpace(const char *text);

// (end of Console input, tokens and keyword lists)


// ==== String helpers ====

// Number of characters before the NUL; 0 for null.
int StrLen(const char *text);
// First ch in text that is not escaped by a backslash, or null. Never finds \\ or NUL.
char *StrChr(const char *text, int ch);
// The n-th (1-based) ch in text, or null.
char *StrNChr(const char *text, int ch, int n);
// The n-th (1-based, overlapping) occurrence of pattern in text, or null.
char *StrNStr(const char *text, const char *pattern, int n);
// First occurrence of pattern in text ignoring letter case, or null (also for empty pattern).
char *StrCaseStr(const char *text, const char *pattern);
// Sorts the entries of a delim-separated list in place (selection sort, stable; leading
// delimiters stay). A last entry without a delimiter that moves forward gets one, so
// "c,b,a" gives "a,b,c,": in pool memory, which always has the byte for it; any other list
// keeps its length and gives "a,b,c".
void SortTokens(char *list, char delim, int ignoreCase);
// Copies len bytes from src to dst, in reverse order when reverse is non-zero.
void SetVarContent(void *dst, const void *src, int len, int reverse);
// Converts value between units 0 = inches, 1 = centimetres, 2 = points; other pairs give
// value unchanged.
float CvtFloatFormat(double value, int from, int to);
// Removes every backslash from text in place; returns text (null for null).
char *StripAllBackslashes(char *text);
// Removes non-printable characters from text in place (newline and carriage return kept
// when keepLineEnds is non-zero); returns text, null for null.
char *StripNonPrint(char *text, int keepLineEnds);
// 1-based number of the entry of list (entries separated by delim, a leading delim
// skipped) equal to word, or 0.
int FindTokenWithDelim(const char *list, const char *word, char delim);

// text as it may go to a terminal: control characters other than tab and newline are
// shown in caret notation as less shows them ("^[" for ESC, "^M" for a carriage return,
// "^?" for DEL), and the C1 controls of the locale's character set as "<U+009B>" (UTF-8)
// or "<9B>" (ISO 8859 sets). Everything else is kept byte for byte.
std::string ShowControls(std::string_view text);

// (end of String helpers)


// ==== Log file and error reporting ====

// One plain-text log per run: /tmp/<my_name>.log, opened once per process. The first
// message empties it, later ones are appended. It is a regular file of the running user
// with one name and the mode LogFileMode: anything else at its name (a link, a FIFO, a file
// of another user, of another mode or with more names) is replaced by a new log before the
// first entry. A log that cannot be had is reported once and the run goes on without it.
extern char *my_name;               // program name (last part of argv[0]); names the log; set by the entry
extern unsigned char flUseLog;      // 1: the log is written (set by the entry first thing)
extern unsigned char flSysCmdLog;   // 1: SysCmd records commands and prints dots (set by InitSysCmdList)
extern const char *pLogPath;        // directory of the log, "/tmp" (set again on every write)
extern FILE *pLog;                  // the log, open (unbuffered) once the run has used it, else null
extern int LogFileMode;             // mode of the log (default 0644; 0600 for a log that may hold secrets)
// 1: a log that cannot be had is not reported at once on a line of its own but on the error
// line the run ends with (SeeLogHint), or, when it ends without one, on its own line at exit.
extern unsigned char flLogReportOnErrorLine;
// Opens the log at path for appending, as the run's own log is opened: a regular file of the
// running user with one name and mode; anything else there is replaced, before anything is
// written, by a new empty log made under a private name and renamed over it. Gives the
// descriptor (close-on-exec) or -1.
int OpenLogFile(const char *path, int mode);

// Appends the formatted text to the log unchanged (nothing while flUseLog is 0). When the
// log cannot be had safely it prints "ERROR: couldn't open <path>" on standard error, once.
void PutLogMsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern int LogWarningCount;         // warnings written to the log this run (failed logged commands...)
// Exit status of the library's own end of the process when a file that must be read
// cannot be opened (OpenInputFile with kReportFatal). A program sets it from its own table.
extern int ExitStatusInput;
extern unsigned char flDotsOpen;    // 1 while progress dots stand on the current output line
extern unsigned char flProgressLine;  // 1 while a progress line tells a step: no dots meanwhile
// Ends an open line of progress dots on standard output, so that a report on standard
// error does not follow them on the same terminal line.
void EndProgressLine(void);
// "; see <log>" once the run has written its log (the tail of every fatal error line),
// else "" (also when the log could not be opened). With flLogReportOnErrorLine, a log that
// could not be opened and was not reported yet: "; couldn't open <log>", its one report.
const char *SeeLogHint(void);
// Path of the run's log, /tmp/<my_name>.log.
const char *LogFileName(void);

// The text a person reads for an English message of the library (its errors and
// warnings): LocalMessage gives what pLocalMessage makes of it (a program that translates
// its messages sets it), else the English text. The log keeps the English text.
extern const char *(*pLocalMessage)(const char *english);
const char *LocalMessage(const char *english) __attribute__((format_arg(1)));
// n with its noun, from the local formats of one, of many ("%d warnings") and of none
// ("0 warnings"): a language may say none as it says one.
std::string CountedMessage(int n, const char *one, const char *many, const char *none);
// A text of several lines (a usage, a help text) with each line, without its line end,
// replaced by LocalMessage of it: a line added or changed later shows in English until it is
// translated, the others stay translated. A new pool string.
char *LocalLines(const char *text);

// How a failure is reported: the report of the input functions, the type of ErrorMsg and
// of SysCmdP.
enum ReportMode : int {
  kReportNone = 0,   // nothing is said
  kReportWarn = 1,   // reported, and the run goes on
  kReportFatal = 2,  // reported, and the run ends
};
// Formats into Line; kReportWarn prints "WARNING: <text>" on standard error and returns,
// kReportFatal prints "ERROR: <text>" there (on a line of its own, with SeeLogHint) and exits
// with status; kReportNone (or any other type) prints nothing.
void ErrorMsg(int type, int status, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Called by kReportFatal (and by the command runner for a failing fatal command) with the
// status and the text after its line, just before the exit (null: nothing is called). A program that tells its end in a document of its own sets it.
extern void (*pErrorExitHook)(int status, const char *text);
// Prints "\n<my_name>: <text> : <system error text>" on standard error and exits with 1.
[[noreturn]] void SysError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints "<my_name>: <text>\n" on standard error.
void errormsg(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A wrong command line, as GNU tools report it: "<my_name>: <text>" and then
// "Try '<my_name> --help' for more information." on standard error. Returns 2, the
// status of a usage error; the caller ends the program with it.
int UsageError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The format of UsageError's second line, one "%s" for the program's name; null for the
// English "Try '%s --help' for more information." A tool sets it from its catalogue.
extern const char *pUsageHint;
// Ends the process with the given status.
[[noreturn]] void exit_app(int status);
// Writes the formatted text to path opened with the stream mode (such as "wt"); a
// permissions value other than 0 is set on the open file. 1 on success; 0 after
// "ERROR: couldn't open <path>" on standard error.
int CreateTextFile(const char *path, const char *mode, int permissions, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Raw runner without the command table: runs the line (at most 511 characters) through
// /bin/sh; kReportWarn and kReportFatal echo it and report a failure (kReportFatal then
// exits with 1). Always pauses one second afterwards and gives the status of that pause.
int SysCmdP(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));

// (end of Log file and error reporting)


// ==== Shell quoting ====

// The text as one single-quoted shell word ('it'\''s' form) in a new pool string; a null
// text gives ''. Never null. Every outside value put into a command line goes through this.
char *ShellQuote(const char *pText);

// (end of Shell quoting)


// ==== JSON text ====

// length bytes of text as one JSON string, quotes included, in a new pool string: '"' and
// '\\' escaped, control characters and DEL as \n, \t, \r or \u00XX, UTF-8 sequences kept,
// every other byte (not UTF-8) as the character of that number (\u0080 to \u00ff). Never null.
char *JsonText(const char *text, std::size_t length);
// The same for a NUL-terminated text (null gives "").
char *JsonString(const char *text);

// (end of JSON text)


// ==== Files, directories, users and environment ====

// File-system changes, each an ordinary command run through SysCmd. Outside values are
// shell-quoted, so any name is taken as a plain name.

// Makes sure dir exists (mkdir -p) and, with a file, that dir/file exists (touch); then sets
// mode, owner and group (each only when not null) of the file, or of dir without a file.
// Every command runs in fatal mode: a failure ends the run.
void CreateFile(const char *dir, const char *file, const char *mode, const char *owner,
                const char *group);
// Removes dir/name (dir alone when name is null; name as the whole path when dir is null),
// directories with their contents (rm -rf, logged mode). Nothing happens when it is absent.
void DeleteFile(const char *dir, const char *name);
// The same removal; a null name means path is the whole path.
void DeleteFile_(const char *path, const char *name);
// Renames dir/old to dir/new (mv -f, unlogged command, failures warn in the log), replacing
// dir/new. Nothing happens when dir/old is absent. A null dir takes old and new as paths.
void RenameFile(const char *dir, const char *oldName, const char *newName);

// The directory the program was started from, from argv0 and the working directory only
// (not normalised). New pool string.
char *GetToolPath(const char *argv0);
// Name of the user running the program (first line of whoami; without whoami, or when it
// prints no name, "root" for uid 0, else "User ID:  <uid>"). New pool string, or null when
// whoami cannot be started.
char *GetUserName(void);
// The host name cut at its first CR or LF, as a new pool string; null when there is none.
char *GetHostname(void);
// Pool copy of an environment variable's value, or null when it is unset.
char *GetEnv(const char *name);

// (end of Files, directories, users and environment)


// ==== Path trust ====

// Flags of TrustedPath.
enum TrustFlags {
  TRUST_MAY_BE_MISSING = 1,  // the path may end in components that do not exist yet
  TRUST_SHARED_LAST = 2,     // the path may end in a shared sticky directory (like /tmp)
  TRUST_FILE = 4             // the path names a regular file, not a directory
};

// 1 when no user but root can change what the absolute path leads to, examined component by
// component from "/" without following a link before its directory is known to be safe:
// every directory is owned by root and writable by nobody else (group root aside; an access
// ACL entry that grants write to another user or group counts), except a root-owned sticky
// directory whose next entry belongs to root. Links are followed only from
// such directories. 0 otherwise, with a one-line reason in why (size bytes) naming the
// directory at fault with its owner and mode.
int TrustedPath(const char *path, int flags, char *why, int size);

// (end of Path trust)


// ==== Input files and line reader ====

// Shared buffers and the current input file. One input file at a time; every reader
// overwrites its buffer on the next call.
constexpr int LINE_BUF_SIZE = 4096;
constexpr int LINE_SIZE = 262143;
extern char LineBuf[LINE_BUF_SIZE];   // line of GetFileLine / content of GetFileContent
extern char Line[LINE_SIZE];          // shared work buffer; GetLine's line, ErrorMsg's text
extern char *pLine;                   // start of Line, set by every GetLine
extern int LineLen;                   // after GetFileLine: characters before the last physical line
extern int LineCnt;                   // physical lines consumed by the last GetLine
extern long InPos;                    // offset of the physical line that gave GetLine's result
extern FILE *pIn;                     // current input file, or null
extern char InputFileName[256];       // name given to the last OpenInputFile
extern int FileStatus;                // 0 open, 1 closed or ended, 2 last open failed
extern unsigned char flInputFilterState;  // 1: GetLine strips comments and leading blanks
extern long SavedFileSize;            // size of the file GetSavedFileContent last examined

// Opening. report: a ReportMode (kReportNone, kReportWarn, kReportFatal).
// Closes old (when not null) and opens path with the stream mode; the stream, or null.
FILE *OpenFile(FILE *old, const char *path, const char *mode, int report);
// As OpenFile with the path formatted (at most 511 characters; a longer one is not opened).
FILE *OpenFileF(FILE *old, const char *mode, int report, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// open(2) with the flags (mode 0666 when creating); negative after
// "ERROR: can't open file, <path>" on standard output.
int OpenRawFile(const char *path, int flags);

// Makes path the current input file (closing the previous one). 1, or 0 after reporting
// "can't open file, <path>" through ErrorMsg(report, ExitStatusInput, ...) with LineBuf
// emptied.
int OpenInputFile(const char *path, int report);
int OpenInputFileF(int report, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Next line of the current input file into LineBuf (510 characters a piece, line end
// kept); lines ending in backslash-newline are joined (up to 4,095 characters). 1, or 0
// at the end (the file is then closed) or without a current input file.
int GetFileLine(void);
// First word of the next line that does not start with '#' and holds a non-delimiter,
// moved to the start of LineBuf. 1, or 0 at the end or for null delimiters.
int GetFileTextLine(const char *delimiters);
// Closes the current input file if one is open.
void CloseInputFile(void);

// Filtering reader of pIn into Line: strips /* */ and // comments and leading white space
// and the line end while flInputFilterState is 1. Gives the physical lines consumed, 0 at
// the end.
int GetLine(void);
int GetLineN(int count);
int GetLinePos(long offset);
// fgets of at most size - 1 characters from the byte offset.
char *fgetsp(char *buffer, int size, FILE *stream, long offset);

// Whole files; dir and name are joined with "/" (dir alone for a null name).
// At most 4,095 bytes into LineBuf; 0 when it cannot be opened (LineBuf holds the path).
int GetFileContent(const char *dir, const char *name);
// The whole file in a new pool buffer (size + 1, NUL-terminated); null for a missing or
// empty file. SavedFileSize holds the size.
char *GetSavedFileContent(const char *dir, const char *name);
// At most size - 1 bytes into buffer, NUL-terminated; 0 when it cannot be opened.
int GetFileContentR(const char *dir, const char *name, char *buffer, int size);

// Probes.
// 1 when the directory lists an entry of that name (any kind, dangling links, "." and ".."
// included; exact comparison). A null dir takes name as the whole path, a null or empty
// name takes dir as the whole path; trailing slashes of a whole path are ignored.
int FindFile(const char *dir, const char *name);
// 1 when stat(2) succeeds on dir/name (or whichever is given); links followed.
int FindFile_(const char *dir, const char *name);
// 0 absent, 1 directory, 2 symbolic link (not followed), 3 anything else.
int GetFileType(const char *path);
// Size in bytes / modification time (links followed); 0 when the status cannot be read.
long GetFileSize(const char *path);
long GetFileTime(const char *path);
// First line (at most 510 characters) of path holding pattern (the first line for a null
// pattern) in a buffer of its own; null when it cannot be opened or nothing matches.
char *FileSearch(const char *path, const char *pattern, int report);

// (end of Input files and line reader)


// ==== Package-list lines ====

// The rules by which a package's pkg.list line is read, shared by the installer that carries
// it out and the checker that reviews it. Form: directive argument [destination] [key value]...
// with any number of leading release conditions "v OPERATOR VERSION".

// Directives: numbers in ",dir,dirto,t,c,m,#,v,s,newdir,checkps"; any other word is
// PKG_OTHER, carried out as "c".
enum PkgDirective { PKG_OTHER, PKG_DIR, PKG_DIRTO, PKG_TOUCH, PKG_COPY, PKG_IF_EXISTS,
                    PKG_COMMENT, PKG_RELEASE, PKG_IF_EXISTS2, PKG_NEWDIR, PKG_CHECKPS };
// Attribute keys: numbers in ",mode,bat,owner,group,link,name,sed"; an unknown key is
// skipped together with its value.
enum PkgKey { PKG_KEY_UNKNOWN, PKG_KEY_MODE, PKG_KEY_BAT, PKG_KEY_OWNER, PKG_KEY_GROUP,
              PKG_KEY_LINK, PKG_KEY_NAME, PKG_KEY_SED };

// A word of a line: offset and length in the line's text.
struct PkgWord {
  int start;
  int length;
};
// Enough for every word of the longest line the line reader gives.
constexpr int PKG_MAX_WORDS = LINE_BUF_SIZE / 2 + 1;

// A line taken apart. Indexes are word numbers; -1 where the line has no such word.
struct PkgLine {
  const char *text;             // the line itself (not copied: it must outlive the result)
  int count;                    // number of words
  PkgWord word[PKG_MAX_WORDS];  // the words in order
  int conditions;               // leading release conditions, 3 words each, from word 0
  int directive;                // the directive after them; -1 when the line ends in one
  int kind;                     // its PkgDirective
  int argument;                 // the directive's argument
  int destination;              // the destination of "dirto"
  int attributes;               // first key of the key-value pairs (count when none)
};

// Splits line into words at blanks, carriage returns, newlines and the backslash-newline of
// a joined line (a tab belongs to a word, nothing is escaped). Stores at most max words;
// gives the number stored.
int PkgListSplit(const char *line, PkgWord *words, int max);
// Splits text (null: an empty line) and finds its parts, as if every condition held.
void PkgListParse(const char *text, PkgLine *out);
// Pool copy of word index of line; "" for a word it does not have.
char *PkgListWord(const PkgLine *line, int index);
// PkgDirective of word, PkgKey of word; exact case.
int PkgListDirective(const char *word);
int PkgListKey(const char *word);
// Condition operator: 1 "<", 2 "<=", 3 "=", 4 ">", 5 ">=", 0 for any other word.
int PkgListRelation(const char *op);
// Whether release OP version holds, compared as text in strcmp order: 1 holds, 0 fails,
// -1 for an unknown operator.
int PkgListReleaseHolds(const char *release, const char *op, const char *version);
// When the pair starting at word first is a "sed" key followed by a value, that first sed's
// value is the whole rest of the line: gives its offset in the text (the character after the
// separator ending the key) and in *length its length up to the line end, newline and
// carriage returns not counted. -1 when the pair is no such sed.
int PkgListLeadingSed(const PkgLine *line, int first, int *length);
// Splits length characters of text into words as the shell would (blanks separate; single
// quotes, double quotes and backslashes quote; nothing is expanded), each word ended by a NUL
// in out (size bytes). Gives the number of words; -1 for an unbalanced quote, -2 when out is
// too small (2 * length + 2 bytes always suffice).
int PkgListShellWords(const char *text, int length, char *out, int size);

// Why value, meant as a path inside the package or the application directory, would lead
// outside it: "is an absolute path" or "holds a '..' component"; nullptr when it stays inside.
const char *PkgListPathEscapes(const char *value);

// (end of Package-list lines)


// ==== In-place text file editing ====

// Every editor rewrites "<base>.<ext>" (the base alone for an empty extension) line by
// line through the temporary file "<base>.<ext>out" beside it, which then replaces the
// file in one rename and keeps its permissions; a failed replacement leaves the file as it
// was. Result: the status of the move, 0 on success (-1 when the temporary file could not
// be written completely; the file is then untouched). A file or temporary file that cannot
// be opened, or a name longer than 127 characters, ends the run (SysError, status 1).
// Lines are whole physical lines of any length.

extern char Fn[128];     // file of the caller-driven pass (set by OpenIOFiles)
extern char FnOut[128];  // its temporary file: Fn with "out" appended
extern FILE *pOut;       // output of the caller-driven pass; also the menu engine's settings stream

// Replaces the first occurrence of pattern in each line by text.
int FileChange(const char *base, const char *ext, const char *pattern, const char *text);
// Replaces every character `code` by the characters of codes, a comma-separated list of
// "%i" numbers (decimal, 0x hex, leading-0 octal, signed: a negative code is the byte it
// wraps to; at most 135; a 0 or a piece that is no number ends it); null deletes it.
int FileChangeChar(const char *base, const char *ext, int code, const char *codes);
// Spares the first `skip` lines holding pattern; deletes its first occurrence in later ones.
int FileDel(const char *base, const char *ext, int skip, const char *pattern);
// By how[0] on lines holding text: 'b' deletes what precedes it, 'a' what follows it (the
// line then ends with a line feed), 'l' the line; 'c' deletes every character of code
// text ("%i"); "" deletes the first occurrence. Any other code: 1, nothing touched.
int FileDelFormat(const char *base, const char *ext, const char *how, const char *text);
// Writes the template before every line. "%s<n>" in it starts the counter at n and is cut
// out of the caller's template; "%#<t>" makes lines before counter t get nothing and later
// ones the template with the counter minus t as five digits in place of "%#<t>".
int FileInsert(const char *base, const char *ext, char *templ);
// As FileInsert, only before lines holding pattern (only they advance the counter).
int FileSearchInsert(const char *base, const char *ext, char *templ, const char *pattern);
// Spares the first `skip` lines holding pattern; deletes every later one.
int FileDelLine(const char *base, const char *ext, int skip, const char *pattern);
// Spares the first `skip` lines holding pattern; every later one is deleted together with
// the next line holding end (and not pattern) after it. Lines between stay.
int FileDelLinePair(const char *base, const char *ext, int skip, const char *pattern, const char *end);

// Caller-driven pass: opens the file as the current input file pIn and "<file>out" as pOut
// (Fn and FnOut set); gives pOut. The caller reads with the line readers and writes pOut.
FILE *OpenIOFiles(const char *base, const char *ext);
// Closes pIn and pOut and moves FnOut over Fn; the status of the move, 0 on success.
int ReplaceInputFile(void);

// Name from the words of text ("print-driver setup 2" -> "PrintDriverSetup2"): everything
// before the first letter is skipped, other non-alphanumerics separate words. Static
// buffer of 255 characters, overwritten by the next call.
char *GenName(const char *text);

// (end of In-place text file editing)


// ==== Path pieces and the log path, shared with the command runner (SysCmd) ====

// Directory part: everything before the last "/"; "/" when that is the first character;
// "." for a text without "/" (or an empty one).
std::string DirPart(std::string_view path);
// The text after the last "/".
std::string LastPart(std::string_view path);
// The path without trailing slashes ("/" stays "/").
std::string TrimSlashes(std::string_view path);
// "<dir>/<name>", or dir alone when name is null.
std::string JoinPath(const char *dir, const char *name);

// Path of the run's log, "/tmp/<my_name>.log".
std::string LogFilePath(void);
// Before a command appends to the log by its path: opens the run's log when it is not open
// yet and tells whether the path still names that file (else the output is discarded).
bool PrepareLogForCommands(void);

#endif // OPZZ_UTILS_H
