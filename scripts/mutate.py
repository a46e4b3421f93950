"""Mutation run: plants small faults in the product's sources and tells which ones the tests miss.

Run through scripts/mutate (which makes sure the Debian packages are there); --help tells how.
Every mutant is made in a worker's own copy of the source tree under build/mutate/wN/src and
built in that worker's own build tree: the files git tracks are never written.
"""

import argparse
import fcntl
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

# ---- the table of covering test programs -------------------------------------------------

# The test programs run against the mutants of each part of the product, cheapest first.
# Keys are folders or files; the longest key that holds a file decides. Every test program
# that tests/CMakeLists.txt makes is named here or in NOT_RUN, and every product source file
# falls under a key: `scripts/mutate --check-table` checks both, and so does the layout test.
COVERING_TESTS = {
    "setup": ["test_setup", "test_install"],
    "utils": ["test_utils"],
    "SysCmd": ["test_SysCmd"],
    "MemMgr": ["test_MemMgr"],
    "Dbm": ["test_Dbm"],
    "List": ["test_List"],
    "NlsUtils": ["test_NlsUtils"],
    "TextMenu": ["test_TextMenu"],
    "html": ["test_html"],
    "HelpTty": ["test_HelpTty"],
    "tools/odb.cpp": ["test_Dbm"],
    "tools/nlscomp.cpp": ["test_NlsUtils"],
    "tools/htmlhelp.cpp": ["test_html", "test_HelpTty"],
    "tools/queuemenu": ["test_TextMenu"],
    "tools/pkgcheck.cpp": ["test_install"],
    "tools/printqueue": ["test_install"],
    "tools/upgradepkg": ["test_install"],
}

# Test programs no mutant runs, and why.
NOT_RUN = {
    "test_layout": "checks includes and this table, not behaviour",
    "test_sandbox": "checks the sandbox script, which is no product source",
    "test_fleet": "drives Ansible against ten hosts, minutes a run; its installs are test_install's",
    "test_docs": "checks the manual pages, completions and the Debian package against the programs' --help",
}

# Product folders beside the library folders that CMakeLists.txt lists in OPZZ_LIB_DIRS.
OTHER_PRODUCT_DIRS = ["setup", "tools"]
SOURCE_SUFFIXES = (".cpp", ".h")
# Places of the package that no test may make on this machine (as scripts/test checks).
HOST_PATHS = ["/nonexistent", "/usr/Orvan", "/opt/Orvan/opzz", "/var/lib/opzz", "/var/spool/Orvan",
              "/usr/bin/opzzdriver", "/usr/lib/opzz", "/usr/share/doc/opzz", "/usr/sbin/printqueue", "/tmp/OrvanInstall",
              "/tmp/setup.log"]
# A mutant's build that takes longer hangs in a step that runs the product.
BUILD_TIMEOUT = 1800

# ---- source scanning ---------------------------------------------------------------------


