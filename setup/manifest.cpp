// The manifest: every path an installation created or replaced, its text form and --list.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

// Turns the record of installed paths into text and back, and compares it with the disk to remove,
// check or print those paths. ReadManifest and WriteManifest rely on EscapeField and
// UnescapeField, so that no byte in a path can break the layout of one entry per line and six
// fields between blanks. For a removal, DescribePath looks at a path as it is now, JudgeListedPath
// compares that with the entry, and ApplyRemoval carries out the verdict, at once or later.
// AcceptDamagedFiles must run before the judging, or files spoiled by a lost write would be set
// aside as edits.
const char *const kStateDir = "/var/lib/opzz";
const char *const kManifestPath = "/var/lib/opzz/manifest";
const char *const kAppManifestName = ".manifest";

namespace {

const char kHeader[] = "# opzz manifest 1";

bool splitFields(const std::string &line, std::vector<std::string> *fields) {
  fields->clear();
  std::size_t pos = 0;
  // The bound includes line.size() itself: after a trailing blank pos stands exactly there, the
  // field found is empty, and the line is refused. Without a trailing blank pos ends at size + 1
  // and the loop stops.
  while (pos <= line.size()) {
    std::size_t sp = line.find(' ', pos);
    if (sp == std::string::npos) sp = line.size();
    if (sp == pos) return false;  // empty field: two blanks, or a blank at an end
    fields->push_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return true;
}

// The header value of "# key value", unescaped; false when the line is no such header.
bool headerValue(const std::string &line, const char *key, std::string *value) {
  std::string prefix = std::string("# ") + key + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  return UnescapeField(line.substr(prefix.size()), value);
}

// format must be a literal with one or two %s; printf ignores the second argument when the format
// has no place for it. Both strings are escaped, so a newline in a path cannot split the message.
void report(const char *format, const std::string &path, const std::string &other = "") {
  std::string shown = EscapeField(path);
  std::string otherShown = EscapeField(other);
  printf(format, shown.c_str(), otherShown.c_str());
  PutLogMsg(format, shown.c_str(), otherShown.c_str());
}

}  // namespace

std::string EscapeField(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash needs its own escape, or a path that holds the characters \0040 would read
    // back as a blank.
    if (c == '\\') {
      out += "\\\\";
    } else if (c <= ' ' || c == 0x7f) {
      char buf[8];
      // Always three octal digits after the 0, so the reader knows where the escape ends even when
      // a digit follows: "a b" becomes a\0040b.
      snprintf(buf, sizeof buf, "\\0%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool UnescapeField(std::string_view text, std::string *out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) return false;
    if (text[i + 1] == '\\') {
      out->push_back('\\');
      ++i;
      continue;
    }
    // A numeric escape takes five characters, so i + 4 must still be a valid index.
    if (text[i + 1] != '0' || i + 4 >= text.size()) return false;
    int value = 0;
    for (std::size_t k = i + 2; k < i + 5; ++k) {
      if (text[k] < '0' || text[k] > '7') return false;
      value = value * 8 + (text[k] - '0');
    }
    // Three octal digits reach 0777 = 511, more than a byte holds: \0400 would be 256 and is
    // refused.
    if (value > 255) return false;
    out->push_back(static_cast<char>(value));
    // Skips four characters; the loop's own increment passes the fifth.
    i += 4;
  }
  return true;
}

// ReadManifest must accept whatever this writes, so a change of layout has to be made in both. A
// regular file gives a line such as "f 0644 0 0 <digest> /usr/bin/x".
std::string FormatManifest(const Manifest &manifest) {
  std::string text = kHeader;
  text.append("\n# version ").append(EscapeField(manifest.version));
  text.append("\n# target ").append(EscapeField(manifest.target));
  text.append("\n# app ").append(EscapeField(manifest.app)).append("\n");
  // Written only when true; a manifest without this line reads back as not synced.
  if (manifest.synced) text.append("# synced yes\n");
  for (const std::string &path : manifest.dropped) text.append("# dropped ").append(EscapeField(path)).append("\n");
  for (const ManifestEntry &e : manifest.entries) {
    char head[64];
    snprintf(head, sizeof head, "%c %04o %u %u ", e.kind, e.mode & 07777, e.uid, e.gid);
    text.append(head);
    // A field may not be empty, since splitFields refuses two blanks in a row; "-" holds the place
    // and is read back as an empty info.
    text.append(e.info.empty() ? std::string("-") : EscapeField(e.info));
    text.append(" ").append(EscapeField(e.path)).append("\n");
  }
  return text;
}

// Stops at the first bad line. The manifest may then hold the entries read before it, so on false
// the caller must not use it.
bool ReadManifest(const std::string &path, Manifest *manifest, std::string *reason, int *readError) {
  *manifest = Manifest();
  if (readError) *readError = 0;
  FILE *f = fopen(path.c_str(), "re");
  if (!f) {
    if (errno != ENOENT && readError) *readError = errno;
    *reason = errno == ENOENT ? "absent" : strerror(errno);
    return false;
  }
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // A read that fails part way is no shorter manifest.
  if (ferror(f)) {
    // errno may be 0 after a stream error; EIO stands in, so that *readError is never 0 for a
    // failed read. It is saved before fclose can change it.
    int error = errno ? errno : EIO;
    fclose(f);
    if (readError) *readError = error;
    *reason = strerror(error);
    return false;
  }
  fclose(f);

  std::size_t pos = 0;
  int number = 0;
  std::vector<std::string> fields;
  while (pos < text.size()) {
    // FormatManifest ends every line with a newline, so a last line without one means the file was
    // cut short, possibly in the middle of a path.
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      *reason = "the last line is not complete";
      return false;
    }
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++number;
    if (number == 1 && line != kHeader) {
      *reason = "not an opzz manifest";
      return false;
    }
    // Headers this reader does not know are skipped like comments, so a new one does not make the
    // manifest unreadable here.
    if (line.empty() || line[0] == '#') {
      // headerValue leaves the target alone when the key differs, so the three calls can follow
      // each other without undoing one another.
      headerValue(line, "version", &manifest->version);
      headerValue(line, "target", &manifest->target);
      headerValue(line, "app", &manifest->app);
      std::string value;
      if (headerValue(line, "synced", &value)) manifest->synced = value == "yes";
      if (headerValue(line, "dropped", &value)) manifest->dropped.push_back(value);
      continue;
    }
    ManifestEntry e;
    char *end = nullptr;
    bool ok = splitFields(line, &fields) && fields.size() == 6 && fields[0].size() == 1 &&
              strchr("fdlo", fields[0][0]) != nullptr;
    if (ok) {
      e.kind = fields[0][0];
      // Read as octal, as it was written: "0755" gives 493. end must reach the terminator, which
      // refuses trailing characters such as "0755x".
      e.mode = static_cast<unsigned>(strtoul(fields[1].c_str(), &end, 8));
      ok = *end == '\0' && e.mode <= 07777;
    }
    if (ok) {
      e.uid = static_cast<unsigned>(strtoul(fields[2].c_str(), &end, 10));
      ok = *end == '\0';
    }
    if (ok) {
      e.gid = static_cast<unsigned>(strtoul(fields[3].c_str(), &end, 10));
      ok = *end == '\0';
    }
    if (ok && fields[4] != "-") ok = UnescapeField(fields[4], &e.info);
    // Checked after unescaping, because an escape can produce any byte, a NUL or a slash included.
    if (ok) ok = UnescapeField(fields[5], &e.path) && !e.path.empty() && e.path[0] == '/';
    // Only plain absolute paths: a "." or ".." component could lead anywhere.
    if (ok)
      ok = e.path.find("/../") == std::string::npos && e.path.find("/./") == std::string::npos &&
           e.path.find("//") == std::string::npos && !e.path.ends_with("/..") &&
           !e.path.ends_with("/.") && e.path.find('\0') == std::string::npos;
    if (!ok) {
      *reason = "line " + std::to_string(number) + " is malformed";
      return false;
    }
    manifest->entries.push_back(e);
  }
  // Only an empty file gets here with no line counted. A file with just its header is a valid
  // manifest without entries.
  if (number == 0) {
    *reason = "not an opzz manifest";
    return false;
  }
  return true;
}

bool WriteManifest(const std::string &path, const Manifest &manifest) {
  std::string text = FormatManifest(manifest);
  std::string tmp = path + ".tmp";
  // Clears what an interrupted run may have left; O_EXCL below would otherwise fail on it.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The mode given to open is cut down by the umask; this sets 0644 whatever the umask is.
  bool ok = fchmod(fd, 0644) == 0;
  // write may take only part of the text, so done moves on by what was accepted. A result of 0
  // counts as a failure, or the loop could spin forever.
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  // The content must be on disk before the rename, or a power cut could leave the final name on an
  // empty or partial file.
  ok = ok && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is closed even after an earlier
  // failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // unlink may overwrite errno, and the caller needs the reason of the first failure.
    int err = errno;
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  // The rename itself reaches the disk with the directory.
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  ok = fsync(dirFd) == 0;
  int err = errno;
  close(dirFd);
  errno = err;
  return ok;
}

bool DescribePath(const std::string &path, ManifestEntry *entry) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  entry->path = path;
  entry->mode = st.st_mode & 07777;
  entry->uid = st.st_uid;
  entry->gid = st.st_gid;
  entry->info.clear();
  if (S_ISREG(st.st_mode)) {
    entry->kind = 'f';
    // Prefers the digest taken while the file was being copied, which saves reading it again; only
    // without one is the file hashed here.
    entry->info = CopiedDigest(path);
    if (entry->info.empty()) entry->info = Sha256OfFile(path);
  } else if (S_ISDIR(st.st_mode)) {
    entry->kind = 'd';
  } else if (S_ISLNK(st.st_mode)) {
    entry->kind = 'l';
    // readlink adds no terminator, so the text is built from the returned length n, not from the
    // buffer as a C string.
    std::vector<char> text(static_cast<std::size_t>(st.st_size) + 2);
    ssize_t n = readlink(path.c_str(), text.data(), text.size() - 1);
    entry->info = n >= 0 ? std::string(text.data(), static_cast<std::size_t>(n)) : "";
  } else {
    entry->kind = 'o';
  }
  return true;
}

