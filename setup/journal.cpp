// The run's undo journal: what each change replaced, kept until the run succeeds.
//
// Before the installer changes a path it records here how to undo the change: the path was
// absent, its earlier content (a copy kept in the journal directory), its earlier mode and
// owner, or a move. Each record reaches the disk before the change is made. A run that ends
// in any other way than success undoes the records in reverse order; a run that was killed
// leaves the journal behind and the next run (or "setup recover") undoes it first. Success
// writes the manifest and then removes the journal: that removal is the commit.
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "NlsUtils/NlsUtils.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

extern char **environ;

unsigned char flKeepWorkArea = 0;
unsigned char flInstallComplete = 0;
unsigned char flUnsafeIo = 0;

namespace {

const char *const kJournalDir = "/var/lib/opzz/journal";
const char *const kJournalLog = "/var/lib/opzz/journal/log";

struct Record {
  std::string kind;  // absent, saved, attrs, moved, workarea, keep, statedir
  std::string path;
  std::string arg;   // saved: backup name; attrs: "mode uid gid"; moved: destination
};

// ---- State of this run (set by JournalBegin, read by the hooks and the signal handler) ----
bool pending = false;           // JournalBegin ran: the journal opens at the first change
std::string pendingWorkArea;    // the work area the journal will name
bool active = false;            // the journal is open: changes are recorded
volatile sig_atomic_t committed = 0;  // the commit point is passed
bool stateDirMade = false;      // this run made the state directory
int lockFd = -1;                // the run lock (TakeRunLock), held for the whole run
int journalFd = -1;             // the journal log, appended to
int backupCount = 0;            // backups made so far (their names are numbers)
std::vector<Record> records;    // what the journal holds, in order
std::map<std::string, int> coverAt;  // path recorded as absent or saved -> record index
std::map<std::string, int> moveAt;   // destination of a move -> record index
std::set<std::string> attrsDone;     // paths whose attributes are recorded
Manifest previous;              // the manifest of the earlier installation, if any
bool havePrevious = false;
std::string movedFrom, movedTo; // the application directory's relocation, if any
struct Edited {
  std::string path;
  std::string backup;
};
std::vector<Edited> edited;     // administrator-edited files about to be replaced
std::set<std::string> keptAsItWas;  // paths of the installation this run left as they were
bool leftoversFound = false;    // the earlier installation's leftovers are looked for
struct Leftover {
  ManifestEntry entry;
  struct timespec changed;      // its status change time when it was found
};
std::vector<Leftover> sameTargetFound;  // paths of the earlier installation the new one has not
std::set<std::string> droppedFromManifest;  // leftovers that are not listed again
std::vector<std::string> notRemoved;        // leftovers whose removal failed: listed, marked
std::set<std::string> leftoverRecorded;     // recorded only to undo their removal
std::set<std::string> guarded;              // copied only for the package's programs
std::map<std::string, std::set<std::string>> guardListings;  // guarded directory -> its paths

// Arguments of the recovery image the signal handler starts (built before it is needed:
// only async-signal-safe calls are made in the handler).
char sigText[8];
char lockText[16];
char *recoverArgv[12];
std::string recoverName;
std::string recoverWorkArea;
std::string recoverLocale;
volatile sig_atomic_t workAreaForRecovery = 0;  // the recovery removes the work area

// ---- Small file-system helpers (direct calls: undo must work when commands cannot) ----

std::string parentOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path without trailing slashes and repeated slashes.
std::string tidy(const std::string &path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool isDirFollowed(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> entriesOf(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes path and everything below it, never following links. True when it is gone.
bool removeTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISDIR(st.st_mode)) {
    bool ok = true;
    for (const std::string &name : entriesOf(path)) ok = removeTree(path + "/" + name) && ok;
    return rmdir(path.c_str()) == 0 && ok;
  }
  return unlink(path.c_str()) == 0;
}

bool copyContent(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Syncs what is at path (a file's data and inode, a directory's entries) to the disk. A
// directory is reached through links (its entries are what changed); a file is not.
bool syncPath(const std::string &path, bool directory) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : O_NOFOLLOW | O_NONBLOCK));
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// Copies path to a new path with content, kind, mode, owner and times (a directory with
// everything below it). With sync, every file and directory made is on the disk when it
// returns (the entry of the copy itself is its parent's to sync). False on any failure, with
// what was made left for the caller.
bool copyTree(const std::string &from, const std::string &to, bool sync) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(to.c_str(), 0700) != 0) return false;
    bool ok = true;
    for (const std::string &name : entriesOf(from))
      ok = ok && copyTree(from + "/" + name, to + "/" + name, sync);
    ok = ok && lchown(to.c_str(), st.st_uid, st.st_gid) == 0;
    ok = ok && chmod(to.c_str(), st.st_mode & 07777) == 0;
    ok = ok && utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    return ok && (!sync || syncPath(to, true));
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> text(static_cast<std::size_t>(st.st_size) + 2);
    ssize_t n = readlink(from.c_str(), text.data(), text.size() - 1);
    if (n < 0) return false;
    text[static_cast<std::size_t>(n)] = '\0';
    if (symlink(text.data(), to.c_str()) != 0) return false;
    if (lchown(to.c_str(), st.st_uid, st.st_gid) != 0) return false;
    return utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (S_ISREG(st.st_mode)) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      close(in);
      return false;
    }
    bool ok = copyContent(in, out);
    // The owner first: a change of owner clears set-id bits.
    ok = ok && fchown(out, st.st_uid, st.st_gid) == 0;
    ok = ok && fchmod(out, st.st_mode & 07777) == 0;
    ok = ok && futimens(out, times) == 0;
    ok = ok && (!sync || fsync(out) == 0);
    close(in);
    return close(out) == 0 && ok;
  }
  if (mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) return false;
  if (lchown(to.c_str(), st.st_uid, st.st_gid) != 0) return false;
  return chmod(to.c_str(), st.st_mode & 07777) == 0;
}

// Appends a line to the log of this program without emptying it: recovery continues the
// story of the run it undoes. Only a regular file of ours, never through a link.
void appendLog(const std::string &text) {
  std::string path = std::string("/tmp/") + (my_name && *my_name ? my_name : "setup") + ".log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
    if (write(fd, text.data(), text.size()) < 0) {
      // The log is the story only; the undo goes on without it.
    }
  }
  close(fd);
}

// Appends the English text of format to the log and prints its translation on "to".
__attribute__((format(printf, 2, 3))) void announce(FILE *to, const char *format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  char english[512], shown[1024];
  vsnprintf(english, sizeof english, format, args);
  vsnprintf(shown, sizeof shown, LocalMessage(format), copy);
  va_end(copy);
  va_end(args);
  appendLog(english);
  fputs(shown, to);
  fflush(to);
}

