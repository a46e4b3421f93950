// Placement is part of the pool's contract: the same calls give the same blocks and nodes.
// A fixed sequence of GetMem/AdjustMem/PutMem/SaveStr/SaveStr_ calls is replayed and every
// result written as "block position in the list + node index"; the recorded trace in
// data/pool_trace.txt must match line for line. OPZZ_WRITE_POOL_TRACE=FILE writes the trace
// of the code under test to FILE instead (to record it anew when placement rules change).
#include "MemMgr/MemMgr.h"
#include "MemMgr/MemMgr_check.h"

#include <gtest/gtest.h>

#include "support/support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Where p lies: "B<list position>+<node>" for a shared block, "D<list position>" for a
// dedicated one, "null" for none.
std::string where(const void *p) {
  if (!p) return "null";
  int pos = 0;
  for (MemBlock *b = pMemB; b; b = b->next, ++pos) {
    const char *c = static_cast<const char *>(p);
    if (c < b->data || c >= b->data + b->size) continue;
    if (b->size > MEM_BLOCK_SIZE) return "D" + std::to_string(pos) + (c == b->data ? "" : "?");
    return "B" + std::to_string(pos) + "+" + std::to_string((c - b->data) / MEM_NODE_SIZE);
  }
  return "foreign";
}

using opzz::test::Lcg;

std::vector<std::string> replay() {
  std::vector<std::string> out;
  std::vector<void *> live;
  Lcg rng{20261218};
  const char *words[] = {"", "a", "component", "/usr/Orvan/opzz/etc/queue.cfg",
                         "a somewhat longer text that takes three nodes of the pool."};
  auto size = [&]() -> std::size_t {
    unsigned k = rng.next(100);
    if (k < 60) return 1 + rng.next(64);      // the common small strings
    if (k < 90) return 65 + rng.next(500);    // lines and paths
    if (k < 98) return 565 + rng.next(9000);  // buffers
    return 60000 + rng.next(140000);          // around and past a whole block
  };
  for (int step = 0; step < 8000; ++step) {
    // The live set grows to about a thousand allocations over several blocks, then
    // shrinks, and grows again, so blocks are released and new ones appended.
    const bool growing = (step / 2000) % 2 == 0;
    unsigned op = rng.next(10);
    if (!growing) op = op < 2 ? 0 : op < 4 ? 7 : 9;
    std::ostringstream line;
    if (live.empty() || op < 7) {
      if (rng.next(4) == 0) {
        const char *w = words[rng.next(5)];
        char *p = rng.next(2) ? SaveStr_(w) : SaveStr("%s/%u", w, rng.next(100000));
        line << "save " << std::strlen(p) << " " << where(p);
        live.push_back(p);
      } else {
        std::size_t n = size();
        void *p = GetMem(n);
        line << "get " << n << " " << where(p);
        if (p) live.push_back(p);
      }
    } else if (op < 8) {
      std::size_t i = rng.next(static_cast<unsigned>(live.size()));
      std::size_t n = size();
      line << "adjust " << where(live[i]) << " " << n;
      void *q = AdjustMem(live[i], n);
      line << " " << where(q);
      if (q) live[i] = q;
      else live.erase(live.begin() + static_cast<long>(i));
    } else {
      std::size_t i = rng.next(static_cast<unsigned>(live.size()));
      line << "put " << where(live[i]);
      PutMem(live[i]);
      live.erase(live.begin() + static_cast<long>(i));
    }
    out.push_back(line.str());
  }
  for (void *p : live) PutMem(p);
  return out;
}

TEST(PoolTrace, SameCallsGiveTheSameBlocksAndNodes) {
  ASSERT_EQ(pMemB, nullptr) << "the pool must be empty at the start";
  const std::vector<std::string> got = replay();
  std::string why;
  EXPECT_TRUE(MemCheckPool(&why)) << why;
  EXPECT_EQ(pMemB, nullptr);

  if (const char *to = std::getenv("OPZZ_WRITE_POOL_TRACE")) {
    std::ofstream f(to);
    for (const std::string &l : got) f << l << '\n';
    ASSERT_TRUE(f.good()) << to;
    GTEST_SKIP() << "trace written to " << to;
  }
  std::ifstream f(OPZZ_SOURCE_DIR "/tests/MemMgr/data/pool_trace.txt");
  ASSERT_TRUE(f) << "recorded trace missing";
  std::vector<std::string> want;
  for (std::string l; std::getline(f, l);) want.push_back(l);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "first difference at call " << i + 1;
}

}  // namespace
