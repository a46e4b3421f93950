// The help layout against w3m's dump of the same pages: the same words in the same order on
// every line that holds words (w3m draws no title and wraps nothing at 300 columns).
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>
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

using Words = std::vector<std::string>;

// The words of a line: runs of letters and digits of UTF-8 text (frame and bullet signs
// are none).
Words WordsOf(const std::string &line) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  Words out;
  std::string word;
  std::mbstate_t state{};
  for (size_t i = 0; i < line.size();) {
    wchar_t c = 0;
    locale_t old = uselocale(utf8);
    size_t n = std::mbrtowc(&c, line.data() + i, line.size() - i, &state);
    uselocale(old);
    if (n == 0 || n > line.size() - i) {
      n = 1;
      c = L'?';
      state = std::mbstate_t{};
    }
    if (iswalnum_l(static_cast<wint_t>(c), utf8)) {
      word.append(line, i, n);
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
    i += n;
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

std::vector<Words> LinesOf(const std::string &text) {
  std::vector<Words> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (Words w = WordsOf(line); !w.empty()) out.push_back(w);
  return out;
}

std::vector<Words> W3m(const std::string &file) {
  // w3m keeps its state in ~/.w3m: a home of the call's own, removed with it.
  opzz::test::TempDir home("w3m-home");
  ProcOptions o;
  o.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + home.path()};
  auto r = RunProgram({"w3m", "-dump", "-T", "text/html", "-cols", "300", "-O", "UTF-8", file}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return LinesOf(r.out);
}

// htmlhelp's dump of every page, without its page and link lines and without the title that
// opens a page that has one.
std::vector<Words> Ours(const std::string &file, bool titled) {
  ProcOptions o;
  o.env = {"LC_ALL=C.UTF-8"};
  auto r = RunProgram({BuiltProgram("htmlhelp"), "--dump", file}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string kept;
  std::istringstream in(r.out);
  bool title = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("==== page ", 0) == 0) {
      title = titled;
      continue;
    }
    if (line.rfind("---- link ", 0) == 0) continue;
    if (title && !WordsOf(line).empty()) {
      title = false;
      continue;
    }
    kept += line + "\n";
  }
  return LinesOf(kept);
}

std::string Show(const std::vector<Words> &lines) {
  std::string out;
  for (const Words &w : lines) {
    for (const std::string &s : w) out += s + " ";
    out += "\n";
  }
  return out;
}

TEST(HelpAgainstW3m, TheShippedHelp) {
  for (const char *name : {"index.html", "setup.html"}) {
    SCOPED_TRACE(name);
    const std::string file = SourceFile(std::string("data/help/") + name);
    const auto ours = Ours(file, true);
    EXPECT_EQ(Show(ours), Show(W3m(file)));
    EXPECT_GT(ours.size(), 5u);
  }
}

TEST(HelpAgainstW3m, SmallPages) {
  const char *bodies[] = {
      "Caf&eacute; &lt;b&gt; &amp; &quot;q&quot; &apos;a&apos; &#65;&#x42; &copy; &#8364;",
      "a <b>bullet</b> with<i> it</i> and <font size=2>more</font>words",
      "<p>One\ntwo</p>\n<p> three </p>four<br>five<div>six</div>seven",
      "<h1>Head</h1>Text <a href=\"x.html\">a link</a> after",
      "Take:<ul><li>one</li>\n<li>two <b>too</b></li></ul>end",
      "<ol><li>first<li>second\n<li>third</ol>after",
      "<pre>\n  a   b\n\tc d\n\n e</pre>x",
      "<table border><tr><td>cell one</td><td>two</td></tr><tr><td>3</td><td>four</td></tr>"
      "</table>below",
      "S\xc3\xa9lection \xc5\x93uvre",
  };
  TempDir dir;
  for (const char *body : bodies) {
    SCOPED_TRACE(body);
    const std::string file = dir / "page.html";
    WriteFile(file, std::string("<html><body>") + body + "</body></html>\n");
    EXPECT_EQ(Show(Ours(file, false)), Show(W3m(file)));
  }
}

}  // namespace
