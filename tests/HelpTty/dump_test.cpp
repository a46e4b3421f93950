// The help dump of the shipped help and of a large generated help file, byte for byte as
// recorded from an earlier build of the viewer, in the C locale and in UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/support.h"

namespace {

using opzz::test::BuiltProgram;
using opzz::test::ProcOptions;
using opzz::test::RunProgram;
using opzz::test::SourceFile;
using opzz::test::TempDir;
using opzz::test::WriteFile;

// Pages with headings, paragraphs with links to the next page and to another file, an ordered
// list and bordered, nested tables.
std::string generatedHelp(int pages) {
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

std::uint64_t fnv(const std::string &s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(HelpDump, SameBytesAsRecorded) {
  TempDir dir;
  const std::string big = dir / "big.html";
  WriteFile(big, generatedHelp(1600));
  const struct {
    std::string file, locale;
    std::size_t size;
    std::uint64_t digest;
  } cases[] = {
      {SourceFile("data/help/index.html"), "C", 1557, 0xadd686e9376e993cull},
      {SourceFile("data/help/index.html"), "C.UTF-8", 1560, 0xcdc8b2dbaf0ac9d0ull},
      {SourceFile("data/help/setup.html"), "C", 504, 0x5919f15e05bc8aull},
      {big, "C", 2277003, 0x4398fe398e002a6ull},
      {big, "C.UTF-8", 2286603, 0x51e024fe634f27e2ull},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file + " in " + c.locale);
    ProcOptions o;
    o.env = {"LC_ALL=" + c.locale};
    auto r = RunProgram({BuiltProgram("htmlhelp"), "--dump", c.file}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), c.size);
    EXPECT_EQ(fnv(r.out), c.digest) << std::hex << fnv(r.out);
  }
}

}  // namespace
