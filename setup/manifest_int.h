// Private to setup/: the manifest's records, their text form and the removal rules.
#ifndef OPZZ_SETUP_MANIFEST_INT_H
#define OPZZ_SETUP_MANIFEST_INT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One path an installation created or replaced, as it was when the run ended.
struct ManifestEntry {
  char kind = 'f';    // 'f' regular file, 'd' directory, 'l' symbolic link, 'o' anything else
  unsigned mode = 0;  // permission bits with set-id and sticky bits (07777)
  unsigned uid = 0;
  unsigned gid = 0;
  std::string info;   // 'f': SHA-256 in hex; 'l': the link's text; otherwise "-"
  std::string path;   // absolute path
};

struct Manifest {
  std::string version;  // package version
  std::string target;   // target directory of the installation
  std::string app;      // application directory <target>/Orvan/opzz
  // Every listed path was on disk before the manifest was written (header "# synced yes").
  // False for a run with --unsafe-io and for manifests of installers that did not sync.
  bool synced = false;
  // Listed paths the installation no longer has that its run could not remove (headers
  // "# dropped <path>"): they stay listed, so that a later run or uninstall removes them.
  std::vector<std::string> dropped;
  std::vector<ManifestEntry> entries;  // in order of creation
};

// The fixed places: the state directory, the manifest in it and the copy kept in the
// application directory.
extern const char *const kStateDir;
extern const char *const kManifestPath;
extern const char *const kAppManifestName;

// A field as the manifest writes it: backslash as "\\", every byte up to blank and DEL as
// "\0ooo" (printf %b form); other bytes as they are.
std::string EscapeField(std::string_view text);
// The reverse; false for a malformed escape.
bool UnescapeField(std::string_view text, std::string *out);

// Reads a manifest file. False (with a reason) when it cannot be read or a line is
// malformed; an absent file gives false with errno-style reason "absent". *readError, when
// given, is set to the errno of a file that is there but cannot be opened or read, else 0.
bool ReadManifest(const std::string &path, Manifest *manifest, std::string *reason, int *readError = nullptr);
// Writes it through a temporary file in the same directory, synced, then renamed into place
// (mode 0644), and syncs the directory. False on any failure (nothing replaced then, and the
// temporary file removed).
bool WriteManifest(const std::string &path, const Manifest &manifest);
// The text of a manifest file.
std::string FormatManifest(const Manifest &manifest);

// Describes what is at path now (lstat, not followed). False when nothing is there. A
// regular file that cannot be read gets an empty info (errno tells why).
bool DescribePath(const std::string &path, ManifestEntry *entry);
// Incremental SHA-256: update with the bytes in order, then hex once (lower-case hex).
struct Sha256Hasher {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block[64] = {};
  std::size_t used = 0;
  uint64_t bytes = 0;
  void (*compress)(uint32_t[8], const unsigned char *, std::size_t);

  Sha256Hasher();
  void update(const void *data, std::size_t n);
  std::string hex();
};

// The runner's copies in process are hashed as they are written (digests.cpp): WatchCopies
// starts that; CopiedDigest gives the SHA-256 of path when a copy wrote it and nothing has
// changed it since, else "".
void WatchCopies(void);
std::string CopiedDigest(const std::string &path);
// SHA-256 of a file's content in lower-case hex; "" when it cannot be read (errno set).
std::string Sha256OfFile(const std::string &path);
std::string Sha256OfText(std::string_view text);
// The same of what an open descriptor reads from where it stands to its end.
std::string Sha256OfFd(int fd);

// What removing one listed path by the uninstall rules did.
enum RemoveOutcome {
  kRemoveDone,         // removed
  kRemoveAbsent,       // already gone
  kRemoveSaved,        // a file changed since installation: renamed to <path>.save
  kRemoveKeptChanged,  // something else is there now (other kind, other link text): kept
  kRemoveKeptNotEmpty, // a directory that still holds entries: kept
  kRemoveFailed        // the removal failed, or a file could not be read to compare it
                       // (reason in errno)
};
RemoveOutcome RemoveListedPath(const ManifestEntry &entry);
// The same in two steps: what the rules do with the path as it is now, and doing it later
// whatever became of the path meanwhile (a file judged unchanged is removed even if the
// package's own program changed it since).
enum RemoveAction { kActAbsent, kActRemove, kActSave, kActKeep, kActRmdir, kActUnreadable };
RemoveAction JudgeListedPath(const ManifestEntry &entry);
RemoveOutcome ApplyRemoval(const ManifestEntry &entry, RemoveAction action);
// Records how to undo the removal of each entry as judged (uninstall.cpp), before the first
// removal is made: last entry first, as they are removed.
void JournalRemovals(const std::vector<ManifestEntry> &entries, const std::vector<RemoveAction> &actions);
struct RemoveResult {
  RemoveOutcome outcome;
  int error;  // errno of kRemoveFailed
};
// Removes the entries in reverse order, reporting every kept path on standard output and in
// the log. Gives the number of entries that could not be removed; with results, what became
// of each entry (results[i] for entries[i]); with actions, each is carried out as judged
// before (ApplyRemoval) instead of as it is now.
int RemoveListedPaths(const std::vector<ManifestEntry> &entries, std::vector<RemoveResult> *results = nullptr,
                      const std::vector<RemoveAction> *actions = nullptr);

