#!/usr/bin/env bash
# build-packages.sh linux|windows — run by the build's `packages` target,
# which passes everything through ZIVE_* variables (cmake/packaging.cmake).
# Writes only into ZIVE_PACKAGE_OUT, made anew each time.
set -euo pipefail
kind=$1

for v in ZIVE_PACKAGE_SOURCES ZIVE_PACKAGE_OUT ZIVE_CHANGELOG ZIVE_VERSION ZIVE_PRODUCT ZIVE_VENDOR ZIVE_URL \
         ZIVE_MAKER_DOMAIN ZIVE_CLAP ZIVE_VST3_BUNDLE ZIVE_STRIP; do
  if [ -z "${!v:-}" ]; then echo "packages: $v is not set" >&2; exit 2; fi
done

out=$ZIVE_PACKAGE_OUT
case "$out" in */packages) ;; *) echo "packages: refusing to clear $out" >&2; exit 2 ;; esac
rm -rf "$out"
mkdir -p "$out"
work="$out/work"
mkdir -p "$work"

product=$ZIVE_PRODUCT
version=$ZIVE_VERSION
stem="${product// /-}-$version"                  # VORLIX-Zive-0.1.38
maintainer="$ZIVE_VENDOR <packages@$ZIVE_MAKER_DOMAIN>"
year=$(date -u +%Y)

# Fills a template's @NAME@ fields.
fill() {
  sed -e "s|@PRODUCT@|$product|g" -e "s|@VERSION@|$version|g" -e "s|@ZIVE_VERSION@|$version|g" \
      -e "s|@VENDOR@|$ZIVE_VENDOR|g" -e "s|@URL@|$ZIVE_URL|g" -e "s|@YEAR@|$year|g" \
      -e "s|@MAINTAINER_EMAIL@|packages@$ZIVE_MAKER_DOMAIN|g" "$1"
}

