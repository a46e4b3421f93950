// Lay-out throughput of a large generated help file (parse and layout of every page), with
// `w3m -dump` on the same file as the reference ("x_w3m": w3m's time / ours, so above 1
// means faster than w3m).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HelpTty/HelpTty.h"
#include "List/List.h"
#include "MemMgr/MemMgr.h"
#include "html/html.h"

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
  for (int i = 1; auto *page = static_cast<HtmlPage *>(ListFindItemN(file->pages, i)); i++) {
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

const std::string &helpText() {
  static const std::string text = makeHelp(400);
  return text;
}

// The help file on disk for w3m, written once.
const std::string &helpPath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/bench_html.XXXXXX.html";
    int fd = mkstemps(tmpl, 5);
    if (fd < 0) std::abort();
    const std::string &t = helpText();
    if (write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) std::abort();
    close(fd);
    std::atexit([] { std::remove(helpPath().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

// Seconds of one `w3m -dump` of the file (best of three), or a negative value without w3m.
double w3mSeconds() {
  static const double seconds = [] {
    if (std::system("command -v w3m >/dev/null 2>&1") != 0) return -1.0;
    const std::string cmd = "w3m -dump -T text/html -cols 132 '" + helpPath() + "' >/dev/null";
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
      auto t0 = std::chrono::steady_clock::now();
      if (std::system(cmd.c_str()) != 0) return -1.0;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

void BM_LayOutHelpFile(benchmark::State &state) {
  const std::string &text = helpText();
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
  const double w3m = w3mSeconds();
  if (w3m > 0 && state.iterations() > 0) state.counters["x_w3m"] = w3m / (ours / state.iterations());
}
BENCHMARK(BM_LayOutHelpFile)->Unit(benchmark::kMillisecond);

void BM_W3mDump(benchmark::State &state) {
  if (w3mSeconds() < 0) {
    state.SkipWithError("w3m is not installed");
    return;
  }
  const std::string cmd = "w3m -dump -T text/html -cols 132 '" + helpPath() + "' >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("w3m failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * helpText().size());
}
BENCHMARK(BM_W3mDump)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
