#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks the installed
# files, runs the installed zelta, and builds a small program against the
# installed libraries twice: with find_package(zelta) and with pkg-config.
#   install_and_consume.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -euo pipefail
build="$1"; source="$2"; cxx="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

for f in bin/zelta bin/zeltacheck include/zelta/dbnSamples.h include/zelta/roiFile.h \
         include/zelta/zeltaVersion.h; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# under lib/ or lib/<multiarch>/
for f in libdbn.a libmrf_roi.a cmake/zelta/zeltaConfig.cmake cmake/zelta/zeltaConfigVersion.cmake \
         cmake/zelta/zeltaTargets.cmake pkgconfig/zelta.pc; do
    [ -n "$(find "$prefix"/lib* -path "*/lib*/$f")" ] || fail "lib/$f is not installed"
done
if grep -q '^ZELTA_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    [ -x "$prefix/bin/zelta_gui" ] || fail "bin/zelta_gui is not installed"
    [ -f "$prefix/share/applications/zelta_gui.desktop" ] || fail "no desktop entry"
    [ -n "$(find "$prefix/share/icons" -name zelta_gui.png)" ] || fail "no icon"
    grep -q '^Exec=zelta_gui$' "$prefix/share/applications/zelta_gui.desktop" || fail "desktop entry Exec"
fi
if grep -q '^HELP2MAN_EXECUTABLE:FILEPATH=/' "$build/CMakeCache.txt"; then
    for page in zelta zelta-study zelta-init zelta-roi-state; do
        [ -f "$prefix/share/man/man1/$page.1" ] || fail "no man page $page.1"
    done
    grep -q 'median' "$prefix/share/man/man1/zelta-init.1" || fail "zelta-init.1 lacks the options"

fi

# Every installed header compiles on its own from the installed tree.
for h in "$prefix"/include/zelta/*.h; do
    echo "#include <zelta/$(basename "$h")>" > "$work/one.cpp"
    "$cxx" -std=c++20 -fsyntax-only -I"$prefix/include" "$work/one.cpp" ||
        fail "$(basename "$h") does not compile from the installed tree"
done

version=$(grep -o 'ZELTA_VERSION "[^"]*"' "$prefix/include/zelta/zeltaVersion.h" | cut -d'"' -f2)
[ "$("$prefix/bin/zelta" --version)" = "zelta $version" ] || fail "installed zelta --version"

# find_package(zelta)
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" > "$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "configure"; }
cmake --build "$work/consumer" > "$work/consumer-build.log" 2>&1 || { cat "$work/consumer-build.log"; fail "build"; }
(cd "$work" && "$work/consumer/consumer") > "$work/out.txt" || { cat "$work/out.txt"; fail "consumer run"; }
# the ROI file reader's own line, then the program's
expected=$(printf '1 regions, total 2 voxels\nzelta %s: counts 2 2, regions 1' "$version")
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "consumer printed $(cat "$work/out.txt")"

# pkg-config
pc="$(dirname "$(find "$prefix" -name zelta.pc)")"
flags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs zelta)
[ "$(PKG_CONFIG_PATH="$pc" pkg-config --modversion zelta)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2086
"$cxx" -std=c++20 "$source/tests/install/consumer/consumer.cpp" -o "$work/pc-consumer" $flags ||
    fail "pkg-config build"
(cd "$work" && "$work/pc-consumer") > "$work/out2.txt" || fail "pkg-config consumer run"
cmp -s "$work/out.txt" "$work/out2.txt" || fail "pkg-config consumer printed $(cat "$work/out2.txt")"
echo "installed, consumed with find_package and pkg-config: zelta $version"
