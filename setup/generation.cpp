// The previous generation of the installation, kept after an upgrade, and the history of
// the runs that changed the system.
//
// A generation is /var/lib/opzz/generations/<n>: the manifest of the installation it was
// ("manifest") and, in files/<sha256>, the content of each of its files that the
// installation that replaced it does not hold. The highest number is the newest. Only root
// can read either, as the journal they come from.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

// Keeps an upgraded-over installation as a numbered directory of content named by hash, and keeps
// a text log with one line per recorded run. KeepGeneration runs before the journal's commit,
// because it takes old content from the journal's copies and has its own directory recorded for
// undo; PruneGenerations runs after the commit. HistoryCommitted holds the run's facts in memory
// until HistoryEnd brings the exit status and writes the line. HistoryCommand reads those lines
// back through parseHistory, which reverses the escaping done on writing.
int SetupKeepGenerations = 1;
unsigned char flGenerationPrevious = 0;

namespace {

const char *const kGenerationsDir = "/var/lib/opzz/generations";
const char *const kHistoryPath = "/var/lib/opzz/history";
// The history is cut back to its newest half when it would grow past this.
const std::size_t kHistoryLimit = 64 * 1024;

// What the run that committed tells the history and the summary.
struct Committed {
  // Set by HistoryCommitted and cleared by HistoryEnd, so that one commit gives one history line.
  bool done = false;
  std::string what, from, to, target;
  std::size_t paths = 0;
};
Committed committedRun;
// Filled at the very end of KeepGeneration; number 0 means that this run kept nothing.
KeptGeneration keptNow;

// An fsync of the directory itself makes the names created, renamed or removed in it outlast a
// power cut; syncing a file does not cover its name.
bool syncDir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// The target must not exist yet (O_EXCL). On failure the partial target is removed, but only when
// this call created it, so a file that was already there is left alone.
bool copyFile(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A write may take fewer bytes than asked, so the rest of the buffer is offered again from
    // where it stopped.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ok = ok && fsync(out) == 0;
  close(in);
  // The close comes first in the expression so that it happens even after an error; its own
  // failure counts, as a late write error can show up there.
  if (out >= 0) ok = close(out) == 0 && ok;
  if (!ok && out >= 0) unlink(to.c_str());
  return ok;
}

// An empty field would leave two blanks in a row and shift nothing into its place, so it is stored
// as "-". parseHistory splits at blanks, so a blank inside a field has to be escaped.
std::string field(const std::string &text) { return text.empty() ? "-" : EscapeField(text); }

// The result is 20 characters long with a T at index 10; HistoryCommand relies on that shape when
// it prints the time.
std::string utcNow(void) {
  char text[32];
  time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The state directory, made when missing; false when it is not root's alone to change.
bool stateDirReady(void) {
  if (mkdir(kStateDir, 0755) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat makes a symbolic link fail the directory test. The mask 022 is write permission for
  // group and others: 0755 passes, 0775 leaves 020 and is refused.
  return lstat(kStateDir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

bool writeAll(int fd, const std::string &text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Cuts the history back to its newest lines that fit in half its limit: written through a
// temporary file renamed over it, so that a run ended on the way leaves the whole history.
void trimHistory(void) {
  std::string text;
  int fd = open(kHistoryPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  // After a read error the text may be incomplete, and renaming it over the history would lose
  // lines, so the history stays as it is.
  if (n < 0) return;
  std::size_t from = text.size() > kHistoryLimit / 2 ? text.size() - kHistoryLimit / 2 : 0;
  if (from > 0) {
    // The search starts one byte before the cut so that a line beginning exactly at the cut is
    // kept. With 65500 bytes the cut is at 32732; if byte 32731 is a line end, from stays 32732,
    // otherwise it moves on past the next line end. Without one, nothing is kept.
    std::size_t nl = text.find('\n', from - 1);
    from = nl == std::string::npos ? text.size() : nl + 1;
  }
  std::string tmp = std::string(kHistoryPath) + ".tmp";
  // A temporary file left by an interrupted trim would make the O_EXCL open below fail.
  unlink(tmp.c_str());
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return;
  bool ok = writeAll(out, text.substr(from)) && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  if (!ok || rename(tmp.c_str(), kHistoryPath) != 0) unlink(tmp.c_str());
}

// A history line as stored: time, what ran, the versions from and to ("-" for none), the
// target, the exit status and the number of paths changed, separated by blanks.
void appendHistory(const std::string &what, const std::string &from, const std::string &to,
                   const std::string &target, int status, std::size_t paths) {
  // The history is a side record: this function returns nothing, and a failure here does not
  // change the result of the run.
  if (geteuid() != 0 || !stateDirReady()) return;
  // The word in what is written unescaped, so it must hold no blank or line end; an extra blank
  // would make eight fields and parseHistory would refuse the line.
  std::string line = utcNow() + " " + what + " " + field(from) + " " + field(to) + " " + field(target) + " " +
                     std::to_string(status) + " " + std::to_string(paths) + "\n";
  struct stat st;
  if (lstat(kHistoryPath, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) + line.size() > kHistoryLimit)
    trimHistory();
  int fd = open(kHistoryPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Only root's own file, and no one else's to read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
      ((st.st_mode & 077) == 0 || fchmod(fd, 0600) == 0)) {
    if (writeAll(fd, line)) fdatasync(fd);
  }
  close(fd);
  // The open above may have created the file, so its name is synced as well as its data.
  syncDir(kStateDir);
}

// Gives the numbers in ascending numeric order, so 10 follows 9 and the last element is the
// newest. A directory that is missing or can't be opened gives an empty list.
std::vector<int> generationNumbers(void) {
  std::vector<int> out;
  DIR *d = opendir(kGenerationsDir);
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    char *end = nullptr;
    long n = strtol(e->d_name, &end, 10);
    // strtol alone would accept "-3", "+3", " 3" and "03"; the test of the first character refuses
    // them, and the test of the end refuses "3.x". The upper bound also drops overflowed values
    // and keeps the cast to int exact.
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && *end == '\0' && n < 1000000) out.push_back(static_cast<int>(n));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string generationDir(int n) { return std::string(kGenerationsDir) + "/" + std::to_string(n); }

// Removes a link itself, not what it points to, and counts a missing path as removed. Names are
// collected and the directory closed before anything is deleted, so the listing isn't disturbed
// and recursion holds no open directories.
bool removeAll(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    bool ok = true;
    if (DIR *d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      closedir(d);
      // The call stands before ok so that the remaining names are still tried after one failure.
      for (const std::string &name : names) ok = removeAll(path + "/" + name) && ok;
    }
    return rmdir(path.c_str()) == 0 && ok;
  }
  return unlink(path.c_str()) == 0;
}

}  // namespace

// Turns each entry into one text line and looks for lines that the other side lacks. A file whose
// mode goes from 0644 to 0600 differs on both sides, but its path enters the set once and counts
// as 1. With a null manifest on one side, each distinct path of the other counts.
std::size_t ChangedPaths(const Manifest *before, const Manifest *after) {
  std::set<std::string> lines, other;
  auto line = [](const ManifestEntry &e) {
    return std::string(1, e.kind) + " " + std::to_string(e.mode) + " " + std::to_string(e.uid) + " " +
           std::to_string(e.gid) + " " + e.info + " " + e.path;
  };
  if (before)
    for (const ManifestEntry &e : before->entries) lines.insert(line(e));
  if (after)
    for (const ManifestEntry &e : after->entries) other.insert(line(e));
  std::set<std::string> paths;
  if (before)
    for (const ManifestEntry &e : before->entries)
      if (!other.count(line(e))) paths.insert(e.path);
  if (after)
    for (const ManifestEntry &e : after->entries)
      if (!lines.count(line(e))) paths.insert(e.path);
  return paths.size();
}

// Asks the same question as KeepGeneration does with always false, without changing anything; a
// manifest that can't be read means no.
bool GenerationWillBeKept(void) {
  if (SetupKeepGenerations == 0 || geteuid() != 0) return false;
  Manifest earlier;
  std::string reason;
  return ReadManifest(kManifestPath, &earlier, &reason) && earlier.version != PackageVersion();
}

// The callback before lists places where a path's earlier content may be now. It must be called
// before the commit, which deletes the journal's copies; a hard link made here keeps the content
// after that. A rollback passes always as true, so the same version is kept too.
KeptGeneration KeepGeneration(const Manifest &earlier, const std::vector<ManifestEntry> &now, bool always,
                              const std::function<std::vector<std::string>(const std::string &)> &before) {
  KeptGeneration kept;
  if (SetupKeepGenerations == 0 || (!always && earlier.version == PackageVersion())) return kept;
  std::vector<int> numbers = generationNumbers();
  // One above the highest number, so gaps aren't filled: 3 and 5 give 6.
  kept.number = numbers.empty() ? 1 : numbers.back() + 1;
  kept.version = earlier.version;
  std::string dir = generationDir(kept.number);
  std::string files = dir + "/files";
  auto fail = [&](const std::string &path) {
    // errno is saved first because the calls that build the message may change it.
    int err = errno;
    SetupFail(SETUP_EXIT_FATAL, "couldn't keep the previous generation (%s): %s", EscapeField(path).c_str(),
              strerror(err));
  };
  // Recorded as made by this run: a run that ends before its commit takes it away again.
  JournalReplace(dir.c_str());
  // Comes after JournalReplace, which records the topmost missing directory: on the first upgrade
  // that is the generations directory itself, so an undo removes it as well.
  if (mkdir(kGenerationsDir, 0700) != 0 && errno != EEXIST) fail(kGenerationsDir);
  if (mkdir(dir.c_str(), 0700) != 0 || mkdir(files.c_str(), 0700) != 0) fail(dir);

  // Content the new installation has: what its files hold (an edited file kept holds other
  // content than its entry says).
  std::set<std::string> wanted, held;
  for (const ManifestEntry &e : earlier.entries)
    if (e.kind == 'f') wanted.insert(e.info);
  // Hashing comes last in the condition, so a file is read only when the earlier installation
  // listed that content and no other file has shown it yet.
  for (const ManifestEntry &e : now)
    if (e.kind == 'f' && wanted.count(e.info) && !held.count(e.info) && Sha256OfFile(e.path) == e.info)
      held.insert(e.info);
  std::set<std::string> stored;
  for (const ManifestEntry &e : earlier.entries) {
    // The hash becomes the file's name, so it must have the 64 characters of a SHA-256 in hex. Two
    // paths with the same content share one stored file.
    if (e.kind != 'f' || e.info.size() != 64 || held.count(e.info) || stored.count(e.info)) continue;
    std::string to = files + "/" + e.info;
    for (const std::string &from : before(e.path)) {
      // A candidate may hold an administrator's edit or the new version; its content has to match
      // the hash before it is stored under that name.
      if (Sha256OfFile(from) != e.info) continue;
      // The journal's copy stays as it is (a hard link); elsewhere it is copied.
      if (link(from.c_str(), to.c_str()) != 0 && !copyFile(from, to)) fail(to);
      struct stat st;
      if (lstat(to.c_str(), &st) == 0) kept.bytes += static_cast<unsigned long long>(st.st_size);
      stored.insert(e.info);
      kept.files++;
      break;
    }
  }
  if (!WriteManifest(dir + "/manifest", earlier)) fail(dir + "/manifest");
  // The new names reach the disk from the inside out, before the caller's commit removes the
  // journal.
  if (!syncDir(files) || !syncDir(dir) || !syncDir(kGenerationsDir)) fail(dir);
  keptNow = kept;
  return kept;
}

std::string NewestGenerationDir(void) {
  std::vector<int> numbers = generationNumbers();
  return numbers.empty() ? "" : generationDir(numbers.back());
}

std::string GenerationContent(const std::string &sha) {
  // The value becomes the last part of a path, so a slash or another length is refused.
  if (sha.size() != 64 || sha.find('/') != std::string::npos) return "";
  // The newest first; one a rollback is taking back counts too.
  std::vector<std::string> names;
  if (DIR *d = opendir(kGenerationsDir)) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  // Sorted by leading number, highest first, so "10" comes before "9", which text order would
  // reverse. Equal numbers fall back to text in descending order: "9.x" before "9". A name without
  // a leading number counts as 0 and comes late.
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return atoi(a.c_str()) != atoi(b.c_str()) ? atoi(a.c_str()) > atoi(b.c_str()) : a > b;
  });
  for (const std::string &name : names) {
    std::string path = std::string(kGenerationsDir) + "/" + name + "/files/" + sha;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return "";
}

// Deletes directly, without a journal record, so nothing here can be undone. The journal's code
// calls it once an interrupted run is undone, when no journal log exists, or after a commit.
void RemoveTakenGenerations(void) {
  // Whatever is not a generation's number (one a rollback took back) goes.
  if (DIR *d = opendir(kGenerationsDir)) {
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      char *end = nullptr;
      strtol(name.c_str(), &end, 10);
      if (name[0] < '1' || name[0] > '9' || *end != '\0') names.push_back(name);
    }
    closedir(d);
    for (const std::string &name : names) removeAll(std::string(kGenerationsDir) + "/" + name);
  }
}

void PruneGenerations(void) {
  RemoveTakenGenerations();
  std::vector<int> numbers = generationNumbers();
  std::size_t keep = static_cast<std::size_t>(SetupKeepGenerations);
  // Removes from the oldest end. With keep 1 and three numbers, i 0 and 1 go and the last stays.
  // Adding keep to i, rather than subtracting it from the size, avoids unsigned wrap-around when
  // there are fewer numbers than keep.
  for (std::size_t i = 0; i + keep < numbers.size(); i++) removeAll(generationDir(numbers[i]));
  // rmdir succeeds only on an empty directory, so this removes the parent when no generation is
  // left; otherwise the removals inside it are synced.
  if (rmdir(kGenerationsDir) == 0 || errno == ENOENT) syncDir(kStateDir);
  else syncDir(kGenerationsDir);
}

void HistoryCommitted(const std::string &what, const std::string &from, const std::string &to,
                      const std::string &target, std::size_t paths) {
  committedRun = {true, what, from, to, target, paths};
}

void HistoryEnd(int status) {
  if (!committedRun.done) return;
  // Cleared before writing, so a second call adds no second line.
  committedRun.done = false;
  appendHistory(committedRun.what, committedRun.from, committedRun.to, committedRun.target, status,
                committedRun.paths);
}

void HistoryRecord(const std::string &what, const std::string &from, const std::string &to,
                   const std::string &target, int status, std::size_t paths) {
  appendHistory(what, from, to, target, status, paths);
}

// Called after the undo, so the manifest read here is the one in place after it. The count of
// undone records goes into the paths column; without a readable manifest, version and target are
// stored as "-".
void HistoryRecovered(int status, std::size_t undone) {
  Manifest now;
  std::string reason;
  bool installed = ReadManifest(kManifestPath, &now, &reason);
  appendHistory("recover", "", installed ? now.version : "", installed ? now.target : "", status, undone);
}

const KeptGeneration &GenerationKeptNow(void) { return keptNow; }

std::string KeptGenerationLine(void) {
  if (keptNow.number == 0) return "";
  char size[32];
  if (keptNow.bytes < 1024)
    snprintf(size, sizeof size, "%llu bytes", keptNow.bytes);
  else
    snprintf(size, sizeof size, "%llu KiB", (keptNow.bytes + 1023) / 1024);
  return "kept opzz " + EscapeField(keptNow.version) + " as the previous generation: " +
         std::to_string(keptNow.files) + (keptNow.files == 1 ? " file, " : " files, ") + size + " in " +
         generationDir(keptNow.number) + "\n";
}

namespace {

struct HistoryLine {
  std::string time, what, from, to, target;
  int status = 0;
  unsigned long paths = 0;
};

// Splitting keeps empty fields, so a doubled blank raises the count and the line is refused rather
// than read with shifted columns.
bool parseHistory(const std::string &line, HistoryLine *h) {
  std::vector<std::string> f;
  for (std::size_t pos = 0;;) {
    std::size_t sp = line.find(' ', pos);
    f.push_back(line.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  if (f.size() != 7) return false;
  auto value = [](const std::string &text, std::string *out) {
    if (text == "-") {
      out->clear();
      return true;
    }
    return UnescapeField(text, out);
  };
  h->time = f[0];
  h->what = f[1];
  if (!value(f[2], &h->from) || !value(f[3], &h->to) || !value(f[4], &h->target)) return false;
  char *end = nullptr;
  h->status = static_cast<int>(strtol(f[5].c_str(), &end, 10));
  // For an empty field strtol also stops at the terminating zero, so emptiness needs its own test.
  if (*end != '\0' || f[5].empty()) return false;
  h->paths = strtoul(f[6].c_str(), &end, 10);
  return *end == '\0' && !f[6].empty();
}

std::string jsonOrNull(const std::string &text) {
  return text.empty() ? "null" : std::string(JsonText(text.data(), text.size()));
}

}  // namespace

int HistoryCommand(void) {
  int fd = open(kHistoryPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved before the JSON document is printed, which may change errno. A JSON reader still gets
    // a valid, empty document, while the reason goes to standard error.
    int err = errno;
    if (flSetupJson) PrintJsonDocument("{\"runs\": []}");
    if (err == ENOENT)
      fprintf(stderr, "%s: no run is recorded (%s is absent)\n", my_name, kHistoryPath);
    else
      fprintf(stderr, "%s: can't read %s: %s\n", my_name, kHistoryPath, strerror(err));
    return SETUP_EXIT_FATAL;
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::string doc = "{\"runs\": [";
  bool first = true;
  // Text after the last line end isn't parsed, so a line cut off while being written is left out.
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    HistoryLine h;
    if (!parseHistory(text.substr(pos, nl - pos), &h)) continue;
    if (flSetupJson) {
      doc += std::string(first ? "" : ", ") + "{\"time\": " + jsonOrNull(h.time) + ", \"what\": " +
             jsonOrNull(h.what) + ", \"from\": " + jsonOrNull(h.from) + ", \"to\": " + jsonOrNull(h.to) +
             ", \"target\": " + jsonOrNull(h.target) + ", \"exit_status\": " + std::to_string(h.status) +
             ", \"paths\": " + std::to_string(h.paths) + "}";
      first = false;
      continue;
    }
    std::string time = h.time;
    // Turns YYYY-MM-DDTHH:MM:SSZ into the date, a blank, the eight characters of the time from
    // index 11, and UTC. A time of another shape is printed as stored.
    if (time.size() == 20 && time[10] == 'T') time = time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
    // parseHistory has unescaped these fields, so they are escaped again to keep the output on one
    // line.
    printf("%s %s %s -> %s in %s, status %d, %lu %s\n", time.c_str(), h.what.c_str(),
           h.from.empty() ? "-" : EscapeField(h.from).c_str(), h.to.empty() ? "-" : EscapeField(h.to).c_str(),
           h.target.empty() ? "-" : EscapeField(h.target).c_str(), h.status, h.paths,
           h.paths == 1 ? "path" : "paths");
  }
  if (flSetupJson) PrintJsonDocument((doc + "]}").c_str());
  fflush(stdout);
  return SETUP_EXIT_OK;
}
