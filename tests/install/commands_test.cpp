// Package lists carried out with the runner's commands in its own process and with the
// programs alone (OPZZ_REAL_COMMANDS=1): the same installation, output, log and status, for
// the sample package, a reinstallation and lists generated from fixed seeds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "install/install_support.h"

namespace {

using namespace opzz::test;

// sed's temporary file has a name of its own in every run, and the history's entries the
// time of their run.
std::string Normalized(const std::string &text) {
  std::string named = std::regex_replace(text, std::regex("/tmp/setup\\.[A-Za-z0-9]{6}"), "/tmp/setup.XXXXXX");
  return std::regex_replace(named, std::regex("\\b\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "), "TIME ");
}

// Every entry of the sandbox's changes with its kind, mode, owner, size, link text and
// content; the time only where a copy kept it (older than the test), as run times differ.
void Describe(const std::string &root, const std::string &rel, time_t started, std::string *out) {
  const std::string path = root + rel;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (rel == "/tmp/setup.log") return;  // compared on its own
  char line[512];
  snprintf(line, sizeof line, "%s %o %u:%u %lld ", rel.c_str(), st.st_mode, st.st_uid, st.st_gid,
           static_cast<long long>(st.st_size));
  *out += line;
  if (st.st_mtime < started && !S_ISDIR(st.st_mode)) *out += "m=" + std::to_string(st.st_mtim.tv_nsec + st.st_mtime * 1000000000LL) + " ";
  if (S_ISREG(st.st_mode)) *out += Normalized(ReadFile(path));
  if (S_ISLNK(st.st_mode)) {
    char text[4096];
    ssize_t n = readlink(path.c_str(), text, sizeof text);
    *out += "-> " + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  *out += "\n";
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) Describe(root, rel + "/" + name, started, out);
}

struct Outcome {
  int status;
  std::string out, err, log, tree;
};

// Runs the installer in box (once, or again over what an earlier run left) and takes what
// the runs left; times from started on are the runs' own.
Outcome Install(const Sandbox &box, const std::string &medium, const std::vector<std::string> &args, bool programs,
                time_t started) {
  SandboxOptions options;
  if (programs) options.env.push_back("OPZZ_REAL_COMMANDS=1");
  ProcResult r = RunSetup(box, medium, args, options);
  Outcome o{r.status, Normalized(r.out), Normalized(r.err), Normalized(SandboxFile(box, "/tmp/setup.log")), ""};
  Describe(box.upper(), "", started, &o.tree);
  return o;
}

void ExpectSame(const Outcome &inProcess, const Outcome &programs) {
  EXPECT_EQ(inProcess.status, programs.status) << inProcess.err << programs.err;
  EXPECT_EQ(inProcess.out, programs.out);
  EXPECT_EQ(inProcess.err, programs.err);
  EXPECT_EQ(inProcess.log, programs.log);
  EXPECT_EQ(inProcess.tree, programs.tree);
}

// A package list of count lines from a seed: copies, trees, touches, directories, release
// conditions and every key, over files that the package has and some it lacks.
std::string GeneratedList(std::uint64_t seed, int count) {
  Lcg r{seed};
  const char *files[] = {"f1", "f2", "f3", "d/g", "d", "missing", "f4"};
  const char *values[][4] = {{"600", "640", "755", "4755"},
                             {"root", "nobody", "65534", "root"},
                             {"root", "nogroup", "0", "nogroup"}};
  std::string list;
  for (int i = 0; i < count; ++i) {
    std::string file = files[r.next(7)];
    static const char *const directives[] = {"c", "dir", "t", "m", "s", "newdir", "v >= 2.6 c", "dirto"};
    std::string directive = directives[r.next(8)];
    std::string line = directive + " " + file;
    if (directive == "dirto") line += " /opt/extra" + std::to_string(r.next(2));
    // Keys on what the line may not have made end the run; some lines do that, most not.
    const bool made = directive == "m" || directive == "s" || directive == "newdir" || directive == "t" ||
                      (file != "missing" && directive != "dirto");
    for (unsigned k = made || r.next(8) == 0 ? r.next(3) : 0; k > 0; --k) {
      switch (r.next(6)) {
        case 0: line += std::string(" mode ") + values[0][r.next(4)]; break;
        case 1: line += std::string(" owner ") + values[1][r.next(4)]; break;
        case 2: line += std::string(" group ") + values[2][r.next(4)]; break;
        case 3: line += " link /usr/bin/opzz-l" + std::to_string(i); break;
        case 4: line += " name r" + std::to_string(i); break;
        default: line += " mode 644"; break;
      }
    }
    list += line + "\n";
  }
  return list;
}

TEST(InProcessCommands, InstallWhatTheProgramsInstall) {
  OPZZ_REQUIRE_SANDBOX();
  TempDir tmp("opzz-commands");
  struct Case {
    std::string name, list;  // list: "" for the sample package's own
  };
  std::vector<Case> cases = {{"sample package", ""}};
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) cases.push_back({"generated list " + std::to_string(seed), GeneratedList(seed, 30)});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name + "\n" + c.list);
    std::string pkg = MakePackage(tmp, "p" + std::to_string(&c - &cases[0]), c.list);
    if (!c.list.empty()) {
      for (const char *f : {"f1", "f2", "f3", "f4"}) WriteFile(pkg + "/" + f, std::string("a ") + f + "\n", 0644);
      WriteFile(pkg + "/d/g", "g\n", 0600);
      WriteFile(pkg + "/d/e/h", "h\n", 0755);
      ASSERT_EQ(symlink("g", (pkg + "/d/l").c_str()), 0);
    }
    std::string medium = MakeMedium(tmp, "m" + std::to_string(&c - &cases[0]), pkg);
    Sandbox a, b;
    const time_t started = time(nullptr) - 1;
    ExpectSame(Install(a, medium, {"install", "/opt"}, false, started),
               Install(b, medium, {"install", "/opt"}, true, started));
    // Again over the earlier installation.
    ExpectSame(Install(a, medium, {}, false, started), Install(b, medium, {}, true, started));
  }
}

}  // namespace
