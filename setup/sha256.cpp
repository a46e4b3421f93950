// SHA-256 (FIPS 180-4) of files and texts, with the processor's SHA instructions when it has them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "setup/manifest_int.h"

namespace {

// Turns file contents or text into a SHA-256 digest of 64 lowercase hex digits. A path is opened
// and passed on as a descriptor, whose data is read in chunks into a hasher; text goes to the
// hasher in one piece. The hasher holds back an unfinished block between updates and hands whole
// blocks to a compression function chosen once per process. Both compression functions read and
// leave the state in the same word order, so the hasher need not know which one runs. Finishing
// feeds the padding through the same update path, so a hasher gives one digest and is then spent.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The compression function on count 64-byte blocks, one after the other.
void compressPortable(uint32_t h[8], const unsigned char *data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
      w[i] = uint32_t(data[4 * i]) << 24 | uint32_t(data[4 * i + 1]) << 16 |
             uint32_t(data[4 * i + 2]) << 8 | uint32_t(data[4 * i + 3]);
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = hh + s1 + ch + kRound[i] + w[i];
      uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = s0 + maj;
      // The order matters: each variable takes its neighbour's old value, so the shift starts at
      // hh, and e must read d before d is overwritten.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
}

#if defined(__x86_64__)
// Rounds i to i + 3 on the state kept as ABEF and CDGH, with message words i to i + 3.
__attribute__((target("sha,sse4.1,ssse3"))) inline void fourRounds(__m128i &abef, __m128i &cdgh, __m128i words,
                                                                   int i) {
  __m128i sum = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i *>(&kRound[i])));
  // Each instruction does two rounds with the low two words of sum and returns the new ABEF. The
  // old ABEF is by then the new CDGH, so the result goes into cdgh and the second call swaps the
  // roles back. 0x0E brings the upper two words down for it.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sum, 0x0E));
}

// The same with the SHA extensions: the state is kept as ABEF and CDGH, four rounds a step.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaExtensions(uint32_t h[8], const unsigned char *data,
                                                                       std::size_t count) {
  // Reverses the bytes within each 32-bit word, as the message is big-endian: bytes 01 02 03 04
  // become 0x01020304.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&h[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&h[4]));
  // The names list the words from the highest lane to the lowest; h[0] loads into the lowest,
  // hence dcba.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, data += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; i++) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byteSwap);
      fourRounds(abef, cdgh, w[i], 4 * i);
    }
    for (int i = 16; i < 64; i += 4) {
      // w holds the last 16 message words. For i = 16 the alignr picks words 9 to 12, the w[i - 7]
      // term of the portable schedule; msg1 adds the s0 part and msg2 the s1 part.
      __m128i next = _mm_sha256msg2_epu32(
          _mm_add_epi32(_mm_sha256msg1_epu32(w[0], w[1]), _mm_alignr_epi8(w[3], w[2], 4)), w[3]);
      w[0] = w[1], w[1] = w[2], w[2] = w[3], w[3] = next;
      fourRounds(abef, cdgh, next, i);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the reordering done before the loop, so that h is again in the order a to h.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&h[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(&h[4]), _mm_alignr_epi8(dchg, feba, 8));
}

bool haveShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Saved now because the second query overwrites c.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}
#endif

// The compression function this processor runs; OPZZ_SHA256_PORTABLE=1 in the environment
// keeps to the portable one.
using Compress = void (*)(uint32_t[8], const unsigned char *, std::size_t);
Compress chosenCompress() {
#if defined(__x86_64__)
  const char *portable = getenv("OPZZ_SHA256_PORTABLE");
  if (!(portable && strcmp(portable, "1") == 0) && haveShaExtensions()) return compressShaExtensions;
#endif
  return compressPortable;
}

}  // namespace

Sha256Hasher::Sha256Hasher() {
  // Chosen when the first hasher is made; later changes to the environment have no effect.
  static const Compress chosen = chosenCompress();
  compress = chosen;
}

void Sha256Hasher::update(const void *from, std::size_t n) {
  auto data = static_cast<const unsigned char *>(from);
  bytes += n;
  if (used > 0) {
    // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 are kept below.
    std::size_t take = std::min(n, sizeof block - used);
    memcpy(block + used, data, take);
    used += take, data += take, n -= take;
    if (used < sizeof block) return;
    compress(h, block, 1);
    used = 0;
  }
  // Whole blocks straight from the caller's buffer.
  if (n >= sizeof block) {
    compress(h, data, n / sizeof block);
    data += n - n % sizeof block;
    n %= sizeof block;
  }
  memcpy(block, data, n);
  used = n;
}

std::string Sha256Hasher::hex() {
  // Taken before update() runs, which would add the padding to the count.
  uint64_t bits = bytes * 8;
  unsigned char pad[72] = {0x80};
  // Padding ends the message on a block boundary: 3 bytes held give 53 + 8, filling one block; 60
  // give 60 + 8, filling two. The longest case, 56 held, needs all 72 bytes of pad.
  std::size_t padLength = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; i++) pad[padLength + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(pad, padLength + 8);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t v : h)
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xf];
  return out;
}

std::string Sha256OfFd(int fd) {
  Sha256Hasher sha;
  // One buffer for all calls, so they must not overlap in time. Its size is a multiple of 64, so
  // full reads are hashed without copying.
  static unsigned char buf[1 << 18];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An empty result means failure, with errno from read(); an empty file still gives 64 digits.
    if (n < 0) return "";
    if (n == 0) break;
    sha.update(buf, static_cast<std::size_t>(n));
  }
  return sha.hex();
}

std::string Sha256OfFile(const std::string &path) {
  // O_NOFOLLOW refuses a symbolic link as the last path component; O_NONBLOCK keeps the open from
  // waiting on a FIFO without a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string hex = Sha256OfFd(fd);
  // close() may change errno, and the caller needs the one from a failed read.
  int err = errno;
  close(fd);
  errno = err;
  return hex;
}

std::string Sha256OfText(std::string_view text) {
  Sha256Hasher sha;
  sha.update(reinterpret_cast<const unsigned char *>(text.data()), text.size());
  return sha.hex();
}
