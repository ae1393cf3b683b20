#!/bin/sh
# Runs resources/make-icons into a scratch folder and compares with what is
# committed: the raster icons must be exactly what the SVG gives today.
#   tst_icons_current.sh SOURCE_DIR WORK_DIR
set -eu
source=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
"$source/resources/make-icons" "$work"

status=0
diff -r "$work/icons/hicolor" "$source/resources/icons/hicolor" || status=1
cmp "$work/windows/vantorel.ico" "$source/resources/windows/vantorel.ico" || status=1
if [ "$status" -ne 0 ]; then
    echo "The committed icons differ from what resources/make-icons makes of resources/icons/vantorel.svg:" >&2
    echo "run resources/make-icons and commit the result." >&2
fi
exit "$status"
