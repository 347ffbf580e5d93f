#!/usr/bin/env bash
# Prints the Debian mirror and release that apt on this machine uses ("URL SUITE"), for the release
# tools that fetch from it themselves (debootstrap, the SDL2 source). Status 1 when there is none.
set -euo pipefail
mirror=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '$2 !~ /security/ {print $2; exit}')
[ -n "$mirror" ] || mirror=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
  awk '$2 !~ /security/ {print $2; exit}')
[ -n "$mirror" ] || exit 1
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
echo "$mirror $suite"
