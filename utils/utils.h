// Text utilities, log and errors, text files and file-system verbs.
#ifndef OPZZ_UTILS_H
#define OPZZ_UTILS_H

#include <cstddef>
#include <cstdio>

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
// Sorts the entries of a delim-separated list in place (selection sort, stable).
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

// (end of String helpers)


// ==== Log file and error reporting ====

// (end of Log file and error reporting)


// ==== Shell quoting ====

// (end of Shell quoting)


// ==== Files, directories, users and environment ====

// (end of Files, directories, users and environment)


// ==== Input files and line reader ====

// (end of Input files and line reader)


// ==== In-place text file editing ====

// (end of In-place text file editing)


#endif // OPZZ_UTILS_H
