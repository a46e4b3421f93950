// Helpers of the menu engine tests.
#include "menu_test_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Dbm/Dbm.h"
#include "MemMgr/MemMgr.h"
#include "NlsUtils/NlsUtils.h"
#include "support/support.h"
#include "utils/utils.h"

namespace opzz::test {

ChildResult RunInChild(const std::string &input, const std::function<int()> &body,
                       int timeoutSeconds) {
  TempDir dir("menu-child");
  const std::string in = dir / "in", out = dir / "out", err = dir / "err";
  WriteFile(in, input);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(static_cast<unsigned>(timeoutSeconds));
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    close(fdIn);
    close(fdOut);
    close(fdErr);
    clearerr(stdin);
    int rc = body();
    std::fflush(nullptr);
    _exit(rc);
  }
  ChildResult result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

void UseCatalogue(const char *language) {
  pToolPath = SaveStr_(OPZZ_BINARY_DIR);
  my_name = SaveStr_("menutest");
  std::string path = std::string(OPZZ_BINARY_DIR) + "/db/" + language + "/CoreString.odb";
  pDrvCoreDB = DbTOpen(path.c_str(), 0);
}

std::string CatalogueText(int group, int number) {
  char *text = NlsFetchString(pDrvCoreDB, nullptr, NLS_FETCH_NUM, group, number);
  std::string s = text ? text : "";
  PutMem(text);
  return s;
}

std::string FormatText(int group, int number, ...) {
  std::string format = CatalogueText(group, number);
  char buf[8192];
  va_list ap;
  va_start(ap, number);
  std::vsnprintf(buf, sizeof buf, format.c_str(), ap);
  va_end(ap);
  return buf;
}

}  // namespace opzz::test
