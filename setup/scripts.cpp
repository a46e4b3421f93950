// Queue interface scripts and launcher scripts written from templates held in the program.
#include <cerrno>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <initializer_list>
#include <string>
#include <string_view>

#include "MemMgr/MemMgr.h"
#include "SysCmd/SysCmd.h"
#include "setup/setup.h"
#include "utils/utils.h"

// Every template begins with the configuration word read from the flag file: the last of the
// known words in it wins, V5 when there is none. Globbing is off for the whole script, so
// the deliberate word splitting of option and file lists never expands a pattern.

// Each notice row is 63 characters wide once the year (four digits) and "Orvan" are filled in.
const char *const NoticeTemplate =
    "###############################################################\n"
    "##                                                           ##\n"
    "##  Copyright (c) %d %s. All rights reserved.           ##\n"
    "##                                                           ##\n"
    "###############################################################\n"
    "\n";

// Filled by generateOrvanPrintopzzScript, so every percent sign meant for the shell is doubled:
// '%%s\n' reaches printf as '%s\n'. The BSD branch stays in the spool directory because its log
// name is relative; the other branches change to ToolPath first. For LPRng the arguments are
// rebuilt by splitting at commas: -Za,b with -ef1,f2 and spool directory /s gives -oa -ob /s/f1
// /s/f2, after which IFS is restored. The names are unset before getopts so that an inherited
// value is never exported for an option lpd left out. Under AIX, V5 and CUPS the script ends with
// the called program's own status.
const char *const QueueInterfaceTemplate = R"SH(ToolPath=%s
# Queue interface of the %s driver: hands each job to opropzztty in the way the print
# subsystem named in ${ToolPath}/.op_cfg calls its interface programs.
set -f
flConfig=
words=$(cat "${ToolPath}/.op_cfg" 2>/dev/null)
for w in $words; do
    case $w in
        LPRng|V5|AIX|BSD|CUPS) flConfig=$w ;;
    esac
done
flConfig=${flConfig:-V5}

case $flConfig in
AIX)
    cd "${ToolPath}" || exit 1
    "${ToolPath}/AixInterface" "$@"
    ;;
BSD)
    # lpd runs its filters in the queue's spool directory with the job on standard input
    # and the options -c -w<width> -l<length> -i<indent> -n <user> -h <host> [-j <job name>]
    # [accounting file].
    OPrintQueue=$(pwd)
    OPrintPrinter=${OPrintQueue##*/}
    unset OPrintUser_name OPrintHost_name OPrintTitle
    while getopts :cw:l:i:n:h:j: opt; do
        case $opt in
            n) OPrintUser_name=$OPTARG ;;
            h) OPrintHost_name=$OPTARG ;;
            j) OPrintTitle=$OPTARG ;;
            *) ;;
        esac
    done
    export OPrintQueue OPrintPrinter OPrintUser_name OPrintHost_name OPrintTitle
    # The filter's output and errors go to %s.log there. lpd prints a job again whenever
    # its filter exits 1 and discards it on 2: a job the driver fails on is discarded, with
    # a line in the queue's log (the filter's standard error).
    "${ToolPath}/opropzztty" -d"$OPrintPrinter" -f >%s.log 2>&1
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "OrvanPrintopzz: opropzztty failed with status $status; the job is given up" >&2
        exit 2
    fi
    ;;
