// Long random sequences of pool operations checked against a plain model.
#include "MemMgr/MemMgr.h"
#include "MemMgr/MemMgr_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Live {
  std::string content;  // the bytes the caller may rely on: its requested length
};

// Drives GetMem/AdjustMem/PutMem with sizes drawn from the given ranges, checking the
// pool after every step and every allocation's bytes regularly.
class RandomPool {
public:
  RandomPool(unsigned seed, std::size_t liveCap, std::vector<std::pair<std::size_t, std::size_t>> sizes)
      : rng_(seed), liveCap_(liveCap), sizes_(std::move(sizes)) {}

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // Keep the live set near its cap: gets are rarer once it is reached.
      std::size_t op = pick(0, 9);
      if (live_.empty() || op < (live_.size() < liveCap_ ? 5u : 2u)) get();
      else if (op < 7) adjust();
      else put();
      std::string why;
      ASSERT_TRUE(MemCheckPool(&why)) << "after step " << step << ": " << why;
      if (step % 256 == 0) compareAll();
      if (HasFatalFailure()) return;
    }
    compareAll();
    while (!live_.empty()) {
      PutMem(live_.back().first);
      live_.pop_back();
      std::string why;
      ASSERT_TRUE(MemCheckPool(&why)) << why;
    }
    EXPECT_EQ(pMemB, nullptr);
  }

private:
  static bool HasFatalFailure() { return ::testing::Test::HasFatalFailure(); }

  std::size_t pick(std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_); }

  std::size_t size() {
    const auto &[lo, hi] = sizes_[pick(0, sizes_.size() - 1)];
    return pick(lo, hi);
  }

  // Non-zero bytes that differ from one allocation to the next.
  std::string fresh(std::size_t n) {
    std::string s(n, 0);
    std::uint32_t x = static_cast<std::uint32_t>(rng_()) | 1u;
    for (char &c : s) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>((x % 255) + 1);
    }
    return s;
  }

  // Takes a random live allocation out of the list (choices do not depend on addresses,
  // so a seed always gives the same sequence).
  std::pair<char *, Live> takeLive() {
    std::size_t k = pick(0, live_.size() - 1);
    std::swap(live_[k], live_.back());
    std::pair<char *, Live> e = std::move(live_.back());
    live_.pop_back();
    return e;
  }

  bool isLive(const char *p) const {
    return std::any_of(live_.begin(), live_.end(), [p](const auto &e) { return e.first == p; });
  }

  // Where first fit puts a request of n bytes, found the plain way: the first block in list
  // order with enough free nodes whose map holds that many blanks in a row, at the first such
  // place. Null when no block holds it (a new block is appended) or it needs a dedicated one.
  static char *firstFit(std::size_t n) {
    const std::size_t nodes = (n + MEM_NODE_SIZE) / MEM_NODE_SIZE;
    if (nodes > MEM_BLOCK_NODES) return nullptr;
    const std::string blanks(nodes, ' ');
    for (MemBlock *b = pMemB; b; b = b->next) {
      if (b->size > MEM_BLOCK_SIZE || static_cast<int>(nodes) > b->FreeNodeCount) continue;
      if (const char *at = std::strstr(b->MAT, blanks.c_str())) return b->data + MEM_NODE_SIZE * (at - b->MAT);
    }
    return nullptr;
  }

  static MemBlock *tail() {
    MemBlock *last = pMemB;
    while (last && last->next) last = last->next;
    return last;
  }

  void get() {
    std::size_t n = size();
    char *const want = firstFit(n);
    MemBlock *const oldTail = tail();
    char *p = static_cast<char *>(GetMem(n));
    ASSERT_NE(p, nullptr);
    if (want) ASSERT_EQ(p, want) << "GetMem(" << n << ") left first fit";
    else ASSERT_TRUE(FindBlock(p) == tail() && tail() != oldTail) << "GetMem(" << n << ") fits no block but got no new one";
    ASSERT_FALSE(isLive(p)) << "GetMem handed out a live address";
    ASSERT_EQ(std::find_if(p, p + n + 1, [](char c) { return c != 0; }), p + n + 1) << "fresh allocation not zeroed";
    Live l{fresh(n)};
    std::memcpy(p, l.content.data(), n);
    live_.emplace_back(p, std::move(l));
  }

  void adjust() {
    auto [p, l] = takeLive();
    std::size_t n = size();
    char *q = static_cast<char *>(AdjustMem(p, n));
    ASSERT_NE(q, nullptr);
    std::size_t keep = std::min(n, l.content.size());
    std::size_t same = 0;
    while (same < keep && q[same] == l.content[same]) ++same;
    ASSERT_EQ(same, keep) << "AdjustMem " << l.content.size() << " -> " << n << (q == p ? " in place" : " moved")
                          << " lost contents";
    ASSERT_EQ(q[n], 0) << "no spare byte after AdjustMem";
    l.content.resize(keep);
    l.content += fresh(n - keep);
    std::memcpy(q, l.content.data(), n);
    ASSERT_FALSE(isLive(q)) << "AdjustMem handed out a live address";
    live_.emplace_back(q, std::move(l));
  }

  void put() {
    PutMem(takeLive().first);
  }

  void compareAll() {
    for (const auto &[p, l] : live_)
      ASSERT_EQ(std::memcmp(p, l.content.data(), l.content.size()), 0) << "allocation changed behind its owner";
  }

  std::mt19937 rng_;
  std::size_t liveCap_;
  std::vector<std::pair<std::size_t, std::size_t>> sizes_;
  std::vector<std::pair<char *, Live>> live_;
};

