// Fuzz target: random pool operations, the pool checked after each, contents against a model.
#include "MemMgr/MemMgr.h"
#include "MemMgr/MemMgr_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The pool is examined only after a failure, to add its own reason to the message.
void check(bool ok, const char *what) {
  if (ok) return;
  std::string why;
  MemCheckPool(&why);
  std::fprintf(stderr, "pool fault: %s (%s)\n", what, why.c_str());
  std::abort();
}

struct Live {
  char *p;
  std::string content;
};

// Sizes from a byte: mostly small, sometimes near node and block boundaries or dedicated.
std::size_t sizeFrom(std::uint8_t a, std::uint8_t b) {
  // a picks the class and b the place in it: a = 1, b = 32 gives 65536, while a = 4, b = 0 gives 1
  // + 1024 % 300 = 125. Case 3 also gives 0 when b is 0.
  switch (a % 8) {
  case 0: return 0;
  case 1: return 65504 + b % 64;
  case 2: return 65536 + static_cast<std::size_t>(b) * 512;
  case 3: return static_cast<std::size_t>(b) * 256;
  default: return 1 + (static_cast<std::size_t>(a) * 256 + b) % 300;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<Live> live;
  for (std::size_t k = 0; k + 3 <= size; k += 3) {
    const std::uint8_t op = data[k], a = data[k + 1], b = data[k + 2];
    const std::size_t n = sizeFrom(a, b);
    // The fill lies in 1 to 250, so written bytes can't be mistaken for zeroed ones.
    const char fill = static_cast<char>(1 + op % 250);
    // An empty model forces an allocation, which keeps the modulo by live.size() below from
    // dividing by zero.
    if (live.empty() || op % 3 == 0) {
      char *p = static_cast<char *>(GetMem(n));
      if (n == 0) {
        check(!p, "GetMem(0) gave memory");
        continue;
      }
      check(p != nullptr, "GetMem failed");
      // The loop runs to n inclusive, because the spare byte behind the request must be zero too.
      for (std::size_t i = 0; i <= n; ++i) check(p[i] == 0, "fresh allocation not zeroed");
      std::memset(p, fill, n);
      live.push_back({p, std::string(n, fill)});
    } else if (op % 3 == 1) {
      std::size_t idx = a % live.size();
      Live l = live[idx];
      // The old entry goes first: the block may move, and with n = 0 nothing is left to track.
      live.erase(live.begin() + static_cast<long>(idx));
      char *q = static_cast<char *>(AdjustMem(l.p, n));
      if (n == 0) {
        check(!q, "AdjustMem(p, 0) gave memory");
        continue;
      }
      check(q != nullptr, "AdjustMem failed");
      // Only the shorter length survives: growing 100 bytes to 300 keeps 100 and fills 200 anew.
      std::size_t keep = n < l.content.size() ? n : l.content.size();
      check(std::memcmp(q, l.content.data(), keep) == 0, "AdjustMem lost contents");
      check(q[n] == 0, "no spare byte after AdjustMem");
      l.content.resize(keep);
      l.content.append(n - keep, fill);
      std::memcpy(q, l.content.data(), n);
      live.push_back({q, l.content});
    } else {
      std::size_t idx = b % live.size();
      PutMem(live[idx].p);
      live.erase(live.begin() + static_cast<long>(idx));
    }
    // Requests of size 0 leave by continue and skip this check.
    check(MemCheckPool(nullptr), "pool invariants broken");
  }
  // Contents are compared before the first release, while the blocks are still owned.
  for (const Live &l : live) check(std::memcmp(l.p, l.content.data(), l.content.size()) == 0, "contents changed");
  for (const Live &l : live) PutMem(l.p);
  check(pMemB == nullptr, "pool not empty after releasing everything");
  return 0;
}