def code_mask(src):
    """src with comments, the insides of string and character literals and preprocessor
    lines blanked (newlines and quote characters kept), so patterns match code only."""
    out = list(src)
    n = len(src)
    i = 0
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = src[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and not (src[j] == "\n" and src[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        line_start = False
        if src.startswith("//", i):
            j = src.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and src.startswith('R"', i) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == "_")):
            open_paren = src.find("(", i + 2)
            delim = src[i + 2:open_paren]
            end = src.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 1
            blank(i + 2, end)
            i = end + 1
        elif c == '"' or (c == "'" and not (i > 0 and src[i - 1].isalnum())):
            # A quote after a digit or letter is a digit separator or part of a prefix.
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def matching(mask, at):
    """Index of the bracket that closes the one at mask[at], or -1."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    open_c = mask[at]
    close_c = pairs[open_c]
    depth = 0
    for k in range(at, len(mask)):
        if mask[k] == open_c:
            depth += 1
        elif mask[k] == close_c:
            depth -= 1
            if depth == 0:
                return k
    return -1


def matching_open(mask, at):
    """Index of the "(" that the ")" at mask[at] closes, or -1."""
    depth = 0
    for k in range(at, -1, -1):
        if mask[k] == ")":
            depth += 1
        elif mask[k] == "(":
            depth -= 1
            if depth == 0:
                return k
    return -1


def prev_code(mask, at):
    """Index of the last non-blank character before at, or -1."""
    k = at - 1
    while k >= 0 and mask[k].isspace():
        k -= 1
    return k


def next_code(mask, at):
    k = at
    while k < len(mask) and mask[k].isspace():
        k += 1
    return k


WORD_BEFORE = re.compile(r"(\w+)\s*$")
NOT_CALLS = {
    "return", "if", "while", "for", "switch", "sizeof", "delete", "new", "throw", "case", "do",
    "else", "goto", "static_assert", "assert", "va_start", "va_end", "va_copy", "alignas",
    "decltype", "catch", "try", "using", "typedef", "template", "operator", "co_return",
    "alignof", "noexcept", "explicit", "static_cast", "reinterpret_cast", "const_cast",
}
CALL_START = re.compile(r"(?:::)?[A-Za-z_]\w*(?:\s*(?:::|\.|->)\s*[A-Za-z_]\w*)*\s*\(")
DECLARATION_IN_CONDITION = re.compile(r"^\s*(?:const\s+)?[\w:<>]+(?:\s*[*&]+\s*|\s+)\w+\s*=(?!=)")

REL_SWAP = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
KIND_NAMES = {
    "rel": "relational operator",
    "logic": "&& / ||",
    "const": "constant +-1",
    "call": "call deleted",
    "negate": "condition negated",
    "bool": "return true/false",
    "break": "break removed",
    "arith": "+ / -",
}


class Site:
    """One possible mutant: replace src[start:end] by text."""

    __slots__ = ("file", "start", "end", "text", "kind", "line")

    def __init__(self, file, start, end, text, kind, line):
        self.file, self.start, self.end, self.text, self.kind, self.line = file, start, end, text, kind, line


def line_of(src, at):
    return src.count("\n", 0, at) + 1


def statement_start_ok(mask, at):
    """Whether a statement may start at mask[at]: after ; { } a label, else, or the closing
    parenthesis of if/for/while."""
    k = prev_code(mask, at)
    if k < 0:
        return False
    c = mask[k]
    if c in ";{}":
        return True
    if c == ":":
        # A label (case X:, default:, public:), not the : of a ?: or a scope.
        if k > 0 and mask[k - 1] == ":":
            return False
        start = max(mask.rfind(";", 0, k), mask.rfind("{", 0, k), mask.rfind("}", 0, k))
        return "?" not in mask[start + 1:k]
    if c == ")":
        o = matching_open(mask, k)
        if o < 0:
            return False
        m = WORD_BEFORE.search(mask[:o])
        return bool(m) and m.group(1) in ("if", "for", "while")
    return mask[max(0, k - 3):k + 1] == "else" and (k < 4 or not (mask[k - 4].isalnum() or mask[k - 4] == "_"))


def find_sites(rel, src, seed):
    """Every mutant of the kinds above that the file rel (text src) allows."""
    mask = code_mask(src)
    sites = []

    def add(start, end, text, kind):
        sites.append(Site(rel, start, end, text, kind, line_of(src, start)))

    # Relational operators; < and > only between blanks, so templates, shifts and -> stay.
    for m in re.finditer(r"<=|>=|==|!=|<|>", mask):
        op, a, b = m.group(0), m.start(), m.end()
        before = mask[a - 1] if a > 0 else "\n"
        after = mask[b] if b < len(mask) else "\n"
        if before in "<>=!" or after in "<>=":
            continue
        if op in ("<", ">", "<=", ">=") and not (before.isspace() and after.isspace()):
            continue
        if mask[max(0, a - 8):a].rstrip().endswith("operator"):
            continue
        add(a, b, REL_SWAP[op], "rel")
    for m in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", mask):
        add(m.start(), m.end(), "||" if m.group(0) == "&&" else "&&", "logic")
    # Integer constants (decimal or octal, with their suffix), not in attributes.
    for m in re.finditer(r"(?<![\w.'])(\d+)([uUlL]*)(?![\w.'])", mask):
        line_text = mask[mask.rfind("\n", 0, m.start()) + 1:mask.find("\n", m.start())]
        if "__attribute__" in line_text or "alignas" in line_text or "[[" in line_text:
            continue
        digits, suffix = m.group(1), m.group(2)
        octal = len(digits) > 1 and digits[0] == "0"
        value = int(digits, 8 if octal else 10)
        step = 1 if value == 0 else random.Random("%s:%s:%d" % (seed, rel, m.start())).choice((1, -1))
        new = value + step
        text = ("0%o" % new if octal else str(new)) + suffix
        add(m.start(), m.end(), text, "const")
    # Calls that are whole statements.
    for m in CALL_START.finditer(mask):
        a = m.start()
        if a > 0 and (mask[a - 1].isalnum() or mask[a - 1] in "_:.>"):
            continue
        first = re.match(r"(?:::)?(\w+)", mask[a:]).group(1)
        if first in NOT_CALLS or not statement_start_ok(mask, a):
            continue
        close = matching(mask, m.end() - 1)
        if close < 0:
            continue
        semi = next_code(mask, close + 1)
        if semi >= len(mask) or mask[semi] != ";":
            continue
        add(a, semi + 1, ";" + "\n" * src.count("\n", a, semi + 1), "call")
    # Conditions of if and while.
    for m in re.finditer(r"\b(if|while)\s*\(", mask):
        if m.start() > 0 and mask[m.start() - 1] in ".>:":
            continue
        o = m.end() - 1
        close = matching(mask, o)
        if close < 0:
            continue
        cond = mask[o + 1:close]
        if ";" in cond or DECLARATION_IN_CONDITION.match(cond) or not cond.strip():
            continue
        add(o + 1, close, "!(" + src[o + 1:close] + ")", "negate")
    for m in re.finditer(r"\breturn\s+(true|false)\s*;", mask):
        a, b = m.start(1), m.end(1)
        add(a, b, "false" if m.group(1) == "true" else "true", "bool")
    for m in re.finditer(r"\bbreak\s*;", mask):
        add(m.start(), m.end(), ";", "break")
    # Binary + and - (and += -=) between blanks, after an operand, not next to a text literal.
    for m in re.finditer(r"(?<=\s)([+-]=?)(?=\s)", mask):
        a, b = m.start(), m.end()
        p = prev_code(mask, a)
        q = next_code(mask, b)
        if p < 0 or not (mask[p].isalnum() or mask[p] in "_)]"):
            continue
        if mask[p] == '"' or (q < len(mask) and mask[q] == '"'):
            continue
        op = m.group(0)
        add(a, b, {"+": "-", "-": "+", "+=": "-=", "-=": "+="}[op], "arith")
    sites.sort(key=lambda s: (s.start, s.kind))
    return sites


def code_lines(src):
    return sum(1 for line in code_mask(src).splitlines() if line.strip())


# ---- the project's layout ----------------------------------------------------------------


def lib_dirs(root):
    text = open(os.path.join(root, "CMakeLists.txt")).read()
    m = re.search(r"set\(OPZZ_LIB_DIRS([^)]*)\)", text)
    if not m:
        sys.exit("mutate: CMakeLists.txt sets no OPZZ_LIB_DIRS")
    return m.group(1).split()


def product_dirs(root):
    return lib_dirs(root) + OTHER_PRODUCT_DIRS


def source_files(root, unit):
    """Product sources of a folder or file, relative to root, sorted."""
    path = os.path.join(root, unit)
    if os.path.isfile(path):
        return [unit] if unit.endswith(SOURCE_SUFFIXES) else []
    found = []
    for d, subdirs, files in os.walk(path):
        subdirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(d, f), root))
    return found


def covering_key(rel):
    best = None
    for key in COVERING_TESTS:
        if rel == key or rel.startswith(key + "/"):
            if best is None or len(key) > len(best):
                best = key
    return best


def test_programs(root):
    """The test programs tests/CMakeLists.txt makes: test_DIR for every folder of tests/ that
    holds .cpp files, but for the folders it leaves out."""
    text = open(os.path.join(root, "tests", "CMakeLists.txt")).read()
    skipped = set(re.findall(r'NOT name STREQUAL "(\w+)"', text))
    if not skipped:
        sys.exit("mutate: tests/CMakeLists.txt no longer names the folders it leaves out")
    progs = set()
    tests = os.path.join(root, "tests")
    for name in os.listdir(tests):
        d = os.path.join(tests, name)
        if os.path.isdir(d) and name not in skipped and any(f.endswith(".cpp") for f in os.listdir(d)):
            progs.add("test_" + name)
    return progs


def table_problems(root):
    problems = []
    made = test_programs(root)
    named = {p for progs in COVERING_TESTS.values() for p in progs}
    for p in sorted(made - named - set(NOT_RUN)):
        problems.append("%s: made by tests/CMakeLists.txt but neither in COVERING_TESTS nor in NOT_RUN" % p)
    for p in sorted((named | set(NOT_RUN)) - made):
        problems.append("%s: in the table but tests/CMakeLists.txt makes no such program" % p)
    for p in sorted(named & set(NOT_RUN)):
        problems.append("%s: both run and not run" % p)
    for key in sorted(COVERING_TESTS):
        if not os.path.exists(os.path.join(root, key)):
            problems.append("%s: a key of COVERING_TESTS that does not exist" % key)
    for d in product_dirs(root):
        for rel in source_files(root, d):
            if covering_key(rel) is None:
                problems.append("%s: no key of COVERING_TESTS covers it" % rel)
    return problems


def git_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, stdout=subprocess.PIPE).stdout
    return [f for f in out.decode().split("\0") if f and os.path.isfile(os.path.join(root, f))]


# ---- choosing the mutants ----------------------------------------------------------------


class Mutant:
    def __init__(self, ident, unit, site, src):
        self.id = ident
        self.unit = unit
        self.file = site.file
        self.line = site.line
        self.kind = site.kind
        self.start, self.end, self.text = site.start, site.end, site.text
        self.before = src[site.start:site.end]
        ls = src.rfind("\n", 0, site.start) + 1
        le = src.find("\n", site.end)
        le = len(src) if le < 0 else le
        self.old_line = src[ls:le].strip()
        self.new_line = (src[ls:site.start] + site.text + src[site.end:le]).strip()
        self.status = None
        self.detail = ""
        self.seconds = 0.0

    def apply(self, src):
        return src[:self.start] + self.text + src[self.end:]

    def change(self):
        return "%s: `%s` -> `%s`" % (KIND_NAMES[self.kind], " ".join(self.old_line.split()),
                                      " ".join(self.new_line.split()))


def allocate(count, weights, caps, floor=4):
    """Shares of count in proportion to weights, at least floor each (and never more than a
    unit's cap), by largest remainders."""
    units = list(weights)
    share = {u: min(caps[u], floor) for u in units}
    left = count - sum(share.values())
    open_units = [u for u in units if share[u] < caps[u]]
    while left > 0 and open_units:
        total = sum(weights[u] for u in open_units) or len(open_units)
        exact = {u: left * (weights[u] or 1) / total for u in open_units}
        grant = {u: min(int(exact[u]), caps[u] - share[u]) for u in open_units}
        given = sum(grant.values())
        if given == 0:
            # The remainders, largest first, one each.
            for u in sorted(open_units, key=lambda u: (-(exact[u] - int(exact[u])), u)):
                if left == 0:
                    break
                share[u] += 1
                left -= 1
        else:
            for u in open_units:
                share[u] += grant[u]
            left -= given
        open_units = [u for u in open_units if share[u] < caps[u]]
    return share


def choose(root, units, count, seed, every):
    sources = {}
    sites = {}
    weight = {}
    for u in units:
        sites[u] = []
        weight[u] = 0
        for rel in source_files(root, u):
            src = open(os.path.join(root, rel), encoding="utf-8", errors="surrogateescape").read()
            sources[rel] = src
            sites[u].extend(find_sites(rel, src, seed))
            weight[u] += code_lines(src)
    if every:
        picked = {u: list(sites[u]) for u in units}
    else:
        share = allocate(count, weight, {u: len(sites[u]) for u in units})
        picked = {u: random.Random("%s:%s" % (seed, u)).sample(sites[u], share[u]) for u in units}
    mutants = []
    for u in units:
        for s in sorted(picked[u], key=lambda s: (s.file, s.start, s.kind)):
            mutants.append(Mutant(len(mutants) + 1, u, s, sources[s.file]))
    return mutants, sources


# ---- workers -----------------------------------------------------------------------------


class Stop(Exception):
    pass


class Run:
    """State shared by the workers."""

    def __init__(self, args, root, out):
        self.args = args
        self.root = root
        self.out = out
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.children = {}  # worker index -> Popen running now
        self.log = None
        self.done = 0
        self.total = 0
        self.baseline = {}
        self.failures = []
        self.host_existing = {p for p in HOST_PATHS if os.path.lexists(p)}

    def say(self, text):
        with self.lock:
            print(text, flush=True)

    def kill_children(self):
        with self.lock:
            procs = list(self.children.values())
        for p in procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Worker:
    def __init__(self, run, index):
        self.run = run
        self.index = index
        self.dir = os.path.join(run.out, "w%d" % index)
        self.src = os.path.join(self.dir, "src")
        # A build tree per configuration, so that switching --sanitize rebuilds nothing.
        self.build = os.path.join(self.dir, "build-asan" if run.args.sanitize else "build")
        self.tmp = os.path.join(self.dir, "tmp")
        self.logs = os.path.join(self.dir, "logs")
        self.token = "%d-%d" % (os.getpid(), index)
        self.dirty = None  # source file of the copy that now holds a mutant
        self.originals = {}

    # -- the copy of the source tree

    def sync(self):
        """Makes the copy equal to the worktree (tracked and new files), whatever an earlier
        run left in it."""
        assert os.path.realpath(self.src).startswith(os.path.realpath(self.run.out) + os.sep)
        files = git_files(self.run.root)
        wanted = set(files)
        for rel in files:
            a = os.path.join(self.run.root, rel)
            b = os.path.join(self.src, rel)
            with open(a, "rb") as f:
                data = f.read()
            same = False
            if os.path.isfile(b) and not os.path.islink(b):
                with open(b, "rb") as f:
                    same = f.read() == data
            if not same:
                os.makedirs(os.path.dirname(b), exist_ok=True)
                if os.path.lexists(b):
                    os.unlink(b)
                with open(b, "wb") as f:
                    f.write(data)
            mode = os.stat(a).st_mode & 0o777
            if os.stat(b).st_mode & 0o777 != mode:
                os.chmod(b, mode)
        for d, subdirs, fs in os.walk(self.src, topdown=False):
            for f in fs:
                rel = os.path.relpath(os.path.join(d, f), self.src)
                if rel not in wanted:
                    os.unlink(os.path.join(d, f))
            if d != self.src and not os.listdir(d):
                os.rmdir(d)

    def write_source(self, rel, text):
        with open(os.path.join(self.src, rel), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)

    def restore(self):
        if self.dirty is not None:
            self.write_source(self.dirty, self.run.sources[self.dirty])
            self.dirty = None

    # -- processes

    def env(self, tmpdir=None):
        e = dict(os.environ)
        e["TMPDIR"] = tmpdir or self.tmp
        # As scripts/test runs the sanitizer build.
        e.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0")
        e.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        e["OPZZ_MUTATE_RUN"] = self.token
        if self.run.args.ccache:
            e["CCACHE_DIR"] = os.path.join(self.run.out, "ccache")
            e["CCACHE_BASEDIR"] = self.run.out
            e["CCACHE_TEMPDIR"] = os.path.join(self.run.out, "ccache", "tmp")
            e["CCACHE_NOHASHDIR"] = "1"
        return e

    def execute(self, argv, cwd, log, timeout, tmpdir=None):
        """Runs argv in a session of its own; its status, or None after the time-out."""
        if self.run.stop.is_set():
            raise Stop()
        with open(log, "wb") as f:
            p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                 env=self.env(tmpdir), start_new_session=True)
            with self.run.lock:
                self.run.children[self.index] = p
            try:
                deadline = None if timeout is None else time.monotonic() + timeout
                while True:
                    try:
                        rc = p.wait(timeout=1.0)
                        break
                    except subprocess.TimeoutExpired:
                        if self.run.stop.is_set():
                            self.kill(p)
                            raise Stop()
                        if deadline is not None and time.monotonic() > deadline:
                            self.kill(p)
                            return None
            finally:
                with self.run.lock:
                    self.run.children.pop(self.index, None)
                self.sweep()
        return rc

    def kill(self, p):
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()

    def sweep(self):
        """Ends what a test left running (a server it started, a child that hung): the
        processes that carry this worker's mark in their environment."""
        mark = ("OPZZ_MUTATE_RUN=" + self.token).encode()
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if mark in env:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def clean_tmp(self):
        if os.path.isdir(self.tmp):
            shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp, exist_ok=True)
        os.chmod(self.tmp, 0o1777)

    # -- building and testing

    def configure(self):
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs, exist_ok=True)
        self.clean_tmp()
        argv = ["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                "-DCMAKE_CXX_FLAGS_DEBUG=-O0", "-DCMAKE_C_FLAGS_DEBUG=-O0", "-DOPZZ_BENCH=OFF",
                "-DOPZZ_SANITIZE=%s" % ("ON" if self.run.args.sanitize else "OFF"), "-DOPZZ_WERROR=OFF"]
        if self.run.args.ccache:
            argv += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        log = os.path.join(self.logs, "configure.log")
        if self.execute(argv, self.dir, log, None) != 0:
            raise RuntimeError("worker %d: cmake failed, see %s" % (self.index, log))

    def ninja(self, targets, log, jobs=1, timeout=None):
        return self.execute(["ninja", "-C", self.build, "-j", str(jobs)] + targets, self.dir, log, timeout)

    def build_all(self, jobs):
        log = os.path.join(self.logs, "build.log")
        if self.ninja([], log, jobs) != 0:
            raise RuntimeError("worker %d: the unchanged tree does not build, see %s" % (self.index, log))

    def test(self, prog, log, timeout):
        argv = [os.path.join(self.build, "tests", prog), "--gtest_fail_fast", "--gtest_brief=1"]
        tmpdir = None
        if os.geteuid() == 0:
            # As scripts/test runs them as root: in a mount namespace whose /tmp is the worker's
            # own (so that not even a mutant writes the host's), with a TMPDIR below it that
            # only root can change.
            tmpdir = "/tmp/opzz-mutate"
            argv = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                    'mount --bind "$1" /tmp && mkdir -m 755 "$TMPDIR" && shift && exec "$@"',
                    "sh", self.tmp] + argv
        self.clean_tmp()
        try:
            return self.execute(argv, os.path.join(self.build, "tests"), log, timeout, tmpdir)
        finally:
            self.clean_tmp()
            made = [p for p in HOST_PATHS if os.path.lexists(p) and p not in self.run.host_existing]
            if made:
                raise RuntimeError("%s made %s on this machine (log %s); the run stops: remove %s" % (
                    prog, " ".join(made), log, "them" if len(made) > 1 else "it"))

    def baseline(self, prog):
        log = os.path.join(self.logs, "baseline-%s.log" % prog)
        t0 = time.monotonic()
        rc = self.test(prog, log, None)
        took = time.monotonic() - t0
        if rc != 0:
            raise RuntimeError("%s fails on the unchanged tree (status %s), see %s" % (prog, rc, log))
        return took

    def mutant(self, m):
        run = self.run
        if self.dirty is not None and self.dirty != m.file:
            self.restore()
        self.write_source(m.file, m.apply(run.sources[m.file]))
        self.dirty = m.file
        progs = sorted(COVERING_TESTS[covering_key(m.file)], key=lambda p: run.baseline.get(p, 0))
        t0 = time.monotonic()
        log = os.path.join(self.logs, "mutant-%d-build.log" % m.id)
        rc = self.ninja(progs, log, timeout=BUILD_TIMEOUT)
        if rc != 0:
            text = open(log, errors="replace").read()
            failed = [f.split()[0] for f in re.findall(r"^FAILED: (.*)$", text, re.M) if f.split()]
            if rc is None:
                # Only a build step that runs the product (a catalogue's compiler) can hang.
                m.status, m.detail = "timeout", "the build ran past %d s" % BUILD_TIMEOUT
            elif any(f.endswith(".odb") for f in failed):
                # A build step that runs the product failed: the build itself saw the fault.
                m.status, m.detail = "killed", "build step " + next(f for f in failed if f.endswith(".odb"))
            else:
                m.status = "nocompile"
                err = re.search(r"error: (.*)", text)
                m.detail = err.group(1).strip() if err else (failed[0] if failed else "ninja status %s" % rc)
            m.seconds = time.monotonic() - t0
            return
        m.status = "survived"
        for prog in progs:
            log = os.path.join(self.logs, "mutant-%d-%s.log" % (m.id, prog))
            budget = run.args.timeout if run.args.timeout else run.args.timeout_factor * run.baseline[prog] + 30
            rc = self.test(prog, log, budget)
            if rc is None:
                m.status = "timeout"
                m.detail = "%s ran past %d s" % (prog, budget)
                break
            if rc != 0:
                m.status = "killed"
                text = open(log, errors="replace").read()
                failed = re.search(r"^\[  FAILED  \] (\S+)", text, re.M)
                if failed:
                    m.detail = "%s %s" % (prog, failed.group(1))
                elif rc < 0:
                    m.detail = "%s ended by signal %d" % (prog, -rc)
                else:
                    m.detail = "%s exited with status %d" % (prog, rc)
                break
            os.unlink(log)
        m.seconds = time.monotonic() - t0
        if m.status != "nocompile":
            os.unlink(os.path.join(self.logs, "mutant-%d-build.log" % m.id))