// The files of an installation whose manifest (read from manifestPath) does not say that
// they were synced, that differ from their SHA-256 without an administrator's hand: writes of
// the run that wrote the manifest which never reached the disk (a power cut). Such a file is
// empty or all zero bytes while the manifest records other content, or it was last changed
// no later than the manifest was written. Every other difference is an edit. None for a
// synced manifest.
std::vector<std::string> DamagedFiles(const Manifest &manifest, const std::string &manifestPath);
// The line that names a damaged file ("damaged, ...: <path>\n", the path escaped).
std::string DamagedLine(const std::string &path);
// Takes the damaged files of the manifest for the package's own: each is named on standard
// output and through log, and its entry describes the content it has now (so that it is
// replaced or removed, never kept as an edit). Gives their number.
std::size_t AcceptDamagedFiles(Manifest *manifest, const std::string &manifestPath,
                               void (*log)(const std::string &line));

// Package version of this medium: the one-line file "version" of the medium when it counts
// (MediumVersion), else the installer's own.
std::string PackageVersion(void);

// 1 when path is below (or equal to) dir, comparing whole components.
bool PathWithin(std::string_view path, std::string_view dir);

// ---- Kept generations and the history (generation.cpp) ----

// A generation kept by this run: its number, the version it holds, and the files (and their
// bytes) stored for it because the new installation does not hold their content.
struct KeptGeneration {
  int number = 0;  // 0: none kept
  std::string version;
  std::size_t files = 0;
  unsigned long long bytes = 0;
};
// Before the commit of a run that replaced the earlier installation (its manifest earlier):
// keeps it as the newest generation, unless --keep-generations is 0 or (without always) the
// new installation is of the same version. Each of its files whose content the new
// installation (its manifest entries now) lacks is taken from the first of before(path)
// that holds that content (the journal's copies). Made through the journal, so that a run
// that does not reach its commit takes it away; ends the run when it cannot be written.
KeptGeneration KeepGeneration(const Manifest &earlier, const std::vector<ManifestEntry> &now, bool always,
                              const std::function<std::vector<std::string>(const std::string &)> &before);
// After the commit: removes all but the newest --keep-generations generations, and what a
// rollback took back. RemoveTakenGenerations removes only the latter (left by a run killed
// after its commit).
void PruneGenerations(void);
void RemoveTakenGenerations(void);
// The newest generation's directory ("" when none is kept), and a kept copy of the content
// with that SHA-256 in any generation ("" when none holds it).
std::string NewestGenerationDir(void);
std::string GenerationContent(const std::string &sha);
// The journal's side of a rollback (journal.cpp): where the content path had before this run
// can be found now (the journal's copy first), and the commit, which writes restored as the
// manifest and keeps the installation rolled back from as the newest generation.
std::vector<std::string> JournalContentBefore(const std::string &path);
void JournalCommitRollback(const Manifest &restored);
// Whether an installing run of this medium would keep a generation (for the space check).
bool GenerationWillBeKept(void);
// The number of paths one manifest lists differently from the other (either may be null).
std::size_t ChangedPaths(const Manifest *before, const Manifest *after);
// The committed run's line of the history, written by HistoryEnd with the run's status.
void HistoryCommitted(const std::string &what, const std::string &from, const std::string &to,
                      const std::string &target, std::size_t paths);
// A history line written now.
void HistoryRecord(const std::string &what, const std::string &from, const std::string &to,
                   const std::string &target, int status, std::size_t paths);
// The history line of a recovery that undid an interrupted run's undone changes.
void HistoryRecovered(int status, std::size_t undone);
// The generation this run kept (number 0 when none), and the line that tells it.
const KeptGeneration &GenerationKeptNow(void);
std::string KeptGenerationLine(void);

#endif  // OPZZ_SETUP_MANIFEST_INT_H
