#!/bin/sh
# Installs the Debian packages that building, running and testing need, when missing.
# libreoffice-calc-nogui is for the tests alone: they import the CSV the way a spreadsheet does.
set -e

PACKAGES="build-essential cmake ninja-build pkg-config
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-ibase
libsqlite3-dev libpq-dev firebird-dev
firebird3.0-server firebird3.0-utils
postgresql postgresql-client
fonts-dejavu-core fonts-liberation2 poppler-utils unzip curl tzdata
libxlsxwriter-dev libharfbuzz-dev libfontconfig-dev zlib1g-dev libboost-dev libsimdjson-dev nlohmann-json3-dev
libpoppler-cpp-dev libzip-dev qpdf
qt6-translations-l10n nginx clang clang-format libclang-rt-14-dev
libreoffice-calc-nogui libc-l10n"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

echo "setup: installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
else
    echo "setup: these Debian packages are missing and I cannot install them without root:" >&2
    echo "      $missing" >&2
    echo "setup: install them with: sudo apt-get install$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