// The byte after the prefix must be a slash: /a/b/c is within /a/b, /a/bc is not. The root is
// treated apart because its own slash already ends the prefix, so /etc would have "e" where a
// slash is expected.
bool PathWithin(std::string_view path, std::string_view dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

// Changes nothing on disk. A different kind is never removed, and neither owner nor mode counts as
// a change.
RemoveAction JudgeListedPath(const ManifestEntry &entry) {
  ManifestEntry now;
  // Only a path that is not there is gone; one that cannot be looked at stays, as a failure.
  if (!DescribePath(entry.path, &now)) return errno == ENOENT || errno == ENOTDIR ? kActAbsent : kActUnreadable;
  if (now.kind != entry.kind) return kActKeep;
  switch (entry.kind) {
    case 'd':
      // Whether the directory is empty is not asked here, since its listed content may still be
      // due for removal; rmdir decides that in ApplyRemoval.
      return kActRmdir;
    case 'f':
      // Unread, it cannot be told from an edit: it stays, as a failure to remove it.
      if (now.info.empty()) return kActUnreadable;
      return now.info != entry.info ? kActSave : kActRemove;
    case 'l':
      // A link with another text is left where it is, while a changed file is renamed.
      return now.info != entry.info ? kActKeep : kActRemove;
    default:
      return kActRemove;
  }
}

RemoveOutcome ApplyRemoval(const ManifestEntry &entry, RemoveAction action) {
  struct stat st;
  switch (action) {
    case kActAbsent:
      return kRemoveAbsent;
    case kActKeep:
      return kRemoveKeptChanged;
    case kActUnreadable:
      // The removal may come long after the judging, when errno no longer tells why the file could
      // not be read, so a general error is set for the caller's message.
      errno = EIO;
      return kRemoveFailed;
    case kActRmdir:
      if (rmdir(entry.path.c_str()) == 0) return kRemoveDone;
      // POSIX lets rmdir report a directory with entries by either of these codes.
      if (errno == ENOTEMPTY || errno == EEXIST) return kRemoveKeptNotEmpty;
      if (errno == ENOENT) return kRemoveAbsent;
      return kRemoveFailed;
    case kActSave: {
      // Changed since installation: the administrator's content is kept aside.
      std::string saved = entry.path + ".save";
      if (rename(entry.path.c_str(), saved.c_str()) == 0) return kRemoveSaved;
      return errno == ENOENT ? kRemoveAbsent : kRemoveFailed;
    }
    case kActRemove:
      // A path that went away after it was judged counts as absent, not as a failure.
      if (lstat(entry.path.c_str(), &st) != 0 && errno == ENOENT) return kRemoveAbsent;
      return unlink(entry.path.c_str()) == 0 ? kRemoveDone : kRemoveFailed;
  }
  return kRemoveFailed;
}

RemoveOutcome RemoveListedPath(const ManifestEntry &entry) { return ApplyRemoval(entry, JudgeListedPath(entry)); }

int RemoveListedPaths(const std::vector<ManifestEntry> &entries, std::vector<RemoveResult> *results,
                      const std::vector<RemoveAction> *actions) {
  int failed = 0;
  if (results) results->assign(entries.size(), {kRemoveDone, 0});
  // Entries are in order of creation, so going backwards empties a directory before its own rmdir
  // is tried.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Turns the reverse iterator into the forward index: with three entries the first round gives
    // 2, the last 0. results and actions are both indexed like entries.
    std::size_t i = static_cast<std::size_t>(entries.rend() - it - 1);
    RemoveOutcome outcome = actions ? ApplyRemoval(*it, (*actions)[i]) : RemoveListedPath(*it);
    // errno is stored before report prints anything, as output may change it. It has meaning only
    // with kRemoveFailed.
    if (results) (*results)[i] = {outcome, errno};
    switch (outcome) {
      case kRemoveSaved:
        report("changed since installation, kept as %s.save\n", it->path);
        break;
      case kRemoveKeptChanged:
        report("changed since installation, kept: %s\n", it->path);
        break;
      case kRemoveKeptNotEmpty:
        report("not empty, kept: %s\n", it->path);
        break;
      case kRemoveFailed: {
        std::string why = strerror(errno);
        report("ERROR: couldn't remove %s: %s\n", it->path, why);
        ++failed;
        break;
      }
      default:
        break;
    }
  }
  fflush(stdout);
  return failed;
}

