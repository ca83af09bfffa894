#!/usr/bin/env bash
# CI's check of the package as a user meets it: installs the package of the build in
# $1 with apt, runs `kadrel acquire` from PATH as "nobody" with an empty HOME in a
# folder of its own, reads `man kadrel` and tab-completes, then removes the package and
# checks that nothing of it is left in /usr.
# It changes the machine, so it runs only as root and only where no kadrel is installed
# already; elsewhere it says why and does nothing.
set -euo pipefail
build=$1
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then echo "system install check skipped: it needs root"; exit 0; fi
state=$(dpkg-query -W -f='${db:Status-Status}' kadrel 2>/dev/null || true)
if [ "$state" = installed ] || command -v kadrel >/dev/null; then
  echo "system install check skipped: a kadrel is installed on this machine already"
  exit 0
fi

work=$(mktemp -d)
chmod 755 "$work"
installed=false
cleanup() {
  if $installed; then apt-get remove -y -qq kadrel >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/kadrel_*.deb)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
installed=true
mapfile -t files < <(dpkg -L kadrel)

mkdir -p "$work/home" "$work/music"
"$root/examples/make-example" "$work/music/loop.flac" >/dev/null
chown -R nobody "$work/home" "$work/music"
as_nobody() {
  setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- \
    env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    PATH=/usr/bin:/bin "$@"
}
out=$(cd / && as_nobody kadrel acquire "$work/music")
grep -q "loop.flac  120 BPM" <<<"$out" || { echo "FAIL: acquire as nobody printed: $out"; exit 1; }

page=$(man -w kadrel)
[ "$page" = /usr/share/man/man1/kadrel.1.gz ] || { echo "FAIL: man -w kadrel: $page"; exit 1; }
warnings=$(MANWIDTH=80 man --warnings kadrel 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "FAIL: man --warnings kadrel: $warnings"; exit 1; }
offered=$(as_nobody bash --norc -c 'source /usr/share/bash-completion/completions/kadrel;
  COMP_WORDS=(kadrel acq); COMP_CWORD=1; _kadrel; echo "${COMPREPLY[*]}"')
[ "$offered" = acquire ] || { echo "FAIL: kadrel acq completes to \"$offered\""; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kadrel >/dev/null
installed=false
left=()
for f in "${files[@]}"; do
  case $f in /usr/*) ;; *) continue ;; esac
  [ -d "$f" ] && [ "$f" != /usr/lib/kadrel ] && [ "$f" != /usr/share/doc/kadrel ] && continue
  [ -e "$f" ] && left+=("$f")
done
[ ${#left[@]} -eq 0 ] || { echo "FAIL: left after apt remove: ${left[*]}"; exit 1; }
echo "system install check passed: installed, ran as nobody, man page, completion, removed"
