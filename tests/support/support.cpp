// Test helpers: temporary trees, running real processes, the root sandbox.
#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MemMgr/MemMgr.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

// Gives tests their surroundings: throwaway directory trees, child processes with captured output,
// and a disposable root run through an external script. RunProgram executes another program over
// pipes with a deadline, while RunInChild forks the test program itself and captures through
// files. The shell and sandbox helpers only build an argument list and end in RunProgram;
// DebianPackages in turn runs apt in a Sandbox and copies what it fetched into the build tree. A
// child's own failure shows in the returned status, not as a failed test.
extern char** environ;

namespace opzz::test {
namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The prefix "edit" gives /tmp/edit.XXXXXX, and mkdtemp
  // overwrites the six X in place, hence the writable, terminated copy below.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    // path_ stays empty, which tells the destructor that there is nothing to remove.
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

void MakeDirs(const std::string& path, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) ADD_FAILURE() << "mkdir -p " << path << ": " << ec.message();
  // The umask narrows what create_directories makes, so the exact mode is set afterwards. It
  // applies to the last directory only, also when that existed before.
  if (::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
}

void WriteFile(const std::string& path, std::string_view text, mode_t mode) {
  fs::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    // An error here is dropped because opening the file below then fails and is reported there.
    fs::create_directories(p.parent_path(), ec);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // Checked after close, since buffered text may only reach the disk, and fail, at that point.
  if (!out) ADD_FAILURE() << "cannot write " << path;
  if (::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Directories made unwritable or unreadable by a test must still go.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path.c_str(), 0700);
  // A child of the test that is still ending may add a file while the tree goes: try again.
  for (int attempt = 0;; ++attempt) {
    ec.clear();
    fs::remove_all(path, ec);
    if (!ec || attempt == 4) break;
    ::usleep(100 * 1000);
  }
  if (ec) ADD_FAILURE() << "rm -rf " << path << ": " << ec.message();
}

namespace {

// In a new mount namespace, binds dir over /tmp. The source and build trees may lie below
// /tmp themselves: they are held open first and bound back at their own paths.
bool coverTmp(const std::string& dir) {
  // Mounts may be shared with the parent namespace; making them all private first keeps the binds
  // below from showing up on the host.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const char* trees[] = {OPZZ_SOURCE_DIR, OPZZ_BINARY_DIR};
  // Only a tree below /tmp/ gets a descriptor: one at /tmp/src would be hidden by the bind, one at
  // /home/src stays visible and keeps -1.
  int held[2] = {-1, -1};
  for (int i = 0; i < 2; ++i)
    if (std::strncmp(trees[i], "/tmp/", 5) == 0) held[i] = open(trees[i], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (mount(dir.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (held[i] < 0) continue;
    std::error_code ec;
    fs::create_directories(trees[i], ec);
    // The tree's own path now leads into the new /tmp, so the held descriptor is the way to the
    // old directory. The mount point made above is created inside dir and stays there.
    std::string from = "/proc/self/fd/" + std::to_string(held[i]);
    if (ec || mount(from.c_str(), trees[i], nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    close(held[i]);
  }
  return true;
}


std::vector<std::string> buildEnv(const ProcOptions& o) {
  std::map<std::string, std::string> vars;
  if (o.inheritEnv)
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      auto eq = s.find('=');
      if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
    }
  // The programs speak the language of the locale: a test runs them in the C locale, whatever
  // the locale of whoever runs the tests, unless it names one itself.
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) vars.erase(name);
  vars["LANG"] = "C";
  for (const auto& s : o.env) {
    auto eq = s.find('=');
    if (eq == std::string::npos)
      vars.erase(s);
    else
      vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ProcResult RunProgram(const std::vector<std::string>& argv, const ProcOptions& options) {
  ProcResult r;
  if (argv.empty()) {
    ADD_FAILURE() << "RunProgram with no program";
    return r;
  }
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  std::vector<std::string> env = buildEnv(options);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    // A session of its own: a process group to kill as a whole, and no controlling
    // terminal, so that nothing a test starts can reach the terminal of whoever runs it.
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(options.mergeStderr ? out[1] : err[1], 2);
    signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    environ = cenv.data();
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // Feed standard input and drain both outputs without blocking on either.
  size_t written = 0;
  int inFd = in[1];
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  ::signal(SIGPIPE, SIG_IGN);
  while (open > 0 || inFd >= 0) {
    pollfd p[3];
    int n = 0;
    int map[3];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    if (inFd >= 0) {
      p[n] = {inFd, POLLOUT, 0};
      map[n++] = 2;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    int rc = poll(p, n, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      int i = map[k];
      if (i == 2) {
        ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = options.input.size();
        if (written >= options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t got = read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
        --open;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (inFd >= 0) close(inFd);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) {
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signaled = true;
    r.status = 128 + WTERMSIG(st);
  }
  return r;
}

ProcResult RunShell(const std::string& script, const ProcOptions& options) {
  return RunProgram({"/bin/sh", "-c", script}, options);
}

ChildResult RunInChild(const std::string& input, const std::function<int()>& body,
                       const ChildOptions& options) {
  ChildResult result;
  // Removed by the parent alone: the child leaves through _exit, which runs no destructors.
  TempDir dir("child");
  const std::string in = dir / "in", out = dir / "out", err = dir / "err";
  WriteFile(in, input);
  // Text still buffered at the fork would exist in both processes and land in the child's captured
  // output too.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // The signal's default action ends the child, which gives status 128 + 14 = 142.
    if (options.timeoutSeconds > 0) alarm(static_cast<unsigned>(options.timeoutSeconds));
    // Opened before /tmp is replaced: the capture files may well live below it.
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.privateTmp.empty() && !coverTmp(options.privateTmp)) {
      std::fprintf(stderr, "private /tmp: %s\n", std::strerror(errno));
      _exit(120);
    }
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    close(fdIn);
    close(fdOut);
    close(fdErr);
    // An end-of-file mark inherited from the parent's stdin would make the first read fail despite
    // the new input.
    clearerr(stdin);
    int rc = body();
    // _exit does not flush stdio, so what the body printed has to be written out here.
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

std::size_t PoolInUse() {
  std::size_t n = 0;
  for (const MemBlock* b = pMemB; b; b = b->next)
    n += b->used > 0 ? static_cast<std::size_t>(b->used)
                     : static_cast<std::size_t>(MEM_BLOCK_NODES - b->FreeNodeCount) * MEM_NODE_SIZE;
  return n;
}

std::string BuiltProgram(std::string_view relative) { return std::string(OPZZ_BINARY_DIR "/") + std::string(relative); }
std::string SourceFile(std::string_view relative) { return std::string(OPZZ_SOURCE_DIR "/") + std::string(relative); }

namespace {

// Inside single quotes only the quote itself is special: it closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string StartStandIn(const std::string& path) {
  const std::string p = ShellQuoted(path), dir = ShellQuoted(path.substr(0, path.rfind('/') + 1) + ".");
  return "mkdir -p " + dir + " && rm -f " + p + ".pid " + p + ".run && mkfifo " + p + ".run && " +
         "printf '#!/bin/sh\\necho $$ >\"$0.pid.new\" && mv \"$0.pid.new\" \"$0.pid\"\\nread go <\"$0.run\"\\n' >" + p +
         " && chmod 755 " + p + " || exit 99\n" + p + " </dev/null >/dev/null 2>&1 &\n" +
         "n=0; until [ -e " + p + ".pid ]; do n=$((n + 1)); if [ $n -gt 2000 ]; then echo 'stand-in '" + p +
         "' did not start' >&2; exit 99; fi; sleep 0.01; done\n";
}

std::string EndStandIn(const std::string& path) {
  const std::string p = ShellQuoted(path);
  return "pid=$(cat " + p + ".pid); echo go >" + p + ".run; n=0; while kill -0 \"$pid\" 2>/dev/null; do " +
         "n=$((n + 1)); if [ $n -gt 2000 ]; then exit 1; fi; sleep 0.01; done";
}

std::string TestClockSetup() { return BuiltProgram("tests/setup_testclock"); }

std::vector<std::string> TestClockEnv(const std::string& record, const std::string& hook) {
  std::vector<std::string> env = {"OPZZ_TEST_CLOCK=" + record};
  if (!hook.empty()) env.push_back("OPZZ_TEST_CLOCK_HOOK=" + hook);
  return env;
}

// Takes the record's text, not its path: "5\n5\n2\n" becomes "5 5 2".
std::string ClockPauses(const std::string& record) {
  std::string out;
  for (char c : record) out += c == '\n' ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool CanUseSandbox() {
  // -1 means not tried yet; the probe runs once per process and its answer is kept.
  static int verdict = -1;
  if (verdict < 0) {
    verdict = 0;
    if (geteuid() == 0) {
      ProcResult r = RunProgram({"unshare", "--mount", "--pid", "--fork", "true"}, {.timeoutSeconds = 30});
      verdict = r.status == 0;
    }
  }
  return verdict == 1;
}

Sandbox::Sandbox() {
  own_.emplace("opzz-sandbox");
  dir_ = own_->path();
}

Sandbox::Sandbox(const std::string& dir) : dir_(dir) { MakeDirs(dir, 0755); }

// Nothing is put between the two parts, so inside must start with "/": "/root/debs" gives
// <dir>/upper/root/debs.
std::string Sandbox::Upper(std::string_view inside) const { return upper() + std::string(inside); }

ProcResult Sandbox::Run(const std::vector<std::string>& argv, const SandboxOptions& o) const {
  ProcOptions po;
  po.input = o.input;
  po.timeoutSeconds = o.timeoutSeconds;
  return RunProgram(command(argv, o), po);
}

std::string Sandbox::CommandLine(const std::vector<std::string>& argv, const SandboxOptions& o) const {
  std::string line;
  for (const std::string& word : command(argv, o)) line += (line.empty() ? "" : " ") + ShellQuoted(word);
  return line;
}

std::vector<std::string> Sandbox::command(const std::vector<std::string>& argv, const SandboxOptions& o) const {
  std::vector<std::string> cmd = {SourceFile("tests/support/sandbox-run")};
  for (const auto& [path, size] : o.tmpfs) cmd.insert(cmd.end(), {"--tmpfs", path + ":" + size});
  // The trees this build reads from stay as they are, whatever the run does.
  for (const char* tree : {OPZZ_SOURCE_DIR, OPZZ_BINARY_DIR}) cmd.insert(cmd.end(), {"--bind", tree});
  for (const auto& b : o.binds) cmd.insert(cmd.end(), {"--bind", b});
  if (!o.user.empty()) cmd.insert(cmd.end(), {"--user", o.user});
  if (o.net) cmd.push_back("--net");
  cmd.insert(cmd.end(), {"--cwd", o.cwd});
  // Sanitized builds keep their settings inside (the caller's own env entries come after).
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) cmd.insert(cmd.end(), {"--env", std::string(name) + "=" + value});
  for (const auto& e : o.env) cmd.insert(cmd.end(), {"--env", e});
  cmd.push_back(dir_);
  cmd.push_back("--");
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return cmd;
}

ProcResult Sandbox::Shell(const std::string& script, const SandboxOptions& options) const {
  return Run({"/bin/sh", "-c", script}, options);
}

// The .deb files of packages (and whatever of their dependencies this machine lacks),
// fetched once into <build>/cache/<name>. Empty with the reason in *why when they cannot be
// had; apt runs in a sandbox, so this machine's lists and caches stay as they are.
std::vector<std::string> DebianPackages(const std::string &name, const std::string &packages,
                                  std::string *why, bool recommends) {
  const fs::path cache = fs::path(OPZZ_BINARY_DIR) / "cache" / name;
  auto debsIn = [](const fs::path &dir) {
    std::vector<std::string> debs;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".deb") debs.push_back(e.path().string());
    std::sort(debs.begin(), debs.end());
    return debs;
  };
  if (auto debs = debsIn(cache); !debs.empty()) return debs;
  Sandbox sb;
  ProcResult r = sb.Shell(
      "mkdir -p /root/debs/partial\n"
      "get() { apt-get install -d -y -qq " + std::string(recommends ? "" : "--no-install-recommends ") +
          "-o APT::Sandbox::User=root "
      "-o Dir::Cache::Archives=/root/debs -o Acquire::Retries=0 -o Acquire::http::Timeout=30 " +
          packages + "; }\nget || { apt-get update -qq && get; }\n",
      {.env = {"DEBIAN_FRONTEND=noninteractive"}, .timeoutSeconds = 240});
  if (r.status == 125) {
    ADD_FAILURE() << "sandbox could not be set up: " << r.err;
    return {};
  }
  std::vector<std::string> fetched = debsIn(sb.Upper("/root/debs"));
  if (r.status != 0 || fetched.empty()) {
    *why = "apt-get could not fetch " + packages + " (status " + std::to_string(r.status) +
           "): " + r.err;
    return {};
  }
  // Into the cache by one rename, so that a half-filled cache is never seen.
  fs::create_directories(cache.parent_path());
  fs::path part = cache.string() + ".part" + std::to_string(getpid());
  fs::remove_all(part);
  fs::create_directories(part);
  for (const std::string &deb : fetched) fs::copy_file(deb, part / fs::path(deb).filename());
  std::error_code ec;
  fs::rename(part, cache, ec);
  fs::remove_all(part, ec);
  return debsIn(cache);
}

std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  const std::regex listed(R"(^ +(-[A-Za-z0-9]|--[a-z][a-z-]*)(, (--[a-z][a-z-]*))?( |=|$))");
  const std::regex bracketed(R"(\[(-[A-Za-z0-9]|--[a-z][a-z-]*)[\] ])");
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, listed)) {
      options.insert(m[1]);
      if (m[3].matched) options.insert(m[3]);
    }
    if (line.find("sage:") != std::string::npos || line.rfind("       ", 0) == 0)
      for (auto it = std::sregex_iterator(line.begin(), line.end(), bracketed); it != std::sregex_iterator(); ++it)
        options.insert((*it)[1]);
  }
  options.erase("-h");
  options.erase("--help");
  return options;
}

}  // namespace opzz::test

namespace opzz::test {

std::string TestLocales(std::string *why) {
  const fs::path dir = fs::path(OPZZ_BINARY_DIR) / "locales";
  const char *const names[][3] = {{"fr_FR.UTF-8", "fr_FR", "UTF-8"},
                                  {"fr_FR.ISO-8859-1", "fr_FR", "ISO-8859-1"},
                                  {"en_US.ISO-8859-1", "en_US", "ISO-8859-1"},
                                  {"ru_RU.KOI8-R", "ru_RU", "KOI8-R"}};
  auto complete = [&](const fs::path &d) {
    for (const auto &n : names)
      if (!fs::exists(d / n[0] / "LC_CTYPE")) return false;
    return true;
  };
  if (complete(dir)) return dir.string();
  // Made aside and moved in by one rename, so that tests running side by side never see a
  // half-made directory.
  const fs::path part = dir.string() + ".part" + std::to_string(getpid());
  fs::remove_all(part);
  fs::create_directories(part);
  for (const auto &n : names) {
    ProcResult r = RunProgram({"localedef", "-i", n[1], "-f", n[2], (part / n[0]).string()},
                              {.timeoutSeconds = 120});
    // localedef warns (status 1) about things of no matter here; the files are what counts.
    if (!fs::exists(part / n[0] / "LC_CTYPE")) {
      if (why) *why = std::string("localedef could not make ") + n[0] + ": " + r.err;
      fs::remove_all(part);
      return "";
    }
  }
  std::error_code ec;
  fs::rename(part, dir, ec);
  fs::remove_all(part, ec);
  if (!complete(dir)) {
    if (why) *why = "locales were not made in " + dir.string();
    return "";
  }
  return dir.string();
}

}  // namespace opzz::test

namespace opzz::test {

namespace {

ProcOptions tmuxOptions(const std::string &home) {
  ProcOptions o;
  // tmux itself reads and writes UTF-8; the command's own locale is set on its line.
  o.env = {"TMUX", "HOME=" + home, "TERM=xterm", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  o.timeoutSeconds = 30;
  return o;
}

}  // namespace

bool HaveTmux() { return RunProgram({"sh", "-c", "command -v tmux"}).status == 0; }

Tmux::Tmux(int width, int height, const std::string &command, const std::string &locale)
    : socket_(dir_ / "socket") {
  std::string env = "export TERM=xterm LANG=" + locale + " LC_ALL=" + locale;
  if (locale.find("fr_FR") != std::string::npos || locale.find("ISO-8859") != std::string::npos) {
    std::string why;
    const std::string locpath = TestLocales(&why);
    if (locpath.empty()) {
      ADD_FAILURE() << why;
      return;
    }
    env += " LOCPATH=" + locpath;
  }
  std::string line = env + "; " + command;
  if (locale.find("ISO-8859-1") != std::string::npos) {
    std::string quoted = "'";
    for (char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line = "luit -encoding ISO-8859-1 -- sh -c " + quoted + "'";
  }
  // The pane stays after the command ends, so that its last screen and status can be read.
  started_ = Run({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                  std::to_string(height), "sh", "-c", line}) == 0 &&
             Run({"set-option", "-t", "t", "remain-on-exit", "on"}) == 0;
}

Tmux::~Tmux() { Run({"kill-server"}); }

int Tmux::Run(std::vector<std::string> args, std::string *out) {
  args.insert(args.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
  ProcResult r = RunProgram(args, tmuxOptions(dir_.path()));
  if (out) *out = r.out;
  return r.status;
}

std::string Tmux::Screen() {
  std::string out;
  Run({"capture-pane", "-p", "-t", "t"}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

bool Tmux::WaitFor(const std::string &text, std::string *last) {
  std::string screen;
  for (int tries = 0; tries < 1000; ++tries) {
    screen = Screen();
    if (screen.find(text) != std::string::npos) return true;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (last) *last = screen;
  return false;
}

bool Tmux::WaitGone(const std::string &text) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (Screen().find(text) == std::string::npos) return true;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

void Tmux::Type(const std::string &line) {
  Run({"send-keys", "-t", "t", "-l", line});
  Run({"send-keys", "-t", "t", "Enter"});
}

void Tmux::Keys(const std::vector<std::string> &keys) {
  std::vector<std::string> args{"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void Tmux::Resize(int width, int height) {
  Run({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TmuxScreenAfter(int width, int height, const std::string &command,
                            const std::string &locale, const std::vector<TmuxStep> &steps) {
  Tmux tmux(width, height, command, locale);
  if (!tmux.started()) {
    ADD_FAILURE() << "tmux did not start";
    return "";
  }
  for (const TmuxStep &s : steps) {
    if (!s.keys.empty()) tmux.Keys(s.keys);
    std::string last;
    if (!tmux.WaitFor(s.ready, &last)) {
      ADD_FAILURE() << "waiting for \"" << s.ready << "\":\n" << last;
      return "";
    }
  }
  const std::string screen = tmux.Screen();
  if (std::getenv("OPZZ_RECORD_SCREENS")) std::printf("@@RECORD@@\n%s@@END@@\n", screen.c_str());
  return screen;
}

bool Tmux::Ended() { return Status() >= 0; }

std::string Tmux::Format(const std::string &format) {
  std::string out;
  Run({"display-message", "-p", "-t", "t", format}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int Tmux::Status() {
  std::string out;
  Run({"display-message", "-p", "-t", "t", "#{pane_dead} #{pane_dead_status}"}, &out);
  if (out.rfind("1 ", 0) != 0) return -1;
  return std::atoi(out.c_str() + 2);
}

std::string JsonQuery(const std::string& doc, const std::string& filter) {
  ProcResult valid = RunProgram({"python3", "-c", "import json, sys; json.loads(sys.stdin.read())"}, {.input = doc});
  if (valid.status != 0) {
    ADD_FAILURE() << "not one JSON document: " << valid.err << doc;
    return "";
  }
  ProcResult q = RunProgram({"jq", "-c", filter}, {.input = doc});
  EXPECT_EQ(q.status, 0) << filter << ": " << q.err;
  while (!q.out.empty() && q.out.back() == '\n') q.out.pop_back();
  return q.out;
}

}  // namespace opzz::test
