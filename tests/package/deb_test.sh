#!/usr/bin/env bash
# deb_test.sh BUILD — the Linux packages that BUILD's `packages` target made
# (BUILD is a native build folder with its tests built, e.g. build/release):
#   the .deb's files, its dependencies against what its binaries link, the
#   binaries' exports and library paths, lintian's verdict, the manual pages;
#   the .tar.gz's files and note;
#   then, as root: dpkg -i, the host harnesses load both formats from
#   /usr/lib/vst3 and /usr/lib/clap and process audio, the installed renderer
#   renders, the installed zive-live answers --help, man finds both pages,
#   and dpkg -r leaves nothing behind.
# The machine's system folders are left as they were, also on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
build=$(cd "$1" && pwd)
packages="$build/packages"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zive-deb-test.XXXXXX")
installed_by_us=""
cleanup() {
  if [ -n "$installed_by_us" ] && dpkg-query -W -f='${Status}' "$installed_by_us" 2>/dev/null | grep -q installed; then
    echo "deb: removing $installed_by_us"
    dpkg -r "$installed_by_us" >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

product="VORLIX Zive"
package=vorlix-zive

# ---- names --------------------------------------------------------------------------------
debs=("$packages"/*.deb)
tars=("$packages"/*.tar.gz)
check "one .deb and one .tar.gz in $packages" test ${#debs[@]} -eq 1 -a -f "${debs[0]}" -a ${#tars[@]} -eq 1 -a -f "${tars[0]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
check "the .deb is named for its package, version and architecture" \
  test "$(basename "$deb")" = "${package}_${version}_${arch}.deb"
check "the .tar.gz is named with the same version" \
  test "$(basename "${tars[0]}")" = "VORLIX-Zive-${version}-linux-x86_64.tar.gz"

# ---- the .deb's files ----------------------------------------------------------------------
vst3_so="usr/lib/vst3/$product.vst3/Contents/x86_64-linux/$product.so"
clap="usr/lib/clap/$product.clap"
programs=(zive-render zive-live)
expected_files=(
  "usr/bin/zive-live"
  "usr/bin/zive-render"
  "$clap"
  "$vst3_so"
  "usr/share/doc/$package/changelog.gz"
  "usr/share/doc/$package/copyright"
  "usr/share/man/man1/zive-live.1.gz"
  "usr/share/man/man1/zive-render.1.gz"
)
# Paths as dpkg lists them, files only, without the leading "./".
deb_files() { dpkg-deb --fsys-tarfile "$deb" | tar -t --no-recursion | grep -v '/$' | sed 's|^\./||' | sort; }
check_same "the .deb holds exactly the plug-ins, the two programs, their manuals and the docs" \
  "$(printf '%s\n' "${expected_files[@]}" | sort)" "$(deb_files)"
check "every file is root's, directories 0755, binaries 0755 or 0644" \
  bash -c "! dpkg-deb -c '$deb' | awk '\$2 != \"root/root\" || (\$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/)' | grep -q ."

tree="$scratch/tree"
dpkg-deb -x "$deb" "$tree"

# ---- dependencies: exactly the packages of the libraries the binaries link -------------------
# The package that holds a shared library this system resolves (dpkg may
# know it by its link or its target, with or without the /usr of a merged
# system).
owner_of() {
  local path real candidate
  path=$("$(command -v ldconfig || echo /sbin/ldconfig)" -p | awk -v lib="$1" '$1 == lib && /x86-64/ { print $NF; exit }')
  real=$(readlink -f "$path")
  for candidate in "$path" "$real" "${path#/usr}" "${real#/usr}" "/usr$path" "/usr$real"; do
    if dpkg -S "$candidate" >/dev/null 2>&1; then
      dpkg -S "$candidate" | head -1 | cut -d: -f1
      return
    fi
  done
  echo "?$1"
}
needed=$(for f in "$tree/usr/bin/zive-render" "$tree/usr/bin/zive-live" "$tree/$clap" "$tree/$vst3_so"; do
           readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
         done | sort -u | grep -v '^ld-linux' | while read -r lib; do owner_of "$lib"; done | sort -u)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
check_same "Depends names exactly the packages of the libraries the binaries link" "$needed" "$depends"

# ---- the binaries: entry points only, no library path ---------------------------------------
for f in "$clap" "$vst3_so"; do
  check "$(basename "$f"): exports exactly the entry points, carries no RPATH" \
    cmake "-DDUMP=nm -D --defined-only" "-DMODULE=$tree/$f" -DEXACT=ON -DREADELF=readelf \
      "-DEXPECTED=clap_entry,GetPluginFactory,ModuleEntry,ModuleExit" -P "$here/../formats/check_exports.cmake"
done
for p in "${programs[@]}"; do
  check "$p carries no RPATH" bash -c "! readelf -d '$tree/usr/bin/$p' | grep -Eq '\((RPATH|RUNPATH)\)'"
done
check "the binaries are stripped" bash -c "! file -L '$tree/usr/bin/zive-render' '$tree/usr/bin/zive-live' '$tree/$clap' '$tree/$vst3_so' | grep -q 'not stripped'"

# ---- lintian and the manual page ------------------------------------------------------------
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true)
check "lintian reports no error and no warning" bash -c "lintian --fail-on error,warning '$deb' >/dev/null 2>&1"
[ -z "$lintian_out" ] || printf '%s\n' "$lintian_out"
# Each program's page, against the options the program itself lists.
declare -A built=([zive-render]="$build/tools/zive-render" [zive-live]="$build/zive-live")
for p in "${programs[@]}"; do
  page="$tree/usr/share/man/man1/$p.1.gz"
  check "$p's manual page formats without a warning" \
    bash -c "test -z \"\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '$page' 2>&1 >/dev/null)\""
  help_options=$("${built[$p]}" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  check "$p --help lists options" test -n "$help_options"
  man_text=$(zcat "$page" | sed 's/\\-/-/g')
  missing_options=$(while read -r o; do grep -q -- "$o" <<<"$man_text" || echo "$o"; done <<<"$help_options")
  check_same "$p's manual page describes every option $p --help lists" "" "$missing_options"
done
check "the Debian changelog's latest entry is this version" \
  bash -c "zcat '$tree/usr/share/doc/$package/changelog.gz' | head -1 | grep -q '^$package ($version) '"

# ---- the .tar.gz -----------------------------------------------------------------------------
top="VORLIX-Zive-${version}-linux-x86_64"
check_same "the .tar.gz holds both bundles, the note and the changelog" \
  "$(printf '%s\n' "$top/CHANGELOG.md" "$top/INSTALL.txt" "$top/$product.clap" \
       "$top/$product.vst3/Contents/x86_64-linux/$product.so" | sort)" \
  "$(tar -tzf "${tars[0]}" | grep -v '/$' | sort)"
mkdir -p "$scratch/tar"
tar -xzf "${tars[0]}" -C "$scratch/tar"
check "the archive's binaries are the .deb's" \
  cmp -s "$scratch/tar/$top/$product.clap" "$tree/$clap"
check "the note says how to install into ~/.vst3 and ~/.clap" \
  bash -c "grep -q '~/.vst3' '$scratch/tar/$top/INSTALL.txt' && grep -q '~/.clap' '$scratch/tar/$top/INSTALL.txt'"

# ---- installed: the system folders ------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  skip "dpkg -i, the harnesses on the installed plug-ins, dpkg -r: these need root (CI runs them as root)"
  summary
  exit $?
fi

# One install test at a time on this machine: dpkg and /usr/lib are shared.
exec 9>/var/lock/zive-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
  echo "deb: $package is already installed on this machine; the test installs and removes it itself" >&2
  check "$package is not installed before the test" false
  summary
  exit $?
fi
had_vst3_folder=$([ -d /usr/lib/vst3 ] && echo yes || echo no)
had_clap_folder=$([ -d /usr/lib/clap ] && echo yes || echo no)

installed_by_us=$package
check "dpkg -i installs the package" bash -c "dpkg -i '$deb' >'$scratch/dpkg-i.log' 2>&1 || { cat '$scratch/dpkg-i.log'; false; }"
check_same "dpkg lists the package's files where they belong" \
  "$(printf '/%s\n' "${expected_files[@]}" | sort)" \
  "$(dpkg -L "$package" | while read -r p; do [ -f "$p" ] && echo "$p"; done | sort)"

# The harnesses of this build, pointed at the installed plug-ins; their
# reports carry the version each format shows a host.
harness() {
  local format=$1 filter=$2 report="$scratch/$1.json"
  local variable
  variable=ZIVE_TEST_$(tr a-z A-Z <<<"$format")_MODULE
  env "$variable=$3" "$build/tests/formats/formats_${format}_host" --gtest_filter="$filter" \
    --gtest_output="json:$report" >"$scratch/$format.log" 2>&1
}
reported_version() { sed -n "s/.*\"$1_version\": \"\([^\"]*\)\".*/\1/p" "$scratch/$2.json" | head -1; }
clap_filter="ClapHost.EntryFactoryAndDescriptor:ClapHost.AutomationEventsChangeTheSound:ClapHost.MonoLayout"
vst3_filter="Vst3Host.FactoryAndClassInfo:Vst3Host.AutomationQueuesChangeTheSound:Vst3Host.MonoArrangement"
check "the CLAP harness loads /$clap and processes audio" harness clap "$clap_filter" "/$clap"
check "the VST3 harness loads /$vst3_so and processes audio" harness vst3 "$vst3_filter" "/$vst3_so"
check_same "the CLAP descriptor's version is the package's" "$version" "$(reported_version clap clap)"
check_same "the VST3 class info's version is the package's" "$version" "$(reported_version vst3 vst3)"
check "the installed zive-render renders the demo" \
  bash -c "cd '$scratch' && /usr/bin/zive-render demo.wav >/dev/null && test -s demo.wav"
check "the installed zive-live prints its usage" \
  bash -c "/usr/bin/zive-live --help >'$scratch/live-help.txt' && grep -q '^usage: zive-live ' '$scratch/live-help.txt'"
for p in "${programs[@]}"; do
  check_same "man finds the installed manual page of $p" "/usr/share/man/man1/$p.1.gz" "$(man -w "$p" 2>/dev/null)"
done

check "dpkg -r removes the package" bash -c "dpkg -r '$package' >'$scratch/dpkg-r.log' 2>&1 || { cat '$scratch/dpkg-r.log'; false; }"
installed_by_us=""
left=$(for f in "${expected_files[@]}"; do [ -e "/$f" ] && echo "/$f"; done
       [ -e "/usr/lib/vst3/$product.vst3" ] && echo "/usr/lib/vst3/$product.vst3"
       [ "$had_vst3_folder" = no ] && [ -e /usr/lib/vst3 ] && echo /usr/lib/vst3
       [ "$had_clap_folder" = no ] && [ -e /usr/lib/clap ] && echo /usr/lib/clap
       [ -e "/usr/share/doc/$package" ] && echo "/usr/share/doc/$package"
       true)
check_same "nothing of the package is left" "" "$left"
check_same "dpkg keeps no record of it" "" "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
check "the harness finds no plug-in there any more" bash -c "! env ZIVE_TEST_CLAP_MODULE='/$clap' \
  '$build/tests/formats/formats_clap_host' --gtest_filter=ClapHost.EntryFactoryAndDescriptor >/dev/null 2>&1"

summary
