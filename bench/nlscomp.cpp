// Time of compiling a catalogue source by its number of keys: the compile is linear, so the
// time per key stays the same from 16k to 64k keys ("per_key", in seconds; BigO fits O(N)).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char **environ;

namespace {

// A tool directory with an English source of n keys and a French one checked against it.
class CatalogueDir {
 public:
  explicit CatalogueDir(long n) {
    // Below TMPDIR, as every temporary file of the project.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_nlscomp.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror(tmpl.c_str());
      std::exit(1);
    }
    path_ = tmpl;
    FILE *en = fopen((path_ + "/en.txt").c_str(), "w");
    FILE *fr = fopen((path_ + "/fr.txt").c_str(), "w");
    for (long i = 0; i < n; ++i) {
      fprintf(en, "%ld_%ld Item %%s number %%i of the group %ld\n", i / 1000 + 1, i % 1000 + 1, i);
      fprintf(fr, "%ld_%ld Article %%s num\xc3\xa9ro %%i du groupe %ld\n", i / 1000 + 1, i % 1000 + 1, i);
    }
    fclose(en);
    fclose(fr);
  }
  ~CatalogueDir() { std::filesystem::remove_all(path_); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

bool run(const std::string &program, const std::string &tool, const char *lang, const std::string &src) {
  const char *argv[] = {program.c_str(), "compile", tool.c_str(), lang, "Core", src.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CompileTranslation(benchmark::State &state) {
  const std::string program = std::string(OPZZ_BINARY_DIR) + "/nlscomp";
  CatalogueDir dir(state.range(0));
  if (!run(program, dir.path(), "en_US", dir.path() + "/en.txt")) {
    state.SkipWithError("nlscomp failed on the English source");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!run(program, dir.path(), "fr_FR", dir.path() + "/fr.txt")) {
      state.SkipWithError("nlscomp failed on the French source");
      return;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  state.SetComplexityN(state.range(0));
  // Seconds per key, which a linear compile keeps the same at every size.
  state.counters["per_key"] = benchmark::Counter(
      double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CompileTranslation)
    ->RangeMultiplier(4)
    ->Range(16384, 65536)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
