// setup rollback: puts the newest kept generation back as the installation, journaled as an
// installing run is; what it replaces becomes the previous generation in turn.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "MemMgr/MemMgr.h"
#include "setup/manifest_int.h"
#include "setup/setup.h"
#include "utils/utils.h"

namespace {

// One change of the rollback, in the order of the generation's manifest.
enum StepKind {
  kMakeDir,   // a directory made (what stands there in its place goes)
  kAttrs,     // mode, owner or group set back
  kLink,      // a symbolic link made again
  kFile,      // a file's content put back
  kKeepEdit,  // a file the administrator changed: kept (the generation's version beside it)
  kMoveEdit,  // the same for a file of an installation that moved: its content goes back
};
struct Step {
  StepKind kind;
  ManifestEntry entry;
  std::string edited;  // kMoveEdit: the changed file at the installation's place now
};

const char *const kStepWords[] = {"make", "attributes", "link", "restore", "keep", "keep"};

struct Plan {
  Manifest from;   // the installation now
  Manifest to;     // the generation
  std::vector<Step> steps;
  std::vector<ManifestEntry> removals;  // paths only the installation now has, in its order
  std::vector<RemoveAction> actions;
  std::vector<std::string> besides;     // <path>.new of the kept edits
};

// Where content with that SHA-256 can be read now: a generation's copy, or a file of the
// installation that still holds it (or the journal's copy of it, once this run replaced it).
std::string contentOf(const Plan &plan, const std::string &sha) {
  std::string kept = GenerationContent(sha);
  if (!kept.empty()) return kept;
  for (const ManifestEntry &e : plan.from.entries) {
    if (e.kind != 'f' || e.info != sha) continue;
    for (const std::string &place : JournalContentBefore(e.path))
      if (Sha256OfFile(place) == sha) return place;
  }
  return "";
}

bool sameAttrs(const ManifestEntry &a, const ManifestEntry &b, bool link) {
  return a.uid == b.uid && a.gid == b.gid && (link || a.mode == b.mode);
}

// What the rollback would change, judged on the system as it is. Ends the run (status 1)
// when the generation lacks a file's content: nothing is changed then.
Plan makePlan(const Manifest &now, const Manifest &generation) {
  Plan plan;
  plan.from = now;
  plan.to = generation;
  std::map<std::string, const ManifestEntry *> current;
  for (const ManifestEntry &e : now.entries) current[e.path] = &e;
  std::set<std::string> wanted;
  for (const ManifestEntry &e : generation.entries) wanted.insert(e.path);
  // A changed file at the same place below the application directory now, when the
  // installation moved.
  std::set<std::string> movedEdits;
  auto counterpart = [&](const std::string &path) -> const ManifestEntry * {
    if (now.app == generation.app || !PathWithin(path, generation.app)) return nullptr;
    auto it = current.find(now.app + path.substr(generation.app.size()));
    if (it == current.end() || it->second->kind != 'f' || wanted.count(it->first)) return nullptr;
    ManifestEntry here;
    if (!DescribePath(it->first, &here) || here.kind != 'f' || here.info.empty() || here.info == it->second->info)
      return nullptr;
    return it->second;
  };
  for (const ManifestEntry &e : generation.entries) {
    ManifestEntry here;
    bool there = DescribePath(e.path, &here);
    auto it = current.find(e.path);
    const ManifestEntry *listed = it == current.end() ? nullptr : it->second;
    switch (e.kind) {
      case 'd':
        if (!there || here.kind != 'd')
          plan.steps.push_back({kMakeDir, e});
        else if (!sameAttrs(here, e, false))
          plan.steps.push_back({kAttrs, e});
        break;
      case 'l':
        if (!there || here.kind != 'l' || here.info != e.info)
          plan.steps.push_back({kLink, e});
        else if (!sameAttrs(here, e, true))
          plan.steps.push_back({kAttrs, e});
        break;
      case 'f':
        if (there && here.kind == 'f' && here.info == e.info) {
          if (!sameAttrs(here, e, false)) plan.steps.push_back({kAttrs, e});
        } else if (there && here.kind == 'f' && listed && listed->kind == 'f' && !here.info.empty() &&
                   here.info != listed->info) {
          // Changed since the installation now was made: the administrator's.
          plan.steps.push_back({kKeepEdit, e});
          if (e.info != listed->info && !wanted.count(e.path + ".new")) plan.besides.push_back(e.path + ".new");
        } else if (const ManifestEntry *moved = !there ? counterpart(e.path) : nullptr) {
          // The installation moved since: the administrator's change goes back with it.
          plan.steps.push_back({kMoveEdit, e, moved->path});
          movedEdits.insert(moved->path);
          if (e.info != moved->info && !wanted.count(e.path + ".new")) plan.besides.push_back(e.path + ".new");
        } else {
          if (contentOf(plan, e.info).empty())
            SetupFail(SETUP_EXIT_FATAL, "the previous generation lacks the content of %s; nothing was changed",
                      EscapeField(e.path).c_str());
          plan.steps.push_back({kFile, e});
        }
        break;
      default:
        break;  // nothing else can be made again
    }
  }
  for (const ManifestEntry &e : now.entries)
    if (!wanted.count(e.path)) {
      plan.removals.push_back(e);
      // A change that went back with the file is no longer kept here.
      plan.actions.push_back(movedEdits.count(e.path) ? kActRemove : JudgeListedPath(e));
    }
  return plan;
}

[[noreturn]] void failStep(const std::string &path) {
  int err = errno;
  SetupFail(SETUP_EXIT_FATAL, "couldn't roll back %s: %s", EscapeField(path).c_str(), strerror(err));
}

std::string parentOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the directories above path that are missing (mode 0755), recorded as made.
void makeParents(const std::string &path) {
  std::string dir = parentOf(path);
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0) return;
  JournalReplace(dir.c_str());
  makeParents(dir);
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) failStep(dir);
}

