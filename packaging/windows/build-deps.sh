#!/usr/bin/env bash
# Cross-builds qmsong's libraries for 64-bit Windows (mingw-w64, static) from Debian's source
# packages of this release: yaml-cpp, libsndfile (WAV only: no FLAC, Vorbis, Opus or MPEG codecs),
# libebur128, and libsmf with the part of glib it needs (glib's own dependencies zlib, PCRE2, libffi
# and gettext's libintl are built first). Each library is built once; PREFIX/.built-NAME marks it.
# Prints how long each took.
# Usage: build-deps.sh PREFIX   (headers in PREFIX/include, archives in PREFIX/lib, .pc files)
set -euo pipefail
prefix=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
host=x86_64-w64-mingw32
jobs=$(nproc)
libs=(yaml-cpp libebur128 libsndfile zlib pcre2 libffi gettext glib2.0 libsmf)

missing=0
for lib in "${libs[@]}"; do [ -f "$prefix/.built-$lib" ] || missing=1; done
[ $missing = 0 ] && exit 0

mkdir -p "$prefix"
work="$prefix.work"
rm -rf "$work"
mkdir -p "$work/src" "$work/lists/partial" "$work/cache/archives/partial"
trap 'rm -rf "$work"' EXIT

# apt-get source through a private list, leaving the system's apt configuration alone.
read -r mirror suite < <("$here/../linux/debian-mirror.sh") || {
  echo "build-deps: no Debian mirror in apt's sources" >&2
  exit 1
}
echo "deb-src $mirror $suite main" >"$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -qq update