LPRng)
    # lpd passes its filter options as -<letter><value>, in any order: -P<queue>
    # -d<spool dir> -e<file,...> -Z<option,...> -n<user> -h<host> -J<job name> among
    # others, then the accounting file.
    OPrintFileSourceDir=$(pwd)
    OPrintQueue=
    SPOOL_DIR=${SPOOL_DIR-}
    files=
    options=
    unset OPrintUser_name OPrintHost_name OPrintTitle
    # Every letter takes a value, so that no option of lpd is misread as a group of flags.
    letters=:A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R:S:T:U:V:W:X:Y:Z:a:b:c:d:e:f:g:h:i:j:k:l:m:n:o:p:q:r:s:t:u:v:w:x:y:z:
    while getopts "$letters" opt; do
        case $opt in
            P) OPrintQueue=$OPTARG ;;
            d) SPOOL_DIR=$OPTARG ;;
            e) files=$OPTARG ;;
            Z) options=$OPTARG ;;
            n) OPrintUser_name=$OPTARG ;;
            h) OPrintHost_name=$OPTARG ;;
            J) OPrintTitle=$OPTARG ;;
            *) ;;
        esac
    done
    export OPrintFileSourceDir OPrintQueue SPOOL_DIR OPrintUser_name OPrintHost_name OPrintTitle
    set --
    oldIFS=$IFS
    IFS=,
    for o in $options; do
        set -- "$@" "-o$o"
    done
    for f in $files; do
        set -- "$@" "$SPOOL_DIR/$f"
    done
    IFS=$oldIFS
    cd "${ToolPath}" || exit 1
    "${ToolPath}/opropzztty" -d"${OPrintQueue}" -f "$@" 1>>/dev/null 2>>/dev/null
    status=$?
    # A filter exit of 2 makes lpd give the job up with an error instead of retrying it.
    if [ "$status" -ne 0 ]; then
        echo "OrvanPrintopzz: opropzztty failed with status $status; the job is given up" >&2
        exit 2
    fi
    exit 0
    ;;
V5|CUPS)
    # request-id user title copies options file...
    if [ $# -lt 5 ]; then
        echo "wrong number of arguments to interface program" >&2
        echo "consult your system administrator" >&2
        exit 1
    fi
    PATH=/usr/sbin:/usr/bin
    export PATH
    if [ "$flConfig" = CUPS ]; then
        OPrintPrinter=${PRINTER-}
        OPrintTitle=$3
    else
        # System V installs the interface program under the printer's name.
        OPrintPrinter=${0##*/}
        OPrintTitle=$(printf '%%s\n' "$3" | sed "s/###[ 0-9A-z#].*//")
    fi
    OPrintRequest_id=$1
    OPrintUser_name=$2
    OPrintCopies=$4
    OPrintOption_list=$5
    export OPrintPrinter OPrintRequest_id OPrintUser_name OPrintTitle OPrintCopies OPrintOption_list
    shift 5
    cd "${ToolPath}" || exit 1
    # The remaining arguments are the job's files.
    "${ToolPath}/opropzztty" -d"$OPrintPrinter" -i "$@"
    ;;
esac
)SH";

// Takes two arguments: the quoted application directory and the "o" that completes .op_cfg. The
// doubled signs in ${2%%%%@*} become ${2%%@*}, which cuts user ann@host to ann. In the V5 and CUPS
// branch n holds the number of files before the options are appended, and the loop then moves that
// many words to the end: files f1 f2 with options a b under CUPS go from f1 f2 -o a -o b to -o a
// -o b f1 f2. Counting after the append would rotate the whole list back to where it started. Once
// the driver has run the script exits 0 whatever the driver returned.
const char *const DriverInterfaceTemplate = R"SH(ToolPath=%s
# Driver interface: runs the driver in the way the print subsystem named in
# ${ToolPath}/.%sp_cfg calls its interface programs.
set -f
flConfig=
words=$(cat "${ToolPath}/.op_cfg" 2>/dev/null)
for w in $words; do
    case $w in
        LPRng|V5|AIX|BSD|CUPS) flConfig=$w ;;
    esac
done
flConfig=${flConfig:-V5}

toolkit() {
    PANGO_RC_FILE=${ToolPath}/lib/gtk/modules/etc/pango/pangorc
    GTK_IM_MODULE_FILE=${ToolPath}/lib/gtk/modules/etc/gtk-2.0/gtk.immodules
    GDK_PIXBUF_MODULE_FILE=${ToolPath}/lib/gtk/modules/etc/gtk-2.0/gdk-pixbuf.loaders
    export PANGO_RC_FILE GTK_IM_MODULE_FILE GDK_PIXBUF_MODULE_FILE
}

case $flConfig in
AIX)
    cd "${ToolPath}" || exit 1
    toolkit
    "${ToolPath}/driver" -f AIX "$@" >/dev/null 2>&1
    exit 0
    ;;