bool removeTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  bool ok = true;
  for (const std::string &name : names) ok = removeTree(path + "/" + name) && ok;
  return rmdir(path.c_str()) == 0 && ok;
}

// Writes the content from source to path with the entry's mode and owner: a new file beside
// it, renamed over it.
void writeFile(const std::string &source, const std::string &path, const ManifestEntry &e) {
  std::string tmp = parentOf(path) + "/." + path.substr(path.rfind('/') + 1) + ".rollback";
  JournalReplace(tmp.c_str());
  unlink(tmp.c_str());
  int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) failStep(path);
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) failStep(path);
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failStep(source);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) failStep(path);
      done += w;
    }
  }
  close(in);
  // The owner first: a change of owner clears set-id bits.
  if (fchown(out, e.uid, e.gid) != 0 || fchmod(out, e.mode) != 0 || (!flUnsafeIo && fsync(out) != 0) ||
      close(out) != 0)
    failStep(path);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !removeTree(path)) failStep(path);
  if (rename(tmp.c_str(), path.c_str()) != 0) failStep(path);
}

void carryOut(const Plan &plan, const Step &s) {
  const ManifestEntry &e = s.entry;
  const char *path = e.path.c_str();
  switch (s.kind) {
    case kMakeDir:
      JournalReplace(path);
      makeParents(e.path);
      if (!removeTree(e.path) || mkdir(path, 0700) != 0 || lchown(path, e.uid, e.gid) != 0 || chmod(path, e.mode) != 0)
        failStep(e.path);
      break;
    case kAttrs: {
      JournalAttrs(path, 0);
      struct stat st;
      if (lchown(path, e.uid, e.gid) != 0 || (lstat(path, &st) == 0 && !S_ISLNK(st.st_mode) && chmod(path, e.mode) != 0))
        failStep(e.path);
      break;
    }
    case kLink:
      JournalReplace(path);
      makeParents(e.path);
      if (!removeTree(e.path) || symlink(e.info.c_str(), path) != 0 || lchown(path, e.uid, e.gid) != 0)
        failStep(e.path);
      break;
    case kFile: {
      JournalReplace(path);
      makeParents(e.path);
      std::string source = contentOf(plan, e.info);
      if (source.empty()) {
        errno = ENOENT;
        failStep(e.path);
      }
      writeFile(source, e.path, e);
      break;
    }
    case kMoveEdit:
      JournalReplace(path);
      makeParents(e.path);
      writeFile(s.edited, e.path, e);
      [[fallthrough]];
    case kKeepEdit: {
      std::string beside = e.path + ".new";
      bool writeBeside = false;
      for (const std::string &b : plan.besides) writeBeside = writeBeside || b == beside;
      if (!writeBeside) break;
      JournalReplace(beside.c_str());
      std::string source = contentOf(plan, e.info);
      if (source.empty()) break;
      writeFile(source, beside, e);
      std::string shown = EscapeField(e.path);
      printf("kept the changed %s; the version rolled back to is %s.new\n", shown.c_str(), shown.c_str());
      PutLogMsg("kept the changed %s; the version rolled back to is %s.new\n", shown.c_str(), shown.c_str());
      break;
    }
  }
  PutLogMsg("%s %s\n", kStepWords[s.kind], EscapeField(e.path).c_str());
}