def next_mutant(run, queue, worker):
    """The next mutant for worker: one in the file it has changed when there is one (its
    build then redoes only that file), else the first left."""
    with run.lock:
        if not queue:
            return None
        for k, m in enumerate(queue):
            if m.file == worker.dirty:
                return queue.pop(k)
        return queue.pop(0)


def work(run, worker, queue):
    try:
        while not run.stop.is_set():
            m = next_mutant(run, queue, worker)
            if m is None:
                break
            worker.mutant(m)
            with run.lock:
                run.done += 1
                done = run.done
                run.log.write(json.dumps({
                    "id": m.id, "unit": m.unit, "file": m.file, "line": m.line, "kind": m.kind,
                    "old": m.old_line, "new": m.new_line, "status": m.status, "detail": m.detail,
                    "seconds": round(m.seconds, 1)}) + "\n")
                run.log.flush()
            label = {"killed": "killed", "timeout": "time-out", "survived": "SURVIVED", "nocompile": "no compile"}
            run.say("[%d/%d] %-10s %s:%d %s%s" % (done, run.total, label[m.status], m.file, m.line, m.change(),
                                                   "  (%s)" % m.detail if m.detail else ""))
    except Stop:
        pass
    except Exception as e:  # noqa: BLE001 - a worker's failure ends the run, with its reason
        with run.lock:
            run.failures.append("worker %d: %s" % (worker.index, e))
        run.stop.set()
    finally:
        worker.restore()


