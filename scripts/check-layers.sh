#!/usr/bin/env bash
# Checks that the folders of src/ form layers: a folder includes only itself
# and the folders below it, so no include cycle between folders can exist; and
# that only the desktop front end includes Qt. Prints each offending include
# and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Bottom to top. Folders on one line are one layer and may not include each
# other (the two front ends).
layers=(
  "platform"
  "util"
  "view"
  "protocol"
  "search"
  "files"
  "compute"
  "client"
  "server"
  "status"
  "shell"
  "daemon desktop"
  "tools"
  "boinc"
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]+x}" ]; then
    echo "src/$folder: a folder without a layer (add it to scripts/check-layers.sh)"
    status=1
    continue
  fi
  while IFS=: read -r file _ include; do
    target=${include#*\"}
    target=${target%%/*}
    [ "$target" = "$folder" ] && continue
    if [ -z "${rank[$target]+x}" ]; then
      continue  # not a folder of src/ (a system or library header)
    fi
    if [ "${rank[$target]}" -ge "${rank[$folder]}" ]; then
      echo "$file: includes $target/ from $folder/, which is not below it: ${include#*#}"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' -E '^#include "' "$dir" || true)
done

# Qt belongs to the desktop front end alone.
if qt=$(grep -rln --include='*.h' --include='*.cpp' -E '^#include <Q' src | grep -v '^src/desktop/'); then
  echo "Qt included outside src/desktop/:"
  echo "$qt"
  status=1
fi

[ $status -eq 0 ] && echo "Layers: every include points down."
exit $status
