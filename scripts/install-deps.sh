#!/bin/sh
# Installs the Debian packages korvel needs to build, test and run (Python's xarray for the
# README's recipe that merges the output files, which a test runs). Packages already present
# are left alone; when something is missing and neither root nor sudo is available, the
# script names the packages to install and stops.
set -e
packages="g++ cmake ninja-build make pkg-config
  libgtest-dev libgmock-dev
  libopenmpi-dev openmpi-bin
  libnetcdf-dev netcdf-bin
  libmetis-dev
  liblapacke-dev liblapack-dev libblas-dev
  python3-xarray python3-netcdf4"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO="sudo -n"
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  SUDO="sudo"
else
  echo "korvel needs these Debian packages, which are not installed:" >&2
  echo " $missing" >&2
  echo "Install them as root, then run this command again:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
