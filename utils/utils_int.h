// Internals of the utils module: path pieces without the static buffers' length limits.
#ifndef OPZZ_UTILS_INT_H
#define OPZZ_UTILS_INT_H

#include <string>
#include <string_view>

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
// Before a command appends to the log by its path: creates a missing log safely and tells
// whether the log is a regular file of ours with one name (else its output is discarded).
bool PrepareLogForCommands(void);

#endif // OPZZ_UTILS_INT_H
