#!/usr/bin/env bash
# The systemd units as the package ships them, copied to /etc/systemd/system
# of a staged install (DESTDIR) the way the README tells the operator, and
# verified there by systemd-analyze, with no running systemd: any complaint
# fails the test, and so does a service whose exposure (systemd-analyze
# security) is over 2.5, or a check unit whose sandbox is not the service's
# own line for line. tests/dist/systemd_test.sh runs them under a real one.
#
#   tests/dist/units_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
[ -d /usr/lib/systemd/system ] || { echo "SKIP: no systemd units to verify against"; exit 77; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
examples=$stage/usr/share/doc/varnoke/examples
units=$stage/etc/systemd/system
mkdir -p "$units" "$stage/usr/lib/systemd"
cp "$examples"/systemd/* "$units/"
# The units they depend on (sysinit.target, paths.target, ...), and the
# shell of their conditions.
cp -a /usr/lib/systemd/system "$stage/usr/lib/systemd/"
mkdir -p "$stage/bin"
cp -L /bin/sh "$stage/bin/sh"
fail=0

shipped=(varnoke.path varnoke.service varnoke-check.service)
[ "$(cd "$units" && ls | sort)" = "$(printf '%s\n' "${shipped[@]}" | sort)" ] || {
  echo "FAIL: the examples hold $(ls "$units"), not ${shipped[*]}"
  fail=1
}
complaints=$(cd "$stage" && systemd-analyze verify --man=no --root="$stage" \
  "${shipped[@]/#//etc/systemd/system/}" 2>&1) || {
  echo "$complaints"
  echo "FAIL: systemd-analyze verify"
  exit 1
}
if [ -n "$complaints" ]; then
  echo "$complaints"
  echo "FAIL: systemd-analyze verify complained"
  fail=1
fi

for service in varnoke.service varnoke-check.service; do
  if ! (cd "$stage" && systemd-analyze security --offline=true --root="$stage" --threshold=25 \
        --no-pager "/etc/systemd/system/$service" | tail -n 1); then
    echo "FAIL: $service is exposed more than 2.5"
    fail=1
  fi
done
sandbox() { sed -n '/^# The sandbox/,$p' "$units/$1"; }
[ -n "$(sandbox varnoke.service)" ] || { echo "FAIL: varnoke.service has no sandbox section"; fail=1; }
if [ "$(sandbox varnoke.service)" != "$(sandbox varnoke-check.service)" ]; then
  diff <(sandbox varnoke.service) <(sandbox varnoke-check.service) || true
  echo "FAIL: varnoke-check.service does not run in the sandbox of varnoke.service"
  fail=1
fi

# Both services and the cron line run the staged program with -C.
expect() { grep -q "$1" "$2" || { echo "FAIL: no '$1' in $2"; fail=1; }; }
expect '^ExecStart=/usr/bin/varnoke -C /srv/bbs$' "$units/varnoke.service"
expect '^ExecStart=/usr/bin/varnoke -C /srv/bbs --check$' "$units/varnoke-check.service"
expect ' /usr/bin/varnoke -C /srv/bbs ' "$examples/cron.d/varnoke"
[ -x "$stage/usr/bin/varnoke" ] || { echo "FAIL: no program /usr/bin/varnoke staged"; fail=1; }
((fail == 0)) && echo "units verified"
exit $fail
