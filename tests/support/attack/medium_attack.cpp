// Test helper: a medium whose storage another user controls, and that user changing it
// while a root run reads it. Only the tests run it, inside a sandbox.
//
//   medium_attack bind SRC DEST FD    (root) DEST shows SRC through the ids of the user
//                                     namespace open as descriptor FD (one that maps the
//                                     other user to 0 and 0 to that user): SRC's files of
//                                     that user show as root's, like the medium of a file
//                                     server or of removable storage that the mode bits do
//                                     not describe. A chrooted process (as in the sandbox)
//                                     cannot make a user namespace: the caller hands one in.
//   medium_attack swap FILE NEW WHEN SECONDS
//                                     (that user) the first time FILE is opened (WHEN
//                                     "open") or closed after reading (WHEN "read"), puts
//                                     NEW in its place: "open" overwrites FILE's bytes in
//                                     place, "read" renames NEW over it. Prints "watching"
//                                     once it waits, "swapped" when done; status 1 when
//                                     nothing happened within SECONDS.
#include <fcntl.h>
#include <linux/mount.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const char *what) {
  fprintf(stderr, "medium_attack: %s: %s\n", what, strerror(errno));
  exit(2);
}

int bind(const char *src, const char *dest, int userns) {
  int tree = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, src, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
  if (tree < 0) die("open_tree");
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_IDMAP;
  attr.userns_fd = static_cast<__u64>(userns);
  if (syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) die("mount_setattr");
  if (syscall(SYS_move_mount, tree, "", AT_FDCWD, dest, MOVE_MOUNT_F_EMPTY_PATH) != 0) die("move_mount");
  return 0;
}

// Writes the bytes of from over to in place (same file, same name), cut to their length.
bool overwrite(const char *from, const char *to) {
  int in = open(from, O_RDONLY | O_CLOEXEC), out = open(to, O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) return false;
  char buf[65536];
  off_t total = 0;
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0; total += n)
    if (write(out, buf, static_cast<std::size_t>(n)) != n) return false;
  bool ok = ftruncate(out, total) == 0;
  close(in);
  return close(out) == 0 && ok;
}

int swap(const char *file, const char *replacement, const std::string &when, int seconds) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) die("inotify_init1");
  const uint32_t mask = when == "open" ? IN_OPEN : IN_CLOSE_NOWRITE;
  if (inotify_add_watch(fd, file, mask) < 0) die("inotify_add_watch");
  printf("watching\n");
  fflush(stdout);
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) != 1) return 1;
  bool done = when == "open" ? overwrite(replacement, file) : rename(replacement, file) == 0;
  if (!done) die("swap");
  printf("swapped\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "bind") == 0)
    return bind(argv[2], argv[3], atoi(argv[4]));
  if (argc == 6 && strcmp(argv[1], "swap") == 0) return swap(argv[2], argv[3], argv[4], atoi(argv[5]));
  fprintf(stderr, "usage: medium_attack bind SRC DEST FD | swap FILE NEW open|read SECONDS\n");
  return 2;
}