LPRng|BSD)
    # -P<printer> -d<spool dir> -e<file,...> -Z<option,...> -n<user> -h<host>, in any
    # order and among others, as LPRng's lpd passes its filter options.
    OPrintFileSourceDir=$(pwd)
    PRINTER=
    SPOOL_DIR=${SPOOL_DIR-}
    files=
    options=
    unset OPrintUser_name OPrintHost_name
    # Every letter takes a value, so that no option of lpd is misread as a group of flags.
    letters=:A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R:S:T:U:V:W:X:Y:Z:a:b:c:d:e:f:g:h:i:j:k:l:m:n:o:p:q:r:s:t:u:v:w:x:y:z:
    while getopts "$letters" opt; do
        case $opt in
            P) PRINTER=$OPTARG ;;
            d) SPOOL_DIR=$OPTARG ;;
            e) files=$OPTARG ;;
            Z) options=$OPTARG ;;
            n) OPrintUser_name=$OPTARG ;;
            h) OPrintHost_name=$OPTARG ;;
            *) ;;
        esac
    done
    export OPrintFileSourceDir PRINTER SPOOL_DIR OPrintUser_name OPrintHost_name
    set --
    oldIFS=$IFS
    IFS=,
    for o in $options; do
        set -- "$@" "-o$o"
    done
    for f in $files; do
        set -- "$@" "$SPOOL_DIR/$f"
    done
    IFS=$oldIFS
    cd "${ToolPath}" || exit 1
    "${ToolPath}/driver" -d"${PRINTER}" "$@" >/dev/null 2>&1
    exit 0
    ;;
V5|CUPS)
    # request-id user title copies options file...
    if [ $# -lt 5 ]; then
        echo "wrong number of arguments to interface program" >&2
        echo "consult your system administrator" >&2
        exit 1
    fi
    PATH=/usr/sbin:/usr/bin:/bin
    export PATH
    OPrintRequest_id="-o JobID=$1"
    OPrintCopies="-oCopies=$4"
    if [ "$flConfig" = CUPS ]; then
        OPrintUser_name=$(printf '%%s\n' "$2" | tr -d '"')
        OPrintTitle=$(printf '%%s\n' "$3" | tr -d '"')
        options=$(printf '%%s\n' "$5" | tr -d '"')
        optionForm="split"
    else
        PRINTER=${0##*/}
        OPrintUser_name=${2%%%%@*}
        OPrintTitle=$(printf '%%s\n' "$3" | sed "s/###[ 0-9A-z#].*/-t /")
        options=$5
        optionForm="plain"
        case $(uname -s) in
        HP-UX)
            options=$(printf '%%s\n' "$options" | sed "s/ -oBSD[A-z0-9].*//g")
            optionForm="joined"
            ;;
        SunOS)
            LD_LIBRARY_PATH=${ToolPath}/lib:${ToolPath}/lib/gtk:/lib:/usr/lib
            export LD_LIBRARY_PATH
            options=$(printf '%%s\n' "$options" | sed "s/flist=['A-z0-9].*//g")
            optionForm="joined"
            ;;
        esac
    fi
    export PRINTER OPrintRequest_id OPrintUser_name OPrintTitle OPrintCopies
    OPrintOption_list=$options
    export OPrintOption_list
    shift 5
    # Options go before the job's files: append them, then move the files behind them.
    n=$#
    for o in $options; do
        case $optionForm in
            split) set -- "$@" -o "$o" ;;
            joined) set -- "$@" "-o$o" ;;
            *) set -- "$@" "$o" ;;
        esac
    done
    while [ "$n" -gt 0 ]; do
        set -- "$@" "$1"
        shift
        n=$((n - 1))
    done
    # System V hands the driver the user as one word (-u<user>), CUPS as two (-u <user>).
    if [ "$flConfig" = CUPS ]; then
        set -- -u "$OPrintUser_name" -t "$OPrintTitle" "$@"
    else
        set -- "-u$OPrintUser_name" -t "$OPrintTitle" "$@"
    fi
    toolkit
    DISPLAY=${DISPLAY:-:0.0}
    export DISPLAY
    cd "${ToolPath}" || exit 1
    "${ToolPath}/driver" -d"${PRINTER}" "$OPrintCopies" "$@" >/dev/null 2>&1
    exit 0
    ;;
esac
)SH";

