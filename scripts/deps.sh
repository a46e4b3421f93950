# Debian packages of the project; sourced by scripts/test and scripts/demo.
# Add a package to the list of who needs it, with a word on what for.
# Not here on purpose: lprng, lpr, cups-daemon and cups-client (their daemons would start
# printing on this machine); the SysCmd and printing tests fetch them with apt-get into the
# build tree and unpack them only inside a sandbox.

# The main job (scripts/demo): build the installer and the tools, make a medium, install it
# in the sandbox.
OPZZ_PACKAGES=(
  cmake ninja-build g++ make pkg-config   # build
  util-linux procps psmisc coreutils      # sandbox (unshare, mount), the installer's process looks
  tar gzip sed                            # the installer's own commands
  gpgv                                    # medium signatures: setup --keyring
  zlib1g-dev                              # setup: zlib's header for decompressing the medium in process (libz.so.1 is loaded at run time)
)

# Besides, for the test command (scripts/test): tests, fuzz targets, benchmarks and their
# references.
OPZZ_TEST_PACKAGES=(
  libgtest-dev libgmock-dev               # tests
  libbenchmark-dev                        # bench/
  clang libclang-rt-14-dev                # libFuzzer targets in tests/fuzz
  gnupg                                   # mkmedium --sign and the signature tests
  shellcheck                              # lint of the generated queue scripts
  acl attr                                # tests/SysCmd: access control lists and extended attributes (setfacl, setfattr)
  libgdbm-dev                             # reference store for the database benchmark
  w3m                                     # reference layout for the help benchmark and tests
  lynx                                    # second reference layout for the help benchmark
  tmux                                    # menu screens on a real terminal (tests/TextMenu)
  acl                                     # setfacl for the ACL cases of the trust tests
  pandoc                                  # manual pages: docs/man/*.md to roff at build time
  groff man-db                            # the pages checked with man --warnings (tests/docs)
  bash-completion                         # completion of setup and printqueue (tests/docs)
  debhelper lintian fakeroot dpkg-dev     # the tools' Debian package (debian/, tests/docs)
  jq python3                              # the --json documents checked with a JSON parser
  locales                                 # locale sources: tests make fr_FR and ISO 8859-1 locales in the build tree
  x11-utils                               # luit: ISO 8859-1 terminals for the screen tests (tests/TextMenu)
  python3                                 # scripts/mutate (the mutation run) and its table check in tests/layout
  ccache                                  # scripts/mutate: its workers' rebuilds of restored files
  e2fsprogs                               # mkfs.ext4: the power-cut tests' disk image (tests/install)
)

# Installs what is missing of the packages named (default: the main job's) when run as root;
# otherwise names what to install and fails.
opzz_ensure_packages() {
  local missing=() p
  [ $# -gt 0 ] || set -- "${OPZZ_PACKAGES[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" </dev/null
}
