#!/bin/sh
# pam-launch.sh LIBRARY PROGRAM [ARG...]: runs a test program with pam_wrapper (LIBRARY) preloaded,
# its start alone among the test run's preloaded starts. pam_wrapper picks each process's
# /tmp/pam.? folder by looking for a free name and then making it: two programs starting together
# may take one folder, and the first to end removes it under the other. The lock is the library's
# own file (as the tests' PamAccounts::WrapperStart takes it), held until the program has its folder.
lib=$1
shift
exec 9<"$lib"
flock 9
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
