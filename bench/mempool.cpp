// Pool costs against the C library on the same operation sequences, measured side by side in
// the same run: string churn through SaveStr/PutMem against snprintf+strdup/free, a mixed
// GetMem/AdjustMem/PutMem sequence against calloc/realloc/free (calloc because the pool hands
// out zeroed memory), and the everyday small allocations and saved strings against
// malloc/free and strdup/free.
// Each benchmark's time is the pool's. Counters: "pool_ns_op" and "libc_ns_op" are the times
// per operation of the pool and of the C library, "x_libc" their ratio (pool / C library).
// Both sides run the same sequence in every iteration, in alternating order, and every
// pointer they get goes through DoNotOptimize. The small allocations are also timed against
// calloc ("calloc_ns_op", "x_calloc"), for information: GetMem hands out zeroed memory,
// malloc does not.
#include <benchmark/benchmark.h>

#include "MemMgr/MemMgr.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double timed(F &&f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

struct Side {
  const char *name;
  std::function<void()> run;
};

// Runs pool() and each reference side once per iteration, the pool first in even iterations
// and last in odd ones, and reports the pool's time with every per-operation time and the
// ratio of the pool to each side. Each call does `ops` operations.
template <class Pool>
void sideBySide(benchmark::State &state, std::size_t ops, Pool &&pool, const std::vector<Side> &sides) {
  double poolNs = 0;
  std::vector<double> sideNs(sides.size(), 0);
  bool poolFirst = true;
  for (auto _ : state) {
    double t = 0;
    if (poolFirst) t = timed(pool);
    for (std::size_t k = 0; k < sides.size(); ++k) sideNs[k] += timed(sides[k].run);
    if (!poolFirst) t = timed(pool);
    poolFirst = !poolFirst;
    poolNs += t;
    state.SetIterationTime(t / 1e9);
    benchmark::ClobberMemory();
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(ops);
  state.counters["pool_ns_op"] = benchmark::Counter(poolNs / n);
  for (std::size_t k = 0; k < sides.size(); ++k) {
    state.counters[std::string(sides[k].name) + "_ns_op"] = benchmark::Counter(sideNs[k] / n);
    state.counters[std::string("x_") + sides[k].name] = benchmark::Counter(sideNs[k] > 0 ? poolNs / sideNs[k] : 0);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}

template <class Pool, class Libc>
void sideBySide(benchmark::State &state, std::size_t ops, Pool &&pool, Libc &&libc) {
  sideBySide(state, ops, pool, {{"libc", libc}});
}

struct Op {
  int kind;          // 0 get, 1 adjust, 2 put
  std::size_t slot;  // which live slot
  std::size_t size;  // requested bytes
};

// A fixed sequence over `slots` live slots with sizes drawn from [lo, hi].
std::vector<Op> makeSequence(std::size_t count, std::size_t slots, std::size_t lo, std::size_t hi, bool adjust) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> slot(0, slots - 1), size(lo, hi);
  std::uniform_int_distribution<int> kind(0, adjust ? 2 : 1);
  std::vector<Op> ops;
  ops.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    int k = kind(rng);
    ops.push_back({adjust ? k : (k == 0 ? 0 : 2), slot(rng), size(rng)});
  }
  return ops;
}

// Short path-like strings kept in a ring and replaced one at a time.
void BM_StringChurn(benchmark::State &state) {
  const std::size_t slots = static_cast<std::size_t>(state.range(0));
  const std::vector<Op> ops = makeSequence(20000, slots, 1, 60, false);
  std::vector<char *> pool(slots, nullptr), libc(slots, nullptr);
  sideBySide(
      state, ops.size(),
      [&] {
        for (const Op &op : ops) {
          char *&s = pool[op.slot];
          PutMem(s);
          s = op.kind == 0 ? SaveStr("/usr/Orvan/opzz/%zu/%s", op.size, "file") : SaveStr_("component");
          benchmark::DoNotOptimize(s);
        }
        for (char *&s : pool) PutMem(s), s = nullptr;
      },
      [&] {
        char buf[8192];
        for (const Op &op : ops) {
          char *&s = libc[op.slot];
          std::free(s);
          if (op.kind == 0) {
            std::snprintf(buf, sizeof buf, "/usr/Orvan/opzz/%zu/%s", op.size, "file");
            s = strdup(buf);
          } else {
            s = strdup("component");
          }
          benchmark::DoNotOptimize(s);
        }
        for (char *&s : libc) std::free(s), s = nullptr;
      });
}
BENCHMARK(BM_StringChurn)->Arg(64)->Arg(1024)->UseManualTime();

