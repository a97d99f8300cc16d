#!/bin/sh
# pam-launch.sh LIBRARY PROGRAM [ARG...]: runs a test program with pam_wrapper (LIBRARY) preloaded,
# its start alone among the test run's preloaded starts. pam_wrapper picks each process's
# /tmp/pam.? folder by looking for a free name and then making it: two programs starting together
# may take one folder, and the first to end removes it under the other. The lock is the test run's
# own file (the one the tests' PamAccounts::WrapperStart takes), held until the program has its
# folder; one still held after 60 s (KORVIA_PAM_START_WAIT) ends the start with a sentence naming its holder.
lib=$1
shift
wait=${KORVIA_PAM_START_WAIT:-60}
# a file in the run's run-time folder; before the run has made that folder (a listing of the
# tests), the folder it is made in itself, so that nothing is left behind
folder=${XDG_RUNTIME_DIR:-}
if [ -n "$folder" ] && [ -d "$folder" ]; then
  lock="$folder/korvia-pam-start-$(id -u).lock"
  exec 9>>"$lock"
elif [ -n "$folder" ] && [ -d "$(dirname "$folder")" ]; then
  lock=$(dirname "$folder")
  exec 9<"$lock"
else
  lock="${TMPDIR:-/tmp}/korvia-pam-start-$(id -u).lock"
  exec 9>>"$lock"
fi
if ! flock -w "$wait" 9; then
  inode=$(stat -c %i "$lock")
  pid=$(awk -v inode=":$inode" '$2 != "->" && substr($6, length($6) - length(inode) + 1) == inode { print $5; exit }' /proc/locks)
  holder="a process that cannot be named"
  if [ -n "$pid" ]; then
    holder="process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//'))"
  fi
  echo "The test run's pam_wrapper start lock $lock is still held after $wait s by $holder: every test that logs in waits on it until that process ends." >&2
  exit 1
fi
LD_PRELOAD=$lib "$@" 9<&- &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
# running, not ended and waiting to be reaped
alive() {
  state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
n=0
while [ "$n" -lt 3000 ] && alive "$child"; do
  grep -qsx "$child" /tmp/pam.?/pid && break
  sleep 0.01
  n=$((n + 1))
done
flock -u 9
exec 9<&-
# a signal caught above breaks the wait off: wait on until the program itself has ended
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
