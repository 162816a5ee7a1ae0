#!/usr/bin/env bash
# Builds the Debian package of the build tree with cpack, checks its
# control fields, unpacks it without installing it (dpkg -x) and runs the
# unpacked zelta --version.
#   deb_package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(find "$work/out" -maxdepth 1 -name 'zelta_*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no zelta_*.deb written"; }

dpkg-deb -f "$deb" Package Version Maintainer Depends > "$work/control"
grep -q '^Package: zelta$' "$work/control" || fail "Package field: $(cat "$work/control")"
grep -q '^Maintainer: .' "$work/control" || fail "no Maintainer field"
# the dependencies come from the libraries the programs link
depends=$(sed -n 's/^Depends: //p' "$work/control")
for lib in libc6 libstdc++6; do
    case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
if grep -q '^ZELTA_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    case "$depends" in *libqt6widgets6*) ;; *) fail "Depends lacks libqt6widgets6: $depends" ;; esac
fi

dpkg -x "$deb" "$work/root"
[ -x "$work/root/usr/bin/zelta" ] || fail "usr/bin/zelta not in the package"
version=$(dpkg-deb -f "$deb" Version)
[ "$("$work/root/usr/bin/zelta" --version)" = "zelta $version" ] || fail "zelta --version from the package"
echo "$(basename "$deb"): Depends: $depends"
