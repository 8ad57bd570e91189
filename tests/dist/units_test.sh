#!/usr/bin/env bash
# The systemd path unit and its service as the package ships them, copied
# to /etc/systemd/system of a staged install (DESTDIR) the way their
# comments tell the operator, and verified there by systemd-analyze: no
# running systemd is needed, and any complaint fails the test.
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
mkdir -p "$stage/etc/systemd/system" "$stage/usr/lib/systemd"
cp "$examples/varnoke.path" "$examples/varnoke.service" "$stage/etc/systemd/system/"
# The units they depend on (sysinit.target, paths.target, ...).
cp -a /usr/lib/systemd/system "$stage/usr/lib/systemd/"

complaints=$(cd "$stage" && systemd-analyze verify --man=no --root="$stage" \
  /etc/systemd/system/varnoke.path /etc/systemd/system/varnoke.service 2>&1) || {
  echo "$complaints"
  echo "FAIL: systemd-analyze verify"
  exit 1
}
if [ -n "$complaints" ]; then
  echo "$complaints"
  echo "FAIL: systemd-analyze verify complained"
  exit 1
fi
# The service runs the staged program with -C; the cron line does too.
grep -q '^ExecStart=/usr/bin/varnoke -C ' "$stage/etc/systemd/system/varnoke.service"
grep -q ' /usr/bin/varnoke -C ' "$examples/cron.d/varnoke"
[ -x "$stage/usr/bin/varnoke" ]
echo "units verified"
