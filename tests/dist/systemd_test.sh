#!/usr/bin/env bash
# The package and its units under a real systemd. systemd boots as PID 1 of
# new PID, mount, network, UTS, IPC and cgroup namespaces, on an overlay of
# this machine's root (whose files are only read: what happens inside stays
# in a tmpfs), with a fresh /proc, /sys, /dev (a new devpts, and the
# pseudo-terminals of two simulated modems of this test bound in as
# /dev/ttyV0, whose line is free, and /dev/ttyV1, whose line is busy), /run
# and /tmp. Never on the machine's own root: systemd's tmpfiles would empty
# the shared /tmp.
#
# In the box, as the README's walkthrough goes: the .deb installed with
# dpkg, the board's user and directory, the port (/dev/modem, a link to a
# modem's device, as a software modem gives one), VARNOKE.CFG, the check
# from a shell and in the service's sandbox, the units copied and
# varnoke.path enabled. Then the board writes its requests:
#   1111  paged at once (the path unit); 2222, appended during that call, is
#         kept by that run;
#   2222  paged by the service's look a minute after the run, within 3
#         minutes of its writing; the line is busy now: not sent, kept;
#   2222  retried a minute later on a free line and sent; its directory is
#         no longer the user's to write, so the request stays, and the look
#         after that run passes it over: no request is dialled twice.
# journalctl -t varnoke shows each run's record. Then the README's way back
# out leaves nothing of varnoke. It takes about 5 minutes.
#
#   tests/dist/systemd_test.sh BUILD_DIR PACKAGE_DIR
set -euo pipefail
build=$1
package_dir=$2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "only root may boot systemd in namespaces of its own"
[ -x /lib/systemd/systemd ] || skip "systemd is not installed"
for tool in unshare nsenter chroot dpkg adduser runuser; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
unshare --fork --pid --mount --net --uts --ipc --cgroup --mount-proc true 2>/dev/null ||
  skip "this root may not make namespaces (a container without CAP_SYS_ADMIN?)"

packages=("$package_dir"/varnoke_*.deb)
[ -f "${packages[0]}" ] || { echo "FAIL: no package in $package_dir (dist.package makes it)"; exit 1; }
echo "systemd: $(/lib/systemd/systemd --version | head -n 1); package: ${packages[0]}"

