#!/usr/bin/env bash
# Builds the suite and starts its main job on the embedded defaults in the data root
# ($KORVIA_ROOT, else ~/.local/share/korvia): the supervisor with the image receiver, the disk
# manager and the database monitor. KORVIA_PORT=N sets the receiver's port (setting "Port").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" -DKORVIA_BUILD_TESTS=OFF
build=${KORVIA_BUILD_DIR:-$top/build}
export KORVIA_INSTALL_DIR=$build
# Prepare the data root, its study index and the receiver's settings.
folders=$("$build/bin/korvia-root")
"$build/bin/korvia-index-setup"  # the study index's tables, when missing
read -r port ae < <("$build/bin/korvia-first-run" ${KORVIA_PORT:+--port "$KORVIA_PORT"})
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run.sh: port $port of the setting \"Port\" is in use; choose another: KORVIA_PORT=11113 $0" >&2
  exit 1
fi
images=$(awk '$1 == "images" { print $2 }' <<<"$folders")
db=$(awk '$1 == "study" { print $3 }' <<<"$folders")
"$build/bin/korvia-supervisor" -i >/dev/null  # recorded, so the programs can see it run
cat <<TEXT
ImageReceiver listens on port $port as "$ae". Send images with
  storescu -aec $ae localhost $port FILE...
They are filed under $images and indexed in $db/StudyIndex.db.
Queries are answered for peers of the Server table, e.g. for findscu's own title:
  sqlite3 $db/StudyIndex.db "INSERT INTO Server(\"AE Title\", Hostname, Port) VALUES ('FINDSCU', '127.0.0.1', '104')"
  findscu -S -aec $ae -k QueryRetrieveLevel=STUDY -k StudyInstanceUID localhost $port
Logs are in the data root's log/ folder; Ctrl-C stops everything.
TEXT
# The supervisor runs in the foreground: it starts, watches and restarts the background programs.
exec "$build/bin/korvia-supervisor" "$@"