// The same for a format of a signal's number and name ("%d (%s)"): the log names the signal
// in English, the message in the translation of its name.
void announceSignal(FILE *to, const char *format, int sig) {
  char english[512], shown[1024];
  const char *name = strsignal(sig);
  snprintf(english, sizeof english, format, sig, name);
  snprintf(shown, sizeof shown, LocalMessage(format), sig, LocalMessage(name));
  appendLog(english);
  fputs(shown, to);
  fflush(to);
}

// "setup recover" after the journal: an installation whose manifest does not say it was
// synced is compared with it. 0, or 1 after naming each damaged file.
int checkRecovered(bool *damagedFound) {
  Manifest m;
  std::string reason;
  *damagedFound = false;
  if (!ReadManifest(kManifestPath, &m, &reason)) return SETUP_EXIT_OK;
  // Recovery continues the log of the run it looks at.
  std::size_t damaged = AcceptDamagedFiles(&m, kManifestPath, appendLog);
  if (damaged == 0) return SETUP_EXIT_OK;
  *damagedFound = true;
  announce(stderr, "ERROR: %zu installed files are damaged; run %s from the medium to install them again\n", damaged,
           my_name);
  return SETUP_EXIT_FATAL;
}

// ---- The journal file ----

std::string formatRecord(const Record &r) {
  std::string line = r.kind;
  if (!r.path.empty()) line += " " + EscapeField(r.path);
  if (!r.arg.empty()) line += " " + EscapeField(r.arg);
  return line + "\n";
}

bool parseRecord(const std::string &line, Record *r) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t sp = line.find(' ', pos);
    if (sp == std::string::npos) sp = line.size();
    fields.push_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (fields.empty() || fields.size() > 3) return false;
  r->kind = fields[0];
  r->path.clear();
  r->arg.clear();
  if (fields.size() > 1 && !UnescapeField(fields[1], &r->path)) return false;
  if (fields.size() > 2 && !UnescapeField(fields[2], &r->arg)) return false;
  return true;
}

// Reads the journal; a last line without its line end was being written when the run
// ended, and its change was not made yet.
std::vector<Record> readJournal(bool *readable) {
  std::vector<Record> out;
  *readable = false;
  int fd = open(kJournalLog, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return out;
  *readable = true;
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    Record r;
    if (parseRecord(text.substr(pos, nl - pos), &r)) out.push_back(r);
    pos = nl + 1;
  }
  return out;
}

[[noreturn]] void failJournal(const std::string &what) {
  std::string why = strerror(errno);
  SetupFail(SETUP_EXIT_FATAL, "couldn't record the undo of a change (%s): %s", EscapeField(what).c_str(),
            why.c_str());
}

// The commit point: the journal's log goes, and from here on the run counts as done. Without
// the log nothing would be undone; with it, the next run would undo a finished run, so the
// log must go, and its removal is synced: lost in a power cut, it would do the same.
void passCommitPoint(void) {
  committed = 1;
  if (unlink(kJournalLog) != 0) {
    committed = 0;
    failJournal(kJournalLog);
  }
  syncPath(kJournalDir, true);
  if (journalFd >= 0) close(journalFd);
  journalFd = -1;
}

void openJournal(void);

[[noreturn]] void failRead(const std::string &path) {
  int err = errno;
  SetupFail(SETUP_EXIT_FATAL, "couldn't read %s: %s", EscapeField(path).c_str(), strerror(err));
}

// Whether path is there, for a record: the undo of a path whose state cannot be known could
// remove what the run never made.
bool present(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  failJournal(path);
}

void append(const Record &r) {
  if (journalFd < 0) openJournal();
  std::string line = formatRecord(r);
  for (std::size_t done = 0; done < line.size();) {
    ssize_t w = write(journalFd, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) failJournal(r.path);
    done += static_cast<std::size_t>(w);
  }
  if (fdatasync(journalFd) != 0) failJournal(r.path);
  records.push_back(r);
}

// ---- Coverage: a path whose undo an earlier record already holds ----

// True when the undo of an earlier record restores path too: the path or a directory above
// it was recorded as absent or saved, and nothing was moved there since.
bool covered(const std::string &path) {
  int cover = -1, move = -1;
  for (std::string p = path;; p = parentOf(p)) {
    auto c = coverAt.find(p);
    if (c != coverAt.end()) cover = std::max(cover, c->second);
    auto m = moveAt.find(p);
    if (m != moveAt.end()) move = std::max(move, m->second);
    if (p == "/") break;
  }
  return cover >= 0 && cover > move;
}

// File systems this run writes to (a directory of each), for the check below.
std::map<dev_t, std::string> written;

void noteWritten(const std::string &path) {
  std::string dir = parentOf(path);
  while (dir != "/" && !exists(dir)) dir = parentOf(dir);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) written.emplace(st.st_dev, dir);
}

// A command that failed for lack of space only warns; the file system it filled is then
// full to the last block (nothing is freed before the next change). Such a run is not
// complete, whatever its commands said: it ends, and is undone.
void checkSpace(void) {
  for (const auto &[dev, dir] : written) {
    struct statvfs vfs;
    if (statvfs(dir.c_str(), &vfs) != 0) continue;
    if (vfs.f_bfree == 0 || (vfs.f_files > 0 && vfs.f_ffree == 0)) {
      SetupFail(SETUP_EXIT_SPACE, "the file system of %s is full", EscapeField(dir).c_str());
    }
  }
}

bool journaling(const std::string &path) {
  if (!(active || pending) || committed || path.empty() || path[0] != '/') return false;
  checkSpace();
  return true;
}

// Records that path (not there now) may come into being: its topmost missing directory goes,
// so that directories a "mkdir -p" makes go too.
void recordCreation(const std::string &path) {
  std::string top = path;
  while (top != "/" && !present(parentOf(top))) top = parentOf(top);
  if (covered(top)) return;
  noteWritten(top);
  coverAt[top] = static_cast<int>(records.size());
  append({"absent", top, ""});
}

// Keeps a copy of what is at path now; gives the backup's name.
std::string recordSaved(const std::string &path) {
  if (journalFd < 0) openJournal();
  std::string name = std::to_string(++backupCount);
  std::string backup = std::string(kJournalDir) + "/" + name;
  removeTree(backup);
  if (!copyTree(path, backup, !flUnsafeIo)) {
    int err = errno;
    removeTree(backup);
    errno = err;
    failJournal(path);
  }
  // The copy and its name are on the disk before the record that points at it.
  if (!flUnsafeIo && !syncPath(kJournalDir, true)) failJournal(path);
  noteWritten(path);
  coverAt[path] = static_cast<int>(records.size());
  append({"saved", path, name});
  return name;
}