box=$(mktemp -d /var/tmp/varnoke-systemd-test.XXXXXX)
mkdir "$box/t"
modems=()
init=""
outer=""
# The box's PID 1: systemd, the child of the unshare started below.
box_init() {
  local child
  for child in $(cat "/proc/$outer/task/$outer/children" 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && echo "$child" && return
  done
  return 1
}
cleanup() {
  # PID 1 of the box ends, and with it every process in it.
  if [ -n "$outer" ]; then
    init=$(box_init) && kill -KILL "$init" 2>/dev/null || true
    kill -KILL "$outer" 2>/dev/null || true
    wait "$outer" 2>/dev/null || true
  fi
  local modem
  for modem in "${modems[@]}"; do kill "$modem" 2>/dev/null || true; done
  rm -rf "$box"
}
trap cleanup EXIT
unshare --mount sh -c "mount -t tmpfs tmpfs '$box/t' && mkdir '$box/t/u' '$box/t/w' '$box/t/m' &&
  mount -t overlay overlay -o lowerdir=/,upperdir='$box/t/u',workdir='$box/t/w' '$box/t/m'" \
  2>/dev/null || skip "no overlay of the root can be mounted here (overlayfs)"

fail() {
  echo "FAIL: $*"
  if [ -n "$init" ]; then
    echo "--- the box's journal:"
    inside 'journalctl --no-pager -o short-monotonic -n 80' || true
  fi
  for log in "$box"/*.log; do echo "--- $log:"; cat "$log"; done
  exit 1
}

for line in free busy; do
  options=()
  [ $line = busy ] && options=(--dial-answer=busy)
  "$build/varnoke-demo-modem" "${options[@]}" "$box/$line" "$box/$line-modem.log" &
  modems+=($!)
done
for line in free busy; do
  for _ in $(seq 100); do [ -L "$box/$line" ] && break; sleep 0.05; done
  [ -L "$box/$line" ] || fail "the simulated modem ($line) did not start"
done

cp "${packages[0]}" "$box/varnoke.deb"
cat >"$box/inner.sh" <<'INNER'
#!/bin/bash
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs "$BOX/t"
mkdir -p "$BOX/t/upper" "$BOX/t/work" "$BOX/t/m"
mount -t overlay overlay -o "lowerdir=/,upperdir=$BOX/t/upper,workdir=$BOX/t/work" "$BOX/t/m"
M="$BOX/t/m"
mount -t proc proc "$M/proc"
mount -t sysfs sysfs "$M/sys"
mount -t tmpfs -o mode=755 tmpfs "$M/dev"
for d in null zero full random urandom tty; do touch "$M/dev/$d"; mount --bind "/dev/$d" "$M/dev/$d"; done
touch "$M/dev/ttyV0" "$M/dev/ttyV1"
mount --bind "$FREE" "$M/dev/ttyV0"
mount --bind "$BUSY" "$M/dev/ttyV1"
mkdir -p "$M/dev/pts" "$M/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$M/dev/pts"; ln -s pts/ptmx "$M/dev/ptmx"
mount -t tmpfs tmpfs "$M/run"; mount -t tmpfs tmpfs "$M/tmp"
cp "$BOX/varnoke.deb" "$M/root/varnoke.deb"
cd "$M"
exec chroot . /usr/bin/env -i container=other PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  /lib/systemd/systemd --system --unit=multi-user.target
INNER
chmod +x "$box/inner.sh"
BOX=$box FREE=$(readlink -f "$box/free") BUSY=$(readlink -f "$box/busy") \
  setsid unshare --fork --pid --mount --net --uts --ipc --cgroup --mount-proc \
  "$box/inner.sh" </dev/null >"$box/boot.log" 2>&1 &
outer=$!

inside() { nsenter -t "$init" -m -p -n -u -i chroot "$box/t/m" /bin/sh -c "$1"; }

# wait_for WHAT SECONDS SHELL-CONDITION: polls the condition (on this side)
# until it holds; fails the test with WHAT when it has not within the time.
wait_for() {
  local what=$1 deadline=$((SECONDS + $2))
  until eval "$3"; do
    ((SECONDS < deadline)) || fail "$what (not within $2 s)"
    sleep 0.5
  done
}

wait_for "the box started" 30 'init=$(box_init)'
wait_for "systemd came up" 60 \
  'case $(inside "systemctl is-system-running" 2>/dev/null) in running|degraded) true ;; *) false ;; esac'
echo "== booted: $(inside 'systemctl is-system-running' || true)"

# --- Set up as the README says ---------------------------------------------------------------
inside 'dpkg -i /root/varnoke.deb' || fail "dpkg -i"
inside 'adduser --system --group --home /srv/bbs bbs && adduser bbs dialout' || fail "the board's user"
# Ports as a serial port is: group dialout, mode 660.
inside 'chgrp dialout /dev/ttyV0 /dev/ttyV1 && chmod 660 /dev/ttyV0 /dev/ttyV1 &&
        ln -s ttyV0 /dev/modem' || fail "the ports"
inside "runuser -u bbs -- sh -c \"printf '/dev/modem\\nPAGE.TXT\\n555-0100\\n' >/srv/bbs/VARNOKE.CFG\"" ||
  fail "VARNOKE.CFG"
echo "== the check from a shell:"
inside 'runuser -u bbs -- varnoke -C /srv/bbs --check' || fail "varnoke --check from a shell"
inside 'cp /usr/share/doc/varnoke/examples/systemd/* /etc/systemd/system/ && systemctl daemon-reload' ||
  fail "copying the units"
echo "== the check in the service's sandbox:"
checked=0
inside 'systemctl start varnoke-check' || checked=$?
inside 'journalctl -u varnoke-check -o cat -n 20'
((checked == 0)) || fail "systemctl start varnoke-check ended with $checked"
inside 'journalctl -u varnoke-check -o cat | grep -q "FAIL"' && fail "the check in the sandbox found a FAIL"
inside 'systemctl enable --now varnoke.path' || fail "enabling varnoke.path"
# Its first look (nothing to page yet) over, the watch is on.
state() { inside "systemctl show -P SubState $1"; }
wait_for "varnoke.path waiting" 30 '[ "$(state varnoke.path)/$(state varnoke.service)" = waiting/dead ]'

# --- The board's requests --------------------------------------------------------------------
records() { inside 'journalctl -t varnoke -o cat' 2>/dev/null; }
dials() { grep -c "ATDT 555-0100,,,$2\*116\*588" "$box/$1-modem.log" || true; }
write_request() { inside "runuser -u bbs -- sh -c 'echo $1 >>/srv/bbs/PAGE.TXT'"; }

write_request 1111
wait_for "1111 dialled at once" 30 '(($(dials free 1111) == 1))'
write_request 2222
appended=$SECONDS
wait_for "the run of 1111 ended, keeping the request changed during its call" 90 \
  'records | grep -q "page number 1111; the page request file was kept: it changed during the call"'
inside 'ln -sfn ttyV1 /dev/modem'

wait_for "2222 dialled within 3 minutes of its writing" $((180 - (SECONDS - appended))) \
  '(($(dials busy 2222) == 1))'
echo "== 2222 dialled $((SECONDS - appended)) s after it was written"
wait_for "the busy line's failure recorded, the request kept" 60 \
  'records | grep "page not sent: Modem answered BUSY" | grep -q "the page request file was kept"'
failed=$SECONDS
inside 'ln -sfn ttyV0 /dev/modem && chmod 555 /srv/bbs'

wait_for "the kept request retried" 100 '(($(dials free 2222) == 1))'
retried=$((SECONDS - failed))
echo "== retried $retried s after the failure"
((retried >= 50)) || fail "the retry came $retried s after the failure: a retry a minute, not at once"
wait_for "the retry's page recorded, its request kept (DEL refused)" 90 \
  'records | grep "page number 2222" | grep -q "was kept: DEL could not remove it"'
skipped() { inside "journalctl -u varnoke.service -o cat | grep -c \"Skipped due to 'exec-condition'\"" || true; }
before=$(skipped)
wait_for "the look after the retry passed the paged request over" 90 '(($(skipped) > before))'

# --- What went out, and the record ------------------------------------------------------------
echo "== journalctl -t varnoke:"
inside 'journalctl -t varnoke -o short-monotonic --no-pager'
for line in free busy; do echo "== what the $line line's modem received:"; cat "$box/$line-modem.log"; done
(($(dials free 1111) == 1 && $(dials free 2222) == 1 && $(dials busy 2222) == 1)) ||
  fail "a request was dialled other than once per line"
(($(records | grep -c '^page sent: ') == 2)) || fail "not two pages sent in the record"
inside 'test -s /srv/bbs/PAGE.TXT' || fail "the request whose DEL was refused is gone"

# --- And back out, as the README says ---------------------------------------------------------
echo "== back out:"
inside 'systemctl disable --now varnoke.path varnoke.service &&
        rm /etc/systemd/system/varnoke.path /etc/systemd/system/varnoke.service \
           /etc/systemd/system/varnoke-check.service &&
        systemctl daemon-reload && rm -f /etc/cron.d/varnoke &&
        apt-get purge -y -qq varnoke >/dev/null && rm -rf /var/lib/varnoke' || fail "backing out"
left=$(inside 'systemctl list-units --all --no-legend "varnoke*"; ls /usr/bin/varnoke* /usr/share/doc/varnoke 2>/dev/null' || true)
[ -z "$left" ] || fail "left behind: $left"
echo "paged under systemd, and removed"
