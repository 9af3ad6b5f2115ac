#!/usr/bin/env bash
# Lays out revstack-boinc for BOINC with the two BOINC libraries beside it.
#
#   make-app-version.sh PLATFORM PROGRAM PROJECT_DIR
#       the server's app version: PROJECT_DIR/apps/revstack/1.00/PLATFORM/
#       with version.xml, for BOINC's update_versions
#   make-app-version.sh --anonymous PROGRAM CLIENT_PROJECT_DIR
#       a volunteer's anonymous platform: app_info.xml and the files in the
#       client's projects/<project> folder
#
# PLATFORM is x86_64-pc-linux-gnu or aarch64-unknown-linux-gnu. The libraries
# are the ones the program is linked with, found with ldd (or, for a program
# of another architecture, in LIBDIR, default /usr/lib/<multiarch>), so the
# program runs on hosts that have only the BOINC client installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[ $# -eq 3 ] || usage
mode=$1 program=$2 dest=$3
[ -x "$program" ] || { echo "make-app-version.sh: $program is not a program" >&2; exit 1; }

# The path of a library the program needs.
library() {
  local name=$1 multiarch=$2 path
  path=$(ldd "$program" 2>/dev/null | awk -v n="$name" '$1 == n && $3 ~ /^\// { print $3 }')
  if [ -z "$path" ]; then
    path=${LIBDIR:-/usr/lib/$multiarch}/$name
  fi
  [ -e "$path" ] || { echo "make-app-version.sh: $name not found (set LIBDIR)" >&2; exit 1; }
  echo "$path"
}

case $mode in
  --anonymous)
    mkdir -p "$dest"
    install -m 0755 "$program" "$dest/revstack-boinc"
    for lib in libboinc_api.so.7 libboinc.so.7; do
      install -m 0644 "$(library $lib "$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)")" "$dest/$lib"
    done
    install -m 0644 "$here/app_info.xml" "$dest/app_info.xml"
    ;;
  x86_64-pc-linux-gnu | aarch64-unknown-linux-gnu)
    platform=$mode
    multiarch=${platform%%-*}-linux-gnu
    folder=$dest/apps/revstack/1.00/$platform
    mkdir -p "$folder"
    install -m 0755 "$program" "$folder/revstack-boinc_1.00_$platform"
    for lib in libboinc_api.so.7 libboinc.so.7; do
      install -m 0644 "$(library $lib "$multiarch")" "$folder/${lib}_1.00_$platform"
    done
    install -m 0644 "$here/app-versions/$platform/version.xml" "$folder/version.xml"
    ;;
  *) usage ;;
esac