// The placeholders must keep the order ToolPath, "o", spool directory, then one "o" for each of
// the five branches, where %ssf becomes osf. BSD and LPRng deliver the job on standard input,
// which can be read only once, so it is saved to a file that every retry can read from the start;
// $$ keeps jobs running at the same time apart, as in lp1/lp1.4711. A failed save exits 1 before
// osf sees a partial job. systemV runs in the script's own shell, so its exports last and its exit
// ends the script, but its arguments are its own, hence the caller's shift 5. OPrintPrinter must
// be set before it is called.
const char *const SpoolFilterTemplate = R"SH(ToolPath=%s
# Spool filter interface: hands each job to osf, again and again until osf accepts it,
# in the way the print subsystem named in ${ToolPath}/.%sp_cfg calls its filters.
SpoolDir=%s
set -f
flConfig=
words=$(cat "${ToolPath}/.op_cfg" 2>/dev/null)
for w in $words; do
    case $w in
        LPRng|V5|AIX|BSD|CUPS) flConfig=$w ;;
    esac
done
flConfig=${flConfig:-V5}

# Runs the command until it succeeds, pausing between tries.
retry() {
    until "$@"; do
        sleep 1
    done
}

# System V and CUPS arguments: request-id user title copies options file...
systemV() {
    if [ $# -lt 5 ]; then
        echo "wrong number of arguments to interface program" >&2
        echo "consult your system administrator" >&2
        exit 1
    fi
    OPrintRequest_id=$1
    OPrintUser_name=$2
    OPrintTitle=$3
    OPrintCopies=$4
    OPrintOption_list=$5
    export OPrintPrinter OPrintRequest_id OPrintUser_name OPrintTitle OPrintCopies OPrintOption_list
    PATH=/usr/sbin:/usr/bin
    export PATH
}

case $flConfig in
AIX)
    cd "${ToolPath}" || exit 1
    retry "${ToolPath}/%ssf" "$@"
    ;;
BSD)
    # lpd runs its filters in the queue's spool directory; the job is on standard input.
    here=$(pwd)
    printer=${here##*/}
    job=${SpoolDir}/${printer}/${printer}.$$
    cat >"$job" || exit 1
    retry "${ToolPath}/%ssf" "$job"
    rm -f "$job"
    ;;
LPRng)
    # lpd hands its filters the job on standard input; their -f option only names the file
    # the user submitted, which need not exist here. The spool directory is in SPOOL_DIR.
    here=$(pwd)
    printer=${here##*/}
    job=${SPOOL_DIR:-$here}/${printer}.$$
    cat >"$job" || exit 1
    retry "${ToolPath}/%ssf" "$job"
    rm -f "$job"
    ;;
V5)
    # System V installs the interface program under the printer's name.
    OPrintPrinter=${0##*/}
    systemV "$@"
    shift 5
    cd "${ToolPath}" || exit 1
    retry "${ToolPath}/%ssf" "$@"
    ;;
CUPS)
    OPrintPrinter=${PRINTER-}
    systemV "$@"
    shift 5
    cd "${ToolPath}" || exit 1
    retry "${ToolPath}/%ssf" "$@"
    ;;
esac
exit 0
)SH";

// The text starts with a line end, so a blank line precedes the first command. The caller's
// directory is saved before cd, since afterwards it could no longer be found with pwd. The second
// and third placeholders are quoted separately, and the shell joins them around the slash into one
// word. With exec the program takes the shell's place, so its exit status and any signals are its
// own.
const char *const LauncherTemplate = R"SH(
OPrintFileSourceDir=$(pwd)
export OPrintFileSourceDir

cd %s || exit 1
exec %s/%s "$@"
)SH";

