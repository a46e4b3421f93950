// pkgcheck: reviews a package's pkg.list with the installer's own reading rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NlsUtils/NlsUtils.h"
#include "utils/utils.h"

namespace {

// Predicts what would go wrong when a package is installed, without installing it. main fetches
// the list with GetFileLine, lets PkgListParse split each line into one reused PkgLine and hands
// that to Checker::checkLine. Checker remembers which paths the earlier lines make in the
// application directory, so the lines must arrive in file order: later attributes, renames and new
// files are judged against that set. Findings are printed at once and counted, and the error count
// decides the exit status.
constexpr int EXIT_CLEAN = 0, EXIT_ERRORS = 1, EXIT_USAGE = 2;

const char kUsage[] =
    "Usage: pkgcheck PACKAGE_DIR\n"
    "       pkgcheck PACKAGE_DIR/pkg.list\n"
    "\n"
    "Reads PACKAGE_DIR/pkg.list as the installer reads it and reports, one line each as\n"
    "\"pkg.list:LINE: error: TEXT\" or \"... warning: TEXT\", what would go wrong at\n"
    "installation: unknown directives (carried out as \"c\"), unknown keys, keys without a\n"
    "value, files and directories the package does not hold, attributes for a path the line\n"
    "does not make, modes chmod refuses, sed values that do not parse, launcher names with\n"
    "\"/\", checkps without programs, unknown condition operators, paths that leave the\n"
    "package (also through a symbolic link) or the application directory, lines too long\n"
    "for the line reader. Words that hold a tab (tabs do not separate words) and lines\n"
    "that do nothing are warnings.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 no errors (warnings may have been listed); 1 errors found;\n"
    "2 usage error, or the package directory holds no readable pkg.list.\n";

// Longest physical line the installer's line reader takes whole.
constexpr std::size_t kLongestLine = 510;

// Files the installer writes into the application directory before the list runs.
const char *const kGenerated[] = {".op_cfg", "OrvanPrintopzz", "v4DriverScript", "OrvanOSF"};

// A word as the report shows it: control characters and non-ASCII bytes escaped.
std::string shown(std::string_view word) {
  std::string out;
  // The byte must be unsigned: as a negative char, 0xe9 would be widened and print as more than
  // two digits.
  for (unsigned char c : word) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // Doubled so that a backslash followed by "t" in the word cannot be taken for an escaped
      // tab.
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return "'" + out + "'";
}

// The path with "." and empty parts removed; false when ".." leaves the top.
bool normalise(std::string_view path, std::string *out) {
  // Works on the text alone and knows nothing of symbolic links. "a/./b//c" becomes "a/b/c", and a
  // leading slash is dropped. "." or an empty path gives true with an empty result, so callers
  // that need a real name must test for that.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      // "a/../b" is fine, but in "a/../../b" the second ".." finds no part left. out is not
      // touched in this case.
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    pos = end + 1;
  }
  out->clear();
  for (const std::string &p : parts) {
    if (!out->empty()) *out += '/';
    *out += p;
  }
  return true;
}

