#!/usr/bin/env bash
# Makes the Debian package of the build in $1 (version $2) into a temporary folder and
# checks it: its file name, that dpkg-shlibdeps found the libraries the program and its
# on-demand libraries link, that everything lies under /usr, and that lintian reports no
# error. Exits 77 (skipped) where the packaging tools are not installed.
set -euo pipefail
build=$1
version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup --tests)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
deb="$work/kadrel_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work"; echo "FAIL: no $deb"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in 'libavformat[0-9]' 'libavcodec[0-9]' 'libswresample[0-9]' 'libtag1v5' 'libsqlite3-0' 'libstdc\+\+6' 'libjs-chart\.js'; do
  grep -Eq "(^|, )$library" <<<"$depends" || fail "Depends lacks $library"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/kadrel ./usr/lib/kadrel/Kadrel.ax ./usr/lib/kadrel/Kadrel.CRL ./usr/lib/kadrel/libNVIntrfc.so \
  ./usr/lib/kadrel/libkadrel_ffmpeg.so ./usr/lib/kadrel/libkadrel_taglib.so ./usr/lib/kadrel/kadrel-serve \
  ./usr/share/man/man1/kadrel.1.gz \
  ./usr/share/bash-completion/completions/kadrel ./usr/share/doc/kadrel/copyright ./usr/share/doc/kadrel/README.md \
  ./usr/lib/systemd/user/kadrel-watch.service; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
outside=$(grep -v '^\./usr/' <<<"$contents" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
description=$(dpkg-deb -f "$deb" Description)
[ "$(wc -l <<<"$description")" -gt 1 ] || fail "no long description: $description"

if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian reports errors"
fi
grep -v 'running with root privileges' "$work/lintian.log" || true

[ "$failures" -eq 0 ] || exit 1
echo "package checks passed"
