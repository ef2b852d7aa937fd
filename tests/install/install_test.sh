#!/usr/bin/env bash
# install_test.sh BUILD_DIR PROGRAM.c: installs BUILD_DIR into a temporary
# prefix, builds PROGRAM.c with gcc through pkg-config (shared, then static)
# and runs both; runs the installed admin command; then lists the shared
# library's exported names.
set -euo pipefail
build=$1
prog=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

pcdir=$(dirname "$(find "$prefix" -name tarnwick.pc | head -1)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir tarnwick)
export TARNWICK_ROOT=$work/root

# Shared: the program runs against the installed .so.
gcc -Wall -Werror -o "$work/hello-shared" "$prog" $(pkg-config --cflags --libs tarnwick)
out=$(LD_LIBRARY_PATH=$libdir "$work/hello-shared")
[ "$out" = "root=$TARNWICK_ROOT" ]
ldd "$work/hello-shared" | grep "libtarnwick.so" >/dev/null

# Static: the archive and its private dependencies.
gcc -Wall -Werror -o "$work/hello-static" "$prog" $(pkg-config --cflags tarnwick) \
    -Wl,-Bstatic -ltarnwick -Wl,-Bdynamic -L"$libdir" $(pkg-config --static --libs-only-l tarnwick | sed 's/-ltarnwick//')
out=$("$work/hello-static")
[ "$out" = "root=$TARNWICK_ROOT" ]
if ldd "$work/hello-static" | grep "libtarnwick.so" >/dev/null; then
    echo "static program loads the shared library" >&2
    exit 1
fi

# The admin command is installed with the library and runs.
"$prefix/bin/tarnwick" --help | grep "^usage: tarnwick" >/dev/null

# Exports: every defined dynamic symbol is a plain C name (no C++ mangling).
so=$(ls "$libdir"/libtarnwick.so | head -1)
bad=$(nm -D --defined-only "$so" | awk '{print $3}' | grep '^_Z' || true)
if [ -n "$bad" ]; then
    echo "C++ names exported by the shared library:" >&2
    echo "$bad" | head -20 >&2
    exit 1
fi
echo "install test passed"
