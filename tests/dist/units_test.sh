#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the installation
# holds: the programs and their manual pages, and systemd units that systemd
# itself accepts, that start the installed revstackd, and whose sandbox scores
# as well exposed as "OK" at worst; and every program linked with full RELRO. Skipped (77) without systemd-analyze.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system
for file in bin/revstackd bin/revstack-tool lib/sysusers.d/revstack.conf \
  lib/systemd/system/revstackd.service lib/systemd/system/revstackd@.service; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
if command -v help2man >/dev/null; then
  for page in revstackd revstack-tool; do
    grep -q '^\.TH' "$prefix/share/man/man1/$page.1" || { echo "no manual page for $page"; exit 1; }
  done
  # Each command's options, and every settings key with its default.
  for text in 'release INDEX' 'COUNT SEED FLIPS NAME' 'show\\-users \[\\-W FOLDER\]'; do
    grep -q "$text" "$prefix/share/man/man1/revstack-tool.1" || { echo "revstack-tool(1) lacks $text"; exit 1; }
  done
  for text in 'CheckpointSeconds' 'default 300, at least 0' 'MaxSlotsPerAddress'; do
    grep -q "$text" "$prefix/share/man/man1/revstackd.1" || { echo "revstackd(1) lacks $text"; exit 1; }
  done
fi
# The desktop program: its entry names its icon, which the hicolor theme
# holds as a picture of any size and (made with rsvg-convert) in PNG sizes,
# and its manual page.
if [ -e "$prefix/bin/revstack" ]; then
  apps=$prefix/share/applications
  grep -qx "Icon=revstack" "$apps/revstack.desktop" || { echo "the desktop entry names no icon"; exit 1; }
  icons=$prefix/share/icons/hicolor
  grep -q "<svg" "$icons/scalable/apps/revstack.svg" || { echo "no scalable icon"; exit 1; }
  if command -v rsvg-convert >/dev/null; then
    for size in 16 22 24 32 48 64 128 256; do
      file "$icons/${size}x${size}/apps/revstack.png" | grep -q "PNG image data, $size x $size" ||
        { echo "no ${size}x${size} icon"; exit 1; }
    done
  fi
  if command -v help2man >/dev/null; then
    grep -q '^\.TH REVSTACK ' "$prefix/share/man/man1/revstack.1" || { echo "no manual page for revstack"; exit 1; }
    grep -q 'Coordinator' "$prefix/share/man/man1/revstack.1" || { echo "revstack's page says nothing of the menus"; exit 1; }
  fi
fi
grep -qx "ExecStart=$prefix/bin/revstackd -W /var/lib/revstack" "$units/revstackd.service"
grep -qx "ExecStart=$prefix/bin/revstackd -W /var/lib/revstack/%i --set CpuNumber=%i --set Threads=1" "$units/revstackd@.service"
"$prefix/bin/revstackd" --version >/dev/null
# Every program is linked with full RELRO: a read-only relocation table,
# resolved at start.
for program in "$prefix"/bin/*; do
  readelf -lW "$program" | grep -q GNU_RELRO || { echo "no RELRO segment: $program"; exit 1; }
  readelf -dW "$program" | grep -Eq 'BIND_NOW|FLAGS.*NOW' || { echo "not bound at start: $program"; exit 1; }
done
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: the units are not verified"
  exit 77
fi
for unit in revstackd.service revstackd@.service; do
  systemd-analyze verify --man=no "$units/$unit"
done
# Exposure 0 is fully sandboxed, 10 not at all; below 2 systemd calls it OK.
# (The level is read from the report: --threshold's exit status is not
# reliable when the output is not a terminal.)
level=$(systemd-analyze security --offline=true --no-pager "$units/revstackd.service" |
  sed -n 's/.*Overall exposure level for revstackd.service: \([0-9.]*\).*/\1/p')
echo "exposure level: $level"
awk -v level="$level" 'BEGIN { exit !(level != "" && level < 2) }'
