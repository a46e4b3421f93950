// faultrun: runs a program under ptrace and counts the system calls the program makes itself
// (those of its children are not traced), to kill it at one of them, make one fail, run a
// command while it is stopped at one, or record them all. Only the tests use it.
//
//   faultrun [OPTION]... -- PROGRAM [ARG]...
//     --record FILE     one line per system call: "N NAME [PATH]..." (paths of the descriptors
//                       and names it works on, escaped as the manifest escapes them); a
//                       write to a file whose path begins with --data's prefix shows its data
//     --data PREFIX     (with --record)
//     --kill POINT      SIGKILL at the entry of that call: it is not made
//     --send POINT:SIG  sends the signal SIG (TERM, INT, HUP or a number) at the entry of that
//                       call, which is then made (or interrupted) as the signal allows
//     --fail POINT:ERR  that call is not made and fails with ERR (EIO, ENOSPC, ... or a number);
//                       a close is made (its descriptor goes, as when it fails) and fails so
//     --at POINT CMD    runs the shell command CMD while the program is stopped at the entry of
//                       that call (before a --kill or --fail of the same call)
//   POINT is N (the N-th call, from 1; a --fail by number passes over memory calls to the
//   next other one) or NAME:K (the K-th call of NAME; NAME may list several
//   names joined by "," that count together, e.g. rename,renameat,renameat2:2), or
//   NAME@PATH:K (only the calls whose first path, as recorded, is PATH; a PATH ending in "*"
//   is a prefix).
// After the program ends faultrun waits for every process it left (faultrun is their reaper)
// and exits with the program's status, or 128 + the signal that ended it; 125 when the
// program could not be traced.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>


