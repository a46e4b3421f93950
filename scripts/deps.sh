# Debian packages the build, the tests and the benchmarks need; sourced by scripts/test and scripts/demo.
# One list for the whole project: add a package here with a word on who needs it.
# Not here on purpose: lprng, lpr, cups-daemon and cups-client (their daemons would start
# printing on this machine); the SysCmd and printing tests fetch them with apt-get into the
# build tree and unpack them only inside a sandbox.
OPZZ_PACKAGES=(
  cmake ninja-build g++ make pkg-config   # build
  libgtest-dev libgmock-dev               # tests
  libbenchmark-dev                        # bench/
  clang libclang-rt-14-dev                # libFuzzer targets in tests/fuzz
  util-linux procps psmisc coreutils      # sandbox (unshare, mount), process tests
  tar gzip sed                            # the installer's own commands
  zlib1g-dev                              # setup: zlib's header for decompressing the medium in process (libz.so.1 is loaded at run time)
  gpgv gnupg                              # medium signatures: setup --keyring, mkmedium --sign and its tests
  shellcheck                              # lint of the generated queue scripts
  acl attr                                # tests/SysCmd: access control lists and extended attributes (setfacl, setfattr)
  libgdbm-dev                             # reference store for the database benchmark
  w3m                                     # reference layout for the help benchmark and tests
  lynx                                    # second reference layout for the help benchmark
  tmux                                    # menu screens on a real terminal (tests/TextMenu)
)

# Installs what is missing when run as root; otherwise names what to install and fails.
opzz_ensure_packages() {
  local missing=() p
  for p in "${OPZZ_PACKAGES[@]}"; do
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