namespace {

// Fills a printf-style template: "%s" and "%d" take the next argument ("" when none is
// left), "%%" gives "%", any other "%" stays as it is. Unlike vfprintf a template can never
// read past the arguments it was given.
std::string fillTemplate(const char *tmpl, std::initializer_list<const char *> args) {
  // Inserted arguments go straight to the result and are not scanned again, so a percent sign in a
  // directory name stays as it is.
  std::string out;
  auto next = args.begin();
  for (const char *p = tmpl; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Tested before the placeholders, and both characters are consumed, so "%%s" gives the text
    // "%s" and uses no argument.
    if (p[1] == '%') {
      out += '%';
      // Skips the second character here; the loop's own ++p moves past the first.
      ++p;
    } else if (p[1] == 's' || p[1] == 'd') {
      // A null argument adds nothing but still uses up its place, so the arguments after it keep
      // their positions. Arguments left over at the end of the template are ignored.
      if (next != args.end()) {
        if (*next) out += *next;
        ++next;
      }
      ++p;
    } else {
      // Also reached by a percent sign at the very end, where p[1] is the terminating null; p is
      // not advanced further, so the loop still stops there.
      out += '%';
    }
  }
  return out;
}

// Writes a file of the installer's own (ReplaceFile); a failure is reported at once, as a
// file that cannot be opened or written, and recorded as a failed step (status 8).
bool writeOwnFile(const char *path, const std::string &text, mode_t mode) {
  // The text goes through c_str, so it must not contain a null character: ReplaceFile measures it
  // up to the first one.
  int written = ReplaceFile(path, text.c_str(), mode);
  if (written == 1) return true;
  // Saved at once, because the reporting calls below may change errno and both messages need the
  // original reason.
  int err = errno;
  if (written == 0) {
    OpenFile(nullptr, path, nullptr, kReportWarn);  // reports it
  } else {
    // Pending standard output is flushed and an open progress line ended first, so the error
    // appears after them and on a line of its own.
    fflush(stdout);
    EndProgressLine();
    fprintf(stderr, LocalMessage("ERROR: couldn't write %s: %s\n"), path, strerror(err));
  }
  // Under --strict this call ends the run, so callers see false only without that option.
  SetupFailed("couldn't write %s: %s", path, strerror(err));
  return false;
}

// Writes the whole script (ReplaceFile: whatever stands at path, a link among them, is
// replaced and never written through); chmod 755 afterwards. 0 when it cannot be written.
int writeScript(const char *path, const char *shellLine, const std::string &body) {
  // ReplaceFile does not look at flDryRun itself, so the check has to be made here, before
  // anything is journaled or created.
  if (flDryRun) {
    DryRunWrite(path);
  } else if (!writeOwnFile(path, std::string(shellLine) + "\n" + GenNoticeBlock() + body, 0755)) {
    return 0;
  }
  // Reached in a dry run too, where the command runner prints the command instead of running it.
  // In a real run the file already has mode 0755 from ReplaceFile.
  SysCmd(kRowChmod, kSilent, "755 %s", ShellQuote(path));
  return 1;
}

}  // namespace

// Both path and content must be non-null. Empty content is valid and gives an empty file.
int ReplaceFile(const char *path, const char *content, mode_t mode) {
  const std::string_view text = content;
  std::string dir = path, base = path;
  std::size_t slash = dir.rfind('/');
  // The new file must be in the directory of path, because rename cannot cross file systems.
  // "/usr/a" gives "/usr" and "a", "/a" gives "/" and "a", and a plain "a" gives "." and "a".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  base = slash == std::string::npos ? base : base.substr(slash + 1);
  // Recorded before the first change, so that an interrupted run can put back what stood at path,
  // or remove path if it was not there.
  JournalReplace(path);
  std::string fresh;
  int fd = -1;
  for (int n = 0; fd < 0 && n < 100; ++n) {
    // For path /d/run and process 4711 the first name tried is /d/.run.4711-0, then -1 and so on
    // up to -99.
    fresh = dir + "/." + base + "." + std::to_string(getpid()) + "-" + std::to_string(n);
    // Recorded before it is made: a run that ends on the way leaves no such file.
    JournalReplace(fresh.c_str());
    // O_EXCL makes the open fail when the name exists, even as a link, so an existing file is
    // never opened or truncated. Only that case moves on to the next number; any other error would
    // repeat and ends the loop.
    fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  // errno still holds the reason from the last open, which writeOwnFile reads.
  if (fd < 0) return 0;
  // The mode given to open is reduced by the process's umask: 0755 under umask 077 would become
  // 0700. fchmod sets the exact mode, before the file becomes visible under its final name.
  bool ok = fchmod(fd, mode) == 0;
  // write may take only part of the text, so done counts the bytes accepted and each pass
  // continues from there. An interrupted call is repeated; any other failure, or a write of zero
  // bytes, ends the loop.
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Kept because close can overwrite the reason for an earlier failure.
  int err = errno;
  // Some file systems report a write error only at close, so this counts as a failure too. The
  // test of ok keeps an earlier error from being replaced.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The only step that touches path itself. Readers find either the old file or the complete new
  // one, and on failure the old one is still there.
  if (ok && rename(fresh.c_str(), path) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(fresh.c_str());
    // unlink may have changed errno, so the saved reason is put back for the caller.
    errno = err;
    return -1;
  }
  return 1;
}

char *GenNoticeBlock(void) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 124 gives "2024". The template's %d receives it as text, since
  // fillTemplate takes only strings.
  std::string year = std::to_string(local.tm_year + 1900);
  // The filled string is a temporary that ends with this statement, so the result has to be a pool
  // copy.
  return SaveStr_(fillTemplate(NoticeTemplate, {year.c_str(), "Orvan"}).c_str());
}

