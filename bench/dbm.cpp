// Store, fetch and delete costs of untyped files and typed tables by database size. GDBM is
// the reference where it does the same work: a store or delete that writes the database file
// (untyped files, and typed tables that archive each change) against a GDBM store or delete,
// which writes its file too; a fetch against a GDBM fetch. Both run on the same key in the same
// iteration ("x_gdbm": our time per operation / GDBM's); keys are built before the clock
// starts on both sides. A typed table that keeps its changes in memory (in-memory, no-reload)
// has no like in GDBM, whose every store writes its file: those stores and deletes have no
// reference. Each benchmark's label names its reference. A table that looks at its file before
// each operation pays a stat of its path; "stat_ns_op" is that stat timed alone, beside it, and
// "x_gdbm_past_stat" the ratio without it. Also:
// filling a typed table without archiving against filling GDBM in the same iteration, and a
// store or delete that rewrites the file (typed tables and untyped files) against its floor,
// writing the same bytes to a new file and renaming it ("x_floor"; neither does an fsync).
// Every family prints its time per operation or record at each size ("ns_op") and that time
// over the one at the smallest size run before it ("x_smallest").
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "Dbm/Dbm.h"
#include "Dbm/dbm_int.h"
#include "MemMgr/MemMgr.h"

#ifdef OPZZ_HAVE_GDBM
#include <gdbm.h>
#endif

