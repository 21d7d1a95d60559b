#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it silently:
#   installer_test.sh WINDOWS_BUILD_DIR WINE_PREFIX WORK_DIR EXPECTED_FILE...
# builds it with cpack, installs with /S, finds exactly the expected files
# under Program Files\kivo-viz (each installed DLL the build's own bytes); the
# installed kviz-check.exe finds the plug-ins beside it, and a copy of it
# elsewhere finds them in Program Files; then it uninstalls with /S and finds
# the folder gone.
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
# The prefix is this build's own: what a failed run left there goes first,
# the installer's record of it in the registry with it.
uninstall_leftovers() {
  rm -rf "$target"
  wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kivo-viz' /f </dev/null >/dev/null 2>&1 || true
  wine reg delete 'HKLM\Software\Kivo Zelmora\kivo-viz' /f </dev/null >/dev/null 2>&1 || true
}
uninstall_leftovers
trap 'status=$?; [ $status -eq 0 ] || uninstall_leftovers; exit $status' EXIT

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

# The plug-ins each copy of the checker lists, by their files.
listed() { wine "$1" all --only exports </dev/null 2>"$work/check.err" | tr -d '\r' | sed -n 's/^[a-z_][a-z_]*  //p'; }
beside=$(listed "$target/kviz-check.exe")
[ "$beside" = "$(printf 'C:\\Program Files\\kivo-viz\\plugins\\%s.dll\n' halo_trace glow_line column_meter platter_turn silk_flow)" ] ||
  fail "the installed kviz-check.exe did not check the five plug-ins beside it: $beside $(cat "$work/check.err")"
mkdir -p "$work/elsewhere"
cp "$target/kviz-check.exe" "$work/elsewhere/"
elsewhere=$(listed "$work/elsewhere/kviz-check.exe")
[ "$elsewhere" = "$beside" ] || fail "a kviz-check.exe elsewhere did not find the plug-ins in Program Files: $elsewhere $(cat "$work/check.err")"
echo "kviz-check.exe finds the installed plug-ins beside it and from elsewhere"

# The uninstaller copies itself away and returns at once; its copy removes the files.
wine "$target/Uninstall.exe" /S </dev/null >"$work/uninstall.log" 2>&1 || fail "the uninstaller exited with status $?"
for _ in $(seq 1 300); do
  [ -e "$target" ] || break
  sleep 0.1
done
[ ! -e "$target" ] || fail "still there 30 s after uninstalling: $(cd "$target" && find . | tr '\n' ' ')"
echo "uninstalled: $target is gone"
rm -rf "$work"