def run_parallel(run, workers, fn):
    threads = [threading.Thread(target=fn, args=(w,), daemon=True) for w in workers]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        for t in threads:
            t.join(timeout=0.5)
    if run.failures:
        raise RuntimeError("\n".join(run.failures))


# ---- the report --------------------------------------------------------------------------


def report(mutants, units, seed, out=sys.stdout):
    w = lambda s="": print(s, file=out)
    width = max([len("folder")] + [len(u) for u in units])
    w("mutation score per folder (seed %s): killed (time-outs included) of the mutants that compiled" % seed)
    w("%-*s  %7s  %10s  %6s  %8s  %8s  %7s" % (width, "folder", "mutants", "no compile", "killed", "time-out",
                                               "survived", "score"))
    rows = units + ["all"]
    for u in rows:
        ms = [m for m in mutants if u == "all" or m.unit == u]
        if not ms:
            continue
        count = {s: sum(1 for m in ms if m.status == s) for s in ("killed", "timeout", "survived", "nocompile")}
        compiled = len(ms) - count["nocompile"]
        score = "%6.1f %%" % (100.0 * (count["killed"] + count["timeout"]) / compiled) if compiled else "      -"
        w("%-*s  %7d  %10d  %6d  %8d  %8d  %7s" % (width, u, len(ms), count["nocompile"], count["killed"],
                                                   count["timeout"], count["survived"], score))
    for status, title in (("survived", "survivors"), ("timeout", "killed by time-out"),
                          ("nocompile", "did not compile")):
        ms = [m for m in mutants if m.status == status]
        if not ms:
            continue
        w()
        w("%s (%d):" % (title, len(ms)))
        for m in sorted(ms, key=lambda m: (m.file, m.line, m.kind)):
            extra = "  [%s]" % m.detail if status != "survived" and m.detail else ""
            w("  %s:%d: %s%s" % (m.file, m.line, m.change(), extra))
    missing = [m for m in mutants if m.status is None]
    if missing:
        w()
        w("not run (the run was stopped): %d" % len(missing))