namespace {

// Names of the calls a run may make; others are recorded as sys<N>.
const std::map<long, std::string> &names() {
  static const std::map<long, std::string> table = {
#define N(x) {SYS_##x, #x},
      N(read) N(write) N(close) N(fstat) N(lseek) N(mmap) N(mprotect) N(munmap) N(brk)
      N(rt_sigaction) N(rt_sigprocmask) N(rt_sigreturn) N(ioctl) N(pread64) N(pwrite64)
      N(readv) N(writev) N(pipe2) N(dup) N(dup3) N(nanosleep) N(clock_nanosleep) N(getpid)
      N(clone) N(clone3) N(vfork) N(execve) N(exit) N(exit_group) N(wait4) N(kill) N(uname)
      N(fcntl) N(flock) N(fsync) N(fdatasync) N(truncate) N(ftruncate) N(getdents64) N(getcwd)
      N(chdir) N(fchdir) N(fchmod) N(fchown) N(umask) N(getuid) N(geteuid) N(getgid)
      N(getegid) N(getppid) N(getpgrp) N(setpgid) N(prlimit64) N(sysinfo) N(statfs) N(fstatfs)
      N(openat) N(mkdirat) N(mknodat) N(fchownat) N(newfstatat) N(unlinkat) N(renameat)
      N(renameat2) N(linkat) N(symlinkat) N(readlinkat) N(fchmodat) N(faccessat) N(faccessat2)
      N(utimensat) N(statx) N(sync_file_range) N(syncfs) N(getrandom) N(sigaltstack)
      N(set_tid_address) N(set_robust_list) N(rseq) N(futex) N(madvise) N(sched_yield)
      N(getrusage) N(times) N(poll) N(ppoll) N(pselect6) N(select) N(socket) N(connect)
      N(sendto) N(recvfrom) N(arch_prctl) N(gettid) N(tgkill) N(getxattr) N(lgetxattr)
      N(fgetxattr) N(listxattr) N(llistxattr) N(flistxattr) N(mremap) N(msync) N(prctl)
#ifdef SYS_open
      N(open) N(stat) N(lstat) N(access) N(pipe) N(dup2) N(fork) N(rename) N(mkdir) N(rmdir)
      N(creat) N(link) N(unlink) N(symlink) N(readlink) N(chmod) N(chown) N(lchown) N(mknod)
      N(getdents) N(utimes) N(futimesat)
#endif
#undef N
  };
  return table;
}

std::string nameOf(long nr) {
  auto it = names().find(nr);
  return it != names().end() ? it->second : "sys" + std::to_string(nr);
}

// How each call's arguments name paths, one letter per argument: 'f' a descriptor, 'p' a
// path, 'd' a directory descriptor with the path in the next argument, '-' nothing.
std::string argKinds(const std::string &name) {
  static const std::map<std::string, std::string> kinds = {
      {"write", "f"}, {"pwrite64", "f"}, {"writev", "f"}, {"close", "f"}, {"fsync", "f"},
      {"fdatasync", "f"}, {"sync_file_range", "f"}, {"syncfs", "f"}, {"ftruncate", "f"},
      {"fchmod", "f"}, {"fchown", "f"}, {"flock", "f"}, {"fchdir", "f"}, {"getdents64", "f"},
      {"read", "f"}, {"openat", "d"}, {"mkdirat", "d"}, {"mknodat", "d"}, {"fchownat", "d"},
      {"unlinkat", "d"}, {"renameat", "d-d"}, {"renameat2", "d-d"}, {"linkat", "d-d"},
      {"symlinkat", "-d"}, {"fchmodat", "d"}, {"utimensat", "d"}, {"newfstatat", "d"},
      {"statx", "d"}, {"readlinkat", "d"}, {"faccessat", "d"}, {"faccessat2", "d"},
      {"open", "p"}, {"creat", "p"}, {"stat", "p"}, {"lstat", "p"}, {"access", "p"},
      {"rename", "pp"}, {"mkdir", "p"}, {"rmdir", "p"}, {"link", "pp"}, {"unlink", "p"},
      {"symlink", "-p"}, {"readlink", "p"}, {"chmod", "p"}, {"chown", "p"}, {"lchown", "p"},
      {"truncate", "p"}, {"mknod", "p"}, {"chdir", "p"}, {"execve", "p"}, {"statfs", "p"},
      {"utimes", "p"},
  };
  auto it = kinds.find(name);
  return it != kinds.end() ? it->second : "";
}

std::string escape(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c <= ' ' || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\0%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string readString(pid_t pid, uint64_t addr) {
  std::string out;
  char buf[256];
  while (addr != 0 && out.size() < 8192) {
    iovec local{buf, sizeof buf}, remote{reinterpret_cast<void *>(addr), sizeof buf};
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      // The end of a mapping may cut a read short: one byte at a time then.
      remote.iov_len = local.iov_len = 1;
      n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
      if (n <= 0) break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') return out;
      out += buf[i];
    }
    addr += static_cast<uint64_t>(n);
  }
  return out;
}

std::string readBytes(pid_t pid, uint64_t addr, std::size_t length) {
  std::string out(length, '\0');
  iovec local{out.data(), length}, remote{reinterpret_cast<void *>(addr), length};
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string link(const std::string &path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?";
}

std::string fdPath(pid_t pid, long fd) {
  if (fd == AT_FDCWD) return link("/proc/" + std::to_string(pid) + "/cwd");
  return link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

std::string joined(const std::string &dir, const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool isMemoryCall(const std::string &name) {
  static const std::set<std::string> memory = {"mmap", "munmap", "mremap", "mprotect", "madvise", "brk"};
  return memory.count(name) != 0;
}

struct Point {
  std::set<std::string> names;  // empty: every call
  std::string path;             // empty: any path
  long count = 0;               // the count-th call of those names, from 1
};

bool parsePoint(const std::string &text, Point *point) {
  std::size_t colon = text.rfind(':');
  std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
  if (colon != std::string::npos) {
    std::string head = text.substr(0, colon);
    std::size_t at = head.find('@');
    if (at != std::string::npos) {
      point->path = head.substr(at + 1);
      head = head.substr(0, at);
    }
    std::stringstream list(head);
    std::string name;
    while (std::getline(list, name, ',')) point->names.insert(name);
  }
  char *end = nullptr;
  point->count = strtol(number.c_str(), &end, 10);
  return !number.empty() && *end == '\0' && point->count > 0;
}

int errnoOf(const std::string &text) {
  static const std::map<std::string, int> known = {
      {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EROFS", EROFS},
      {"ENOMEM", ENOMEM}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"EMFILE", EMFILE},
      {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"EBUSY", EBUSY}, {"EXDEV", EXDEV}};
  auto it = known.find(text);
  return it != known.end() ? it->second : atoi(text.c_str());
}

struct Action {
  Point point;
  long seen = 0;      // calls of the point's names so far
  char what = 'k';    // 'k' kill, 'f' fail, 's' send a signal, 'a' run a command
  int error = 0;      // 'f': the error; 's': the signal
  std::string command;
};

[[noreturn]] void usage() {
  fprintf(stderr, "usage: faultrun [--record FILE [--data PREFIX]] [--kill POINT] [--fail POINT:ERR] "
                  "[--send POINT:SIG] [--at POINT CMD] -- PROGRAM [ARG]...\n");
  exit(125);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<Action> actions;
  FILE *record = nullptr;
  std::string dataPrefix;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage();
    if (arg == "--record") {
      record = fopen(argv[++i], "we");
      if (!record) usage();
    } else if (arg == "--data") {
      dataPrefix = argv[++i];
    } else if (arg == "--kill" || arg == "--fail" || arg == "--send") {
      Action a;
      a.what = arg == "--kill" ? 'k' : arg == "--fail" ? 'f' : 's';
      std::string text = argv[++i];
      if (a.what != 'k') {
        std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) usage();
        std::string value = text.substr(colon + 1);
        if (a.what == 'f') {
          a.error = errnoOf(value);
        } else {
          static const std::map<std::string, int> signals = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
          a.error = signals.count(value) ? signals.at(value) : atoi(value.c_str());
        }
        text = text.substr(0, colon);
        if (a.error <= 0) usage();
      }
      if (!parsePoint(text, &a.point)) usage();
      actions.push_back(a);
    } else if (arg == "--at") {
      if (i + 2 >= argc) usage();
      Action a;
      a.what = 'a';
      if (!parsePoint(argv[++i], &a.point)) usage();
      a.command = argv[++i];
      // A command runs before a kill or failure of the same call.
      actions.insert(actions.begin(), a);
    } else {
      usage();
    }
  }
  if (i >= argc) usage();

  // Processes the program leaves behind become ours to wait for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    raise(SIGSTOP);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 125;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) != 0)
    return 125;

  bool counting = false;  // from the program's start (its exec) on
  long calls = 0;
  int failWith = 0;       // the call now under way was made to fail with this error
  int pass = 0;           // a signal to hand on
  int result = 125;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) break;
    pass = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status)) {
      result = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) {
      result = 128 + WTERMSIG(status);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      counting = true;
      continue;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (failWith != 0) {
#if defined(__x86_64__)
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        regs.rax = static_cast<unsigned long long>(-failWith);
        ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
#endif
        failWith = 0;
      }
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !counting) continue;
    ++calls;
    const long nr = static_cast<long>(info.entry.nr);
    const std::string name = nameOf(nr);
    // The paths the call names, as recorded (looked up only when something needs them).
    bool needPaths = record != nullptr;
    for (const Action &a : actions)
      needPaths = needPaths || (!a.point.path.empty() && (a.point.names.empty() || a.point.names.count(name)));
    std::vector<std::string> paths;
    std::string kinds = needPaths ? argKinds(name) : "";
    for (std::size_t k = 0; k < kinds.size() && k < 6; ++k) {
      uint64_t v = info.entry.args[k];
      if (kinds[k] == 'f') {
        paths.push_back(fdPath(pid, static_cast<long>(static_cast<int>(v))));
      } else if (kinds[k] == 'p') {
        std::string p = readString(pid, v);
        paths.push_back(p.empty() || p[0] == '/' ? p : joined(fdPath(pid, AT_FDCWD), p));
      } else if (kinds[k] == 'd' && k + 1 < 6) {
        paths.push_back(joined(fdPath(pid, static_cast<long>(static_cast<int>(v))), readString(pid, info.entry.args[k + 1])));
      }
    }
    if (record) {
      std::string line = std::to_string(calls) + " " + name;
      for (const std::string &p : paths) line += " " + escape(p);
      if ((name == "write" || name == "pwrite64") && !dataPrefix.empty() && !paths.empty() &&
          paths[0].compare(0, dataPrefix.size(), dataPrefix) == 0)
        line += " " + escape(readBytes(pid, info.entry.args[1], std::min<uint64_t>(info.entry.args[2], 4096)));
      fprintf(record, "%s\n", line.c_str());
      fflush(record);
    }
    bool kill = false;
    for (Action &a : actions) {
      if (!a.point.names.empty() && !a.point.names.count(name)) continue;
      if (!a.point.path.empty()) {
        const std::string &want = a.point.path;
        std::string first = paths.empty() ? "" : paths[0];
        bool prefix = want.back() == '*';
        if (prefix ? first.compare(0, want.size() - 1, want, 0, want.size() - 1) != 0 : first != want) continue;
      }
      if (++a.seen != a.point.count) continue;
      // A failure by number passes over the allocator's memory calls (a sanitizer's abort on
      // them tells nothing of the program): the next other call fails instead.
      if (a.what == 'f' && a.point.names.empty() && isMemoryCall(name)) {
        --a.seen;
        continue;
      }
      if (a.what == 'a') {
        int rc = system(a.command.c_str());
        if (rc != 0) fprintf(stderr, "faultrun: the command at call %ld failed: %s\n", calls, a.command.c_str());
      } else if (a.what == 'k') {
        kill = true;
      } else if (a.what == 's') {
        ::kill(pid, a.error);
      } else {
#if defined(__x86_64__)
        // A close that fails has still given its descriptor back (Linux): it is made, and
        // only its result replaced. Skipping it would leave, say, a pipe's write end open in
        // the program, which then waits for ever for the end of what it reads.
        if (name != "close") {
          user_regs_struct regs{};
          ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
          regs.orig_rax = static_cast<unsigned long long>(-1);
          ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
        }
        failWith = a.error;
#else
        fprintf(stderr, "faultrun: failing calls needs x86_64\n");
        return 125;
#endif
      }
    }
    if (kill) {
      ::kill(pid, SIGKILL);
      // The end of a killed tracee is all that is left to see.
      while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
  }
  if (record) fclose(record);
  // Every process the program started runs to its end, as after a real kill.
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  return result;
}
