#!/bin/sh
# The message catalogs are whole: po/renumber.pot is what the sources give
# (a message added to the code and not to the template fails here), and
# every catalog translates every message of it, none fuzzy.
#   tests/catalog-check.sh WORK_FOLDER
set -eu
work=$1
source=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work"
"$source/po/make-pot.sh" "$work/renumber.pot"
if ! diff -u "$source/po/renumber.pot" "$work/renumber.pot"; then
    echo "po/renumber.pot is not what the sources give: run po/make-pot.sh po/renumber.pot and translate what is new"
    exit 1
fi
status=0
for catalog in "$source"/po/*.po; do
    if ! msgcmp "$catalog" "$work/renumber.pot"; then
        echo "$catalog: misses messages of the sources"
        status=1
    fi
    # "N translated messages." alone: nothing fuzzy, nothing untranslated.
    statistics=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$catalog" 2>&1)
    echo "$catalog: $statistics"
    if ! printf '%s\n' "$statistics" | grep -qx '[0-9]* translated messages\.'; then
        echo "$catalog: fuzzy or untranslated messages"
        status=1
    fi
done
exit $status
