#!/usr/bin/env bash
# installer_test.sh BUILD OLDER_BUILD — the Windows installer that BUILD's
# `packages` target made (BUILD is the windows preset's folder, its tests
# built), under Wine in a fresh prefix on a virtual display. OLDER_BUILD
# made the same installer under another version number
# (-DZIVE_VERSION_OVERRIDE) for the install over an earlier version.
#   silent install of the older version beside another maker's plug-in;
#   a host holding the plug-in makes the newer installer stop and change
#   nothing, and once it lets go the newer one installs over it: one copy,
#   the newer version in the files, the uninstall entry and what hosts see;
#   the host harnesses load both formats from the installed paths and
#   process audio; a component left out goes; the silent uninstall removes
#   exactly what was installed and keeps the user's settings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  [ $# -eq 2 ] || { echo "usage: installer_test.sh BUILD OLDER_BUILD" >&2; exit 2; }
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/zive-installer-test.XXXXXX")
  cleanup() { WINEPREFIX="$prefix/wine" wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
  trap cleanup EXIT
  export WINEPREFIX="$prefix/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  echo "installer: starting a fresh Wine prefix"
  xvfb-run -a bash "$0" --inside "$(cd "$1" && pwd)" "$(cd "$2" && pwd)" "$prefix"
  exit $?
fi

source "$here/checks.sh"
build=$2
older_build=$3
scratch=$4
wineboot -i >/dev/null 2>&1
wineserver -w

product="VORLIX Zive"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VORLIX Zive'
drive_c="$WINEPREFIX/drive_c"
common="$drive_c/Program Files/Common Files"
vst3_bundle="$common/VST3/$product.vst3"
vst3_binary="$vst3_bundle/Contents/x86_64-win/$product.vst3"
clap_file="$common/CLAP/$product.clap"
install_dir="$drive_c/Program Files/$product"
win_vst3_binary='C:\Program Files\Common Files\VST3\VORLIX Zive.vst3\Contents\x86_64-win\VORLIX Zive.vst3'
win_clap_file='C:\Program Files\Common Files\CLAP\VORLIX Zive.clap'

run() { wine "$@" 2>/dev/null | tr -d '\r'; }
# A value of the uninstall entry, as text (DWORDs in decimal); empty if absent.
reg_value() {
  local line
  line=$(wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | grep -E "^ +$1 +REG_" || true)
  [ -n "$line" ] || return 0
  line=$(sed -E "s/^ +$1 +REG_[A-Z_]+ +//" <<<"$line")
  case "$line" in 0x*) echo $((line)) ;; *) echo "$line" ;; esac
}
# The entries for this product among all uninstall entries.
entries() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    grep -cE "^ +DisplayName +REG_SZ +$product\$" || true
}
file_version() { run "$build/tests/package/file_version.exe" "$1" | sed -n "s/^$2=//p"; }
# Everything of ours and beside ours under the plug-in folders and the
# install folder, as paths below drive C.
files_now() {
  (cd "$drive_c" && find "Program Files/Common Files/VST3" "Program Files/Common Files/CLAP" \
     "Program Files/$product" -type f 2>/dev/null | sort)
}
# wine returns when the installer does; waiting for the prefix's processes
# would also wait for a holder still running.
install_silently() { wine "$1" /S "${@:2}" >/dev/null 2>&1; }

