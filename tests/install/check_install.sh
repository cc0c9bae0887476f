#!/usr/bin/env bash
# Installs the build into a scratch directory and checks what lands there:
# the programs, the icons, the desktop entry and the AppStream metadata,
# validated by desktop-file-validate and appstreamcli (no warnings allowed),
# and the headless service's unit, verified by systemd-analyze.
# Usage: check_install.sh BUILD_DIR APP_ID DESKTOP_FILE_VALIDATE APPSTREAMCLI SYSTEMD_ANALYZE UNIT_DIR
set -euo pipefail
build="$1" app="$2" validate_desktop="$3" appstreamcli="$4" analyze="$5" unit_dir="$6"
root="$(mktemp -d -t korbo-install.XXXXXX)"
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
share="$root/usr/share"
for f in "$root/usr/bin/korbo" "$root/usr/bin/korbo-routersim" \
         "$share/applications/$app.desktop" "$share/metainfo/$app.metainfo.xml" \
         "$share/icons/hicolor/scalable/apps/$app.svg" \
         "$share/man/man1/korbo.1.gz" "$share/man/man1/korbo-routersim.1.gz" \
         "$root$unit_dir/korbo.service" "$root/etc/korbo/settings.json" "$root/etc/korbo/routers.json" \
         "$share/doc/korbo/examples/prometheus.yml" "$share/doc/korbo/examples/korbo-rules.yml" \
         "$share/doc/korbo/examples/korbo-rules.test.yml" "$share/doc/korbo/examples/web-config.yml" \
         "$share/doc/korbo/examples/grafana-dashboard.json"; do
  [ -e "$f" ] || fail "not installed: ${f#"$root"}"
done
for size in 16 22 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$app.png"
  [ -s "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header holds the width and height: big-endian at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
                  awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done
out="$("$validate_desktop" "$share/applications/$app.desktop" 2>&1)" ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate warns: $out"
out="$("$appstreamcli" validate --no-net "$share/metainfo/$app.metainfo.xml" 2>&1)" ||
  fail "appstreamcli: $out"
# Pedantic notes (an upper-case letter in the reverse-domain id) are allowed;
# warnings and errors are not.
if grep -Eq '^(W|E):' <<<"$out"; then fail "appstreamcli: $out"; fi
grep -q "<id>$app</id>" "$share/metainfo/$app.metainfo.xml" || fail "the metainfo's id is not $app"
grep -q "^Icon=$app$" "$share/applications/$app.desktop" || fail "the desktop entry's icon is not $app"
# The manual pages format without a warning, as lintian checks them.
for page in korbo korbo-routersim; do
  out="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
         man --warnings -E UTF-8 -l -Tutf8 -Z "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)" ||
    fail "man $page: $out"
  [ -z "$out" ] || fail "man $page warns: $out"
done
"$root/usr/bin/korbo" --version | grep -q "^Korbo " || fail "the installed korbo does not answer --version"

# The unit as installed, but starting the program of this tree: verify wants
# the ExecStart program to exist. No warning is allowed, and the sandbox must
# stay tight (systemd rates an exposure of 2 or less "OK").
unit="$root/korbo.service"
sed "s|^ExecStart=/usr/bin/korbo |ExecStart=$root/usr/bin/korbo |" "$root$unit_dir/korbo.service" > "$unit"
grep -q "^ExecStart=$root/usr/bin/korbo --headless$" "$unit" || fail "the unit does not start /usr/bin/korbo --headless"
out="$("$analyze" verify --man=no "$unit" 2>&1)" || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify warns: $out"
exposure="$("$analyze" security --offline=yes "$unit" 2>&1 |
            sed -n 's/^.*Overall exposure level for korbo.service: \([0-9.]*\).*$/\1/p')"
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "the unit's exposure level is $exposure, above 2.0"
for f in settings.json routers.json; do
  python3 -m json.tool "$root/etc/korbo/$f" >/dev/null || fail "/etc/korbo/$f is not JSON"
done
echo "install tree: ok"