void recordAttrs(const std::string &path) {
  if (attrsDone.count(path)) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  char text[64];
  snprintf(text, sizeof text, "%o %u %u", static_cast<unsigned>(st.st_mode & 07777),
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
  attrsDone.insert(path);
  append({"attrs", path, text});
}

// The earlier installation's entry for path, looked up under the place it had before a
// relocation of the application directory.
const ManifestEntry *previousEntry(const std::string &path) {
  if (!havePrevious) return nullptr;
  std::string old = path;
  if (!movedTo.empty() && PathWithin(path, movedTo)) old = movedFrom + path.substr(movedTo.size());
  for (const ManifestEntry &e : previous.entries)
    if (e.path == old) return &e;
  return nullptr;
}

void replacePath(const std::string &raw, bool keepEdits) {
  std::string path = tidy(raw);
  if (!journaling(path) || covered(path)) return;
  if (!present(path)) {
    recordCreation(path);
    return;
  }
  std::string backup = recordSaved(path);
  if (!keepEdits) return;
  const ManifestEntry *before = previousEntry(path);
  ManifestEntry now;
  if (!before || before->kind != 'f' || !DescribePath(path, &now) || now.kind != 'f') return;
  // A file that cannot be read cannot be told from an edit: the run cannot go on.
  if (now.info.empty()) failRead(path);
  if (now.info != before->info) edited.push_back({path, backup});
}

// ---- Undo ----

bool readWhole(const std::string &path, std::string *text) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  text->clear();
  while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

// Every path below dir, relative to it ("a", "a/b"), parents first.
void listTree(const std::string &dir, const std::string &relative, std::vector<std::string> *out) {
  for (const std::string &name : entriesOf(dir + (relative.empty() ? "" : "/" + relative))) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    out->push_back(path);
    struct stat st;
    if (lstat((dir + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) listTree(dir, path, out);
  }
}

bool syncParent(const std::string &path);

// Removes what is below dir/relative and not listed (relative paths).
bool removeUnlisted(const std::string &dir, const std::string &relative, const std::set<std::string> &listed) {
  std::string here = dir + (relative.empty() ? "" : "/" + relative);
  bool ok = true;
  for (const std::string &name : entriesOf(here)) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (!listed.count(path)) {
      ok = removeTree(dir + "/" + path) && syncParent(dir + "/" + path) && ok;
    } else if (lstat((dir + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ok = removeUnlisted(dir, path, listed) && ok;
    }
  }
  return ok;
}

// Syncs the directory that holds path (when it is there): the entry made or removed reaches
// the disk.
bool syncParent(const std::string &path) {
  std::string dir = parentOf(path);
  return !isDirFollowed(dir) || syncPath(dir, true);
}

// Undoes one record; true when the path is as the record says it was, on the disk: the undo
// of a run must outlast a power cut as the run's own changes would have.
bool undo(const Record &r) {
  if (r.kind == "absent") return removeTree(r.path) && syncParent(r.path);
  if (r.kind == "saved") {
    std::string backup = std::string(kJournalDir) + "/" + r.arg;
    if (!exists(backup)) return false;
    return removeTree(r.path) && copyTree(backup, r.path, true) && syncParent(r.path);
  }
  if (r.kind == "attrs") {
    unsigned mode = 0, uid = 0, gid = 0;
    if (sscanf(r.arg.c_str(), "%o %u %u", &mode, &uid, &gid) != 3) return false;
    struct stat st;
    if (lstat(r.path.c_str(), &st) != 0) return true;  // gone: a later record brings it back
    if (lchown(r.path.c_str(), uid, gid) != 0) return false;
    if (S_ISLNK(st.st_mode)) return syncParent(r.path);
    if (chmod(r.path.c_str(), mode) != 0) return false;
    return !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || syncPath(r.path, S_ISDIR(st.st_mode));
  }
  if (r.kind == "dir") {
    unsigned mode = 0, uid = 0, gid = 0;
    if (sscanf(r.arg.c_str(), "%o %u %u", &mode, &uid, &gid) != 3) return false;
    if (!exists(r.path) && (mkdir(r.path.c_str(), 0700) != 0 || !syncParent(r.path))) return false;
    if (lchown(r.path.c_str(), uid, gid) != 0 || chmod(r.path.c_str(), mode) != 0) return false;
    return syncPath(r.path, true);
  }
  if (r.kind == "only") {
    // What was made below the directory since its listing goes.
    std::set<std::string> listed;
    std::string text;
    if (!readWhole(std::string(kJournalDir) + "/" + r.arg, &text)) return false;
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      std::string name;
      if (!UnescapeField(text.substr(pos, nl - pos), &name)) return false;
      listed.insert(name);
    }
    return removeUnlisted(r.path, "", listed);
  }
  if (r.kind == "moved") {
    if (!exists(r.arg) || exists(r.path)) return true;  // not made, or undone already
    if (rename(r.arg.c_str(), r.path.c_str()) == 0) return syncParent(r.path) && syncParent(r.arg);
    if (errno != EXDEV) return false;
    return copyTree(r.arg, r.path, true) && syncParent(r.path) && removeTree(r.arg) && syncParent(r.arg);
  }
  return true;  // header records
}

// Undoes every record of the journal on disk, removes the work area it names (unless it was
// to be kept) and then the journal. keepStateDir: the state directory stays (a run goes on
// with it). True when everything was undone.
bool undoJournal(bool keepStateDir, int *undone) {
  bool readable = false;
  std::vector<Record> list = readJournal(&readable);
  *undone = 0;
  if (!readable) return !exists(kJournalLog);
  bool ok = true, createdState = false, keep = false;
  std::string workArea;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->kind == "statedir") createdState = true;
    if (it->kind == "keep") keep = true;
    if (it->kind == "workarea") workArea = it->path;
    if (it->kind == "absent" || it->kind == "saved" || it->kind == "attrs" || it->kind == "moved" ||
        it->kind == "dir" || it->kind == "only") {
      if (undo(*it)) {
        ++*undone;
      } else {
        ok = false;
        appendLog("ERROR: couldn't undo the change of " + EscapeField(it->path) + ": " +
                  strerror(errno) + "\n");
      }
    }
  }
  if (!ok) return false;  // the journal stays for "setup recover"
  if (!workArea.empty() && !keep && workArea != "/") removeTree(workArea);
  if (unlink(kJournalLog) != 0) return false;
  syncPath(kJournalDir, true);
  removeTree(kJournalDir);
  if (createdState && !keepStateDir) rmdir(kStateDir);  // only when empty
  return true;
}

