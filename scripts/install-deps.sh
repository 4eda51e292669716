#!/bin/sh
# Installs the Debian packages korvel needs to build, test and run.
set -e
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake ninja-build make pkg-config \
  libgtest-dev \
  libopenmpi-dev openmpi-bin \
  libnetcdf-dev netcdf-bin \
  libmetis-dev \
  liblapacke-dev liblapack-dev libblas-dev \
  >/dev/null