namespace {

enum Op { STORE, FETCH, DELETE };
const char *const kOpNames[] = {"store", "fetch", "delete"};

std::string keyOf(long i) {
  char k[32];
  snprintf(k, sizeof k, "key%06ld", i);
  return k;
}
const std::string kValue(32, 'v');

// keyOf(0 .. n - 1), built once.
const std::vector<std::string> &keysUpTo(long n) {
  static std::map<long, std::vector<std::string>> all;
  auto &keys = all[n];
  if (keys.empty())
    for (long i = 0; i < n; ++i) keys.push_back(keyOf(i));
  return keys;
}

// A fresh tool directory, also the working directory, removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    // Below TMPDIR, as every temporary file of the project.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_dbm.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    if (chdir(path_.c_str()) != 0) std::abort();
    pToolPath = SaveStr_(path_.c_str());
    std::filesystem::create_directory(path_ + "/db");
  }
  ~BenchDir() {
    if (chdir("/") != 0) std::abort();
    std::filesystem::remove_all(path_);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Writes an untyped database of n records in one pass.
void buildUntyped(long n) {
  FILE *out = fopen(DbmFilePath("bench", "odb").c_str(), "wb");
  static unsigned char rec[DBM_RECBUF];
  for (long i = 0; i < n; ++i) {
    std::string k = keyOf(i);
    uint16_t K = uint16_t(k.size() + 1), L = uint16_t(K + kValue.size() + 2);
    std::memcpy(rec, &L, 2);
    std::memcpy(rec + 2, &K, 2);
    std::memcpy(rec + 4, k.c_str(), K);
    std::memcpy(rec + 4 + K, kValue.data(), kValue.size());
    PutData(out, rec);
  }
  fclose(out);
}

// Writes a typed table of n records with one archive.
void buildTyped(long n) {
  DbTHandle *h = DbTOpen("bench", DBT_NO_ARCHIVE);
  for (long i = 0; i < n; ++i) DbmTPutRecord(h, keyOf(i).c_str(), kValue.data(), int(kValue.size()));
  DbmTArchiveDb(h);
  DbTClose(h);
}

#ifdef OPZZ_HAVE_GDBM
datum datumOf(const std::string &s) { return datum{const_cast<char *>(s.data()), int(s.size())}; }

struct Gdbm {
  GDBM_FILE db;
  const std::vector<std::string> &keys;
  explicit Gdbm(const std::string &path, long n) : keys(keysUpTo(n)) {
    db = gdbm_open(path.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
    if (!db) std::abort();
    for (long i = 0; i < n; ++i) store(i);
  }
  ~Gdbm() { gdbm_close(db); }
  void store(long i) { gdbm_store(db, datumOf(keys[size_t(i)]), datumOf(kValue), GDBM_REPLACE); }
  bool fetch(long i) {
    datum d = gdbm_fetch(db, datumOf(keys[size_t(i)]));
    free(d.dptr);
    return d.dptr != nullptr;
  }
  void remove(long i) { gdbm_delete(db, datumOf(keys[size_t(i)])); }
};

#endif

// Times the measured part of one iteration, for the ratio.
struct Stopwatch {
  std::chrono::nanoseconds &total;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  ~Stopwatch() { total += std::chrono::steady_clock::now() - t0; }
};

// Per-operation times of one benchmark family by size, so that each size also prints how its
// cost compares with the smallest size run before it ("x_smallest").
void reportGrowth(benchmark::State &state, const std::string &family, long n, double nsPerOp) {
  static std::map<std::string, std::pair<long, double>> smallest;
  auto it = smallest.find(family);
  if (it == smallest.end() || it->second.first >= n) it = smallest.insert_or_assign(family, std::make_pair(n, nsPerOp)).first;
  state.counters["ns_op"] = nsPerOp;
  if (it->second.first < n) state.counters["x_smallest"] = nsPerOp / it->second.second;
}

// The same operation on the same key of a GDBM database of the same records, timed in the
// same iteration as ours: "x_gdbm" is our time per operation over GDBM's.
struct SideBySide {
#ifdef OPZZ_HAVE_GDBM
  Gdbm g;
  SideBySide(const std::string &dir, long n) : g(dir + "/side.gdbm", n) {}
  void run(Op op, long i, std::chrono::nanoseconds &spent) {
    if (op == DELETE) {
      {
        Stopwatch w{spent};
        g.remove(i);
      }
      g.store(i);
      return;
    }
    Stopwatch w{spent};
    if (op == STORE) g.store(i);
    if (op == FETCH) benchmark::DoNotOptimize(g.fetch(i));
  }
#else
  SideBySide(const std::string &, long) {}
  void run(Op, long, std::chrono::nanoseconds &) {}
#endif
};

// What a benchmark's x_gdbm compares with, for its label.
std::string referenceOf(Op op, bool compared) {
#ifndef OPZZ_HAVE_GDBM
  (void)op;
  (void)compared;
  return "(GDBM not built in: no reference)";
#else
  if (!compared) return "(no reference: the change stays in memory)";
  return op == FETCH ? "(vs a GDBM fetch)" : "(vs a GDBM " + std::string(kOpNames[op]) + " writing its file)";
#endif
}

void reportRatio(benchmark::State &state, const std::string &family, long n, std::chrono::nanoseconds ours,
                 std::chrono::nanoseconds gdbm) {
  const double iterations = double(state.iterations());
  reportGrowth(state, family, n, double(ours.count()) / iterations);
  if (gdbm.count() > 0) {
    state.counters["gdbm_ns_op"] = double(gdbm.count()) / iterations;
    state.counters["x_gdbm"] = double(ours.count()) / double(gdbm.count());
  }
}

// One stat of path, timed into looks: what the look at the file before each operation costs
// by itself.
void timeStat(const std::string &path, std::chrono::nanoseconds &looks) {
  Stopwatch w{looks};
  struct stat st;
  benchmark::DoNotOptimize(stat(path.c_str(), &st));
}

// "stat_ns_op", the stat of the file timed alone, and "x_gdbm_past_stat", our time per
// operation without it over GDBM's: the work beyond the look that the reload rule requires.
void reportStat(benchmark::State &state, std::chrono::nanoseconds ours, std::chrono::nanoseconds looks,
                std::chrono::nanoseconds gdbm) {
  if (looks.count() <= 0) return;
  state.counters["stat_ns_op"] = double(looks.count()) / double(state.iterations());
  if (gdbm.count() > 0) state.counters["x_gdbm_past_stat"] = std::max(0.0, double((ours - looks).count())) / double(gdbm.count());
}

void BM_Untyped(benchmark::State &state) {
  Op op = Op(state.range(0));
  long n = state.range(1);
  BenchDir dir;
  buildUntyped(n);
  SideBySide side(dir.path(), n);
  const std::string path = DbmFilePath("bench", "odb");
  static unsigned char buf[DBM_RECBUF];
  const std::vector<std::string> &keys = keysUpTo(n);
  long r = 0;
  std::chrono::nanoseconds spent{0}, reference{0}, looks{0};
  for (auto _ : state) {
    long i = (r++ * 7919) % n;
    const std::string &k = keys[size_t(i)];
    if (op == STORE) {
      Stopwatch w{spent};
      DbmPutRecord("bench", k.c_str(), kValue.data(), int(kValue.size()));
    }
    if (op == FETCH) {
      Stopwatch w{spent};
      benchmark::DoNotOptimize(DbmGetRecord("bench", k.c_str(), buf));
    }
    if (op == DELETE) {
      {
        Stopwatch w{spent};
        DbmDeleteRecord("bench", k.c_str());
      }
      DbmPutRecord("bench", k.c_str(), kValue.data(), int(kValue.size()));
    }
    side.run(op, i, reference);
    // A fetch from a file that has not changed is answered from memory after one stat.
    if (op == FETCH) timeStat(path, looks);
  }
  state.SetLabel(std::string(kOpNames[op]) + "/" + std::to_string(n) + " " + referenceOf(op, true));
  reportRatio(state, std::string("untyped/") + kOpNames[op], n, spent, reference);
  reportStat(state, spent, looks, reference);
}

// range(2): the table's flags (0; DBT_NO_ARCHIVE for changes held in memory; with
// DBT_NO_RELOAD too, no look at the file before each operation).
void BM_Typed(benchmark::State &state) {
  Op op = Op(state.range(0));
  long n = state.range(1);
  const int flags = int(state.range(2));
  BenchDir dir;
  buildTyped(n);
  SideBySide side(dir.path(), n);
  DbTHandle *h = DbTOpen("bench", flags);
  const std::string path = DbmFilePath("bench", "odb");
  // A change kept in memory has no like in GDBM, which writes its file on every store.
  const bool compared = op == FETCH || !(flags & DBT_NO_ARCHIVE);
  static unsigned char buf[DBM_RECBUF];
  const std::vector<std::string> &keys = keysUpTo(n);
  long r = 0;
  std::chrono::nanoseconds spent{0}, reference{0}, looks{0};
  for (auto _ : state) {
    long i = (r++ * 7919) % n;
    const std::string &k = keys[size_t(i)];
    if (op == STORE) {
      Stopwatch w{spent};
      DbmTPutRecord(h, k.c_str(), kValue.data(), int(kValue.size()));
    }
    if (op == FETCH) {
      Stopwatch w{spent};
      benchmark::DoNotOptimize(DbmTGetRecord(h, k.c_str(), buf));
    }
    if (op == DELETE) {
      {
        Stopwatch w{spent};
        DbmTDeleteRecord(h, k.c_str());
      }
      DbmTPutRecord(h, k.c_str(), kValue.data(), int(kValue.size()));
    }
    if (compared) side.run(op, i, reference);
    if (!(flags & DBT_NO_RELOAD)) timeStat(path, looks);
  }
  DbTClose(h);
  const std::string mode = flags & DBT_NO_RELOAD ? "/no-reload" : flags & DBT_NO_ARCHIVE ? "/in-memory" : "";
  state.SetLabel(std::string(kOpNames[op]) + "/" + std::to_string(n) + mode + " " + referenceOf(op, compared));
  reportRatio(state, std::string("typed/") + kOpNames[op] + mode, n, spent, reference);
  reportStat(state, spent, looks, reference);
}

#ifdef OPZZ_HAVE_GDBM
void BM_Gdbm(benchmark::State &state) {
  Op op = Op(state.range(0));
  long n = state.range(1);
  BenchDir dir;
  Gdbm g(dir.path() + "/ref.gdbm", n);
  long r = 0;
  for (auto _ : state) {
    long i = (r++ * 7919) % n;
    if (op == STORE) g.store(i);
    if (op == FETCH) benchmark::DoNotOptimize(g.fetch(i));
    if (op == DELETE) {
      g.remove(i);
      state.PauseTiming();
      g.store(i);
      state.ResumeTiming();
    }
  }
  state.SetLabel(std::string(kOpNames[op]) + "/" + std::to_string(n));
}
BENCHMARK(BM_Gdbm)->ArgsProduct({{STORE, FETCH, DELETE}, {100, 1000, 10000}})->UseRealTime();
#endif

// Filling a new typed table with n records, archiving off, then one archive, against filling
// a new GDBM database with the same records in the same iteration; per record.
void BM_TypedFill(benchmark::State &state) {
  const long n = state.range(0);
  const std::vector<std::string> &keys = keysUpTo(n);
  BenchDir dir;
  int round = 0;
  std::chrono::nanoseconds ours{0}, reference{0};
  for (auto _ : state) {
    std::string name = "fill" + std::to_string(round++);
    {
      Stopwatch w{ours};
      DbTHandle *h = DbTOpen(name.c_str(), DBT_NO_ARCHIVE);
      for (long i = 0; i < n; ++i) DbmTPutRecord(h, keys[size_t(i)].c_str(), kValue.data(), int(kValue.size()));
      DbmTArchiveDb(h);
      DbTClose(h);
    }
#ifdef OPZZ_HAVE_GDBM
    Stopwatch w{reference};
    Gdbm g(dir.path() + "/" + name + ".gdbm", n);
#endif
  }
  const double records = double(state.iterations()) * double(n);
  reportGrowth(state, "fill", n, double(ours.count()) / records);
  if (reference.count() > 0) {
    state.counters["gdbm_ns_op"] = double(reference.count()) / records;
    state.counters["x_gdbm"] = double(ours.count()) / double(reference.count());
  }
  state.SetLabel("fill/" + std::to_string(n));
}
BENCHMARK(BM_TypedFill)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store or a delete that archives a table of n records (range(1): STORE or DELETE), against
// writing the same bytes to a new file and renaming it over the old one, measured side by
// side in the same loop. A deleted record is stored again before the next iteration, untimed.
void BM_TypedArchiving(benchmark::State &state) {
  const long n = state.range(0);
  const Op op = Op(state.range(1));
  BenchDir dir;
  buildTyped(n);
  DbTHandle *h = DbTOpen("bench", 0);
  const std::vector<std::string> &keys = keysUpTo(n);
  long r = 0;
  std::chrono::nanoseconds ours{0}, floor{0};
  for (auto _ : state) {
    const std::string &k = keys[size_t((r++ * 7919) % n)];
    {
      Stopwatch w{ours};
      if (op == STORE) DbmTPutRecord(h, k.c_str(), kValue.data(), int(kValue.size()));
      if (op == DELETE) DbmTDeleteRecord(h, k.c_str());
    }
    {
      Stopwatch w{floor};
      int fd = open("db/floor.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, h->pImage, size_t(h->length)) != h->length) std::abort();
      close(fd);
      if (rename("db/floor.new", "db/floor.odb") != 0) std::abort();
    }
    if (op == DELETE) DbmTPutRecord(h, k.c_str(), kValue.data(), int(kValue.size()));
  }
  DbTClose(h);
  reportGrowth(state, std::string(kOpNames[op]) + "+archive", n, double(ours.count()) / double(state.iterations()));
  state.counters["x_floor"] = double(ours.count()) / double(floor.count());
  state.counters["floor_us"] = double(floor.count()) / 1e3 / double(state.iterations());
  state.SetLabel(std::string(kOpNames[op]) + "+archive/" + std::to_string(n) + " (vs write+rename of the file)");
}
BENCHMARK(BM_TypedArchiving)->ArgsProduct({{1000, 10000}, {STORE, DELETE}})->UseRealTime();

// An untyped store or delete (range(1)) of a database of n records, which rewrites the file,
// against its floor in the same loop: writing the bytes of the file as it stands after the
// change to a new file and renaming it over the old one. A deleted record is stored again
// before the next iteration, untimed.
void BM_UntypedArchiving(benchmark::State &state) {
  const long n = state.range(0);
  const Op op = Op(state.range(1));
  BenchDir dir;
  buildUntyped(n);
  const std::vector<std::string> &keys = keysUpTo(n);
  const std::string path = DbmFilePath("bench", "odb");
  long r = 0;
  std::chrono::nanoseconds ours{0}, floor{0};
  std::string image;
  for (auto _ : state) {
    const std::string &k = keys[size_t((r++ * 7919) % n)];
    {
      Stopwatch w{ours};
      if (op == STORE) DbmPutRecord("bench", k.c_str(), kValue.data(), int(kValue.size()));
      if (op == DELETE) DbmDeleteRecord("bench", k.c_str());
    }
    state.PauseTiming();
    image.assign(std::filesystem::file_size(path), '\0');
    FILE *in = fopen(path.c_str(), "rb");
    if (!in || fread(image.data(), 1, image.size(), in) != image.size()) std::abort();
    fclose(in);
    state.ResumeTiming();
    {
      Stopwatch w{floor};
      int fd = open("db/floor.new", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, image.data(), image.size()) != ssize_t(image.size())) std::abort();
      close(fd);
      if (rename("db/floor.new", "db/floor.odb") != 0) std::abort();
    }
    if (op == DELETE) DbmPutRecord("bench", k.c_str(), kValue.data(), int(kValue.size()));
  }
  reportGrowth(state, std::string("untyped ") + kOpNames[op] + "+rewrite", n,
               double(ours.count()) / double(state.iterations()));
  state.counters["x_floor"] = double(ours.count()) / double(floor.count());
  state.counters["floor_us"] = double(floor.count()) / 1e3 / double(state.iterations());
  state.SetLabel(std::string(kOpNames[op]) + "+rewrite/" + std::to_string(n) + " (vs write+rename of the file)");
}
BENCHMARK(BM_UntypedArchiving)->ArgsProduct({{1000, 10000, 100000}, {STORE, DELETE}})->UseRealTime();

BENCHMARK(BM_Untyped)->ArgsProduct({{STORE, FETCH, DELETE}, {100, 1000, 10000}})->UseRealTime();
BENCHMARK(BM_Typed)
    ->ArgsProduct({{STORE, FETCH, DELETE}, {100, 1000, 10000}, {0, DBT_NO_ARCHIVE, DBT_NO_ARCHIVE | DBT_NO_RELOAD}})
    ->UseRealTime();

}  // namespace
