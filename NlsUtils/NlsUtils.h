// Language selection and translated strings.
#ifndef OPZZ_NLSUTILS_H
#define OPZZ_NLSUTILS_H

#include <cstddef>
#include <cstdio>
#include <string>

// ==== Translation catalogue ====

// Catalogues are typed record tables <pToolPath>/db/<language>/<name>.odb whose
// records are keyed "%d_%d" (group_number) and hold a NUL-terminated text,
// usually a printf format. The language comes from LANG through the language
// table in <pToolPath>/trans.conf (or record 999_1 of the English CoreString).

struct DbTHandle;

// The core catalogue, whose texts the menu engine and the help viewer show;
// set by the application, or opened in English by GetDesiredNLSLang.
extern DbTHandle *pDrvCoreDB;
// The chosen language (pool string), set by the first GetDesiredNLSLang.
extern char *pNLSLang;

// The language for this run, chosen once from LANG and the language table;
// "en_US" when nothing matches. The pool string is kept: callers copy it.
char *GetDesiredNLSLang(void);
// Reads <pToolPath>/<pName> and gives its normalised language table (a pool
// string: words each followed by a blank, lines ended by " \n"), or null when
// the file cannot be read.
char *ParseTransFile(const char *pName);
// Opens the catalogue <pToolPath>/db/<language>/<pName>.odb with the table
// flags of DbTOpen. Null when the English catalogue is absent; an absent
// catalogue of another language gives a handle whose fetches all miss.
DbTHandle *NlsOpenDB(const char *pName, int flags);

// Fetch modes of NlsFetchString and what follows the mode argument.
enum {
  NLS_FETCH_NUM = 0,    // int group, int number
  NLS_FETCH_KEY = 1,    // const char *key
  NLS_FETCH_KEY_2 = 2,  // const char *key (same as 1)
  NLS_FETCH_LONG = 3,   // int group, int number; never writes pOut
};
// Fetches a text by key. Gives, by case:
// - found, pOut null: a fresh pool string (the caller releases it; records
//   longer than 2048 bytes come whole in every mode);
// - found, pOut given (modes 0 to 2): pOut holding the text (it must hold the
//   whole text);
// - missing: the key text (modes 0, 3: a pool copy; modes 1, 2: the caller's
//   own key), also copied into pOut when given (modes 0 to 2);
// - no table and a key text, or no table and group or number 0, or an unknown
//   mode: the shared failure text "Error", which stays valid for the run and
//   is never released (PutMem of it is harmless: it is not a pool string).
char *NlsFetchString(DbTHandle *pDb, char *pOut, int mode, ...);
// Prints text group_number as a format with the further arguments; prints
// "Error" when the record is missing.
void Nlsfprintf(FILE *fp, DbTHandle *pDb, int group, int number, ...);
// Formats text group_number with the further arguments into pBuf (which must
// hold the result); writes "Error" when the record is missing.
void Nlssprintf(char *pBuf, DbTHandle *pDb, int group, int number, ...);
// Copies pSrc into pOut (size bytes, cleared first), replacing the n-th "%s"
// by text group_n of the core catalogue. Gives pOut; the result is cut to
// size - 1 characters.
char *NlsGuiStrCvt(const char *pSrc, int group, char *pOut, int size);
// 16 upper-case hex digits: the weighted and the plain sum of the text's
// signed bytes ("%08X%08X"), in a static buffer the next call overwrites.
char *NlsCalcStrVal(const char *pText);

// A catalogue text as the terminal shows it: converted from the catalogues' UTF-8 to the
// character set of the locale (LC_CTYPE) where that differs and is not the C locale's ASCII
// ("?" for what the set cannot show, after iconv's transliteration), and its control
// characters other than tab and newline shown as "^[" and the like. NlsLocalText gives a
// pool string; NlsLocalString a string. An absent text gives "".
char *NlsLocalText(const char *text);
std::string NlsLocalString(const char *text);

// Menu texts from the core catalogue, group 25 (each at most 127 characters).
// Stores a pool copy of text 25_n in *ppField (a menu title).
void NlsTtyMenuCvt(const char **ppField, int n);
// (The item forms, NlsTtyMenuItemCvt and the like, belong to the menu engine:
// TextMenu/TextMenu.h.)

// The text part of a catalogue source line with its escapes (\n \t \r \\ \xHH) turned
// into the bytes they stand for; false with the reason in *error on a bad escape.
bool NlsUnescape(const std::string &in, std::string *out, std::string *error);

// ---- The programs' own messages ----
// Errors, usage texts, summaries and questions of the programs are written in English in
// their code; the catalogue Messages (data/<language>/Messages.txt, built into every program)
// gives each English text its translation under the same key. NlsMessage gives the text a
// person reads for an English text: its translation in the language of the messages,
// converted to the terminal's character set, or the English text itself when the language
// is English or the catalogue has no translation. The result stays valid for the run.
const char *NlsMessage(const char *english);
// The language of the messages: by default the one the language table built into the
// program gives for LANG (as the menus choose theirs), taken at the first message. A
// program that has its own choice sets it first ("fr_FR"; "en_US" for English).
void NlsMessageLanguage(const char *language);
// The character set to show messages in: the one of the locale the environment names
// (LC_ALL, LC_CTYPE, LANG) now, kept for the run; a program that changes LANG calls this
// first. Without it the first message takes it. Called before the first message is shown
// (texts given out before keep their characters).
void NlsMessageCharset(void);
// The same from the locale of that name ("fr_FR.ISO-8859-1"); the environment's for "".
void NlsMessageCharsetOf(const char *locale);
// A UTF-8 text (a program's own table of texts) in the character set of the messages: the
// text itself where that is UTF-8 or the C locale's, else a converted copy kept for the run.
const char *NlsMessageShown(const char *text);
// Makes the library's own messages (utils, SysCmd) go through NlsMessage.
void NlsUseMessages(void);

// (end of Translation catalogue)


#endif // OPZZ_NLSUTILS_H