# ---- names ---------------------------------------------------------------------------------
installers=("$build"/packages/*-win64-setup.exe)
older_installers=("$older_build"/packages/*-win64-setup.exe)
check "one installer in each build" test ${#installers[@]} -eq 1 -a -f "${installers[0]}" -a \
  ${#older_installers[@]} -eq 1 -a -f "${older_installers[0]}"
installer=${installers[0]}
older_installer=${older_installers[0]}
version=$(file_version "$installer" ProductVersion)
older_version=$(file_version "$older_installer" ProductVersion)
check_same "the installer is named with the version it carries" "VORLIX-Zive-$version-win64-setup.exe" \
  "$(basename "$installer")"
check "the older build is another version" test -n "$older_version" -a "$older_version" != "$version"

# ---- the older version, silently, beside another maker's plug-in -----------------------------
mkdir -p "$common/VST3/Other Maker.vst3/Contents/x86_64-win"
echo "another maker's plug-in" > "$common/VST3/Other Maker.vst3/Contents/x86_64-win/Other Maker.vst3"
check "the older installer installs silently" install_silently "$older_installer"
check_same "the older version is in the installed plug-in's properties" "$older_version" \
  "$(file_version "$clap_file" ProductVersion)"

# The user's settings, which no install or uninstall touches.
appdata=$(winepath -u "$(run cmd /c echo %APPDATA%)")
mkdir -p "$appdata/vorlix"
settings="$appdata/vorlix/ui_defaults.json"
echo '{"scope_zoom":2.0}' > "$settings"

# ---- a host holds the plug-in: the newer installer stops, changes nothing ---------------------
before=$(cd "$drive_c" && files_now | while read -r f; do md5sum "$drive_c/$f"; done)
rm -f "$scratch/ready" "$scratch/release"
wine "$build/tests/package/hold_module.exe" "$win_clap_file" "$(winepath -w "$scratch/ready")" \
  "$(winepath -w "$scratch/release")" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 600); do [ -e "$scratch/ready" ] && break; sleep 0.1; done
check "a host has the installed CLAP loaded" test -e "$scratch/ready"
held_rc=0
install_silently "$installer" || held_rc=$?
check_same "the installer stops while the plug-in is held (exit code 3: a file in use)" 3 "$held_rc"
check_same "and changes no file" "$before" "$(cd "$drive_c" && files_now | while read -r f; do md5sum "$drive_c/$f"; done)"
check_same "and leaves the earlier version's entry" "$older_version" "$(reg_value DisplayVersion)"
touch "$scratch/release"
wait "$holder" || true

# ---- once it lets go, over the older version ---------------------------------------------------
check "the installer installs silently over the older version" install_silently "$installer"
check_same "one copy of each format, the other maker's plug-in kept" \
  "$(printf '%s\n' "Program Files/Common Files/CLAP/$product.clap" \
       "Program Files/Common Files/VST3/$product.vst3/Contents/x86_64-win/$product.vst3" \
       "Program Files/Common Files/VST3/Other Maker.vst3/Contents/x86_64-win/Other Maker.vst3" \
       "Program Files/$product/uninstall.exe" | sort)" \
  "$(files_now)"
for f in "$vst3_binary" "$clap_file"; do
  check_same "$(basename "$f"): the newer version in its properties" "$version.0 $version $product Quenfield & Marrowby" \
    "$(file_version "$f" FixedFileVersion) $(file_version "$f" FileVersion) $(file_version "$f" ProductName) $(file_version "$f" CompanyName)"
done
check_same "one uninstall entry" 1 "$(entries)"
check_same "the entry's name, publisher and version" "$product|Quenfield & Marrowby|$version" \
  "$(reg_value DisplayName)|$(reg_value Publisher)|$(reg_value DisplayVersion)"
# Apps & Features shows KiB; what the installed files take, rounded per file.
on_disk_kib() { local t=0 f; for f in "$@"; do t=$((t + ($(stat -c %s "$f") + 1023) / 1024)); done; echo $t; }
size=$(on_disk_kib "$vst3_binary" "$clap_file" "$install_dir/uninstall.exe")
check "the entry's size is what the files take ($size KiB, entry $(reg_value EstimatedSize))" \
  test "$(reg_value EstimatedSize)" -ge $((size - 3)) -a "$(reg_value EstimatedSize)" -le $((size + 3))
check_same "the entry's uninstall commands" \
  "\"C:\\Program Files\\$product\\uninstall.exe\"|\"C:\\Program Files\\$product\\uninstall.exe\" /S" \
  "$(reg_value UninstallString)|$(reg_value QuietUninstallString)"

# ---- hosts load the installed plug-ins -------------------------------------------------------
harness() {
  local format=$1 variable=$2 path=$3 filter=$4
  env "$variable=$path" wine "$build/tests/formats/formats_${format}_host.exe" --gtest_filter="$filter" \
    --gtest_output="json:$(winepath -w "$scratch/$format.json")" >"$scratch/$format.log" 2>&1
}
reported_version() { sed -n "s/.*\"$1_version\": \"\([^\"]*\)\".*/\1/p" "$scratch/$1.json" | head -1; }
clap_filter="ClapHost.EntryFactoryAndDescriptor:ClapHost.AutomationEventsChangeTheSound:ClapHost.MonoLayout"
vst3_filter="Vst3Host.FactoryAndClassInfo:Vst3Host.AutomationQueuesChangeTheSound:Vst3Host.MonoArrangement"
check "the CLAP harness loads $win_clap_file and processes audio" \
  harness clap ZIVE_TEST_CLAP_MODULE "$win_clap_file" "$clap_filter"
check "the VST3 harness loads $win_vst3_binary and processes audio" \
  harness vst3 ZIVE_TEST_VST3_MODULE "$win_vst3_binary" "$vst3_filter"
check_same "the CLAP descriptor's version is the installer's" "$version" "$(reported_version clap)"
check_same "the VST3 class info's version is the installer's" "$version" "$(reported_version vst3)"

# ---- a component left out goes; the next silent run keeps the choice ----------------------------
check "the installer runs silently without CLAP" install_silently "$installer" /NOCLAP
check "the CLAP plug-in and the CLAP folder it made are gone, the VST3 stays" \
  test ! -e "$clap_file" -a ! -e "$common/CLAP" -a -f "$vst3_binary"
check "a silent run over it keeps CLAP out" install_silently "$installer"
check "still no CLAP plug-in, one uninstall entry" test ! -e "$clap_file" -a "$(entries)" = 1

# ---- silent uninstall -----------------------------------------------------------------------------
quiet=$(reg_value QuietUninstallString)
uninstaller=$(winepath -u "$(sed -E 's/^"([^"]+)".*/\1/' <<<"$quiet")")
check "the uninstaller runs silently" bash -c "wine '$uninstaller' /S >/dev/null 2>&1; rc=\$?; wineserver -w; exit \$rc"
check_same "only the other maker's plug-in is left" \
  "Program Files/Common Files/VST3/Other Maker.vst3/Contents/x86_64-win/Other Maker.vst3" "$(files_now)"
check "the bundle's and the install's folders are gone, the VST3 folder that was there stays" \
  test ! -e "$vst3_bundle" -a ! -e "$install_dir" -a -d "$common/VST3"
check_same "no uninstall entry" 0 "$(entries)"
check_same "the user's settings are kept" '{"scope_zoom":2.0}' "$(cat "$settings" 2>/dev/null)"
check "the harness finds no plug-in there any more" \
  bash -c "! ZIVE_TEST_VST3_MODULE='$win_vst3_binary' wine '$build/tests/formats/formats_vst3_host.exe' \
    --gtest_filter=Vst3Host.FactoryAndClassInfo >/dev/null 2>&1"

summary
