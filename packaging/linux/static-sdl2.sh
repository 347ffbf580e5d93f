#!/usr/bin/env bash
# Builds SDL2's audio subsystem as a static library for the portable programs: Debian's libSDL2.a
# links PulseAudio, ALSA, Wayland, DRM and more directly, while this one loads the PulseAudio
# (PipeWire through its Pulse server) and ALSA client libraries at run time and has no video.
# The source is Debian's, of the version of the installed libsdl2-dev, so its headers match; the
# Debian patches touch only SDL's own packaging and are not needed.
# Usage: static-sdl2.sh PREFIX   makes PREFIX/lib/libSDL2.a; a copy is kept in $QM_RELEASE_CACHE
# (default /var/cache/qmfix-release, or ~/.cache/qmfix-release) for the next build folders.
set -euo pipefail
prefix=$1
[ -f "$prefix/lib/libSDL2.a" ] && exit 0

version=$(dpkg-query -W -f='${source:Version}' libsdl2-dev)
cache=${QM_RELEASE_CACHE:-/var/cache/qmfix-release}
mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ] || cache="${XDG_CACHE_HOME:-$HOME/.cache}/qmfix-release"
kept="$cache/sdl2-audio-$version"
if [ -f "$kept/lib/libSDL2.a" ]; then
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$kept" "$prefix"
  exit 0
fi
read -r mirror suite < <("$(dirname "$0")/debian-mirror.sh") || {
  echo "static-sdl2: no Debian mirror in apt's sources" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# apt-get source through a private list, leaving the system's apt configuration alone.
echo "deb-src $mirror $suite main" >"$work/sources.list"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
echo "static-sdl2: building SDL2 $version from $mirror (once, kept in $kept)" >&2
apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "libsdl2=$version" >/dev/null)
tar -xzf "$work"/src/libsdl2_*.orig.tar.gz -C "$work/src"
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'SDL2-*' | head -1)

cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix.new" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_CCACHE=OFF \
  -DSDL_VIDEO=OFF -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF \
  -DSDL_HIDAPI=OFF -DSDL_POWER=OFF -DSDL_FILESYSTEM=OFF -DSDL_LOCALE=OFF -DSDL_MISC=OFF \
  -DSDL_DBUS=OFF -DSDL_IBUS=OFF -DSDL_LIBSAMPLERATE=OFF \
  -DSDL_PULSEAUDIO=ON -DSDL_PULSEAUDIO_SHARED=ON -DSDL_ALSA=ON -DSDL_ALSA_SHARED=ON \
  -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_OSS=OFF -DSDL_ESD=OFF -DSDL_ARTS=OFF \
  -DSDL_NAS=OFF -DSDL_DISKAUDIO=ON -DSDL_DUMMYAUDIO=ON >"$work/configure.log" 2>&1 ||
  { tail -20 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -20 "$work/build.log" >&2; exit 1; }
rm -rf "$prefix.new"
cmake --install "$work/build" >/dev/null
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
if mkdir -p "$cache" 2>/dev/null; then
  rm -rf "$kept.new"
  cp -a "$prefix" "$kept.new" && mv "$kept.new" "$kept"
fi
