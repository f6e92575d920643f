#!/usr/bin/env bash
# Builds the Debian package from the package preset and checks it: control data and file list
# (dpkg-deb), the desktop entry and the AppStream metadata (their validators, no network), then
# unpacks it into a scratch root and starts the unpacked program under a private display, where
# the application smoke test proves that it shows the login screen and knows it is a package copy,
# and the single-instance test that a second start hands over to the first.
#
# The package is built in build/package-test, a build of the package preset whose only
# differences are a service address on loopback (tests contact nothing else) and accepting
# --automation, which the smoke test's WebKitWebDriver needs.
#
#   KIVO_SMOKE_TESTS     the app_smoke_tests binary (default: build/dev/tests/app/app_smoke_tests)
#   KIVO_INSTANCE_TESTS  the app_instance_e2e binary (default: build/dev/tests/app/app_instance_e2e)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-package: $*" >&2
  exit 1
}

build=build/package-test
smoke=${KIVO_SMOKE_TESTS:-$PWD/build/dev/tests/app/app_smoke_tests}
instance=${KIVO_INSTANCE_TESTS:-$PWD/build/dev/tests/app/app_instance_e2e}
[ -x "$smoke" ] || fail "no smoke test binary at $smoke (build the dev preset first)"
[ -x "$instance" ] || fail "no single-instance test binary at $instance (build the dev preset first)"

cmake --preset package -B "$build" -DKIVO_SERVICE_BASE_URL=https://127.0.0.1:9 \
  -DKIVO_ALLOW_AUTOMATION=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/kivo-messenger_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/kivo-messenger_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}
version=$(sed -n 's/^KIVO_VERSION:STRING=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Control data: what the package manager and the software centres show and resolve.
control=$(dpkg-deb -f "$deb")
field() { printf '%s\n' "$control" | sed -n "s/^$1: //p"; }
[ "$(field Package)" = kivo-messenger ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the build's is $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# Computed by dpkg-shlibdeps from what the binaries link: the web view and the keyring client at least.
depends=$(field Depends)
for lib in libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libsodium23 libc6; do
  [[ $depends == *"$lib "* || $depends == *"$lib" || $depends == *"$lib,"* ]] ||
    fail "Depends lacks $lib: '$depends'"
done
dpkg-deb -I "$deb" >/dev/null

# The file list.
dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' | sed 's|^\./|/|' >"$work/files"
expect_file() { grep -qxF -- "$1" "$work/files" || fail "the package lacks $1"; }
expect_file /opt/kivo-messenger/kivo-messenger
expect_file /opt/kivo-messenger/kivo-messenger-swap
expect_file /opt/kivo-messenger/kivo-messenger.appdir
expect_file /usr/bin/kivo-messenger
expect_file /usr/share/polkit-1/actions/app.kivo.messenger.update.policy
expect_file /usr/share/applications/app.kivo.messenger.desktop
expect_file /usr/share/metainfo/app.kivo.messenger.metainfo.xml
expect_file /usr/share/icons/hicolor/scalable/apps/app.kivo.messenger.svg
sizes=(16 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do
  expect_file "/usr/share/icons/hicolor/${size}x${size}/apps/app.kivo.messenger.png"
done
# Nothing of the build or the tests, and nothing outside the application's own places.
if grep -vE '^/(opt/kivo-messenger|usr/bin|usr/share/(applications|metainfo|icons/hicolor|polkit-1/actions))(/|$| )' \
  "$work/files" | grep -vxE '/|/opt/|/usr/|/usr/share/|/usr/share/icons/|/usr/share/polkit-1/' | grep .; then
  fail "the package holds files outside its places (listed above)"
fi

root=$work/root
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/app.kivo.messenger.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/app.kivo.messenger.metainfo.xml"
# The update helper's polkit action: valid against polkit's DTD, its own id, no authorisation for
# remote or inactive sessions without an administrator, and the helper where the package puts it.
policy=$root/usr/share/polkit-1/actions/app.kivo.messenger.update.policy
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy"
[ "$(xmllint --xpath 'string(//action/@id)' "$policy")" = app.kivo.messenger.update ] ||
  fail "the polkit action's id is not app.kivo.messenger.update"
[ "$(xmllint --xpath 'string(//action/defaults/allow_any)' "$policy")" = no ] ||
  fail "the polkit action allows remote sessions"
for setting in allow_inactive allow_active; do
  case "$(xmllint --xpath "string(//action/defaults/$setting)" "$policy")" in
    auth_admin | auth_admin_keep) ;;
    *) fail "the polkit action's $setting does not ask for an administrator" ;;
  esac
done
[ "$(xmllint --xpath 'string(//action/annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")" = \
  /opt/kivo-messenger/kivo-messenger-swap ] || fail "the polkit action does not name the helper"
[ -x "$root/opt/kivo-messenger/kivo-messenger-swap" ] || fail "the helper the action names is missing"
grep -qx "StartupWMClass=app.kivo.messenger" "$root/usr/share/applications/app.kivo.messenger.desktop" ||
  fail "the desktop entry's StartupWMClass is not app.kivo.messenger"
# Each PNG is the size its directory names (width and height from the IHDR chunk).
for size in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/app.kivo.messenger.png
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x${h}"
done
# The copy the package installs is the package manager's: the self-updater must leave it alone.
grep -qx "install package" "$root/opt/kivo-messenger/kivo-messenger.appdir" ||
  fail "the installed marker does not say the package installed it"
grep -qx "version $version" "$root/opt/kivo-messenger/kivo-messenger.appdir" ||
  fail "the installed marker does not name version $version"

# The unpacked program, started from the scratch root under a private display and keyring.
KIVO_APP_BINARY=$root/opt/kivo-messenger/kivo-messenger KIVO_EXPECTED_UPDATE_CHANNEL=package \
  scripts/with-test-env.sh "$smoke" --gtest_filter='AppTest.StartsOnTheLoginScreen*'
# Started a second time, it brings the first copy's window forward; its windows carry its identity.
KIVO_APP_BINARY=$root/opt/kivo-messenger/kivo-messenger scripts/with-test-env.sh "$instance"

echo "test-package: $deb ($(du -k "$deb" | cut -f1) KiB, installed $(field Installed-Size) KiB) passed"