std::string jsonText(const std::string &text) { return JsonText(text.data(), text.size()); }

std::string where(const std::string &app) {
  return app == "/usr/Orvan/opzz" ? " (the standard location)" : " (standard link /usr/Orvan/opzz)";
}

// The end of a rollback that did not happen: the error line (and the document).
int refuse(int status, const std::string &text) {
  fprintf(stderr, "%s: %s\n", my_name, text.c_str());
  if (flSetupJson)
    PrintJsonDocument(("{\"rolled_back\": false, \"dry_run\": " + std::string(flDryRun ? "true" : "false") +
                       ", \"exit_status\": " + std::to_string(status) + ", \"error\": " + jsonText(text) + "}")
                          .c_str());
  return status;
}

int dryRun(const Plan &plan) {
  std::string steps;
  auto show = [&](const char *word, const std::string &path) {
    if (flSetupJson) {
      steps += std::string(steps.empty() ? "" : ", ") + "{\"kind\": \"" + word + "\", \"path\": " + jsonText(path) + "}";
      return;
    }
    printf("%s %s\n", word, EscapeField(path).c_str());
  };
  for (const Step &s : plan.steps) show(kStepWords[s.kind], s.entry.path);
  for (const std::string &b : plan.besides) show("write", b);
  for (std::size_t i = plan.removals.size(); i-- > 0;)
    if (plan.actions[i] != kActAbsent) show(plan.actions[i] == kActSave ? "save" : "remove", plan.removals[i].path);
  std::size_t changed = ChangedPaths(&plan.from, &plan.to);
  if (flSetupJson) {
    PrintJsonDocument(("{\"rolled_back\": false, \"dry_run\": true, \"exit_status\": 0, \"from\": " +
                       jsonText(plan.from.version) + ", \"version\": " + jsonText(plan.to.version) + ", \"app\": " +
                       jsonText(plan.to.app) + ", \"paths\": " + std::to_string(changed) + ", \"steps\": [" + steps + "]}")
                          .c_str());
    return SETUP_EXIT_OK;
  }
  printf("%s: dry run: a rollback would go back from opzz %s to opzz %s in %s%s, %zu paths changed;"
         " nothing was changed\n",
         my_name, EscapeField(plan.from.version).c_str(), EscapeField(plan.to.version).c_str(),
         EscapeField(plan.to.app).c_str(), where(plan.to.app).c_str(), changed);
  fflush(stdout);
  return SETUP_EXIT_OK;
}

}  // namespace

