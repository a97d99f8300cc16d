#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, asking apt only for what is missing.
# The list is packages.txt at the top plus every <folder>/packages.txt and <folder>/<sub>/packages.txt (one package a line, # comments).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t wanted < <(cat "$top/packages.txt" "$top"/*/packages.txt "$top"/*/*/packages.txt 2>/dev/null \
  | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The suite's objects (key store, shared memory, pipes) are shared with the korvia group.
if ! getent group korvia >/dev/null 2>&1 && [[ $(id -u) -eq 0 ]]; then
  groupadd --system korvia
fi
