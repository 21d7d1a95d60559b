#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it silently:
#   installer_test.sh WINDOWS_BUILD_DIR WINE_PREFIX WORK_DIR EXPECTED_FILE...
# builds it with cpack, installs with /S, finds exactly the expected files
# under Program Files\kivo-viz (each installed DLL the build's own bytes), then
# uninstalls with /S and finds the folder gone.
set -euo pipefail
build=$1 prefix=$2 work=$3
shift 3
expected=("$@")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
fail() { echo "installer test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack -G NSIS failed"; }
installer=$(ls "$work"/kivo-viz-*-windows-x64.exe)
target="$prefix/drive_c/Program Files/kivo-viz"
# The prefix is this build's own: what a failed run left there goes first.
rm -rf "$target"

wine "$installer" /S </dev/null >"$work/install.log" 2>&1 || fail "the installer exited with status $?"
[ -d "$target" ] || fail "nothing installed under $target"
found=$(cd "$target" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" Uninstall.exe | sort)
if [ "$found" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$found") >&2 || true
  fail "the installed files are not the expected ones (- expected, + installed)"
fi
for dll in "$target"/plugins/*.dll; do
  cmp -s "$dll" "$build/plugins/$(basename "$dll")" || fail "$(basename "$dll") installed is not the build's"
done
echo "installed: $(echo "$found" | tr '\n' ' ')"

# The uninstaller copies itself away and returns at once; its copy removes the files.
wine "$target/Uninstall.exe" /S </dev/null >"$work/uninstall.log" 2>&1 || fail "the uninstaller exited with status $?"
for _ in $(seq 1 300); do
  [ -e "$target" ] || break
  sleep 0.1
done
[ ! -e "$target" ] || fail "still there 30 s after uninstalling: $(cd "$target" && find . | tr '\n' ' ')"
echo "uninstalled: $target is gone"
rm -rf "$work"
