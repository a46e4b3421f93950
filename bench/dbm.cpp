// Store, fetch and delete costs of untyped files and typed tables by database size, with
// GDBM on the same keys as the reference ("x_gdbm": our time per operation / GDBM's).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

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

// A fresh tool directory, also the working directory, removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    char tmpl[] = "/tmp/bench_dbm.XXXXXX";
    path_ = mkdtemp(tmpl);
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
  explicit Gdbm(const std::string &path, long n) {
    db = gdbm_open(path.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
    if (!db) std::abort();
    for (long i = 0; i < n; ++i) gdbm_store(db, datumOf(keyOf(i)), datumOf(kValue), GDBM_REPLACE);
  }
  ~Gdbm() { gdbm_close(db); }
  void store(long i) { gdbm_store(db, datumOf(keyOf(i)), datumOf(kValue), GDBM_REPLACE); }
  bool fetch(long i) {
    datum d = gdbm_fetch(db, datumOf(keyOf(i)));
    free(d.dptr);
    return d.dptr != nullptr;
  }
  void remove(long i) { gdbm_delete(db, datumOf(keyOf(i))); }
};

// GDBM's time per operation (ns) on a database of n records, measured once per (op, n).
double gdbmNsPerOp(Op op, long n) {
  static std::map<std::pair<int, long>, double> cache;
  auto it = cache.find({op, n});
  if (it != cache.end()) return it->second;
  BenchDir dir;
  Gdbm g(dir.path() + "/ref.gdbm", n);
  const long reps = 20000;
  std::chrono::nanoseconds spent{0};
  for (long r = 0; r < reps; ++r) {
    long i = (r * 7919) % n;
    auto t0 = std::chrono::steady_clock::now();
    if (op == STORE) g.store(i);
    if (op == FETCH) benchmark::DoNotOptimize(g.fetch(i));
    if (op == DELETE) g.remove(i);
    spent += std::chrono::steady_clock::now() - t0;
    if (op == DELETE) g.store(i);
  }
  return cache[{op, n}] = double(spent.count()) / double(reps);
}

void reportRatio(benchmark::State &state, Op op, long n, std::chrono::nanoseconds spent) {
  double ours = double(spent.count()) / double(state.iterations());
  state.counters["x_gdbm"] = ours / gdbmNsPerOp(op, n);
}
#else
void reportRatio(benchmark::State &, Op, long, std::chrono::nanoseconds) {}
#endif

// Times the measured part of one iteration, for the ratio.
struct Stopwatch {
  std::chrono::nanoseconds &total;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  ~Stopwatch() { total += std::chrono::steady_clock::now() - t0; }
};

void BM_Untyped(benchmark::State &state) {
  Op op = Op(state.range(0));
  long n = state.range(1);
#ifdef OPZZ_HAVE_GDBM
  gdbmNsPerOp(op, n);
#endif
  BenchDir dir;
  buildUntyped(n);
  static unsigned char buf[DBM_RECBUF];
  long r = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    long i = (r++ * 7919) % n;
    std::string k = keyOf(i);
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
      state.PauseTiming();
      DbmPutRecord("bench", k.c_str(), kValue.data(), int(kValue.size()));
      state.ResumeTiming();
    }
  }
  state.SetLabel(std::string(kOpNames[op]) + "/" + std::to_string(n));
  reportRatio(state, op, n, spent);
}

void BM_Typed(benchmark::State &state) {
  Op op = Op(state.range(0));
  long n = state.range(1);
#ifdef OPZZ_HAVE_GDBM
  gdbmNsPerOp(op, n);
#endif
  BenchDir dir;
  buildTyped(n);
  DbTHandle *h = DbTOpen("bench", 0);
  static unsigned char buf[DBM_RECBUF];
  long r = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    long i = (r++ * 7919) % n;
    std::string k = keyOf(i);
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
      state.PauseTiming();
      DbmTPutRecord(h, k.c_str(), kValue.data(), int(kValue.size()));
      state.ResumeTiming();
    }
  }
  DbTClose(h);
  state.SetLabel(std::string(kOpNames[op]) + "/" + std::to_string(n));
  reportRatio(state, op, n, spent);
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

BENCHMARK(BM_Untyped)->ArgsProduct({{STORE, FETCH, DELETE}, {100, 1000, 10000}})->UseRealTime();
BENCHMARK(BM_Typed)->ArgsProduct({{STORE, FETCH, DELETE}, {100, 1000, 10000}})->UseRealTime();

}  // namespace
