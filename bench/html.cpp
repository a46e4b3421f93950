// Help layout costs by help file size (100, 400 and 1,600 generated pages). BM_LayOutHelpFile
// parses and lays out every page in this process ("us_page"); its reference compares whole
// processes, as a user meets them: `htmlhelp --dump` against `w3m -dump` of the same file at
// the same width, run interleaved, five times each ("x_w3m": the median w3m process over the
// median htmlhelp process, so above 1 means faster than w3m). BM_HelpDump compares whole
// processes too: `htmlhelp --dump` against `w3m -dump` and `lynx -dump` (132 columns), run
// in alternating order; "x_w3m"/"x_lynx" are our time / theirs (below 1: faster). Both
// print the time per page at each size ("us_page") and that time over the one at the
// smallest size ("x_smallest"), so the sizes show how the cost grows. The help files and the
// home the browsers run with are in a directory below TMPDIR, removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html.h"

extern char **environ;

namespace {

// A help file of pages with headings, paragraphs, ordered lists, links and bordered,
// nested tables; about 60 bytes of markup per 100 of text.
std::string makeHelp(int pages) {
  std::string h;
  for (int p = 0; p < pages; p++) {
    const std::string n = std::to_string(p);
    h += "<html page=\"p" + n + "\"><head><title>Topic " + n + "</title></head><body>\n";
    h += "<h2>Section " + n + "</h2><a name=\"s" + n + "\"></a>\n";
    for (int para = 0; para < 6; para++)
      h += "<p>The driver sends jobs &amp; options to the printer &copy; Orvan; see "
           "<a href=\"#p" + std::to_string((p + 1) % pages) + "\">the next topic</a> or "
           "<a href=\"other.html#x\">another file</a> for more.</p>\n";
    h += "<ol><li>First step.</li><li>Second step.</li><li>Third step.</li></ol>\n";
    h += "<table border cellpadding=7><tr><td>Name</td><td>Value</td></tr>"
         "<tr><td>size</td><td><table border><tr><td>A4</td><td>210</td></tr></table></td></tr>"
         "<tr><td>tray</td><td>1</td></tr></table>\n";
    h += "</body></html>\n";
  }
  return h;
}

// Gives back what one parsed file holds, so that the pool does not grow over the run.
void releaseFile(HtmlFile *file) {
  for (ListLink *l = file->pages->first; l; l = l->next) {
    auto *page = static_cast<HtmlPage *>(l->item);
    for (auto *e = static_cast<HtmlElement *>(ListWalk(page->body, 0)); e;
         e = static_cast<HtmlElement *>(ListWalk(page->body, 1))) {
      if (!e->tag) continue;
      bool ours = e->tag < file->content || e->tag > file->content + std::strlen(file->content);
      if (ours && std::strcmp(e->tag, "fitab") == 0) {
        auto *t = static_cast<TextTable *>(e->data);
        PutMem(t->rowHeights);
        PutMem(t->colWidths);
        PutMem(t);
      } else if ((e->tag[0] == 'a' || e->tag[0] == 'A') && e->tag[1] == 0) {
        PutMem(e->data);
      }
    }
    ListDel(page->head);
    ListDel(page->body);
    ListDel(page->anchors);
    PutMem(page->text);
  }
  ListDel(file->pages);
  PutMem(file->name);
  PutMem(file);
}

const std::string &helpText(int pages) {
  static std::map<int, std::string> texts;
  std::string &text = texts[pages];
  if (text.empty()) text = makeHelp(pages);
  return text;
}

// Time per page at each size, and that time over the one at the smallest size run before it
// ("x_smallest"), so that the sizes show how the cost grows.
void reportGrowth(benchmark::State &state, const std::string &family, int pages, double usPerPage) {
  static std::map<std::string, std::pair<int, double>> smallest;
  auto it = smallest.find(family);
  if (it == smallest.end() || it->second.first >= pages)
    it = smallest.insert_or_assign(family, std::make_pair(pages, usPerPage)).first;
  state.counters["us_page"] = usPerPage;
  if (it->second.first < pages) state.counters["x_smallest"] = usPerPage / it->second.second;
}

// The benchmark's temporary directory below TMPDIR: the help files, and the home the other
// browsers run with (w3m keeps its cookies, history and cache in ~/.w3m), so nothing outside
// it is written. Kept in a plain array: the exit handler that removes it runs after the
// destructors of static objects, so it must not read one.
char tempDir[4096];

void removeTempDir() { std::filesystem::remove_all(tempDir); }

const char *benchDir() {
  if (tempDir[0] == 0) {
    const char *tmp = std::getenv("TMPDIR");
    std::snprintf(tempDir, sizeof tempDir, "%s/bench_html.XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (mkdtemp(tempDir) == nullptr || mkdir((std::string(tempDir) + "/home").c_str(), 0700) != 0) {
      std::perror(tempDir);
      std::exit(1);
    }
    std::atexit(removeTempDir);
  }
  return tempDir;
}

// The environment of the programs timed: this one's, with HOME in the benchmark's directory.
char **childEnvironment() {
  static std::vector<std::string> texts;
  static std::vector<char *> env;
  if (env.empty()) {
    for (char **e = environ; *e; e++)
      if (std::strncmp(*e, "HOME=", 5) != 0) texts.emplace_back(*e);
    texts.push_back(std::string("HOME=") + benchDir() + "/home");
    for (std::string &t : texts) env.push_back(t.data());
    env.push_back(nullptr);
  }
  return env.data();
}

// Writes text to a new help file in the benchmark's directory.
std::string writeTempHelp(const std::string &text) {
  std::string path = std::string(benchDir()) + "/help.XXXXXX.html";
  int fd = mkstemps(path.data(), 5);
  if (fd < 0) std::abort();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  close(fd);
  return path;
}

// The help file of that many pages on disk, written once.
const std::string &helpPath(int pages) {
  static std::map<int, std::string> paths;
  std::string &path = paths[pages];
  if (path.empty()) path = writeTempHelp(helpText(pages));
  return path;
}

bool onPath(const char *program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds of one run of argv with all output discarded; negative when it fails.
double runSeconds(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), childEnvironment());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median seconds of whole `htmlhelp --dump` and `w3m -dump` processes on the help file of
// that many pages, five of each run interleaved (the order swapped every round); negative
// when either cannot be run. Measured once per size.
std::pair<double, double> wholeProcessSeconds(int pages) {
  static std::map<int, std::pair<double, double>> seconds;
  auto it = seconds.find(pages);
  if (it != seconds.end()) return it->second;
  std::pair<double, double> &result = seconds[pages] = {-1.0, -1.0};
  const std::string htmlhelp = std::string(OPZZ_BINARY_DIR) + "/htmlhelp";
  if (access(htmlhelp.c_str(), X_OK) != 0 || !onPath("w3m")) return result;
  const std::vector<std::string> ours = {htmlhelp, "--dump", helpPath(pages)};
  const std::vector<std::string> w3m = {"w3m", "-dump", "-T", "text/html", "-cols", "132", helpPath(pages)};
  std::vector<double> a, b;
  for (int round = 0; round < 5; round++) {
    for (int k = 0; k < 2; k++) {
      const bool oursNow = (k + round) % 2 == 0;
      double s = runSeconds(oursNow ? ours : w3m);
      if (s < 0) return result;
      (oursNow ? a : b).push_back(s);
    }
  }
  result = {median(a), median(b)};
  return result;
}

// Parse and layout of every page of a help file of range(0) pages, in this process.
void BM_LayOutHelpFile(benchmark::State &state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string &text = helpText(pages);
  double ours = 0;
  for (auto _ : state) {
    FileIndex = 0;
    char *content = static_cast<char *>(GetMem(text.size() + 1));
    std::memcpy(content, text.data(), text.size());
    std::string name = "bench.html";
    auto t0 = std::chrono::steady_clock::now();
    HtmlFile *file = ParseHtmlFile(name.data(), content);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!file) {
      state.SkipWithError("the generated help file did not parse");
      break;
    }
    benchmark::DoNotOptimize(file);
    state.PauseTiming();
    releaseFile(file);
    PutMem(content);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
  if (state.iterations() == 0) return;
  reportGrowth(state, "layout", pages, ours / state.iterations() / pages * 1e6);
  const auto [oursProcess, w3mProcess] = wholeProcessSeconds(pages);
  if (oursProcess > 0) {
    state.counters["process_ms"] = oursProcess * 1e3;
    state.counters["w3m_ms"] = w3mProcess * 1e3;
    state.counters["x_w3m"] = w3mProcess / oursProcess;
  } else {
    state.SetLabel("no whole-process reference: htmlhelp or w3m missing");
  }
}
BENCHMARK(BM_LayOutHelpFile)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);