# ---- main --------------------------------------------------------------------------------

HELP_EPILOG = """\
Mutants: a relational operator moved by one (< <=, > >=, == !=), && for || and back, an integer
constant +1 or -1, a call statement deleted, an if/while condition negated, return true for
return false and back, a break removed, + for - and back (+= -= too).

Each FOLDER (or file) gets a share of COUNT in proportion to its lines of code, at least four.
Every mutant is built in a worker's own copy of the source tree and build tree
(build/mutate/wN, kept for the next run), and the test programs that cover its folder run on
it, cheapest first, until one fails. A test program that runs past its time-out (FACTOR times
its time on the unchanged tree plus 30 s, or --timeout) kills the mutant by time-out. The files
git tracks are never written; every copy is made equal to the worktree again at the start.

Output: a line per mutant as it is done, then the score per folder, every survivor
(file:line and the change), the time-outs and the mutants that did not compile; the same
report in build/mutate/report-SEED.txt and a line per mutant in build/mutate/results-SEED.jsonl.
Status 0 when the run ended, 1 when it could not, 2 for a wrong command line, 130 when
interrupted.
"""


def main():
    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    default_jobs = max(1, min(4, (os.cpu_count() or 2) // 2))
    ap = argparse.ArgumentParser(
        prog="scripts/mutate", formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="scripts/mutate [OPTION]... [FOLDER|FILE]...",
        description="Plants mutants in the product's sources, runs the tests that cover each "
                    "one, and prints the score per folder with every survivor. Without FOLDER: "
                    "every product folder.",
        epilog=HELP_EPILOG)
    ap.add_argument("units", nargs="*", metavar="FOLDER|FILE", help=argparse.SUPPRESS)
    ap.add_argument("--seed", default="1", help="seed of the choice and of the constants' +-1 (default 1)")
    ap.add_argument("--count", type=int, default=300, help="number of mutants (default 300)")
    ap.add_argument("--all", action="store_true", help="every possible mutant of the folders instead of COUNT")
    ap.add_argument("--jobs", type=int, default=default_jobs,
                    help="workers, each using one core (default %d)" % default_jobs)
    ap.add_argument("--timeout-factor", type=float, default=3.0, metavar="FACTOR",
                    help="time-out of a test program: FACTOR times its time unchanged, plus 30 s (default 3)")
    ap.add_argument("--timeout", type=float, default=0, metavar="SECONDS",
                    help="a fixed time-out per test program instead")
    ap.add_argument("--sanitize", action="store_true",
                    help="build the workers' trees with the sanitizers, as the suite is (slower; a "
                         "mutant that only overruns a buffer is then caught too)")
    ap.add_argument("--list", action="store_true", help="print the mutants that would be planted, build nothing")
    ap.add_argument("--check-table", action="store_true",
                    help="check that the table of covering test programs matches tests/ and the sources")
    ap.add_argument("--workdir", metavar="DIR", default=None,
                    help="where the workers' trees and the reports go (default build/mutate); "
                         "two runs at once need two")
    ap.add_argument("--root", metavar="DIR", default=root,
                    help="the source tree (default: the one that holds this script)")
    ap.add_argument("--no-ccache", dest="ccache", action="store_false",
                    help="build without ccache even when it is installed")
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    args.workdir = args.workdir or os.path.join(root, "build", "mutate")

    problems = table_problems(root)
    if args.check_table:
        for p in problems:
            print("mutate: " + p, file=sys.stderr)
        return 1 if problems else 0
    if problems:
        for p in problems:
            print("mutate: " + p, file=sys.stderr)
        print("mutate: the table in scripts/mutate.py is out of step; fix it first", file=sys.stderr)
        return 1

    units = [u.rstrip("/") for u in args.units] or product_dirs(root)
    for u in units:
        full = os.path.realpath(os.path.join(root, u))
        if not full.startswith(root + os.sep) or not source_files(root, os.path.relpath(full, root)):
            ap.error("%s: no product sources there" % u)
        if any(covering_key(rel) is None for rel in source_files(root, u)):
            ap.error("%s: not product source" % u)
    units = [os.path.relpath(os.path.realpath(os.path.join(root, u)), root) for u in units]
    if args.count < 1 or args.jobs < 1:
        ap.error("--count and --jobs take a number above 0")
    args.ccache = args.ccache and shutil.which("ccache") is not None

    mutants, sources = choose(root, units, args.count, args.seed, args.all)
    if args.list:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        for m in mutants:
            print("%4d  %-10s %s:%d: %s" % (m.id, m.unit, m.file, m.line, m.change()))
        return 0
    if not mutants:
        print("mutate: no mutants to plant", file=sys.stderr)
        return 1

    out = os.path.realpath(args.workdir)
    if out == root or (root + os.sep).startswith(out + os.sep) or any(
            out.startswith(os.path.join(root, d) + os.sep) for d in product_dirs(root) + ["tests", "scripts"]):
        ap.error("--workdir %s: must not hold or lie in the sources" % args.workdir)
    os.makedirs(out, exist_ok=True)
    # One run at a time in a work directory.
    lock = open(os.path.join(out, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("mutate: another run works in %s (--workdir names another)" % out, file=sys.stderr)
        return 1
    run = Run(args, root, out)
    run.sources = sources
    run.total = len(mutants)
    jobs = min(args.jobs, len(mutants))
    workers = [Worker(run, k) for k in range(jobs)]

    def interrupted(signum, frame):
        run.stop.set()
        run.kill_children()

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, interrupted)

    seed_tag = re.sub(r"[^\w.-]", "_", str(args.seed))
    status = 0
    started = time.monotonic()
    try:
        run.say("mutate: seed %s, %d mutants in %s; %d workers%s" % (
            args.seed, len(mutants), ", ".join(units), jobs,
            (", ccache" if args.ccache else "") + (", sanitizers" if args.sanitize else "")))
        for w in workers:
            w.sync()
        # The first tree is built with every job; the others then mostly come from the cache.
        run.say("mutate: building the workers' trees in %s" % out)
        workers[0].configure()
        workers[0].build_all(jobs)
        if len(workers) > 1:
            def prepare(w):
                w.configure()
                w.build_all(1 if not args.ccache else max(1, jobs // (len(workers) - 1)))
            run_parallel(run, workers[1:], lambda w: wrap(run, prepare, w))
        needed = sorted({p for m in mutants for p in COVERING_TESTS[covering_key(m.file)]})
        run.say("mutate: timing the unchanged tests: %s" % " ".join(needed))
        pending = list(needed)

        def base(w):
            while not run.stop.is_set():
                with run.lock:
                    if not pending:
                        return
                    prog = pending.pop(0)
                run.baseline[prog] = w.baseline(prog)
        run_parallel(run, workers, lambda w: wrap(run, base, w))
        run.say("mutate: unchanged: " + ", ".join("%s %.1f s" % (p, run.baseline[p]) for p in needed))
        # The dearest mutants first, so that no worker starts a long one at the very end.
        cost = lambda m: sum(run.baseline[p] for p in COVERING_TESTS[covering_key(m.file)])
        queue = sorted(mutants, key=lambda m: (-cost(m), m.file, m.start))
        with open(os.path.join(out, "results-%s.jsonl" % seed_tag), "w") as log:
            run.log = log
            run_parallel(run, workers, lambda w: work(run, w, queue))
    except RuntimeError as e:
        print("mutate: %s" % e, file=sys.stderr)
        status = 1
    finally:
        run.stop.set()
        run.kill_children()
        for w in workers:
            w.restore()
            if os.path.isdir(w.src):
                w.sync()
            if os.path.isdir(w.tmp):
                shutil.rmtree(w.tmp, ignore_errors=True)
    interrupted_run = any(m.status is None for m in mutants)
    if status == 0 or any(m.status for m in mutants):
        print()
        report(mutants, units, args.seed)
        path = os.path.join(out, "report-%s.txt" % seed_tag)
        with open(path, "w") as f:
            report(mutants, units, args.seed, f)
        print("\nmutate: %d mutants in %.0f min; report in %s" % (
            sum(1 for m in mutants if m.status), (time.monotonic() - started) / 60, path))
    if interrupted_run and status == 0:
        status = 130
    return status


def wrap(run, fn, w):
    try:
        fn(w)
    except Stop:
        pass
    except Exception as e:  # noqa: BLE001
        with run.lock:
            run.failures.append(str(e))
        run.stop.set()


if __name__ == "__main__":
    sys.exit(main())