// Expects a normalised path: after a closing slash the name would come out empty.
std::string lastPart(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path without a slash has the empty parent, which isMade takes for the application directory
// itself.
std::string parentPart(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// chmod's modes: octal digits, or the symbolic form [ugoa]*([-+=]([rwxXst]*|[ugo]))+ in
// comma-separated clauses.
bool isMode(std::string_view mode) {
  if (mode.empty()) return false;
  // Digits alone are settled here by their number: 0755 and 4755 pass, 00755 does not.
  if (mode.find_first_not_of("01234567") == std::string_view::npos) return mode.size() <= 4;
  std::size_t pos = 0;
  // The "<=" gives a closing comma one more, empty clause, so "u+x," is refused below.
  while (pos <= mode.size()) {
    std::size_t end = mode.find(',', pos);
    if (end == std::string_view::npos) end = mode.size();
    std::string_view clause = mode.substr(pos, end - pos);
    std::size_t i = 0;
    while (i < clause.size() && std::string_view("ugoa").find(clause[i]) != std::string_view::npos) ++i;
    // Refuses an empty clause and one that has letters but no operator, such as "u".
    if (i == clause.size()) return false;
    while (i < clause.size()) {
      if (std::string_view("-+=").find(clause[i]) == std::string_view::npos) return false;
      ++i;
      // Copying permissions takes a single letter, after which a new operator must follow: "g=u+w"
      // passes, "g=uw" fails at the "w".
      if (i < clause.size() && std::string_view("ugo").find(clause[i]) != std::string_view::npos) {
        ++i;
        continue;
      }
      while (i < clause.size() && std::string_view("rwxXst").find(clause[i]) != std::string_view::npos) ++i;
    }
    pos = end + 1;
  }
  return true;
}

struct Outcome {
  int status = -1;      // exit status of the program, -1 when it could not be run
  std::string errors;   // what it wrote on standard error
};

// Runs argv with standard input and output on /dev/null and gives its status and error text.
Outcome runQuietly(const std::vector<std::string> &argv) {
  Outcome result;
  int err[2];
  if (pipe(err) != 0) return result;
  // Empties the output buffers before the process is doubled, so the child starts without a copy
  // of pending report lines.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    // Descriptors 0 to 2 survive the exec, so they must be redirected before it.
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    close(err[0]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit leaves out the exit handlers and the stdio buffers
    // that the child inherited.
    _exit(127);
  }
  // The parent must give up its writing end, or the read loop would never see the end of the pipe.
  close(err[1]);
  if (pid < 0) {
    close(err[0]);
    return result;
  }
  // A chunk is added while fewer than 4096 bytes are held, so the kept text can reach 4095 + 512 =
  // 4607 bytes.
  char buf[512];
  ssize_t n;
  // Read to the end (keeping the start) so that the program never blocks on a full pipe.
  while ((n = read(err[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && result.errors.size() < 4096) result.errors.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  // A program ended by a signal has no exit status and leaves the -1 set by Outcome. Waiting also
  // clears the finished child away.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Questions about the package are answered from the disk, those about the application directory
// from made_, since nothing is installed while checking.
class Checker {
 public:
  Checker(std::string packageDir, std::string listName)
      : packageDir_(std::move(packageDir)), listName_(std::move(listName)) {
    // These names exist before the first line runs, so attributes for them need no line that makes
    // them.
    for (const char *g : kGenerated) made_.insert(g);
  }

  void checkLine(const PkgLine &line, int number, bool cut);

  int errors() const { return errors_; }
  int warnings() const { return warnings_; }

 private:
  // Uses number_, so checkLine has to set that before anything is reported.
  void report(bool error, const std::string &text) {
    printf("%s:%d: %s: %s\n", listName_.c_str(), number_, error ? "error" : "warning", text.c_str());
    // The conditional yields the member itself and not a copy, so the increment reaches the chosen
    // counter.
    ++(error ? errors_ : warnings_);
  }
  void error(const std::string &text) { report(true, text); }
  void warning(const std::string &text) { report(false, text); }

  // Kind of packageDir/path: 0 absent, 1 directory, 2 anything else.
  int packageKind(const std::string &path) const {
    struct stat st;
    // stat follows links: a link to a directory counts as a directory, a dangling one as absent.
    // Other failures, such as a directory that may not be searched, also give 0.
    if (stat((packageDir_ + "/" + path).c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 2;
  }
  // Whether packageDir/path, which exists, is reached through a symbolic link that leads
  // out of the package: the copy would take what the link names on the installing machine.
  bool leavesThroughLink(const std::string &path) const {
    std::error_code ec;
    // The package directory is resolved as well, so one that is itself reached through a link does
    // not make its whole content look foreign.
    std::filesystem::path root = std::filesystem::canonical(packageDir_, ec);
    if (ec) return false;
    std::filesystem::path real = std::filesystem::canonical(packageDir_ + "/" + path, ec);
    if (ec) return false;
    // Compares whole path parts, not characters: /p/ab is not inside /p/a, though its text begins
    // that way. Only when the parts of root are used up does the real path lie within it.
    auto [end, at] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return end != root.end();
  }
  // The empty path stands for the application directory itself, which needs no line to make it.
  bool isMade(const std::string &path) const { return path.empty() || made_.count(path) != 0; }
  void addTree(const std::string &source, const std::string &as);
  void rename(const std::string &from, const std::string &to);
  void checkSed(const std::string &value);
  bool checkInside(const std::string &role, const std::string &value, const char *area);
  void checkAttributes(const PkgLine &line, const std::string &arg, bool argMade);

  std::string packageDir_;
  std::string listName_;
  std::set<std::string> made_;  // paths below the application directory earlier lines make
  int number_ = 0;
  int errors_ = 0;
  int warnings_ = 0;
};

// Records what "cp -pr" of a package directory makes: as and everything below it.
void Checker::addTree(const std::string &source, const std::string &as) {
  // Recorded before the walk, so the directory counts as made even when its content cannot be
  // read. An error later ends the walk and keeps what was gathered.
  made_.insert(as);
  std::error_code ec;
  // Links to directories are not followed: cp -pr copies them as links.
  for (auto it = std::filesystem::recursive_directory_iterator(source, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Swaps the source for the new name: with pkg/data taken as data, the file pkg/data/x/y is
    // recorded as data/x/y.
    std::string rel = std::filesystem::relative(it->path(), source, ec).string();
    if (!ec) made_.insert(as + "/" + rel);
  }
}

void Checker::rename(const std::string &from, const std::string &to) {
  // The matches are gathered first, because changing the set during the walk could bring a new
  // name up again. The slash in the comparison keeps "database" in place when "data" moves. A path
  // that was not recorded moves nothing.
  std::vector<std::string> moved;
  for (const std::string &p : made_)
    if (p == from || p.compare(0, from.size() + 1, from + "/") == 0) moved.push_back(p);
  for (const std::string &p : moved) {
    made_.erase(p);
    // Keeps the part below the old name: data/x moved from data to lib becomes lib/x, and data
    // itself becomes lib.
    made_.insert(to + p.substr(from.size()));
  }
}

// A value meant as a path inside the package or the application directory: false, after
// the installer's own refusal, when it would lead outside.
bool Checker::checkInside(const std::string &role, const std::string &value, const char *area) {
  // The answer is the reason in words, or null when the path is accepted, and goes straight into
  // the message.
  const char *why = PkgListPathEscapes(value.c_str());
  if (why == nullptr) return true;
  error(role + " " + shown(value) + " " + why + ", which would lead outside the " + area);
  return false;
}

void Checker::checkSed(const std::string &value) {
  // Receives the split words one after another, each with its NUL. A value of 5 bytes gets 12,
  // enough even if each character were a word of its own.
  std::vector<char> words(2 * value.size() + 2);
  int count = PkgListShellWords(value.data(), static_cast<int>(value.size()), words.data(),
                                static_cast<int>(words.size()));
  if (count < 0) {
    error("sed value " + shown(value) + " has an unbalanced quote");
    return;
  }
  if (count == 0) {
    error("sed value is empty");
    return;
  }
  // sed itself judges the script, in sandbox mode so that nothing is read, written or run.
  std::vector<std::string> argv = {"sed", "--sandbox"};
  const char *w = words.data();
  // count ends the walk; each step passes over one word and its NUL to the start of the next.
  for (int k = 0; k < count; ++k, w += strlen(w) + 1) argv.emplace_back(w);
  // An empty input file lets sed parse the script and then find no line to work on.
  argv.emplace_back("/dev/null");
  Outcome sed = runQuietly(argv);
  if (sed.status == 0) return;
  std::string why = sed.errors;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  // Only the first line of sed's message is kept, so that a finding stays on one line.
  if (std::size_t nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
  if (sed.status < 0) {
    warning("sed value not checked: sed cannot be run");
  } else if (why.find("sandbox") != std::string::npos) {
    // GNU sed names sandbox mode when it refuses such commands, which tells them from a script
    // with a syntax error. They may work at installation, so this is only a warning.
    warning("sed value " + shown(value) + " reads or writes files or runs commands: not checked");
  } else {
    error("sed value " + shown(value) + " does not parse: " + why);
  }
}

// Walks the key and value pairs of one line. argMade means that the caller has settled, or already
// reported, whether the path exists, so needTarget stays silent. The caller has also checked that
// arg stays inside the application directory.
void Checker::checkAttributes(const PkgLine &line, const std::string &arg, bool argMade) {
  std::string target;
  bool inside = normalise(arg, &target);
  int first = line.attributes;
  int length = 0;
  // Gives the offset of the sed text within the line and sets length; a negative result means that
  // the line does not begin its attributes with sed.
  int from = PkgListLeadingSed(&line, first, &length);
  bool targetChecked = false;
  // Complains about the path at most once a line: mode, owner and group on a missing file give one
  // error, not three. The launcher key does not call it.
  auto needTarget = [&](const std::string &key) {
    if (targetChecked) return;
    targetChecked = true;
    if (!inside) return;  // reported with the argument
    if (!argMade && !isMade(target))
      error("'" + key + "' is applied to " + shown(arg) +
            ", which no line makes in the application directory");
  };
  if (from >= 0) {
    needTarget("sed");
    checkSed(std::string(line.text + from, static_cast<std::size_t>(length)));
    // The sed text runs to the end of the line, so no pairs are left to look at.
    return;
  }
  for (int i = first; i < line.count; i += 2) {
    std::string key = PkgListWord(&line, i);
    // An odd number of words leaves the last key alone: with three, the third has no value.
    if (i + 1 >= line.count) {
      if (PkgListKey(key.c_str()) != PKG_KEY_UNKNOWN)
        error("key '" + key + "' has no value");
      else
        error("unknown key " + shown(key) + " without a value");
      break;
    }
    std::string value = PkgListWord(&line, i + 1);
    switch (PkgListKey(key.c_str())) {
      case PKG_KEY_MODE:
        needTarget(key);
        if (!isMode(value)) error("mode " + shown(value) + " is not a mode chmod takes");
        break;
      case PKG_KEY_BAT:
        if (value.find('/') != std::string::npos)
          error("launcher name " + shown(value) + " holds '/': launchers are written into /usr/bin");
        else if (value == "." || value == "..")
          error("launcher name " + shown(value) + " names no file in /usr/bin");
        break;
      case PKG_KEY_OWNER:
      case PKG_KEY_GROUP:
        needTarget(key);
        break;
      case PKG_KEY_LINK:
        needTarget(key);
        if (value[0] != '/') warning("link " + shown(value) + " is not an absolute path");
        break;
      case PKG_KEY_NAME: {
        // The path is checked before the rename and only once, so later keys on this line are not
        // reported against the name just given up.
        needTarget(key);
        std::string to;
        if (!checkInside("name", value, "application directory")) break;
        // Also refuses names such as "." that come out empty, because they would stand for the
        // application directory itself.
        if (!normalise(value, &to) || to.empty())
          error("name " + shown(value) + " leads outside the application directory");
        else if (inside)
          rename(target, to);
        break;
      }
      case PKG_KEY_SED:
        needTarget(key);
        // Only a first sed takes the rest of the line: here the value is one word.
        if (value[0] == '-')
          error("sed after another key takes the one word " + shown(value) +
                " as its script (only a first key sed takes the rest of the line)");
        else
          checkSed(value);
        break;
      default:
        error("unknown key " + shown(key) + " (ignored with its value " + shown(value) + ")");
        break;
    }
  }
}

// Goes from the form of the line to its meaning and returns as soon as a finding leaves the rest
// without sense. To be called in file order, since many cases add to made_.
void Checker::checkLine(const PkgLine &line, int number, bool cut) {
  number_ = number;
  // Comes before blank lines and comments are passed over: the tail of an overlong comment is read
  // as a new line and may be taken for a directive.
  if (cut)
    error("line longer than " + std::to_string(kLongestLine) +
          " characters: the installer reads the rest as a line of its own");
  if (line.count == 0) return;
  // Only a "#" that is a word of its own ends the check here; "#note" goes on.
  if (PkgListWord(&line, 0) == std::string("#")) return;  // a comment
  for (int i = 0; i < line.count; ++i) {
    std::string w = PkgListWord(&line, i);
    if (w.find('\t') != std::string::npos)
      warning("word " + shown(w) + " holds a tab, which does not separate words");
  }

  for (int c = 0; c < line.conditions; ++c) {
    // A condition takes three words, "v", operator and version, so the second one begins at word 3
    // and has its version at word 5.
    int at = 3 * c;
    std::string op = PkgListWord(&line, at + 1);
    // One test catches both gaps. A line "v >=" has 2 words: word 2, the version, is missing,
    // while word 1, the operator, is there.
    if (at + 2 >= line.count) {
      error(at + 1 >= line.count ? "condition 'v' has no operator and version"
                                 : "condition 'v " + op + "' has no version");
      return;
    }
    if (PkgListRelation(op.c_str()) == 0) {
      error("unknown condition operator " + shown(op) +
            " (the line is never carried out; operators are < <= = > >=)");
      return;
    }
  }
  if (line.directive < 0) {
    warning("condition without a directive: the line does nothing");
    return;
  }

  std::string directive = PkgListWord(&line, line.directive);
  std::string arg = PkgListWord(&line, line.argument);
  if (line.kind == PKG_COMMENT) return;
  // Reported but not given up: the installer treats the line as a copy, so its argument is checked
  // like that of "c".
  if (line.kind == PKG_OTHER) {
    if (directive[0] == '#')
      error("unknown directive " + shown(directive) + " is carried out as 'c' (a comment is \"# \" and a blank)");
    else
      error("unknown directive " + shown(directive) + " is carried out as 'c'");
  }
  if (line.argument < 0) {
    error("'" + directive + "' has no argument");
    return;
  }

  std::string path;
  // An argument such as "." normalises to nothing and counts as not inside. The test is on text
  // only, so it serves for the package as well as for the application directory.
  bool inside = normalise(arg, &path) && !path.empty();
  bool argMade = false;
  switch (line.kind) {
    case PKG_CHECKPS: {
      bool any = false;
      // One character other than a comma is enough; ",," names nothing.
      for (char ch : arg) any = any || ch != ',';
      if (!any) error("checkps names no programs");
      break;
    }
    case PKG_DIR:
    case PKG_DIRTO:
    case PKG_COPY:
    case PKG_OTHER: {
      if (!checkInside("argument", arg, "package")) return;
      if (!inside) {
        error(shown(arg) + " leads outside the package");
        return;
      }
      int kind = packageKind(path);
      bool wantsDir = line.kind == PKG_DIR || line.kind == PKG_DIRTO;
      // Asked only for paths that exist, because links can be resolved only then.
      if (kind != 0 && leavesThroughLink(path)) {
        error(shown(arg) + " leads outside the package through a symbolic link");
        return;
      }
      if (kind == 0) {
        error(shown(arg) + (wantsDir ? " is no directory of the package" : " is no file of the package"));
        argMade = true;  // its attributes fail with it: reported once
      } else if (kind == 1 && !wantsDir) {
        error(shown(arg) + " is a directory: 'c' copies files ('dir' copies directories)");
      } else if (kind == 2 && wantsDir) {
        warning(shown(arg) + " is a file: '" + directive + "' copies it like 'c'");
      }
      // Nothing goes into made_, since the copy lands at the destination. Attributes on such a
      // line still need an earlier line that made the path, unless the argument was already
      // reported as absent.
      if (line.kind == PKG_DIRTO) {
        if (line.destination < 0) {
          error("'dirto' has no destination");
          return;
        }
        std::string dest = PkgListWord(&line, line.destination);
        if (dest[0] != '/') warning("destination " + shown(dest) + " is not an absolute path");
      } else if (kind != 0) {
        // The copy lands in the application directory under its last name.
        std::string as = lastPart(path);
        if (kind == 1 && wantsDir) addTree(packageDir_ + "/" + path, as);
        else if (kind == 2) made_.insert(as);
        // Attributes use the argument as written, but the copy loses its directories: bin/tool
        // lands as tool, so a mode on bin/tool is reported unless an earlier line made that path.
        argMade = as == path && (kind == 2 || wantsDir);
      }
      break;
    }
    case PKG_TOUCH:
    case PKG_NEWDIR:
      if (!checkInside("argument", arg, "application directory")) return;
      if (!inside) {
        error(shown(arg) + " leads outside the application directory");
        return;
      }
      // For logs/a.txt the parent is logs. A file at the top has an empty parent, which counts as
      // made.
      if (!isMade(parentPart(path)))
        warning("directory " + shown(parentPart(path)) + " of " + shown(arg) +
                " is made by no earlier line");
      // Recorded in spite of the warning, so that one missing directory does not bring further
      // findings for the same path.
      made_.insert(path);
      argMade = true;
      break;
    case PKG_IF_EXISTS:
    case PKG_IF_EXISTS2:
      if (!checkInside("argument", arg, "application directory")) return;
      if (!inside) {
        error(shown(arg) + " leads outside the application directory");
        return;
      }
      if (!isMade(path))
        warning("no earlier line makes " + shown(arg) +
                ": the line applies only where an earlier installation left it");
      argMade = true;  // the attributes run only when it is there
      break;
    default:
      break;
  }
  // Lines that copy or create have passed this test above. It is repeated for kinds such as
  // checkps, whose argument has not been tested as a path so far.
  if (line.attributes < line.count) {
    if (!checkInside("argument", arg, "application directory")) return;
    if (!inside) {
      error(shown(arg) + " leads outside the application directory");
      return;
    }
    checkAttributes(line, arg, argMade);
  }
}

}  // namespace

int main(int argc, char **argv) {
  NlsUseMessages();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    fputs(LocalLines(kUsage), stdout);
    return EXIT_CLEAN;
  }
  my_name = const_cast<char *>("pkgcheck");
  bool optionsEnded = false;
  std::vector<std::string> operands;
  for (const std::string &a : args) {
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '%s'", a.c_str());
    } else {
      operands.push_back(a);
    }
  }
  if (operands.empty()) return UsageError("no package directory given");
  if (operands.size() > 1) return UsageError("extra operand '%s'", operands[1].c_str());
  // The package directory, or its pkg.list as a person types it: the report then names the
  // list as it was given.
  std::string dir = operands[0];
  std::string listPath = dir + "/pkg.list";
  struct stat st;
  std::size_t slash = dir.rfind('/');
  std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (stat(dir.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : base == "pkg.list") {
    if (base != "pkg.list") {
      fprintf(stderr, LocalMessage("pkgcheck: %s is neither a package directory nor its pkg.list\n"), dir.c_str());
      return EXIT_USAGE;
    }
    listPath = dir;
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  }
  if (stat(listPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !OpenInputFile(listPath.c_str(), kReportNone)) {
    fprintf(stderr, LocalMessage("pkgcheck: %s: no readable pkg.list\n"), dir.c_str());
    return EXIT_USAGE;
  }

  Checker checker(dir, listPath);
  auto line = std::make_unique<PkgLine>();
  int number = 1;  // physical line the next list line starts on
  bool cutBefore = false;
  while (GetFileLine()) {
    std::string text = LineBuf;
    int newlines = 0;
    for (char c : text) newlines += c == '\n';
    // A piece without its line end is the start of a physical line too long to take whole.
    bool cut = text.size() - static_cast<std::size_t>(LineLen) == kLongestLine &&
               text.back() != '\n' && pIn != nullptr;
    if (cut) {
      int next = fgetc(pIn);
      if (next == EOF) cut = false;
      else ungetc(next, pIn);
    }
    PkgListParse(text.c_str(), line.get());
    checker.checkLine(*line, number, cut && !cutBefore);
    cutBefore = cut;
    number += newlines;
  }
  CloseInputFile();
  if (checker.errors() + checker.warnings() > 0)
    printf("%s: %s, %s\n", listPath.c_str(), CountedMessage(checker.errors(), "%d error", "%d errors", "0 errors").c_str(),
           CountedMessage(checker.warnings(), "%d warning", "%d warnings", "0 warnings").c_str());
  return checker.errors() > 0 ? EXIT_ERRORS : EXIT_CLEAN;
}
