#!/usr/bin/env bash
# The Debian package as scripts/package makes it: built in a directory of
# its own, its contents listed (both programs stripped, the manual pages,
# the examples, copyright and changelog where Debian expects them) and
# checked by lintian, which must find nothing.
#
#   tests/dist/package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2

for tool in dpkg-deb lintian file; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

package=$("$source_dir/scripts/package" "$build" | tail -n 1)
echo "package: $package"
[ -f "$package" ] || { echo "FAIL: scripts/package printed no package path"; exit 1; }

contents=$(dpkg-deb -c "$package")
echo "$contents"
fail=0
for path in ./usr/bin/varnoke ./usr/bin/varnoke-command \
  ./usr/share/man/man1/varnoke.1.gz ./usr/share/man/man1/varnoke-command.1.gz \
  ./usr/share/doc/varnoke/copyright ./usr/share/doc/varnoke/changelog.Debian.gz \
  ./usr/share/doc/varnoke/examples/VARNOKE.CFG \
  ./usr/share/doc/varnoke/examples/systemd/varnoke.path \
  ./usr/share/doc/varnoke/examples/systemd/varnoke.service \
  ./usr/share/doc/varnoke/examples/systemd/varnoke-check.service \
  ./usr/share/doc/varnoke/examples/cron.d/varnoke; do
  grep -q " $path\$" <<<"$contents" || { echo "FAIL: $path is not in the package"; fail=1; }
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
for program in varnoke varnoke-command; do
  kind=$(file -b "$unpacked/usr/bin/$program")
  case $kind in
    *", stripped"*) ;;
    *) echo "FAIL: $program is not stripped: $kind"; fail=1 ;;
  esac
done
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
case $depends in
  libc6*) ;;
  *) echo "FAIL: the dependencies are not those of the C library alone"; fail=1 ;;
esac

if ! lintian --fail-on error,warning "$package"; then
  echo "FAIL: lintian"
  fail=1
fi
exit $fail