// Buffers that are taken, resized and given back, with sizes from small to a whole block.
void BM_MixedBuffers(benchmark::State &state) {
  const std::size_t hi = static_cast<std::size_t>(state.range(0));
  const std::vector<Op> ops = makeSequence(20000, 256, 1, hi, true);
  std::vector<void *> pool(256, nullptr), libc(256, nullptr);
  sideBySide(
      state, ops.size(),
      [&] {
        for (const Op &op : ops) {
          void *&p = pool[op.slot];
          if (op.kind == 0) PutMem(p), p = GetMem(op.size);
          else if (op.kind == 1) p = AdjustMem(p, op.size);
          else PutMem(p), p = nullptr;
          if (p) static_cast<char *>(p)[0] = 1;
          benchmark::DoNotOptimize(p);
        }
        for (void *&p : pool) PutMem(p), p = nullptr;
      },
      [&] {
        for (const Op &op : ops) {
          void *&p = libc[op.slot];
          if (op.kind == 0) std::free(p), p = std::calloc(1, op.size + 1);
          else if (op.kind == 1) p = std::realloc(p, op.size + 1);
          else std::free(p), p = nullptr;
          if (p) static_cast<char *>(p)[0] = 1;
          benchmark::DoNotOptimize(p);
        }
        for (void *&p : libc) std::free(p), p = nullptr;
      });
}
BENCHMARK(BM_MixedBuffers)->Arg(256)->Arg(4096)->Arg(65535)->UseManualTime();

// The everyday pattern: small allocations (1-64 bytes) with a live set of the argument's
// size, one replaced at a time, against malloc/free of the same sizes; and saved strings of
// the same lengths against strdup/free. The live sets of 64, 1,024 and 4,096 show how the
// cost per operation grows with the live set.
std::vector<std::pair<std::size_t, std::size_t>> smallSequence(std::size_t count, std::size_t live) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> slot(0, live - 1), size(1, 64);
  std::vector<std::pair<std::size_t, std::size_t>> ops(count);
  for (auto &op : ops) op = {slot(rng), size(rng)};
  return ops;
}

void BM_SmallGetPut(benchmark::State &state) {
  const std::size_t live = static_cast<std::size_t>(state.range(0));
  const auto ops = smallSequence(50000, live);
  std::vector<void *> pool(live), libc(live), zeroed(live);
  for (std::size_t i = 0; i < live; ++i)
    pool[i] = GetMem(1 + i % 64), libc[i] = std::malloc(1 + i % 64), zeroed[i] = std::calloc(1, 1 + i % 64);
  sideBySide(
      state, ops.size(),
      [&] {
        for (const auto &[s, n] : ops) {
          PutMem(pool[s]);
          pool[s] = GetMem(n);
          static_cast<char *>(pool[s])[0] = 1;
          benchmark::DoNotOptimize(pool[s]);
        }
      },
      {{"libc",
        [&] {
          for (const auto &[s, n] : ops) {
            std::free(libc[s]);
            libc[s] = std::malloc(n);
            static_cast<char *>(libc[s])[0] = 1;
            benchmark::DoNotOptimize(libc[s]);
          }
        }},
       {"calloc", [&] {
          for (const auto &[s, n] : ops) {
            std::free(zeroed[s]);
            zeroed[s] = std::calloc(1, n);
            static_cast<char *>(zeroed[s])[0] = 1;
            benchmark::DoNotOptimize(zeroed[s]);
          }
        }}});
  for (std::size_t i = 0; i < live; ++i) PutMem(pool[i]), std::free(libc[i]), std::free(zeroed[i]);
}
BENCHMARK(BM_SmallGetPut)->Arg(64)->Arg(1024)->Arg(4096)->UseManualTime();

void BM_SmallSaveStr(benchmark::State &state) {
  const std::size_t live = static_cast<std::size_t>(state.range(0));
  const auto ops = smallSequence(50000, live);
  std::string text(64, 'x');
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 64; ++n) texts.push_back(text.substr(0, n));
  std::vector<char *> pool(live), libc(live);
  for (std::size_t i = 0; i < live; ++i) pool[i] = SaveStr_(texts[i % 64].c_str()), libc[i] = strdup(texts[i % 64].c_str());
  sideBySide(
      state, ops.size(),
      [&] {
        for (const auto &[s, n] : ops) {
          PutMem(pool[s]);
          pool[s] = SaveStr_(texts[n - 1].c_str());
          benchmark::DoNotOptimize(pool[s]);
        }
      },
      [&] {
        for (const auto &[s, n] : ops) {
          std::free(libc[s]);
          libc[s] = strdup(texts[n - 1].c_str());
          benchmark::DoNotOptimize(libc[s]);
        }
      });
  for (std::size_t i = 0; i < live; ++i) PutMem(pool[i]), std::free(libc[i]);
}
BENCHMARK(BM_SmallSaveStr)->Arg(64)->Arg(1024)->Arg(4096)->UseManualTime();

}  // namespace
