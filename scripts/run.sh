#!/usr/bin/env bash
# Builds the suite and starts its main job on the embedded defaults in the data root
# ($KORVIA_ROOT, else ~/.local/share/korvia): the supervisor with the image receiver, the disk
# manager and the database monitor. KORVIA_PORT=N sets the receiver's port (setting "Port").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" -DKORVIA_BUILD_TESTS=OFF
build=${KORVIA_BUILD_DIR:-$top/build}
export KORVIA_INSTALL_DIR=$build
folders=$("$build/bin/korvia-root")
# A suite that runs already on this data root keeps its settings: nothing below may change them.
if "$build/bin/korvia-supervisor" -q >/dev/null; then
  echo "run.sh: Korvia runs already on the data root ${KORVIA_ROOT:-~/.local/share/korvia}; stop it first (Ctrl-C in its terminal, or $build/bin/korvia-supervisor -e)" >&2
  exit 1
fi
in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_taken() {
  echo "run.sh: port $1 of the setting \"Port\" is in use by another program; choose another: KORVIA_PORT=11113 $0" >&2
  exit 1
}
# A port asked for is looked at before it is written to the settings.
if [[ -n ${KORVIA_PORT:-} ]] && in_use "$KORVIA_PORT"; then port_taken "$KORVIA_PORT"; fi
# Prepare the study index and the receiver's settings.
"$build/bin/korvia-index-setup"  # the study index's tables, when missing
read -r port ae < <("$build/bin/korvia-first-run" ${KORVIA_PORT:+--port "$KORVIA_PORT"})
if in_use "$port"; then port_taken "$port"; fi
images=$(awk '$1 == "images" { print $2 }' <<<"$folders")
db=$(awk '$1 == "study" { print $3 }' <<<"$folders")
"$build/bin/korvia-supervisor" -i >/dev/null  # recorded, so the programs can see it run
cat <<TEXT
ImageReceiver listens on port $port as "$ae". Send images with
  storescu -aec $ae localhost $port FILE...
They are filed under $images and indexed in $db/StudyIndex.db.
Queries and retrieves are answered only for peers of the Server table; other callers are refused
(findscu -v shows the status). Register findscu's own title:
  sqlite3 $db/StudyIndex.db "INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('FINDSCU', '127.0.0.1', '104')"
  findscu -S -aec $ae -k QueryRetrieveLevel=STUDY -k StudyInstanceUID localhost $port
A C-MOVE destination is a Server row too, with the host and port where it listens, e.g. a storescp
on port 11120 as "STORESCP", then a retrieve by movescu (registered as a caller the same way):
  sqlite3 $db/StudyIndex.db "INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('STORESCP', '127.0.0.1', '11120')"
  storescp -aet STORESCP 11120 &
  sqlite3 $db/StudyIndex.db "INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('MOVESCU', '127.0.0.1', '104')"
  movescu -S -aec $ae -aem STORESCP -k QueryRetrieveLevel=STUDY -k StudyInstanceUID=UID localhost $port
Logs are in the data root's log/ folder; Ctrl-C stops everything.
TEXT
# The viewer opens where there is a display; without one, say how to open it.
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "The viewer opens (korvia); closing it leaves the services running."
  "$build/bin/korvia" >/dev/null 2>&1 &
else
  echo "No display here: open the viewer on one with"
  echo "  DISPLAY=:0 KORVIA_ROOT=${KORVIA_ROOT:-~/.local/share/korvia} KORVIA_INSTALL_DIR=$build $build/bin/korvia"
fi
# The supervisor runs in the foreground: it starts, watches and restarts the background programs.
exec "$build/bin/korvia-supervisor" "$@"
