// Pool costs against the C library on the same operation sequences: string churn through
// SaveStr/PutMem against snprintf+strdup/free, and a mixed GetMem/AdjustMem/PutMem sequence
// against calloc/realloc/free (calloc because the pool hands out zeroed memory).
// Each benchmark's time is the pool's; "libc_ns" is the C library's time per sequence on the
// same operations and "x_libc" the ratio (pool time / C library time).
#include <benchmark/benchmark.h>

#include "MemMgr/MemMgr.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

void report(benchmark::State &state, double poolNs, double libcNs, std::size_t ops) {
  state.counters["libc_ns"] = benchmark::Counter(libcNs / static_cast<double>(state.iterations()));
  state.counters["x_libc"] = benchmark::Counter(libcNs > 0 ? poolNs / libcNs : 0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ops));
}

template <class F>
double timed(F &&f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Short path-like strings kept in a ring and replaced one at a time.
void BM_StringChurn(benchmark::State &state) {
  const std::size_t slots = static_cast<std::size_t>(state.range(0));
  const std::vector<Op> ops = makeSequence(20000, slots, 1, 60, false);
  std::vector<char *> pool(slots, nullptr), libc(slots, nullptr);
  double poolNs = 0, libcNs = 0;
  for (auto _ : state) {
    double t = timed([&] {
      for (const Op &op : ops) {
        char *&s = pool[op.slot];
        PutMem(s);
        s = op.kind == 0 ? SaveStr("/usr/Orvan/opzz/%zu/%s", op.size, "file") : SaveStr_("component");
      }
      for (char *&s : pool) PutMem(s), s = nullptr;
    });
    poolNs += t;
    state.SetIterationTime(t / 1e9);
    libcNs += timed([&] {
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
      }
      for (char *&s : libc) std::free(s), s = nullptr;
    });
    benchmark::ClobberMemory();
  }
  report(state, poolNs, libcNs, ops.size());
}
BENCHMARK(BM_StringChurn)->Arg(64)->Arg(1024)->UseManualTime();

// Buffers that are taken, resized and given back, with sizes from small to a whole block.
void BM_MixedBuffers(benchmark::State &state) {
  const std::size_t hi = static_cast<std::size_t>(state.range(0));
  const std::vector<Op> ops = makeSequence(20000, 256, 1, hi, true);
  std::vector<void *> pool(256, nullptr), libc(256, nullptr);
  double poolNs = 0, libcNs = 0;
  for (auto _ : state) {
    double t = timed([&] {
      for (const Op &op : ops) {
        void *&p = pool[op.slot];
        if (op.kind == 0) PutMem(p), p = GetMem(op.size);
        else if (op.kind == 1) p = AdjustMem(p, op.size);
        else PutMem(p), p = nullptr;
        if (p) static_cast<char *>(p)[0] = 1;
      }
      for (void *&p : pool) PutMem(p), p = nullptr;
    });
    poolNs += t;
    state.SetIterationTime(t / 1e9);
    libcNs += timed([&] {
      for (const Op &op : ops) {
        void *&p = libc[op.slot];
        if (op.kind == 0) std::free(p), p = std::calloc(1, op.size + 1);
        else if (op.kind == 1) p = std::realloc(p, op.size + 1);
        else std::free(p), p = nullptr;
        if (p) static_cast<char *>(p)[0] = 1;
      }
      for (void *&p : libc) std::free(p), p = nullptr;
    });
    benchmark::ClobberMemory();
  }
  report(state, poolNs, libcNs, ops.size());
}
BENCHMARK(BM_MixedBuffers)->Arg(256)->Arg(4096)->Arg(65535)->UseManualTime();

}  // namespace

namespace {

// The everyday pattern: small allocations (1-64 bytes) with 1,024 of them live, one replaced
// at a time, against malloc/free; and saved strings of the same lengths against strdup/free.
// The argument is the number of live allocations, so the per-operation time at each size
// shows how the cost grows with the live set.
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
  std::vector<void *> pool(live), libc(live);
  for (std::size_t i = 0; i < live; ++i) pool[i] = GetMem(1 + i % 64), libc[i] = std::malloc(1 + i % 64);
  double poolNs = 0, libcNs = 0;
  for (auto _ : state) {
    double t = timed([&] {
      for (const auto &[s, n] : ops) {
        PutMem(pool[s]);
        pool[s] = GetMem(n);
        static_cast<char *>(pool[s])[0] = 1;
      }
    });
    poolNs += t;
    state.SetIterationTime(t / 1e9);
    libcNs += timed([&] {
      for (const auto &[s, n] : ops) {
        std::free(libc[s]);
        libc[s] = std::malloc(n);
        static_cast<char *>(libc[s])[0] = 1;
      }
    });
    benchmark::ClobberMemory();
  }
  for (std::size_t i = 0; i < live; ++i) PutMem(pool[i]), std::free(libc[i]);
  state.counters["pool_ns_op"] = benchmark::Counter(poolNs / static_cast<double>(state.iterations() * ops.size()));
  report(state, poolNs, libcNs, ops.size());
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
  double poolNs = 0, libcNs = 0;
  for (auto _ : state) {
    double t = timed([&] {
      for (const auto &[s, n] : ops) {
        PutMem(pool[s]);
        pool[s] = SaveStr_(texts[n - 1].c_str());
      }
    });
    poolNs += t;
    state.SetIterationTime(t / 1e9);
    libcNs += timed([&] {
      for (const auto &[s, n] : ops) {
        std::free(libc[s]);
        libc[s] = strdup(texts[n - 1].c_str());
      }
    });
    benchmark::ClobberMemory();
  }
  for (std::size_t i = 0; i < live; ++i) PutMem(pool[i]), std::free(libc[i]);
  state.counters["pool_ns_op"] = benchmark::Counter(poolNs / static_cast<double>(state.iterations() * ops.size()));
  report(state, poolNs, libcNs, ops.size());
}
BENCHMARK(BM_SmallSaveStr)->Arg(64)->Arg(1024)->Arg(4096)->UseManualTime();

}  // namespace