struct Mix {
  const char *name;
  unsigned seed;
  int steps;
  std::size_t liveCap;
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
};

void PrintTo(const Mix &m, std::ostream *os) { *os << m.name << " (seed " << m.seed << ")"; }

class PoolRandom : public ::testing::TestWithParam<Mix> {};

TEST_P(PoolRandom, InvariantsAndContentsHold) {
  ASSERT_EQ(pMemB, nullptr);
  RandomPool(GetParam().seed, GetParam().liveCap, GetParam().sizes).run(GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, PoolRandom,
    ::testing::Values(Mix{"SmallStrings", 1, 20000, 300, {{1, 100}}},
                      Mix{"NodeBoundaries", 2, 20000, 300, {{30, 34}, {62, 66}, {1, 2}}},
                      Mix{"MediumFillsBlocks", 3, 10000, 60, {{500, 8000}, {1, 64}}},
                      Mix{"AcrossDedicated", 4, 4000, 16, {{1, 200}, {60000, 70000}, {130000, 140000}}},
                      Mix{"WholeBlocks", 5, 4000, 12, {{65500, 65600}, {1, 40}}},
                      // Dozens of blocks, most of them full, emptied and unlinked in any
                      // order: first fit has to find the one block with room far down the list.
                      Mix{"ManyBlocks", 6, 3000, 240, {{20000, 40000}, {1, 64}, {1, 127}}}),
    [](const ::testing::TestParamInfo<Mix> &info) { return info.param.name; });

TEST(PoolCheck, CatchesBrokenInvariants) {
  ASSERT_EQ(pMemB, nullptr);
  char *p = static_cast<char *>(GetMem(100));
  std::string why;
  ASSERT_TRUE(MemCheckPool(&why)) << why;
  struct Break {
    const char *what;
    void (*damage)(MemBlock *);
    void (*repair)(MemBlock *);
  } breaks[] = {
      {"count", [](MemBlock *b) { --b->FreeNodeCount; }, [](MemBlock *b) { ++b->FreeNodeCount; }},
      {"stray U", [](MemBlock *b) { b->MAT[100] = 'U'; }, [](MemBlock *b) { b->MAT[100] = ' '; }},
      {"short entry", [](MemBlock *b) { b->entries[0].nodes = 3; }, [](MemBlock *b) { b->entries[0].nodes = 4; }},
      {"long entry", [](MemBlock *b) { b->entries[0].nodes = 5; }, [](MemBlock *b) { b->entries[0].nodes = 4; }},
      {"overlap",
       [](MemBlock *b) { b->entries[2] = {1, b->data + 64}; },
       [](MemBlock *b) { b->entries[2] = {0, nullptr}; }},
      // The search structures beside the MAT: a node free in the MAT but not in the bits, a
      // word whose runs the run-start masks miss, and bits past the last node.
      {"free bit", [](MemBlock *b) { b->freeBits[1] &= ~std::uint64_t{1}; }, [](MemBlock *b) { b->freeBits[1] |= 1; }},
      {"missed pair", [](MemBlock *b) { b->runStarts[1] &= ~2u; }, [](MemBlock *b) { b->runStarts[1] |= 2u; }},
      {"missed single", [](MemBlock *b) { b->runStarts[0] &= ~1u; }, [](MemBlock *b) { b->runStarts[0] |= 1u; }},
      {"bits past the end", [](MemBlock *b) { b->freeBits[MEM_BLOCK_NODES / 64] = 1; }, [](MemBlock *b) { b->freeBits[MEM_BLOCK_NODES / 64] = 0; }},
      // A bound lowered behind the block index's back (still above the longest run, 2044
      // nodes): the index would keep offering the block for what the block refuses.
      {"bound beside the index", [](MemBlock *b) { b->runBound = MEM_BLOCK_NODES - 1; }, [](MemBlock *b) { b->runBound = MEM_BLOCK_NODES; }},
      {"list position", [](MemBlock *b) { b->listPos = 1; }, [](MemBlock *b) { b->listPos = 0; }},
  };
  for (const Break &br : breaks) {
    SCOPED_TRACE(br.what);
    br.damage(pMemB);
    EXPECT_FALSE(MemCheckPool(&why));
    br.repair(pMemB);
    EXPECT_TRUE(MemCheckPool(&why)) << why;
  }
  PutMem(p);
}

}  // namespace
