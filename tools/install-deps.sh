#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Safe to run any number of times. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
  # build and test
  cmake g++ make pkg-config libgtest-dev libbenchmark-dev
  # pcmchange command-line tool: WAV reading and writing
  libsndfile1-dev
  # run script and benchmark peers (never linked into the product)
  sox hyperfine samplerate-programs xvfb xauth
  # sound-server layer: PulseAudio client library; a private server and its tools for the tests
  libpulse-dev pulseaudio pulseaudio-utils
  # audio EXE: LAME inside the encoder library, mpg123 and nettle (DES) inside the player stub;
  # lame and mpg123 command-line tools as benchmark peers
  libmp3lame-dev libmpg123-dev nettle-dev lame mpg123
  # live display: FFTW 3 for the spectrum (double-precision real-to-half-complex transform)
  libfftw3-dev
  # windows: Qt 6 Widgets, its SVG icon support and Chinese translations, and Chinese fonts on screen
  # (Noto CJK for the text, AR PL UKai for the Kai-style status line and labels)
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-translations-l10n fonts-noto-cjk fonts-arphic-ukai
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