// ---- Ways out ----

void undoThisRun(void) {
  active = false;
  if (journalFd >= 0) close(journalFd);
  journalFd = -1;
  int undone = 0;
  bool ok = undoJournal(false, &undone);
  // Also when the journal lost the record that it made it (only when empty).
  if (ok && stateDirMade) rmdir(kStateDir);
  // The run's own error line stays the last one on standard error; the log tells the undo.
  appendLog(ok ? "The run did not complete: its changes were undone, the system is as it was before it.\n"
               : "ERROR: the run's changes could not all be undone; run \"setup recover\".\n");
  if (!ok) {
    fflush(stdout);
    fputs(LocalMessage("ERROR: the run's changes could not all be undone; run \"setup recover\"\n"), stderr);
    fflush(nullptr);
    _exit(SETUP_EXIT_BUSY);
  }
}

bool workAreaMade = false;  // this run made its work area

void atExit(void) {
  if (active && !committed) {
    undoThisRun();
  } else if (workAreaMade && !active && !committed && !flKeepWorkArea &&
             pendingWorkArea.size() > 1) {
    // Nothing was changed, but the work area this run made goes all the same.
    if (chdir("/") != 0) {
      // The path removed is absolute.
    }
    removeTree(pendingWorkArea);
  }
}

void registerAtExit(void) {
  static bool registered = false;
  if (!registered) atexit(atExit);
  registered = true;
}