# The built bundle's one binary, whatever the platform calls it.
vst3_binary() {
  local found=("$ZIVE_VST3_BUNDLE"/Contents/"$1"/*)
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    echo "packages: expected one binary in $ZIVE_VST3_BUNDLE/Contents/$1" >&2; exit 1
  fi
  printf '%s\n' "${found[0]}"
}

# A Debian changelog from CHANGELOG.md: each "## <version> — <date>" entry
# with its paragraphs and "- " items as the entry's items, wrapped at 78.
debian_changelog() {
  awk -v pkg="$1" -v who="$maintainer" '
    function flush(   n, i, words, line) {
      if (text == "") return
      n = split(text, words, " "); line = "  *"
      for (i = 1; i <= n; i++) {
        if (length(line) + 1 + length(words[i]) > 78) { print line; line = "   " }
        line = line " " words[i]
      }
      print line; text = ""
    }
    function close_entry(   cmd, stamp) {
      flush()
      if (!open) return
      cmd = "date -u -R -d " day; cmd | getline stamp; close(cmd)
      print ""; print " -- " who "  " stamp; print ""; open = 0
    }
    /^## / { close_entry(); day = $NF; print pkg " (" $2 ") stable; urgency=medium"; print ""; open = 1; next }
    !open { next }
    /^- / { flush(); text = substr($0, 3); next }
    /^[ \t]*$/ { flush(); next }
    { sub(/^ +/, ""); text = (text == "" ? $0 : text " " $0) }
    END { close_entry() }
  ' "$ZIVE_CHANGELOG"
}

linux() {
  for v in ZIVE_RENDER ZIVE_LIVE ZIVE_DPKG_DEB ZIVE_DPKG_SHLIBDEPS; do
    if [ -z "${!v:-}" ] || [[ "${!v}" == *-NOTFOUND ]]; then
      echo "packages: $v is missing; run scripts/setup.sh" >&2; exit 2
    fi
  done
  local package arch root doc
  package=$(printf '%s' "$product" | tr 'A-Z ' 'a-z-')   # vorlix-zive
  arch=$(dpkg --print-architecture)
  local vst3_so
  vst3_so=$(vst3_binary x86_64-linux)

  # The .deb: where hosts look system-wide, the two programs and their manuals.
  root="$work/deb"
  doc="$root/usr/share/doc/$package"
  local vst3_dir="$root/usr/lib/vst3/$product.vst3/Contents/x86_64-linux"
  install -d -m 0755 "$vst3_dir" "$root/usr/lib/clap" "$root/usr/bin" "$root/usr/share/man/man1" "$doc" \
    "$root/DEBIAN"
  install -m 0644 "$vst3_so" "$vst3_dir/$(basename "$vst3_so")"
  install -m 0644 "$ZIVE_CLAP" "$root/usr/lib/clap/$product.clap"
  install -m 0755 "$ZIVE_RENDER" "$root/usr/bin/zive-render"
  install -m 0755 "$ZIVE_LIVE" "$root/usr/bin/zive-live"
  # As Debian's own packages strip them.
  "$ZIVE_STRIP" --remove-section=.comment --remove-section=.note --strip-unneeded \
    "$vst3_dir/$(basename "$vst3_so")" "$root/usr/lib/clap/$product.clap"
  "$ZIVE_STRIP" --remove-section=.comment --remove-section=.note "$root/usr/bin/zive-render" "$root/usr/bin/zive-live"
  local page
  for page in zive-render zive-live; do
    fill "$ZIVE_PACKAGE_SOURCES/$page.1" | gzip -9n > "$root/usr/share/man/man1/$page.1.gz"
    chmod 0644 "$root/usr/share/man/man1/$page.1.gz"
  done
  fill "$ZIVE_PACKAGE_SOURCES/copyright" > "$doc/copyright"
  debian_changelog "$package" | gzip -9n > "$doc/changelog.gz"
  chmod 0644 "$doc/copyright" "$doc/changelog.gz"

  # Dependencies from what the binaries link (dpkg-shlibdeps reads a
  # control file of a source package; a minimal one in a scratch folder).
  local shlib="$work/shlibdeps"
  mkdir -p "$shlib/debian"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" > "$shlib/debian/control"
  local depends
  depends=$(cd "$shlib" && "$ZIVE_DPKG_SHLIBDEPS" -O -e"$root/usr/bin/zive-render" -e"$root/usr/bin/zive-live" \
              -e"$root/usr/lib/clap/$product.clap" -e"$vst3_dir/$(basename "$vst3_so")" 2>"$shlib/log") || {
    cat "$shlib/log" >&2; exit 1; }
  depends=${depends#shlibs:Depends=}

  local size
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  cat > "$root/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: sound
Priority: optional
Homepage: $ZIVE_URL
Description: distortion plug-in (CLAP and VST3) simulating an op-amp pedal
 $product is a distortion plug-in for digital audio workstations whose
 sound is a component-level simulation of a classic op-amp distortion pedal,
 solved sample by sample at 2x, 4x or 8x oversampling, with input gain,
 dry/wet blend, bypass, a zero-latency mode, a waveform scope and a stereo
 spectrogram.
 .
 This package installs the plug-in for every user where Linux hosts look
 (/usr/lib/vst3 and /usr/lib/clap), the zive-render command, which
 renders audio files through it, and zive-live, which plays it live on a
 JACK server with the editor in a window of its own.
EOF
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  "$ZIVE_DPKG_DEB" --root-owner-group -Zxz --build "$root" "$out/${package}_${version}_${arch}.deb" >/dev/null

  # The archive for other distributions: both bundles and a note.
  local top="$work/tar/$stem-linux-x86_64"
  install -d -m 0755 "$top/$product.vst3/Contents/x86_64-linux"
  install -m 0644 "$vst3_dir/$(basename "$vst3_so")" "$top/$product.vst3/Contents/x86_64-linux/"
  install -m 0644 "$root/usr/lib/clap/$product.clap" "$top/"
  fill "$ZIVE_PACKAGE_SOURCES/INSTALL.txt" > "$top/INSTALL.txt"
  install -m 0644 "$ZIVE_CHANGELOG" "$top/CHANGELOG.md"
  tar -C "$work/tar" --sort=name --owner=0 --group=0 --numeric-owner -czf \
    "$out/$stem-linux-x86_64.tar.gz" "$stem-linux-x86_64"
}

windows() {
  if [ -z "${ZIVE_MAKENSIS:-}" ] || [[ "$ZIVE_MAKENSIS" == *-NOTFOUND ]]; then
    echo "packages: makensis is missing; run scripts/setup.sh" >&2; exit 2
  fi
  local dll stage="$work/installer"
  dll=$(vst3_binary x86_64-win)
  install -d "$stage/$product.vst3/Contents/x86_64-win"
  install -m 0644 "$dll" "$stage/$product.vst3/Contents/x86_64-win/$product.vst3"
  install -m 0644 "$ZIVE_CLAP" "$stage/$product.clap"
  "$ZIVE_STRIP" --strip-unneeded "$stage/$product.vst3/Contents/x86_64-win/$product.vst3" "$stage/$product.clap"
  "$ZIVE_MAKENSIS" -V2 -NOCD \
    "-DPRODUCT=$product" "-DVENDOR=$ZIVE_VENDOR" "-DURL=$ZIVE_URL" \
    "-DVERSION=$version" "-DVERSION_QUAD=$version.0" "-DSTAGE=$stage" \
    "-DOUTFILE=$out/$stem-win64-setup.exe" "$ZIVE_PACKAGE_SOURCES/installer.nsi"
}

case "$kind" in
  linux) linux ;;
  windows) windows ;;
  *) echo "usage: build-packages.sh linux|windows" >&2; exit 2 ;;
esac
rm -rf "$work"
ls -1 "$out"