namespace {

// Whether the file holds only zero bytes (what a lost write leaves in blocks it allocated).
bool onlyZeros(const std::string &path) {
  // O_NOFOLLOW and O_NONBLOCK cover a path replaced since it was looked at: a link is not followed
  // and a FIFO does not block the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool zeros = true;
  ssize_t n;
  while (zeros && (n = read(fd, buf, sizeof buf)) > 0)
    for (ssize_t i = 0; i < n && zeros; ++i) zeros = buf[i] == '\0';
  close(fd);
  return zeros;
}

// Nanoseconds count only within the same second, and equal times give true: 5.9 is not after 6.1.
bool notAfter(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

std::vector<std::string> DamagedFiles(const Manifest &manifest, const std::string &manifestPath) {
  std::vector<std::string> damaged;
  struct stat written;
  // The manifest's own modification time marks the end of the run that wrote it, so manifestPath
  // must be the file this manifest was read from.
  if (manifest.synced || lstat(manifestPath.c_str(), &written) != 0) return damaged;
  for (const ManifestEntry &e : manifest.entries) {
    struct stat st;
    if (e.kind != 'f' || lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string now = Sha256OfFile(e.path);
    // A file that cannot be read gives no evidence either way and is not called damaged.
    if (now.empty() || now == e.info) continue;
    // Uses the change time, which an ordinary edit moves forward and utimes cannot set back. With
    // a manifest written at 100, a differing file last changed at 90 is damaged; one changed at
    // 200 is an edit unless it is empty or all zeros.
    if (notAfter(st.st_ctim, written.st_mtim) || st.st_size == 0 || onlyZeros(e.path))
      damaged.push_back(e.path);
  }
  return damaged;
}

std::string DamagedLine(const std::string &path) {
  return "damaged, the last run's writes did not all reach the disk: " + EscapeField(path) + "\n";
}

// Alters only the manifest in memory. With the digest replaced, JudgeListedPath finds the file
// unchanged and gives kActRemove instead of kActSave.
std::size_t AcceptDamagedFiles(Manifest *manifest, const std::string &manifestPath,
                               void (*log)(const std::string &line)) {
  std::vector<std::string> damaged = DamagedFiles(*manifest, manifestPath);
  for (const std::string &path : damaged) {
    std::string line = DamagedLine(path);
    printf(LocalMessage("damaged, the last run's writes did not all reach the disk: %s\n"), EscapeField(path).c_str());
    log(line);
    std::string now = Sha256OfFile(path);
    for (ManifestEntry &e : manifest->entries)
      if (e.path == path) e.info = now;
  }
  fflush(stdout);
  return damaged.size();
}

// Trailing line ends and blanks are cut, so "1.2\r\n" gives "1.2". A missing version, or one of
// nothing but such characters, falls back to the installer's own.
std::string PackageVersion(void) {
  std::string version = MediumVersion() ? MediumVersion() : "";
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r' ||
                              version.back() == ' ' || version.back() == '\t'))
    version.pop_back();
  return version.empty() ? OPZZ_SETUP_VERSION : version;
}

namespace {

// The manifest as one JSON document: its headers and every path with its fields.
std::string manifestJson(const Manifest &m) {
  auto text = [](const std::string &t) { return std::string(JsonText(t.data(), t.size())); };
  std::string doc = "{\"installed\": true, \"version\": " + text(m.version) + ", \"target\": " + text(m.target) +
                    ", \"app\": " + text(m.app) + ", \"paths\": [";
  for (std::size_t i = 0; i < m.entries.size(); i++) {
    const ManifestEntry &e = m.entries[i];
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", e.mode);
    doc += std::string(i ? ", " : "") + "{\"kind\": \"" + e.kind + "\", \"mode\": \"" + mode +
           "\", \"uid\": " + std::to_string(e.uid) + ", \"gid\": " + std::to_string(e.gid);
    // The digest and the link text share the info field, so the kind decides the key; directories
    // and other kinds get neither.
    if (e.kind == 'f') doc += ", \"sha256\": " + text(e.info);
    if (e.kind == 'l') doc += ", \"link\": " + text(e.info);
    doc += ", \"path\": " + text(e.path) + "}";
  }
  return doc + "]}";
}

}  // namespace

// In JSON mode a document is printed on the failure paths too, with "installed" false, so that a
// program reading standard output always gets one; the explanation goes to standard error.
int ListManifest(void) {
  Manifest manifest;
  std::string reason;
  std::string path = kManifestPath;
  if (flGenerationPrevious) {
    path = NewestGenerationDir();
    if (path.empty()) {
      if (flSetupJson) PrintJsonDocument("{\"installed\": false, \"paths\": []}");
      fprintf(stderr, "%s: no previous generation is kept\n", my_name);
      return SETUP_EXIT_NO_GENERATION;
    }
    path += "/manifest";
  }
  if (!ReadManifest(path, &manifest, &reason)) {
    if (flSetupJson) PrintJsonDocument("{\"installed\": false, \"paths\": []}");
    // Tells a system without an installation from a manifest that exists but is unreadable or
    // malformed. The word must match the one ReadManifest sets.
    if (reason == "absent")
      fprintf(stderr, LocalMessage("%s: no installation is recorded (%s is absent)\n"), my_name, kManifestPath);
    else
      fprintf(stderr, LocalMessage("%s: can't read %s: %s\n"), my_name, path.c_str(), reason.c_str());
    return SETUP_EXIT_FATAL;
  }
  if (flSetupJson) {
    PrintJsonDocument(manifestJson(manifest).c_str());
    return SETUP_EXIT_OK;
  }
  // Paths are printed escaped, so each takes exactly one line even if it holds a newline.
  for (const ManifestEntry &e : manifest.entries) printf("%s\n", EscapeField(e.path).c_str());
  fflush(stdout);
  return SETUP_EXIT_OK;
}