// SIGINT, SIGTERM, SIGHUP: the process becomes "setup recover" for this journal (exec is
// safe in a handler, undoing is not). Nothing is left to undo after the commit point.
void onSignal(int sig) {
  if (committed) return;
  if (!active && !pending) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  int v = sig, i = 0;
  char digits[8];
  do {
    digits[i++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 && i < 7);
  for (int k = 0; k < i; ++k) sigText[k] = digits[i - 1 - k];
  sigText[i] = '\0';
  if (lockFd >= 0) fcntl(lockFd, F_SETFD, 0);  // the lock goes over to the recovery
  if (!workAreaForRecovery) recoverArgv[8] = nullptr;
  execve("/proc/self/exe", recoverArgv, environ);
  signal(sig, SIG_DFL);
  raise(sig);
}

void installSignalHandlers(void) {
  recoverName = my_name && *my_name ? my_name : "setup";
  recoverWorkArea = pendingWorkArea;
  snprintf(lockText, sizeof lockText, "%d", lockFd);
  recoverArgv[0] = recoverName.data();
  recoverArgv[1] = const_cast<char *>("recover");
  recoverArgv[2] = const_cast<char *>("--signal");
  recoverArgv[3] = sigText;
  recoverArgv[4] = const_cast<char *>("--lock-fd");
  recoverArgv[5] = lockText;
  // The run cut LANG: the recovery shows its message in the characters the run began with.
  recoverLocale = pSetupLocale;
  recoverArgv[6] = const_cast<char *>("--locale");
  recoverArgv[7] = recoverLocale.data();
  recoverArgv[8] = const_cast<char *>("--work-area");
  recoverArgv[9] = recoverWorkArea.data();
  recoverArgv[10] = nullptr;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Takes the lock that keeps two runs apart (TakeRunLock). Ends the run when another run
// holds it.
void lockRuns(void) {
  if (lockFd >= 0) return;
  lockFd = TakeRunLock();
  if (lockFd == -2) exit(SETUP_EXIT_UNSAFE);
  if (lockFd < 0) exit(SETUP_EXIT_BUSY);
}

// Makes the state directory when missing; ends the run when it is not safe.
void lockStateDir(bool *created) {
  lockRuns();
  *created = false;
  if (mkdir(kStateDir, 0755) == 0) *created = true;
  else if (errno != EEXIST) {
    fprintf(stderr, LocalMessage("ERROR: couldn't create %s: %s\n"), kStateDir, strerror(errno));
    exit(SETUP_EXIT_FATAL);
  }
  struct stat st;
  if (lstat(kStateDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0) {
    fprintf(stderr, LocalMessage("ERROR: %s must be a directory of root's that no one else can write\n"),
            kStateDir);
    exit(SETUP_EXIT_UNSAFE);
  }
}

// Makes the state directory when missing, locks it (unless JournalBegin did) and opens the
// journal with its header records; called at the first change of the run.
void openJournal(void) {
  bool created = false;
  lockStateDir(&created);
  stateDirMade = created;
  // A journal that cannot be had leaves nothing: no change was made yet.
  auto fail = [&](const char *what) {
    int err = errno;
    if (journalFd >= 0) {
      close(journalFd);
      journalFd = -1;
      unlink(kJournalLog);
    }
    rmdir(kJournalDir);
    if (created) rmdir(kStateDir);
    errno = err;
    failJournal(what);
  };
  // The state directory, the journal's directory and its log are each on the disk (their
  // entries synced) before the first record: a power cut must not lose the journal.
  if (created && !syncParent(kStateDir)) fail(kStateDir);
  if (mkdir(kJournalDir, 0700) != 0) fail(kJournalDir);
  if (!syncPath(kStateDir, true)) fail(kJournalDir);
  journalFd = open(kJournalLog, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journalFd < 0) fail(kJournalLog);
  if (!syncPath(kJournalDir, true)) fail(kJournalLog);
  active = true;
  pending = false;
  registerAtExit();
  installSignalHandlers();
  if (created) append({"statedir", "", ""});
  if (!pendingWorkArea.empty()) append({"workarea", pendingWorkArea, ""});
  if (flKeepWorkArea) append({"keep", "", ""});
}

}  // namespace

namespace {

// The start of every run that changes something: the lock, then the undo of a journal an
// interrupted run left.
void startRun(void) {
  // Locked before the work area is touched: another run may be using it.
  lockRuns();
  struct stat st;
  if (lstat(kStateDir, &st) == 0) {
    bool created = false;
    lockStateDir(&created);
    if (exists(kJournalDir)) {
      int undone = 0;
      if (exists(kJournalLog)) {
        if (!undoJournal(false, &undone)) {
          fprintf(stderr, LocalMessage("ERROR: an interrupted run could not be undone; see /tmp/%s.log\n"),
                  my_name);
          exit(SETUP_EXIT_BUSY);
        }
        HistoryRecovered(SETUP_EXIT_OK, static_cast<std::size_t>(undone));
        // News, not an error: standard error is kept for the run's own error line.
        announce(stdout, "An interrupted run was undone first (%d changes).\n", undone);
      }
      removeTree(kJournalDir);
    }
    RemoveTakenGenerations();
    // A run killed while it made the state directory may have left it empty; this run makes
    // it again, recorded, when it changes something.
    rmdir(kStateDir);
  }
}

}  // namespace

void JournalBegin(const char *workArea) {
  if (geteuid() != 0) return;  // such a run is refused before it changes anything
  startRun();
  std::string reason;
  int readError = 0;
  havePrevious = ReadManifest(kManifestPath, &previous, &reason, &readError);
  // A manifest that is there but cannot be read is no fresh machine: going on would take the
  // installation's files for strangers and the edits in it for the package's.
  if (readError) {
    fprintf(stderr, "ERROR: couldn't read %s: %s\n", kManifestPath, strerror(readError));
    exit(SETUP_EXIT_FATAL);
  }
  // Files of an installation that was not synced and lost their content are the package's,
  // not edits: they are replaced as the files their manifest describes.
  if (havePrevious)
    AcceptDamagedFiles(&previous, kManifestPath, [](const std::string &line) { PutLogMsg("%s", line.c_str()); });
  pending = true;
  pendingWorkArea = workArea ? tidy(workArea) : "";
  installSignalHandlers();
}

void JournalBeginRemoval(void) {
  startRun();
  pending = true;
  pendingWorkArea.clear();
  installSignalHandlers();
}

void JournalReplace(const char *path) {
  if (path) replacePath(path, false);
}

void JournalPackageFile(const char *path) {
  if (path) replacePath(path, true);
}

void JournalAttrs(const char *raw, int recursive) {
  if (!raw) return;
  std::string path = tidy(raw);
  if (!journaling(path) || covered(path)) return;
  if (!present(path)) {
    recordCreation(path);
    return;
  }
  recordAttrs(path);
  struct stat st;
  if (!recursive || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const std::string &name : entriesOf(path)) JournalAttrs((path + "/" + name).c_str(), 1);
}

void JournalCopyTree(const char *src, const char *dest) {
  if (!src || !dest) return;
  std::string from = tidy(src), to = tidy(dest);
  if (!journaling(to)) return;
  std::string root = isDirFollowed(to) ? (to == "/" ? "" : to) + "/" + baseOf(from) : to;
  struct Walk {
    static void go(const std::string &s, const std::string &d) {
      struct stat st, dt;
      if (lstat(s.c_str(), &st) != 0) return;
      if (S_ISDIR(st.st_mode) && lstat(d.c_str(), &dt) == 0 && S_ISDIR(dt.st_mode)) {
        JournalAttrs(d.c_str(), 0);
        for (const std::string &name : entriesOf(s)) go(s + "/" + name, d + "/" + name);
        return;
      }
      if (S_ISREG(st.st_mode))
        JournalPackageFile(d.c_str());
      else
        JournalReplace(d.c_str());
    }
  };
  Walk::go(from, root);
}

void JournalLink(const char *target, const char *linkName) {
  if (!target || !linkName) return;
  std::string link = tidy(linkName);
  // ln puts a link into a directory that is named as the link's place.
  if (isDirFollowed(link)) link = (link == "/" ? "" : link) + "/" + baseOf(tidy(target));
  JournalReplace(link.c_str());
}

void JournalMove(const char *fromPath, const char *toPath) {
  if (!fromPath || !toPath) return;
  std::string from = tidy(fromPath), to = tidy(toPath);
  if (!journaling(to)) return;
  if (isDirFollowed(to)) to = (to == "/" ? "" : to) + "/" + baseOf(from);
  // The move itself is undone by moving back; only what it replaces needs a copy.
  JournalReplace(to.c_str());
  moveAt[to] = static_cast<int>(records.size());
  append({"moved", from, to});
}

void JournalRelocation(const char *fromApp, const char *toApp) {
  if (!fromApp || !toApp) return;
  movedFrom = tidy(fromApp);
  movedTo = tidy(toApp);
  JournalMove(fromApp, toApp);
}

int JournalPreviouslyInstalled(const char *path) {
  if (!path) return 0;
  if (pending || active) return previousEntry(tidy(path)) != nullptr;
  // A run that keeps no journal (a dry run) reads the manifest for this question alone.
  static Manifest earlier;
  static bool read = false, readable = false;
  std::string reason;
  if (!read) readable = ReadManifest(kManifestPath, &earlier, &reason);
  read = true;
  if (!readable) return 0;
  std::string wanted = tidy(path);
  for (const ManifestEntry &e : earlier.entries)
    if (e.path == wanted) return 1;
  return 0;
}

void JournalWorkArea(void) {
  if (!pending && !active) return;
  workAreaMade = true;
  if (!flKeepWorkArea) workAreaForRecovery = 1;
  registerAtExit();
  // The journal names the work area before it is made, so that after a kill it goes too.
  if (journalFd < 0) openJournal();
}

void JournalKeep(const char *path) {
  if (path && (active || pending) && !committed) keptAsItWas.insert(tidy(path));
}

namespace {

// Records a directory's mode and owner so that its undo makes it again if it is gone.
// (An "attrs" record of the same directory does not make it again: this one is still made.)
void recordDir(const std::string &path) {
  static std::set<std::string> done;
  struct stat st;
  if (done.count(path) || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  char text[64];
  snprintf(text, sizeof text, "%o %u %u", static_cast<unsigned>(st.st_mode & 07777),
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
  done.insert(path);
  append({"dir", path, text});
}

// Copies of everything below dir not yet covered, children before their directory (whose
// undo, coming first, makes it again for them).
void guardTree(const std::string &dir) {
  for (const std::string &name : entriesOf(dir)) {
    std::string path = dir + "/" + name;
    if (covered(path)) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      guardTree(path);
      recordDir(path);
    } else {
      recordSaved(path);
      guarded.insert(path);
    }
  }
}

}  // namespace

void JournalGuard(const char *raw) {
  if (!raw) return;
  std::string dir = tidy(raw);
  if (!journaling(dir) || covered(dir) || !isDirFollowed(dir)) return;
  if (journalFd < 0) openJournal();
  // The listing of what is there now comes first: its undo, which removes what was made
  // since, comes after everything the copies below bring back.
  std::vector<std::string> paths;
  listTree(dir, "", &paths);
  std::string text;
  for (const std::string &p : paths) text += EscapeField(p) + "\n";
  std::string name = std::to_string(++backupCount) + ".list";
  std::string listing = std::string(kJournalDir) + "/" + name;
  int fd = open(listing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ok = ok && fsync(fd) == 0;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok || !syncPath(kJournalDir, true)) failJournal(listing);
  append({"only", dir, name});
  guardListings[dir] = std::set<std::string>(paths.begin(), paths.end());
  guardTree(dir);
  recordDir(dir);
}

void JournalDirectory(const char *raw) {
  if (!raw) return;
  std::string path = tidy(raw);
  if (!journaling(path) || covered(path)) return;
  if (journalFd < 0) openJournal();
  recordDir(path);
}

void JournalRemoveMade(const char *raw) {
  if (!raw) return;
  auto it = guardListings.find(tidy(raw));
  if (it != guardListings.end() && isDirFollowed(it->first)) removeUnlisted(it->first, "", it->second);
}

std::string JournalCommitRemoval(void) {
  if (!active || committed) return "";
  // What was removed is gone on the disk before the journal that could bring it back.
  std::set<std::string> dirs = {kStateDir};
  for (const Record &r : records) {
    if (r.path.empty() || r.path[0] != '/') continue;
    dirs.insert(parentOf(r.path));
    if (r.kind == "moved") dirs.insert(parentOf(r.arg));
  }
  for (const std::string &dir : dirs)
    if (isDirFollowed(dir) && !syncPath(dir, true)) failJournal(dir);
  passCommitPoint();
  active = false;
  std::string stayed;
  if (!removeTree(kJournalDir)) stayed = kJournalDir;
  int err = errno;
  // Only when empty: the manifest stays when a path could not be removed.
  if (stayed.empty() && rmdir(kStateDir) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    stayed = kStateDir;
    err = errno;
  }
  syncParent(kStateDir);
  errno = err;
  return stayed;
}

void JournalAbandon(void) {
  pending = false;
  if (active && !committed) undoThisRun();
}

// ---- Commit ----

namespace {

void addEntry(std::vector<ManifestEntry> *list, std::map<std::string, std::size_t> *index,
              const std::string &path) {
  if (PathWithin(path, kStateDir) || index->count(path)) return;
  ManifestEntry e;
  if (!DescribePath(path, &e)) {
    // Left out, a path that is there would outlive every uninstall.
    if (errno == ENOENT || errno == ENOTDIR) return;
    failRead(path);
  }
  if (e.kind == 'f' && e.info.empty()) failRead(path);
  (*index)[path] = list->size();
  list->push_back(e);
}

void addTree(std::vector<ManifestEntry> *list, std::map<std::string, std::size_t> *index,
             const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    failRead(path);
  }
  addEntry(list, index, path);
  if (!S_ISDIR(st.st_mode)) return;
  for (const std::string &name : entriesOf(path)) addTree(list, index, path + "/" + name);
}

// Leftovers of a relocation: what the earlier installation had at its old place besides
// the moved application directory, and links into the old application directory that
// this run did not make again.
std::vector<ManifestEntry> relocationLeftovers(const std::set<std::string> &touched) {
  std::vector<ManifestEntry> out;
  if (movedFrom.empty() || !havePrevious) return out;
  std::string oldMaker = parentOf(movedFrom);
  for (const ManifestEntry &e : previous.entries) {
    if (PathWithin(e.path, movedFrom) || touched.count(e.path)) continue;
    bool atOldPlace = PathWithin(e.path, oldMaker);
    bool linkIntoOld = e.kind == 'l' && !e.info.empty() && e.info[0] == '/' &&
                       PathWithin(tidy(e.info), movedFrom);
    if (atOldPlace || linkIntoOld) out.push_back(e);
  }
  return out;
}

// What the earlier installation in this same target has that this run's installation does
// not: each path of the earlier manifest that this run neither made, replaced, changed nor
// kept on purpose, unless something of the installation lies below it.
std::vector<ManifestEntry> sameTargetLeftovers(void) {
  std::vector<ManifestEntry> out;
  if (!havePrevious || !movedFrom.empty() || pAppDir == nullptr || pTargetInstallDir == nullptr ||
      tidy(previous.app) != tidy(pAppDir) || tidy(previous.target) != tidy(pTargetInstallDir))
    return out;
  // The manifest decides what is removed: it must be root's and no one else's to change.
  struct stat st;
  if (lstat(kManifestPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0)
    return out;

  std::set<std::string> marked = keptAsItWas;  // paths of this run's installation
  std::set<std::string> madeBelow;             // trees this run made or replaced whole
  for (const Record &r : records) {
    if (r.kind == "absent" || r.kind == "saved") madeBelow.insert(r.path);
    if (r.kind == "absent" || r.kind == "saved" || r.kind == "attrs") marked.insert(r.path);
    if (r.kind == "moved") marked.insert(r.arg);
  }
  // An edited file's new version goes beside it when the run ends.
  for (const Edited &e : edited) marked.insert(e.path + ".new");
  auto ours = [&](const std::string &path) {
    if (marked.count(path)) return true;
    for (std::string up = parentOf(path);; up = parentOf(up)) {
      if (madeBelow.count(up)) return true;
      if (up == "/") return false;
    }
  };

  std::vector<const ManifestEntry *> candidates;
  std::set<std::string> holding;  // directories above a path of this run's installation
  auto hold = [&](const std::string &path) {
    for (std::string up = parentOf(path); up != "/" && holding.insert(up).second; up = parentOf(up)) {
    }
  };
  for (const ManifestEntry &e : previous.entries) {
    if (PathWithin(e.path, kStateDir)) continue;
    if (ours(e.path))
      hold(e.path);
    else
      candidates.push_back(&e);
  }
  for (const std::string &path : marked)
    if (exists(path)) hold(path);
  for (const ManifestEntry *e : candidates)
    if (!(e->kind == 'd' && holding.count(e->path))) out.push_back(*e);
  return out;
}

// Durable commit: every file the manifest lists and every directory whose entries the run
// changed reaches the disk before the manifest that names them is written. The writes of all
// files are started first and then waited for one by one, so the disk sees them in one batch.
// A file that cannot be synced ends the run (it is then undone).
void syncInstallation(const std::vector<ManifestEntry> &list) {
  if (flUnsafeIo) return;
  auto fail = [](const std::string &path) {
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't sync %s to the disk: %s", EscapeField(path).c_str(), strerror(err));
  };
  for (const ManifestEntry &e : list) {
    if (e.kind != 'f') continue;
    int fd = open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(e.path);
    // Only a start: the fsync below is what counts.
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    close(fd);
  }
  for (const ManifestEntry &e : list)
    if (e.kind == 'f' && !syncPath(e.path, false)) fail(e.path);
  std::set<std::string> dirs;
  for (const ManifestEntry &e : list) {
    if (e.kind == 'd') dirs.insert(e.path);
    dirs.insert(parentOf(e.path));
  }
  for (const Record &r : records) {
    if (r.path.empty() || r.path[0] != '/') continue;
    dirs.insert(parentOf(r.path));
    if (r.kind == "moved") dirs.insert(parentOf(r.arg));
  }
  for (const std::string &dir : dirs)
    if (isDirFollowed(dir) && !syncPath(dir, true)) fail(dir);
}

// Where the content path had before this run can be found now: the journal's copy of it (or
// of a directory above it), then the path itself, each also at its place after a relocation.
std::vector<std::string> contentBefore(const std::string &path) {
  std::vector<std::string> places = {path}, out;
  if (!movedFrom.empty() && PathWithin(path, movedFrom)) places.push_back(movedTo + path.substr(movedFrom.size()));
  for (const std::string &p : places) {
    for (const Record &r : records)
      if (r.kind == "saved" && PathWithin(p, r.path)) {
        out.push_back(std::string(kJournalDir) + "/" + r.arg + p.substr(r.path.size()));
        break;
      }
    out.push_back(p);
  }
  return out;
}

void reportKeptEdit(const std::string &path) {
  std::string shown = EscapeField(path);
  printf(LocalMessage("kept the changed %s; the new version is %s.new\n"), shown.c_str(), shown.c_str());
  PutLogMsg("kept the changed %s; the new version is %s.new\n", shown.c_str(), shown.c_str());
}

}  // namespace

void JournalFindLeftovers(void) {
  if (!active || committed || leftoversFound) return;
  leftoversFound = true;
  for (const ManifestEntry &e : sameTargetLeftovers()) {
    struct stat st;
    if (lstat(e.path.c_str(), &st) == 0) sameTargetFound.push_back({e, st.st_ctim});
  }
}

namespace {

// A path the new installation does not have that could not be removed: it stays listed and
// marked, and the run ends with it named (status 8).
void noteNotRemoved(const std::string &path, int error) {
  notRemoved.push_back(path);
  SetupFailed("couldn't remove %s, which this installation no longer has: %s", EscapeField(path).c_str(),
              strerror(error));
}

// Removes the leftovers found before the package's own programs ran; what those programs
// changed or made again since is the new installation's and stays.
void removeSameTargetLeftovers(void) {
  std::vector<ManifestEntry> gone;
  for (const Leftover &l : sameTargetFound) {
    struct stat st;
    if (lstat(l.entry.path.c_str(), &st) == 0 && st.st_ctim.tv_sec == l.changed.tv_sec &&
        st.st_ctim.tv_nsec == l.changed.tv_nsec)
      gone.push_back(l.entry);
  }
  if (gone.empty()) return;
  // Everything is recorded before the first removal; a file changed since installation is
  // renamed, so its .save name is recorded too.
  for (const ManifestEntry &e : gone) {
    JournalReplace(e.path.c_str());
    leftoverRecorded.insert(e.path);
    if (e.kind == 'f') {
      JournalReplace((e.path + ".save").c_str());
      leftoverRecorded.insert(e.path + ".save");
    }
  }
  std::vector<RemoveResult> results;
  RemoveListedPaths(gone, &results);
  // What stays of them is no longer the installation's, except a directory that still holds
  // something: it stays listed, so that it goes later; and what could not be removed.
  for (std::size_t i = 0; i < gone.size(); ++i) {
    const ManifestEntry &e = gone[i];
    if (results[i].outcome == kRemoveFailed) {
      noteNotRemoved(e.path, results[i].error);
      continue;
    }
    ManifestEntry now;
    if (!(e.kind == 'd' && DescribePath(e.path, &now) && now.kind == 'd')) droppedFromManifest.insert(e.path);
  }
}

}  // namespace

namespace {

// Writes the manifest m (and its copy appManifest beside the installation) and ends the
// journal: the commit.
void commitManifest(const Manifest &m, const std::string &appManifest) {
  // The temporary files the manifests are written through are recorded too: a run that ends
  // on the way leaves none of them.
  for (const std::string &path : {appManifest, std::string(kManifestPath)}) {
    JournalReplace(path.c_str());
    JournalReplace((path + ".tmp").c_str());
  }
  // The copy beside the installation is for its readers; the fixed one is what counts.
  if (!WriteManifest(appManifest, m)) {
    int err = errno;
    // A copy that no longer tells the truth does not stay.
    unlink(appManifest.c_str());
    fflush(stdout);
    EndProgressLine();
    fprintf(stderr, LocalMessage("WARNING: couldn't write %s: %s\n"), EscapeField(appManifest).c_str(), strerror(err));
    SetupFailed("couldn't write %s: %s", EscapeField(appManifest).c_str(), strerror(err));
  }
  if (!WriteManifest(kManifestPath, m)) failJournal(kManifestPath);

  passCommitPoint();
  if (!removeTree(kJournalDir)) {
    // The installation is complete; the next run removes what stayed.
    int err = errno;
    SetupFailedCleanUp("couldn't remove the journal's copies in %s: %s", kJournalDir, strerror(err));
  }
  syncPath(kStateDir, true);
  active = false;
}

}  // namespace

void JournalCommit(void) {
  if (pending && !active) openJournal();  // a run that changed nothing still records its manifest
  if (!active || committed) return;

  // Administrators' edits: the new file goes beside the edited one.
  std::map<std::string, std::string> newVersionHash;
  for (const Edited &e : edited) {
    struct stat st;
    if (lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string beside = e.path + ".new";
    JournalReplace(beside.c_str());
    removeTree(beside);
    std::string backup = std::string(kJournalDir) + "/" + e.backup;
    if (rename(e.path.c_str(), beside.c_str()) != 0 || !copyTree(backup, e.path, false))
      failJournal(e.path);
    newVersionHash[e.path] = Sha256OfFile(beside);
    if (newVersionHash[e.path].empty()) failRead(beside);
    reportKeptEdit(e.path);
  }

  std::set<std::string> touched;
  for (const Record &r : records)
    if (!r.path.empty()) touched.insert(r.path);
  for (const auto &m : moveAt) touched.insert(m.first);

  std::vector<ManifestEntry> leftovers = relocationLeftovers(touched);
  std::set<std::string> leftoverPaths;
  for (const ManifestEntry &e : leftovers) {
    JournalReplace(e.path.c_str());
    leftoverPaths.insert(e.path);
  }
  std::vector<RemoveResult> results;
  RemoveListedPaths(leftovers, &results);
  for (std::size_t i = 0; i < leftovers.size(); ++i)
    if (results[i].outcome == kRemoveFailed) noteNotRemoved(leftovers[i].path, results[i].error);
  removeSameTargetLeftovers();

  // The manifest: the earlier installation's paths (at their new place after a move), then
  // what this run made, each described as it is now.
  std::vector<ManifestEntry> list;
  std::map<std::string, std::size_t> index;
  if (havePrevious)
    for (const ManifestEntry &e : previous.entries) {
      if (leftoverPaths.count(e.path) && !exists(e.path)) continue;
      if (droppedFromManifest.count(e.path)) continue;
      std::string path = e.path;
      if (!movedFrom.empty() && PathWithin(path, movedFrom))
        path = movedTo + path.substr(movedFrom.size());
      addEntry(&list, &index, path);
    }
  for (const Record &r : records) {
    // A leftover was kept aside only to be undone; it is listed above while it stays.
    if (leftoverPaths.count(r.path) || leftoverRecorded.count(r.path) || guarded.count(r.path)) continue;
    if (r.kind == "absent" || r.kind == "saved") addTree(&list, &index, r.path);
    // Without an earlier manifest the moved directory is known only from the move.
    if (r.kind == "moved" && !havePrevious) addTree(&list, &index, r.arg);
  }
  for (const auto &n : newVersionHash) {
    auto it = index.find(n.first);
    if (it != index.end()) list[it->second].info = n.second;
  }

  // A directory comes before what it holds, whichever list brought it.
  std::vector<ManifestEntry> ordered;
  std::vector<bool> placed(list.size(), false);
  std::function<void(std::size_t)> place = [&](std::size_t i) {
    if (placed[i]) return;
    placed[i] = true;
    for (std::string up = parentOf(list[i].path); up != "/"; up = parentOf(up)) {
      auto it = index.find(up);
      if (it != index.end() && it->second < list.size()) {
        place(it->second);
        break;
      }
    }
    ordered.push_back(list[i]);
  };
  for (std::size_t i = 0; i < list.size(); i++) place(i);
  list = ordered;
  std::string appManifest = std::string(pAppDir) + "/" + kAppManifestName;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const ManifestEntry &e) { return e.path == appManifest; }),
             list.end());

  syncInstallation(list);

  Manifest m;
  m.version = PackageVersion();
  m.target = pTargetInstallDir;
  m.app = pAppDir;
  m.synced = !flUnsafeIo;
  m.entries = list;
  for (const std::string &path : notRemoved) {
    std::string listed = path;
    if (!movedFrom.empty() && PathWithin(listed, movedFrom)) listed = movedTo + listed.substr(movedFrom.size());
    if (index.count(listed)) m.dropped.push_back(listed);
  }
  // The earlier installation stays as the previous generation.
  if (havePrevious) KeepGeneration(previous, list, false, contentBefore);
  commitManifest(m, appManifest);
  HistoryCommitted(havePrevious && previous.version != m.version ? "upgrade" : "install",
                   havePrevious ? previous.version : "", m.version, m.target,
                   ChangedPaths(havePrevious ? &previous : nullptr, &m));
  PruneGenerations();
}

void JournalCommitRollback(const Manifest &restored) {
  if (pending && !active) openJournal();
  if (!active || committed) return;
  syncInstallation(restored.entries);
  // What is rolled back from becomes the previous generation: a second rollback goes
  // forward again.
  if (havePrevious) KeepGeneration(previous, restored.entries, true, contentBefore);
  Manifest m = restored;
  m.synced = !flUnsafeIo;
  commitManifest(m, m.app + "/" + kAppManifestName);
  HistoryCommitted("rollback", havePrevious ? previous.version : "", m.version, m.target,
                   ChangedPaths(havePrevious ? &previous : nullptr, &m));
  PruneGenerations();
}

std::vector<std::string> JournalContentBefore(const std::string &path) { return contentBefore(path); }

int RecoverCommand(int argc, char **argv) {
  int sig = 0, inheritedLock = -1;
  std::string workArea;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--signal") == 0 && i + 1 < argc) sig = atoi(argv[++i]);
    else if (strcmp(argv[i], "--lock-fd") == 0 && i + 1 < argc) inheritedLock = atoi(argv[++i]);
    else if (strcmp(argv[i], "--work-area") == 0 && i + 1 < argc) workArea = argv[++i];
    else if (strcmp(argv[i], "--locale") == 0 && i + 1 < argc) NlsMessageCharsetOf(argv[++i]);
    else {
      return UsageError("recover takes no arguments, not '%s'", argv[i]);
    }
  }
  if (geteuid() != 0) {
    fprintf(stderr, LocalMessage("%s: recover must be run by root\n"), my_name);
    return SETUP_EXIT_NOT_ROOT;
  }
  if (sig > 0) {
    // Started by the signal handler of an interrupted run: its commands may still run and
    // change files; their end is awaited first. A second signal does not stop the undo.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    lockFd = inheritedLock;
    if (lockFd >= 0) fcntl(lockFd, F_SETFD, FD_CLOEXEC);
    AdoptRunLock(lockFd);
    // A run stopped before it changed anything has no journal, only its work area.
    if (!workArea.empty() && workArea != "/" && !exists(kJournalLog)) {
      if (chdir("/") != 0) {
        // The path removed is absolute.
      }
      removeTree(workArea);
    }
  } else {
    struct stat st;
    lockRuns();
    if (lstat(kStateDir, &st) != 0) {
      printf(LocalMessage("Nothing to recover.\n"));
      return SETUP_EXIT_OK;
    }
  }
  if (!exists(kJournalLog)) {
    removeTree(kJournalDir);
    RemoveTakenGenerations();
    // Left empty by a run killed while it made it.
    rmdir(kStateDir);
    if (sig > 0) {
      announceSignal(stderr, "Stopped by signal %d (%s) before the run changed anything.\n", sig);
      return 128 + sig;
    }
    bool damaged = false;
    int status = checkRecovered(&damaged);
    if (!damaged) printf(LocalMessage("Nothing to recover.\n"));
    return status;
  }
  int undone = 0;
  bool ok = undoJournal(false, &undone);
  if (ok) RemoveTakenGenerations();
  if (ok) rmdir(kStateDir);  // only when empty
  if (!ok)
    announce(stderr, "ERROR: the interrupted run's changes could not all be undone; see the log.\n");
  else if (sig > 0)
    announceSignal(stderr, "Stopped by signal %d (%s): the run's changes were undone, the system is as it was before it.\n",
                   sig);
  else
    announce(stdout, "An interrupted run was undone (%d changes).\n", undone);
  if (!ok) {
    HistoryRecovered(SETUP_EXIT_BUSY, static_cast<std::size_t>(undone));
    return SETUP_EXIT_BUSY;
  }
  if (sig > 0) return 128 + sig;
  bool damaged = false;
  int status = checkRecovered(&damaged);
  HistoryRecovered(status, static_cast<std::size_t>(undone));
  return status;
}