int RollbackCommand(void) {
  if (geteuid() != 0) return refuse(SETUP_EXIT_NOT_ROOT, "rollback must be run by root");
  struct stat st;
  if (lstat(kStateDir, &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0))
    return refuse(SETUP_EXIT_UNSAFE, std::string(kStateDir) + " must be a directory of root's that no one else can write");
  // The lock, and the undo of an interrupted run, come before anything is read.
  if (!flDryRun) JournalBegin(nullptr);
  Manifest now, generation;
  std::string reason;
  if (!ReadManifest(kManifestPath, &now, &reason))
    return refuse(SETUP_EXIT_FATAL, reason == "absent" ? std::string("no installation is recorded (") + kManifestPath + " is absent)"
                                                       : "can't read " + std::string(kManifestPath) + ": " + reason);
  std::string dir = NewestGenerationDir();
  if (dir.empty()) return refuse(SETUP_EXIT_NO_GENERATION, "no previous generation is kept; there is nothing to roll back to");
  if (!ReadManifest(dir + "/manifest", &generation, &reason))
    return refuse(SETUP_EXIT_FATAL, "can't read " + dir + "/manifest: " + reason);
  // Files of the installation that lost an unsynced run's writes are the package's, not edits.
  // (The journal has named them already.)
  AcceptDamagedFiles(&now, kManifestPath, [](const std::string &) {});

  Plan plan = makePlan(now, generation);
  if (flDryRun) return dryRun(plan);
  pAppDir = SaveStr_(now.app.c_str());
  // The package's programs must not run while their files are replaced.
  if (QuitForRunningProcesses(pBinaryInstanceCheckList, pAppDir)) return SETUP_EXIT_STOPPED;
  PutLogMsg("rollback from opzz %s in %s to opzz %s in %s\n", EscapeField(now.version).c_str(),
            EscapeField(now.app).c_str(), EscapeField(generation.version).c_str(), EscapeField(generation.app).c_str());

  // The generation rolled back to is taken out of the kept ones; the commit removes it.
  std::string taken = dir + ".taken";
  JournalMove(dir.c_str(), taken.c_str());
  if (rename(dir.c_str(), taken.c_str()) != 0) failStep(dir);

  for (const Step &s : plan.steps) carryOut(plan, s);
  // The copy of the manifest beside an installation that moves goes with it.
  if (now.app != generation.app) {
    std::string copy = now.app + "/" + kAppManifestName;
    JournalReplace(copy.c_str());
    unlink(copy.c_str());
  }
  // What only the installation rolled back from has goes by the uninstall rules: changed
  // files are kept as <name>.save.
  JournalRemovals(plan.removals, plan.actions);
  int failed = RemoveListedPaths(plan.removals, nullptr, &plan.actions);

  Manifest restored = generation;
  for (const std::string &b : plan.besides) {
    ManifestEntry e;
    if (DescribePath(b, &e)) restored.entries.push_back(e);
  }
  JournalCommitRollback(restored);

  std::string kept = KeptGenerationLine();
  if (!kept.empty()) {
    fputs(kept.c_str(), stdout);
    PutLogMsg("%s", kept.c_str());
  }
  std::size_t changed = ChangedPaths(&now, &restored);
  int status = failed ? SETUP_EXIT_PARTIAL : SETUP_EXIT_OK;
  if (flSetupJson) {
    const KeptGeneration &k = GenerationKeptNow();
    std::string doc = "{\"rolled_back\": true, \"dry_run\": false, \"exit_status\": " + std::to_string(status) +
                      ", \"log\": " + jsonText(LogFileName()) + ", \"from\": " + jsonText(now.version) +
                      ", \"version\": " + jsonText(restored.version) + ", \"app\": " + jsonText(restored.app) +
                      ", \"paths\": " + std::to_string(changed);
    if (k.number != 0)
      doc += ", \"kept_generation\": {\"number\": " + std::to_string(k.number) + ", \"version\": " +
             jsonText(k.version) + ", \"files\": " + std::to_string(k.files) + ", \"bytes\": " +
             std::to_string(k.bytes) + "}";
    PrintJsonDocument((doc + "}").c_str());
  }
  std::string app = EscapeField(restored.app);
  printf("%s: rolled back to opzz %s in %s%s, %zu paths changed, log %s\n", my_name,
         EscapeField(restored.version).c_str(), app.c_str(), where(restored.app).c_str(), changed, LogFileName());
  PutLogMsg("rolled back to opzz %s in %s, %zu paths changed\n", EscapeField(restored.version).c_str(), app.c_str(),
            changed);
  fflush(stdout);
  if (failed) fprintf(stderr, "ERROR: rolled back, but %d paths could not be removed%s\n", failed, SeeLogHint());
  return status;
}
