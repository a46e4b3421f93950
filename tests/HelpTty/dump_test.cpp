// The help dump of the shipped help and of a large generated help file, byte for byte as
// recorded from an earlier build of the viewer, in the C locale and in UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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
  // The text is a pure function of the page count, so one count gives the same bytes on each run.
  // The digests recorded for the big file depend on this: a changed word, space or newline below
  // means recording them again.
  std::string h;
  for (int p = 0; p < pages; p++) {
    const std::string n = std::to_string(p);
    h += "<html page=\"p" + n + "\"><head><title>Topic " + n + "</title></head><body>\n";
    h += "<h2>Section " + n + "</h2><a name=\"s" + n + "\"></a>\n";
    // The in-file link wraps round with the modulo, so it names a page that exists even on the
    // last one: with 3 pages, page 2 links to #p0.
    for (int para = 0; para < 6; para++)
      h += "<p>The driver sends jobs &amp; options to the printer &copy; Orvan; see "
           "<a href=\"#p" + std::to_string((p + 1) % pages) + "\">the next topic</a> or "
           "<a href=\"other.html#x\">another file</a> for more.</p>\n";
    h += "<ol><li>First step.</li><li>Second step.</li><li>Third step.</li></ol>\n";
    // The second row holds a whole table inside a cell, so borders are drawn within borders.
    h += "<table border cellpadding=7><tr><td>Name</td><td>Value</td></tr>"
         "<tr><td>size</td><td><table border><tr><td>A4</td><td>210</td></tr></table></td></tr>"
         "<tr><td>tray</td><td>1</td></tr></table>\n";
    h += "</body></html>\n";
  }
  return h;
}

// Each byte is xored in before the multiply, so the order of bytes counts as well as their values.
// The product wraps modulo 2^64, and the unsigned char keeps bytes above 0x7f from being
// sign-extended into the high bits. The start value and multiplier are part of the recorded
// digests.
std::uint64_t fnv(const std::string &s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(HelpDump, SameBytesAsRecorded) {
  TempDir dir;
  const std::string big = dir / "big.html";
  WriteFile(big, generatedHelp(1600));
  // The two sizes for the big file differ by 9600 bytes, which is 1600 pages times 6 paragraphs:
  // one more byte in UTF-8 for the single &copy; of each paragraph.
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
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the caller's own locale
    // settings can't change the dump.
    o.env = {"LC_ALL=" + c.locale};
    auto r = RunProgram({BuiltProgram("htmlhelp"), "--dump", c.file}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    // Size is checked apart from the digest, so a failure shows whether the length moved or only
    // the content.
    EXPECT_EQ(r.out.size(), c.size);
    EXPECT_EQ(fnv(r.out), c.digest) << std::hex << fnv(r.out);
  }
}

// --width N: the same words in the same order, in lines of at most N columns but for the
// lines of a table; refused widths are usage errors.
TEST(HelpDump, WidthWrapsWithoutLosingWords) {
  TempDir dir;
  const std::string gen = dir / "gen.html";
  WriteFile(gen, generatedHelp(3));
  // Splitting on whitespace drops line breaks and indentation, leaving just the sequence of words
  // to compare between two widths.
  auto words = [](const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  for (const std::string &file : {SourceFile("data/help/index.html"), SourceFile("data/help/setup.html"), gen}) {
    ProcOptions o;
    o.env = {"LC_ALL=C.UTF-8"};
    auto wide = RunProgram({BuiltProgram("htmlhelp"), "--dump", file}, o);
    ASSERT_EQ(wide.status, 0) << wide.err;
    for (int width : {40, 60}) {
      SCOPED_TRACE(file + " at " + std::to_string(width));
      auto r = RunProgram({BuiltProgram("htmlhelp"), "--dump", "--width", std::to_string(width), file}, o);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(words(r.out), words(wide.out));
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        // Link lines and lines holding a '|', as table rows do, may run past the width.
        if (line.rfind("---- link", 0) == 0 || line.find('|') != std::string::npos) continue;
        std::size_t columns = 0;
        for (unsigned char c : line) columns += (c & 0xc0) != 0x80;
        EXPECT_LE(columns, static_cast<std::size_t>(width)) << line;
      }
    }
  }
  // In turn: not a number, below the minimum of 20, no value at all, and --width without --dump.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--dump", "--width", "abc", gen},
        {"--dump", "--width", "5", gen}, {"--dump", "--width"}, {"--width", "40", gen}}) {
    std::vector<std::string> argv{BuiltProgram("htmlhelp")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProgram(argv);
    EXPECT_EQ(r.status, 2) << args[args.size() - 1];
    EXPECT_EQ(r.out, "");
  }
}

// htmlhelp's --help, usage errors and its errors come in the catalogue's language.
TEST(HelpDump, CommandLineTextsComeFromTheCatalogue) {
  const struct {
    const char *lang;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"en_US", {"--help"}, 0, "usage: htmlhelp [--dump [--width N]] FILE[#target]\n", ""},
      {"fr_FR", {"--help"}, 0, "usage : htmlhelp [--dump [--width N]] FICHIER[#cible]\n", ""},
      {"fr_FR", {"--bogus"}, 2, "",
       "htmlhelp: option inconnue \u00ab --bogus \u00bb\nEssayez \u00ab htmlhelp --help \u00bb pour plus d'informations.\n"},
      {"fr_FR", {}, 2, "", "htmlhelp: aucun fichier d'aide donn\u00e9\nEssayez \u00ab htmlhelp --help \u00bb pour plus d'informations.\n"},
      {"en_US", {"--dump", "--width", "5", "x"}, 2, "",
       "htmlhelp: --width takes a number of columns from 20 to 1000, not '5'\nTry 'htmlhelp --help' for more information.\n"},
      {"fr_FR", {"/no/such/help.html"}, 1, "Erreur de lecture du fichier HTML /no/such/help.html\n", ""},
  };
  for (const auto &c : cases) {
    // One case has no arguments, so args[0] may be read only after the empty check.
    SCOPED_TRACE(std::string(c.lang) + " " + (c.args.empty() ? "" : c.args[0]));
    std::vector<std::string> argv{BuiltProgram("htmlhelp")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcOptions o;
    // LANG picks the language of the messages while LC_ALL sets just the UTF-8 encoding, which the
    // French quotes and accents need.
    o.env = {"LANG=" + std::string(c.lang), "LC_ALL=C.UTF-8"};
    o.input = "";
    auto r = RunProgram(argv, o);
    EXPECT_EQ(r.status, c.status);
    // Only the start of stdout is compared, so the help may go on after its usage line; stderr
    // must match in full.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
