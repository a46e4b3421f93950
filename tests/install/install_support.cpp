// Helpers of the installation scenarios.
#include "install/install_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

namespace opzz::test {

namespace {

// Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'. Empty text gives '', which is still a word.
std::string Quote(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Undoes the standin's quoting: 'it'\''s' -> it's. The text may hold newlines.
std::string Unquote(const std::string &text) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted && c == '\\' && i + 1 < text.size()) {
      // Outside quotes a backslash stands for the character after it, which is how \' between two
      // quoted parts becomes a plain quote. Inside quotes it is kept as it is.
      out += text[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// Length of the single-quoted word at the start of text.
std::size_t QuotedLength(const std::string &text, std::size_t from) {
  std::size_t i = from;
  bool quoted = false;
  // Blanks and newlines end the word only outside quotes: from 0, 'a b' c gives 5. The character
  // after an unquoted backslash is skipped, so an escaped quote does not flip the state.
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') quoted = !quoted;
    else if (!quoted && c == '\\') ++i;
    else if (!quoted && (c == ' ' || c == '\n')) break;
  }
  return i - from;
}

}  // namespace

// An empty pkgList keeps the sample's own pkg.list. The name must be new in tmp, since cp would
// put the copy inside an existing directory.
std::string MakePackage(const TempDir &tmp, const std::string &name, const std::string &pkgList) {
  std::string dir = tmp / name;
  ProcResult r = RunShell("cp -a " + Quote(SourceFile("samples/pkg")) + " " + Quote(dir));
  EXPECT_EQ(r.status, 0) << r.err;
  if (!pkgList.empty()) WriteFile(dir + "/pkg.list", pkgList);
  return dir;
}

std::string MakeMedium(const TempDir &tmp, const std::string &name, const std::string &pkgDir,
                       const std::vector<std::string> &options) {
  std::string medium = tmp / name;
  // Scenarios install lists with deliberate mistakes; the checker has tests of its own.
  std::vector<std::string> argv = {SourceFile("tools/mkmedium"), "--setup", BuiltProgram("setup"),
                                   "--no-check"};
  // Without the print-queue tool unless asked: the scenarios are about the installer, and
  // their fixtures (sizes, checksum lines, full file systems) are those of such a medium.
  bool withTool = false;
  for (const std::string &o : options) withTool = withTool || o.rfind("--printqueue", 0) == 0;
  if (!withTool) argv.push_back("--no-printqueue");
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(pkgDir);
  argv.push_back(medium);
  ProcResult r = RunProgram(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  // Readable by an ordinary user too (the not-root scenario runs it so).
  chmod(tmp.path().c_str(), 0755);
  RunShell("chmod -R a+rX " + Quote(medium));
  return medium;
}

// Walks the log by position and not line by line, since quoted values may hold newlines. Fields
// gather in cur until "end" stores it, so a record without its "end" is dropped.
std::vector<Call> ParseCalls(const std::string &log) {
  std::vector<Call> calls;
  std::size_t pos = 0;
  Call cur;
  while (pos < log.size()) {
    std::size_t sp = log.find(' ', pos);
    std::size_t nl = log.find('\n', pos);
    if (nl == std::string::npos) nl = log.size();
    // A line without a blank, such as "end", ends its tag at the newline; the blank found then
    // belongs to a later line or is npos, and min passes over it.
    std::string tag = log.substr(pos, std::min(sp, nl) - pos);
    std::size_t rest = std::min(sp, nl) + 1;
    if (tag == "end") {
      calls.push_back(cur);
      cur = Call();
      pos = nl + 1;
      continue;
    }
    if (tag == "call" || tag == "cwd") {
      (tag == "call" ? cur.name : cur.cwd) = log.substr(rest, nl - rest);
      pos = nl + 1;
      continue;
    }
    if (tag == "arg" || tag == "stdin") {
      // For arg 'a b' at 0, rest is 4 and len 5, so the next line starts at 10, past the newline.
      std::size_t len = QuotedLength(log, rest);
      std::string v = Unquote(log.substr(rest, len));
      // hasInput tells empty input from none at all.
      if (tag == "arg") cur.args.push_back(v);
      else cur.input = v, cur.hasInput = true;
      pos = rest + len + 1;
      continue;
    }
    if (tag == "env") {
      // The first equals sign ends the name; later ones belong to the value.
      std::size_t eq = log.find('=', rest);
      std::size_t len = QuotedLength(log, eq + 1);
      cur.env[log.substr(rest, eq - rest)] = Unquote(log.substr(eq + 1, len));
      pos = eq + 1 + len + 1;
      continue;
    }
    if (tag == "file") {
      // Two quoted words with one blank between them, the key and then its value.
      std::size_t l1 = QuotedLength(log, rest);
      std::size_t l2 = QuotedLength(log, rest + l1 + 1);
      cur.files[Unquote(log.substr(rest, l1))] = Unquote(log.substr(rest + l1 + 1, l2));
      pos = rest + l1 + 1 + l2 + 1;
      continue;
    }
    pos = nl + 1;  // unknown line
  }
  return calls;
}

namespace {

// The shell text that runs the installer after pre, tail after its words.
std::string setupScript(const std::string &medium, const std::vector<std::string> &args, const std::string &pre,
                        const std::string &tail) {
  // The installer runs as a child of the shell (no exec), so that the shell reaps the
  // programs that pre started once they end, as a real parent would.
  std::string script = pre.empty() ? "" : pre + "\n";
  script += Quote(medium + "/setup");
  for (const std::string &a : args) script += " " + Quote(a);
  return script + tail + "\nexit $?";
}

}  // namespace

ProcResult RunSetup(const Sandbox &box, const std::string &medium,
                    const std::vector<std::string> &args, SandboxOptions options,
                    const std::string &pre) {
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return box.Shell(setupScript(medium, args, pre, ""), options);
}

std::string SetupCommandLine(const Sandbox &box, const std::string &medium, const std::vector<std::string> &args,
                             SandboxOptions options, const std::string &pre, const std::string &tail) {
  options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return box.CommandLine({"/bin/sh", "-c", setupScript(medium, args, pre, tail)}, options);
}

// A missing file and an empty one both give an empty string; SandboxExists tells them apart.
std::string SandboxFile(const Sandbox &box, const std::string &path) {
  return box.Shell("cat " + Quote(path) + " 2>/dev/null").out;
}

std::string SandboxMode(const Sandbox &box, const std::string &path) {
  std::string out = box.Shell("stat -c %a " + Quote(path) + " 2>/dev/null").out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The target as stored in the link, not resolved further; empty when path is no link.
std::string SandboxLink(const Sandbox &box, const std::string &path) {
  std::string out = box.Shell("readlink " + Quote(path) + " 2>/dev/null").out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// test -e follows links and fails on a dangling one, so -L is asked as well.
bool SandboxExists(const Sandbox &box, const std::string &path) {
  return box.Shell("test -e " + Quote(path) + " || test -L " + Quote(path)).status == 0;
}

}  // namespace opzz::test
