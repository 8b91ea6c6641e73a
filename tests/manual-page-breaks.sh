#!/bin/sh
# No word of either manual page is broken at a line end, at 80 and 100
# columns (man's widths 78 and 98 among them), in both forms of each page:
# groff's English patterns break Polish words wrongly. The hyphen groff adds
# where it breaks a word is made a mark of its own (.shc), so that a line
# that ends at a word's own hyphen (three-digit, exfat-fuse) is no break.
# Usage: tests/manual-page-breaks.sh SOURCE_DIR
command -v groff >/dev/null || { echo 'skipped: groff is not installed (Debian package groff-base)'; exit 77; }
source_dir=$1
mark='⸗'
status=0
for page in renumber.1 renumber.pl.1; do
    for form in 0 1; do
        for width in 78 80 98 100; do
            broken=$({ printf '.shc \\[u2E17]\n'; cat "$source_dir/$page"; } |
                groff -k -man -rwindows=$form -rLL=${width}n -Tutf8 2>/dev/null |
                sed 's/.\x08//g' | grep "$mark\$")
            if [ -n "$broken" ]; then
                echo "$page, form $form, $width columns: words broken at line ends:"
                echo "$broken"
                status=1
            fi
        done
    done
done
exit $status
