# Sourced by the scripts: installs what the build and the tests need from
# Debian's packages, only when something is missing.

QVX_PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libxcb1-dev xvfb xauth
  librtmidi-dev libasound2-dev libjack-jackd2-dev jackd2
  libfluidsynth-dev libglib2.0-dev fluid-soundfont-gm libsndfile1-dev fluidsynth
  python3-mido midicsv
  clang libclang-rt-14-dev
)

qvx_install_deps() {
  local missing=()
  local p
  for p in "${QVX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# QVX_JOBS caps the parallel jobs (a shared machine); default: every core.
qvx_jobs() { echo "${QVX_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Configures and builds into the given folder with extra CMake arguments.
qvx_build() {
  local dir=$1
  shift
  cmake -S "$QVX_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(qvx_jobs)"
}
