# shellcheck shell=bash
# Shared by the scripts in this folder: where the tree is, how to install what the
# builds and tests need, and how to build. Sourced, never run.

MIC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MIC_BUILD_PREFIX=${MIC_BUILD_PREFIX:-$MIC_ROOT/build-ci}
MIC_JOBS=${MIC_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Everything the two builds and the tests use: the compilers, GoogleTest, PulseAudio
# (the tests start private servers and play through pacat), PipeWire with its session
# manager, PulseAudio layer and a session bus (the end-to-end tests run on it too),
# sox for making and measuring sound, tmux for the terminal tests, mingw-w64 for the
# Windows build, Wine (wine64, and wine for its wineserver) to run the Windows build;
# libasound's headers and ALSA's PulseAudio plugin (the ALSA backend's tests reach the
# rig's server through it); the readers the compatibility table opens our files with
# (sox, sndfile-programs' sndfile-info, ffmpeg's ffprobe, python3's wave, file,
# alsa-utils' aplay); for the packages, dpkg-dev and file (cpack's dependency list),
# man-db (checking the manual pages), lintian (Debian's package checks), unzip (listing
# the Windows zip) and nsis (the Windows installer).
MIC_PACKAGES=(
  cmake make g++ pkg-config
  libgtest-dev googletest
  libpulse-dev pulseaudio pulseaudio-utils sox tmux procps
  libasound2-dev libasound2-plugins
  pipewire pipewire-pulse pipewire-bin wireplumber libpipewire-0.3-dev dbus-daemon
  mingw-w64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine64 wine
  sndfile-programs ffmpeg python3 alsa-utils
  dpkg-dev file man-db lintian unzip nsis
)

mic_step() { printf '\n== %s\n' "$*"; }

mic_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "need root or sudo to run: $*" >&2
    return 1
  fi
}

# What bench/run needs beyond that: strace counts the programs' write calls, arecord
# records through the server's ALSA plugin. CI does not run the benchmarks.
MIC_BENCH_PACKAGES=(python3 strace alsa-utils libasound2-plugins valgrind)

# mic_install_packages [PACKAGE...]: installs those (by default MIC_PACKAGES) that are
# missing, so a second run asks apt nothing.
mic_install_packages() {
  local missing=() pkg
  [ $# -gt 0 ] || set -- "${MIC_PACKAGES[@]}"
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "all packages present"
    return 0
  fi
  echo "installing: ${missing[*]}"
  mic_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    mic_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# mic_build DIR [cmake options...]: configure (again, if DIR exists) and build all.
# MIC_TARGETS, if set, names the only targets to build.
mic_build() {
  local dir=$1
  shift
  cmake -S "$MIC_ROOT" -B "$dir" "$@" &&
    cmake --build "$dir" -j "$MIC_JOBS" ${MIC_TARGETS:+--target $MIC_TARGETS}
}