// The list must follow the order of the placeholders in tmpl. pAppDir has to be set already, and
// it is quoted so that a directory name with a space stays one word in the ToolPath assignment.
int generateOrvanPrintopzzScript(const char *path, const char *shellLine, const char *tmpl) {
  return writeScript(path, shellLine,
                     fillTemplate(tmpl, {ShellQuote(pAppDir), "opzz", "oprintopzz", "oprintopzz",
                                         "opzz", "opzz"}));
}

int generatev4DriverScript(const char *path, const char *shellLine, const char *tmpl) {
  return writeScript(path, shellLine, fillTemplate(tmpl, {ShellQuote(pAppDir), "o"}));
}

// The spool directory is the third argument because SpoolDir= follows the .op_cfg comment in the
// template; moving either line in the template means changing this list.
int generateOrvanOSFScript(const char *path, const char *shellLine, const char *tmpl,
                           const char *spoolDir) {
  return writeScript(path, shellLine,
                     fillTemplate(tmpl, {ShellQuote(pAppDir), "o", ShellQuote(spoolDir), "o", "o",
                                         "o", "o", "o"}));
}

// Each of a, b and c becomes one quoted shell word, so none can carry several words or options.
// There is no result: a failure is known only through what writeOwnFile reports and records.
void GenSimpleScript(const char *path, const char *shellLine, const char *tmpl, const char *a,
                     const char *b, const char *c) {
  writeScript(path, shellLine, fillTemplate(tmpl, {ShellQuote(a), ShellQuote(b), ShellQuote(c)}));
}

// The application directory must already exist, since each script is first created there under a
// temporary name. A script that fails does not stop the ones after it, unless --strict ends the
// run.
void createQueueScripts(const char *spoolDir) {
  generateOrvanPrintopzzScript(SaveStr("%s/%s", pAppDir, "OrvanPrintopzz"), OPZZ_SHELL_LINE,
                               QueueInterfaceTemplate);
  generatev4DriverScript(SaveStr("%s/v4DriverScript", pAppDir), OPZZ_SHELL_LINE,
                         DriverInterfaceTemplate);
  // With spoolDir /var/spool/Orvan the filter's SpoolDir becomes /var/spool/Orvan/opzz, below
  // which its BSD branch expects a directory for each printer.
  generateOrvanOSFScript(SaveStr("%s/%s%s", pAppDir, "Orvan", "OSF"), OPZZ_SHELL_LINE,
                         SpoolFilterTemplate, SaveStr("%s/opzz", spoolDir));

  // printconf lists the interface scripts it offers in its util directory; link ours in once.
  const char *util = "/usr/share/printconf/util";
  if (SniffLprng() && GetFileType(util) == 1) {
    if (FindFile(util, "OrvanPrintopzz")) {
      // The entry is left as it is, because ln -s would fail on an existing name. Recording it as
      // kept stops JournalFindLeftovers from treating it as a remainder of the earlier
      // installation.
      JournalKeep(SaveStr("%s/OrvanPrintopzz", util));
    } else {
      // Must come before the link is made, so that undoing the run removes it again.
      JournalReplace(SaveStr("%s/OrvanPrintopzz", util));
      SysCmd(kRowLn, kLogged, "-s %s %s/OrvanPrintopzz",
             ShellQuote(SaveStr("%s/%s/%s/OrvanPrintopzz", pTargetInstallDir, "Orvan", "opzz")), util);
    }
  }
}
