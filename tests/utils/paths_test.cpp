// Path-name stripping.
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct PathCase {
  const char *path;  // null allowed
  const char *ext, *pathName, *base, *baseExt, *dir;
};

TEST(StripPaths, Table) {
  const PathCase cases[] = {
      // path              StripExt     StripPathName StripPath StripPathExt StripFn
      {"name.tar.Z", "name", "name.tar.Z", "name.tar.Z", "name", "."},
      {".profile", ".profile", ".profile", ".profile", ".profile", "."},
      {"..a.b", "..a", "..a.b", "..a.b", "..a", "."},
      {"dir/file.ext", "dir/file", "ext", "file.ext", "file", "dir"},
      {"x/y/z.txt", "x/y/z", "x", "z.txt", "z", "x/y"},
      {"abc.def", "abc", "abc.def", "abc.def", "abc", "."},
      {"/usr/bin/", "/usr/bin/", "bin/", "bin", "bin", "/usr/bin"},
      {"/usr/lib/libx.so.1", "/usr/lib/libx", "1", "libx.so.1", "libx", "/usr/lib"},
      {"/a", "/a", "/a", "a", "a", "/"},
      {"a/b/", "a/b/", "a", "b", "b", "a/b"},
      {"a", "a", "a", "a", "a", "."},
      {"/", "/", "/", "/", "/", "/"},
      {"//", "//", "//", "//", "//", "/"},
      {"", "", "", "", "", "."},
      {".", ".", "", ".", ".", "."},
      {"..", "..", "", "..", "..", "."},
      {"/dir/f.c", "/dir/f", "c", "f.c", "f", "/dir"},
      // The pieces between dots after the first slash, up to one whose second character is a slash.
      {"a/b.c/d.e", "a/b", "b", "d.e", "d", "a/b.c"},
      {"x/a.bb.c/d", "x/a", "bb", "d", "d", "x/a.bb.c"},
      {nullptr, "", "", "", "", "."},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "<null>");
    // StripExt cuts at the first dot after any leading dots, even when that dot is in a directory
    // name: "a/b.c/d.e" gives "a/b". StripPathExt applies the cut to the last component only and
    // gives "d".
    EXPECT_STREQ(StripExt(c.path), c.ext);
    EXPECT_STREQ(StripPathName(c.path), c.pathName);
    EXPECT_STREQ(StripPath(c.path), c.base);
    EXPECT_STREQ(StripPathExt(c.path), c.baseExt);
    // The two halves treat a trailing slash differently: for "/usr/bin/" StripPath skips it and
    // gives "bin", while StripFn cuts at it and gives "/usr/bin". Joining them would therefore
    // repeat the last name.
    EXPECT_STREQ(StripFn(c.path), c.dir);
  }
}

// Results live in a buffer that the next call of the same function overwrites, so a caller must
// copy one to keep it. Results of different functions can be held side by side.
TEST(StripPaths, EachFunctionHasItsOwnBuffer) {
  const char *p = "/opt/pkg/tool.sh";
  char *base = StripPath(p);
  char *dir = StripFn(p);
  EXPECT_STREQ(base, "tool.sh");
  EXPECT_STREQ(dir, "/opt/pkg");
  EXPECT_EQ(StripPath("/other/x"), base);  // the same buffer, overwritten
  EXPECT_STREQ(base, "x");
  EXPECT_STREQ(dir, "/opt/pkg");
  // A result may be fed back into its own function.
  EXPECT_STREQ(StripFn(StripFn("/a/b/c")), "/a");
}

TEST(StripPaths, LongInputsAreExactOrCutToTheBuffer) {
  std::string deep = "/" + std::string(300, 'd') + "/leaf.txt";
  EXPECT_STREQ(StripPath(deep.c_str()), "leaf.txt");
  EXPECT_STREQ(StripPathExt(deep.c_str()), "leaf");
  std::string dir = StripFn(deep.c_str());
  // StripFn has room for 255 characters, here the slash and 254 of the 300 letters; the other
  // functions stop at 127.
  EXPECT_EQ(dir, deep.substr(0, 255));
  std::string longName = std::string(200, 'n') + ".ext";
  EXPECT_EQ(std::string(StripPath(longName.c_str())), longName.substr(0, 127));
  EXPECT_EQ(std::string(StripExt(longName.c_str())), std::string(127, 'n'));
  EXPECT_EQ(std::strlen(StripPathName(longName.c_str())), 127u);
  // At the buffer's edge: a result of 126 or 127 characters is exact, one of 128 is cut.
  for (std::size_t n : {126u, 127u, 128u}) {
    SCOPED_TRACE(n);
    const std::string name(n, 'e');
    // The extension is dropped before the cut is made: 127 letters plus ".tar.gz" are longer than
    // the buffer, yet the name comes back whole.
    EXPECT_EQ(std::string(StripExt((name + ".tar.gz").c_str())), name.substr(0, 127));
    EXPECT_EQ(std::string(StripPath(("/dir/" + name).c_str())), name.substr(0, 127));
  }
}

TEST(PathParts, SplitTrimAndJoin) {
  struct Case {
    const char *path, *dir, *last, *trimmed;
  } cases[] = {
      {"/usr/bin/tool", "/usr/bin", "tool", "/usr/bin/tool"},
      {"a/", "a", "", "a"},
      {"a//", "a/", "", "a"},
      {"/", "/", "", "/"},
      {"//", "/", "", "/"},
      {"/a", "/", "a", "/a"},
      {"name", ".", "name", "name"},
      {"", ".", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Both parts split at the last slash, so a trailing slash leaves an empty last part, and "a//"
    // keeps one slash in its directory "a/". TrimSlashes removes the whole run at the end but
    // leaves one slash for the root.
    EXPECT_EQ(DirPart(c.path), c.dir);
    EXPECT_EQ(LastPart(c.path), c.last);
    EXPECT_EQ(TrimSlashes(c.path), c.trimmed);
  }
  EXPECT_EQ(JoinPath("/opt", "pkg"), "/opt/pkg");
  // A null name adds no slash, while a null directory counts as empty and so yields a path from
  // the root.
  EXPECT_EQ(JoinPath("/opt", nullptr), "/opt");
  EXPECT_EQ(JoinPath(nullptr, "pkg"), "/pkg");
}

}  // namespace
