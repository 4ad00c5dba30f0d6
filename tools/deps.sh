#!/usr/bin/env bash
# The Debian packages Velmora needs: installed when run as root, otherwise named in the
# apt-get line to run, and the caller stops. Used by `make run`, `make test` and .ci/run.
#
#   tools/deps.sh run    building and running the station
#   tools/deps.sh test   that, and building and running every test
#
# Optional packages (a test skips, saying why, without them) are installed by root and only
# named to others.
set -euo pipefail

run_pkgs=(cmake g++ make libncurses-dev)
test_pkgs=("${run_pkgs[@]}" libgtest-dev libgmock-dev libbenchmark-dev python3 tmux)
optional_pkgs=(direwolf)  # the software TNC of the AGW system test

case "${1:-test}" in
  run) need=("${run_pkgs[@]}") optional=() ;;
  test) need=("${test_pkgs[@]}") optional=("${optional_pkgs[@]}") ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps: not a Debian system; make sure these are installed: ${need[*]} ${optional[*]}" >&2
  exit 0
fi

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=() missing_optional=()
for p in "${need[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${optional[@]}"; do installed "$p" || missing_optional+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -q "${missing[@]}"
  fi
  if [ ${#missing_optional[@]} -gt 0 ] && ! apt-get install -y -q "${missing_optional[@]}"; then
    echo "deps: could not install ${missing_optional[*]}; the tests that need them skip" >&2
  fi
  exit 0
fi

if [ ${#missing_optional[@]} -gt 0 ]; then
  echo "deps: optional, for the tests that skip without them:" \
    "sudo apt-get install ${missing_optional[*]}" >&2
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
