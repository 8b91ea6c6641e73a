#!/bin/sh
# Extracts the tool's messages from its sources into a catalog template:
#   po/make-pot.sh po/renumber.pot
# Run it after changing a message, then bring po/*.po up to date with
#   msgmerge --update --no-fuzzy-matching po/pl.po po/renumber.pot
# The tests check that the template is the one the sources give.
set -eu
out=$1
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ \
    --keyword=translated_plural:1,2 --add-comments=TRANSLATORS: --add-location=file \
    --package-name=renumber --package-version=1.0.0 \
    --msgid-bugs-address=renumber@example.org --copyright-holder='The renumber authors' \
    --omit-header --output=- src/*.cpp src/*.h >"$out.messages"
# A header without the date of the extraction, so that the same sources give
# the same template.
{
    cat <<'HEADER'
# The messages of renumber.
# Copyright (C) 2026 The renumber authors
# This file is distributed under the same license as the renumber package.
#
#, fuzzy
msgid ""
msgstr ""
"Project-Id-Version: renumber 1.0.0\n"
"Report-Msgid-Bugs-To: renumber@example.org\n"
"Language: \n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\n"

HEADER
    cat "$out.messages"
} >"$out"
rm -f "$out.messages"
