#!/usr/bin/env bash
# Builds revstack-boinc for 64-bit ARM with Debian's cross compiler against the
# arm64 BOINC libraries (libboinc-app7:arm64 and libboinc7:arm64, which
# scripts/install-deps.sh installs on x86-64), lays out the server's aarch64
# app version with dist/boinc/make-app-version.sh, and runs the program from
# that folder under qemu in the BOINC runtime's standalone mode: its `out` must
# equal what the native `revstack-tool solve --canonical` prints for the same
# lines.
#
#   cross-check-boinc.sh [folder] [native build folder]
#
# (build-aarch64 and build by default). Skips, with its reason, where a part is
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-aarch64}/boinc
native=${2:-build}
libdir=/usr/lib/aarch64-linux-gnu
skip() {
  echo "BOINC cross check skipped: $*"
  exit 0
}
[ "$(uname -m)" = x86_64 ] || skip "not an x86-64 machine"
command -v aarch64-linux-gnu-g++ >/dev/null || skip "no aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu)"
command -v qemu-aarch64 >/dev/null || skip "no qemu-aarch64 (qemu-user)"
[ -e /usr/include/boinc/boinc_api.h ] || skip "no BOINC headers (libboinc-app-dev)"
for lib in libboinc_api.so.7 libboinc.so.7; do
  [ -e "$libdir/$lib" ] || skip "no $libdir/$lib (libboinc-app7:arm64, libboinc7:arm64)"
done
[ -e /lib/ld-linux-aarch64.so.1 ] || skip "no arm64 loader (libc6:arm64)"
[ -x "$native/revstack-tool" ] || skip "no $native/revstack-tool to compare with"

rm -rf "$out"
mkdir -p "$out/obj"
version=$(sed -n 's/^project(.*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -ffunction-sections -fdata-sections "-DREVSTACK_VERSION=\"$version\"" -Isrc)
# Everything the program's layers hold but the parts that need the status
# page's libraries (built for x86-64 only); the linker takes from the archive
# what the program uses and drops the sections nothing reaches.
mapfile -t sources < <(ls src/{platform,util,view,protocol,search,files,compute,client,server,shell,status,tools}/*.cpp |
  grep -v '^src/tools/main\.cpp$' | xargs grep -L 'httplib\|nlohmann')
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'aarch64-linux-gnu-g++ "$@" -c "{}" -o "'"$out"'/obj/$(echo "{}" | tr / _).o"' sh "${flags[@]}"
rm -f "$out/librevstack.a"
aarch64-linux-gnu-ar rcs "$out/librevstack.a" "$out"/obj/*.o
aarch64-linux-gnu-g++ "${flags[@]}" -I/usr/include/boinc -Wl,--gc-sections src/boinc/*.cpp "$out/librevstack.a" -pthread \
  "$libdir/libboinc_api.so.7" "$libdir/libboinc.so.7" -o "$out/revstack-boinc"

# The server's app version, as the x86-64 one.
platform=aarch64-unknown-linux-gnu
LIBDIR=$libdir dist/boinc/make-app-version.sh "$platform" "$out/revstack-boinc" "$out/project"
version_dir=$out/project/apps/revstack/1.00/$platform

# A slot as the client makes it: the files of the app version under the names
# version.xml gives them, the work lines as `in`.
slot=$out/slot
mkdir -p "$slot"
cp "$version_dir/revstack-boinc_1.00_$platform" "$slot/revstack-boinc"
for lib in libboinc_api.so.7 libboinc.so.7; do
  cmp -s "$version_dir/${lib}_1.00_$platform" "$libdir/$lib" || { echo "BOINC cross check: $lib is not the arm64 one" >&2; exit 1; }
  cp "$version_dir/${lib}_1.00_$platform" "$slot/$lib"
done
# Two of the BOINC tests' units that are quick under qemu (40 and 100 values).
sed -n '1p;3p' tests/boinc/support/units.txt >"$slot/in"
printf '<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n</app_init_data>\n' >"$slot/init_data.xml"
status=0
(cd "$slot" && LD_LIBRARY_PATH=. timeout 300 qemu-aarch64 -L / ./revstack-boinc) || status=$?
if [ "$status" -ne 0 ]; then
  echo "BOINC cross check: the aarch64 revstack-boinc ended with $status" >&2
  cat "$slot/stderr.txt" >&2 || true
  exit 1
fi
"$native/revstack-tool" solve --canonical <"$slot/in" >"$out/want"
if ! cmp -s "$out/want" "$slot/out"; then
  echo "BOINC cross check: the aarch64 out differs from solve --canonical" >&2
  diff "$out/want" "$slot/out" >&2 || true
  exit 1
fi
echo "BOINC cross check: the aarch64 app version's out equals solve --canonical ($(wc -l <"$slot/out") lines)."