# fetch PACKAGE: unpacks Debian's source package into $work/src/PACKAGE and prints that folder. With
# the Debian part missing from the mirror, the upstream tarball alone (without Debian's patches).
fetch() {
  local package=$1 dir="$work/src/$1"
  mkdir -p "$dir.dl"
  (cd "$dir.dl" && apt-get "${apt_opts[@]}" -qq source --download-only "$package" >/dev/null 2>&1) || true
  local dsc
  dsc=$(ls "$dir.dl"/*.dsc 2>/dev/null | head -1)
  if [ -n "$dsc" ] && dpkg-source --no-check -x "$dsc" "$dir" >/dev/null 2>&1; then
    :
  else
    local orig
    orig=$(ls "$dir.dl"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1)
    [ -n "$orig" ] || { echo "build-deps: no source of $package on $mirror" >&2; exit 1; }
    echo "build-deps: $package: the mirror lacks Debian's part; building the upstream source" >&2
    mkdir -p "$dir"
    tar -xf "$orig" -C "$dir" --strip-components=1
  fi
  rm -rf "$dir.dl"
  # One time for every file: Debian's patches must not look like edits that ask make to rerun the
  # autotools.
  find "$dir" -exec touch -h -d @"$(date +%s)" {} +
  echo "$dir"
}

# The cross tools, for the build systems that read them from the environment.
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
export CFLAGS="-O2" CXXFLAGS="-O2"
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER $RC)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cat >"$work/cross.ini" <<EOF
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$AR'
strip = '$host-strip'
windres = '$RC'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'

[built-in options]
c_args = ['-I$prefix/include']
c_link_args = ['-L$prefix/lib']
cpp_args = ['-I$prefix/include']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

# run LOG COMMAND...: runs quietly into $work/LOG; on failure shows its end.
run() {
  local log="$work/$1.log"
  shift
  "$@" >>"$log" 2>&1 || { echo "build-deps: failed: $*" >&2; tail -30 "$log" >&2; exit 1; }
}

cmake_build() { # LIB SOURCE [cmake options...]
  local lib=$1 src=$2
  shift 2
  run "$lib" cmake -S "$src" -B "$work/build-$lib" "${cmake_cross[@]}" "$@"
  run "$lib" cmake --build "$work/build-$lib" -j"$jobs"
  run "$lib" cmake --install "$work/build-$lib"
}

autotools_build() { # LIB SOURCE [configure options...]
  local lib=$1 src=$2
  shift 2
  mkdir -p "$work/build-$lib"
  (cd "$work/build-$lib" && run "$lib" "$src/configure" --host=$host --prefix="$prefix" --enable-static \
    --disable-shared "$@")
  run "$lib" make -C "$work/build-$lib" -j"$jobs"
  run "$lib" make -C "$work/build-$lib" install
}

build_yaml-cpp() {
  cmake_build yaml-cpp "$(fetch yaml-cpp)" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=OFF
}

build_libebur128() {
  cmake_build libebur128 "$(fetch libebur128)" -DENABLE_TESTS=OFF
}

# WAV (16-bit, float, RF64) is built in; FLAC would need libFLAC, libogg, libvorbis and libopus too.
build_libsndfile() {
  cmake_build libsndfile "$(fetch libsndfile)" -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON
}

# zlib's own makefiles for mingw are not in Debian's source; its library is these files.
build_zlib() {
  local src objects=()
  src=$(fetch zlib)
  mkdir -p "$work/build-zlib"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    run zlib $CC $CFLAGS -c "$src/$f.c" -o "$work/build-zlib/$f.o"
    objects+=("$work/build-zlib/$f.o")
  done
  run zlib $AR rcs "$prefix/lib/libz.a" "${objects[@]}"
  install -D -m644 -t "$prefix/include" "$src/zlib.h" "$src/zconf.h"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$prefix" "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")" >"$prefix/lib/pkgconfig/zlib.pc"
}

build_pcre2() {
  cmake_build pcre2 "$(fetch pcre2)" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
}

build_libffi() {
  autotools_build libffi "$(fetch libffi)" --disable-docs --disable-multi-os-directory
}

# Only gettext's runtime library (libintl), which glib requires; glib's own messages stay English.
build_gettext() {
  local src
  src=$(fetch gettext)
  mkdir -p "$work/build-gettext"
  (cd "$work/build-gettext" && run gettext "$src/gettext-runtime/configure" --host=$host --prefix="$prefix" \
    --enable-static --disable-shared --disable-libasprintf --disable-java --disable-csharp \
    --disable-openmp --disable-curses --without-libiconv-prefix --without-libintl-prefix)
  run gettext make -C "$work/build-gettext/intl" -j"$jobs"
  run gettext make -C "$work/build-gettext/intl" install
}

# GLib's core library only (libsmf uses nothing else); the configure step still looks for what
# GObject and GIO would need (libffi, zlib), so those are built above.
build_glib2.0() {
  local src build="$work/build-glib2.0"
  src=$(fetch glib2.0)
  run glib2.0 meson setup "$build" "$src" --cross-file "$work/cross.ini" --prefix "$prefix" \
    --wrap-mode nodownload --buildtype release -Ddefault_library=static -Dtests=false -Dinstalled_tests=false -Dnls=disabled \
    -Dman=false -Dgtk_doc=false -Dsysprof=disabled -Dlibelf=disabled -Dselinux=disabled -Dxattr=false \
    -Dlibmount=disabled -Ddtrace=false -Dsystemtap=false
  run glib2.0 ninja -C "$build" -j"$jobs" glib/libglib-2.0.a
  local inc="$prefix/include/glib-2.0"
  mkdir -p "$inc/glib/deprecated" "$prefix/lib/glib-2.0/include"
  install -m644 "$src/glib/glib.h" "$inc/"
  install -m644 "$src"/glib/g*.h "$inc/glib/"
  install -m644 "$src"/glib/deprecated/*.h "$inc/glib/deprecated/"
  install -m644 "$build/glib/glibconfig.h" "$prefix/lib/glib-2.0/include/"
  install -m644 "$build/glib/libglib-2.0.a" "$prefix/lib/"
  install -m644 "$build/meson-private/glib-2.0.pc" "$prefix/lib/pkgconfig/"
}

# libsmf's library is its five C files; its configure would look for the shell's readline too.
build_libsmf() {
  local src objects=() cflags version
  src=$(fetch libsmf)
  cflags=$(pkg-config --cflags glib-2.0)
  version=$(sed -n 's/^AC_INIT(\[libsmf\],\[\([^]]*\)\].*/\1/p' "$src/configure.ac")
  mkdir -p "$work/build-libsmf"
  # Of configure's results the library uses only its version.
  echo "#define PACKAGE_VERSION \"$version\"" >"$work/build-libsmf/config.h"
  for f in smf smf_decode smf_load smf_save smf_tempo; do
    # shellcheck disable=SC2086 # the flags are words
    run libsmf $CC $CFLAGS $cflags -I"$work/build-libsmf" -DG_LOG_DOMAIN='"libsmf"' -c "$src/src/$f.c" -o "$work/build-libsmf/$f.o"
    objects+=("$work/build-libsmf/$f.o")
  done
  run libsmf $AR rcs "$prefix/lib/libsmf.a" "${objects[@]}"
  install -m644 "$src/src/smf.h" "$prefix/include/"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: smf\nDescription: Standard MIDI File library\nVersion: %s\nRequires: glib-2.0\nLibs: -L${libdir} -lsmf -lws2_32\nCflags: -I${includedir}\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/smf.pc"
}

mkdir -p "$prefix/lib/pkgconfig"
for lib in "${libs[@]}"; do
  [ -f "$prefix/.built-$lib" ] && continue
  start=$SECONDS
  "build_$lib"
  touch "$prefix/.built-$lib"
  echo "build-deps: $lib built for Windows in $((SECONDS - start)) s" >&2
done
