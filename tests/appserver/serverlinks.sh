#!/bin/sh
# The application server runs headless: the libraries it loads hold no widget, paint device,
# printer, spreadsheet writer or reader, PDF reader or font machinery.
#   serverlinks.sh PROGRAM
set -eu
program=${1:?usage: serverlinks.sh PROGRAM}
libraries=$(ldd "$program") || { echo "ldd failed on $program" >&2; exit 1; }
echo "$libraries"
forbidden=$(echo "$libraries" |
    grep -Ei 'libQt6(Widgets|Gui|PrintSupport)|libxlsxwriter|libharfbuzz|libfontconfig|libpoppler|libzip|libsuite_(vcl|lib|report|reportui|net)\.so' || true)
if [ -n "$forbidden" ]; then
    echo "$program loads libraries of the desktop or the report engine:" >&2
    echo "$forbidden" >&2
    exit 1
fi