void BM_W3mDump(benchmark::State &state) {
  if (!onPath("w3m")) {
    state.SkipWithError("w3m is not installed");
    return;
  }
  const std::vector<std::string> w3m = {"w3m", "-dump", "-T", "text/html", "-cols", "132", helpPath(400)};
  for (auto _ : state)
    if (runSeconds(w3m) < 0) state.SkipWithError("w3m failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * helpText(400).size());
}
BENCHMARK(BM_W3mDump)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_HelpDump(benchmark::State &state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string &file = helpPath(pages);
  const std::string htmlhelp = std::string(OPZZ_BINARY_DIR) + "/htmlhelp";
  struct Tool {
    const char *name;
    std::vector<std::string> argv;
    bool present;
    double seconds = 0;
  } tools[] = {
      {"ours", {htmlhelp, "--dump", file}, access(htmlhelp.c_str(), X_OK) == 0},
      {"w3m", {"w3m", "-dump", "-T", "text/html", "-cols", "132", file}, onPath("w3m")},
      {"lynx", {"lynx", "-dump", "-force_html", "-width=132", file}, onPath("lynx")},
  };
  if (!tools[0].present) {
    state.SkipWithError("htmlhelp is not built");
    return;
  }
  long round = 0;
  for (auto _ : state) {
    // Alternate the order, so that none always runs with warm caches from another.
    for (int k = 0; k < 3; k++) {
      Tool &t = tools[(k + round) % 3];
      if (!t.present) continue;
      double s = runSeconds(t.argv);
      if (s < 0) {
        state.SkipWithError((std::string(t.name) + " failed").c_str());
        return;
      }
      t.seconds += s;
      if (&t == &tools[0]) state.SetIterationTime(s);
    }
    round++;
  }
  const double n = static_cast<double>(state.iterations()) * pages;
  reportGrowth(state, "dump", pages, tools[0].seconds / n * 1e6);
  for (int k = 1; k < 3; k++) {
    if (!tools[k].present) continue;
    state.counters[std::string(tools[k].name) + "_us_page"] = tools[k].seconds / n * 1e6;
    state.counters[std::string("x_") + tools[k].name] = tools[0].seconds / tools[k].seconds;
  }
  if (!tools[2].present) state.SetLabel("lynx not installed");
}
BENCHMARK(BM_HelpDump)->Arg(100)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
