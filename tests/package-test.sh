#!/bin/bash
# Unpacks the Debian package into a temporary root, without touching the
# system, and checks what it installs: the binary runs and names its licence,
# the manual page, copyright and changelog are there, compressed as Debian
# wants, and the bash completion where bash-completion loads it. Usage: tests/package-test.sh path/to/renumber_VERSION_ARCH.deb
# Each text is taken whole into a variable before it is searched: under
# pipefail a grep -q or head that stops reading early would end its writer
# with SIGPIPE, and the script with it.
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = renumber ]
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ]
grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[^@<> ]+>$' <<<"$(field Maintainer)"
grep -q 'frame files' <<<"$(field Description)"
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/renumber
gzip -t "$root/usr/share/man/man1/renumber.1.gz" "$doc/changelog.gz"
grep -q '^\.TH RENUMBER 1' <<<"$(zcat "$root/usr/share/man/man1/renumber.1.gz")"
changelog=$(zcat "$doc/changelog.gz")
grep -q "^renumber ($(field Version))" <<<"${changelog%%$'\n'*}"
grep -q '^License: Expat$' "$doc/copyright"
version=$("$root/usr/bin/renumber" --version)
echo "$version"
[ "${version%%$'\n'*}" = "renumber $(field Version)" ]
grep -q 'License: MIT' <<<"$(sed -n 2p <<<"$version")"
# The Polish manual page and catalog, where man and gettext look for them.
polish_page=$(zcat "$root/usr/share/man/pl/man1/renumber.1.gz")
grep -q '^\.TH RENUMBER 1' <<<"$polish_page"
grep -q '^\.SH OPIS' <<<"$polish_page"
polish=$(LC_ALL=C.UTF-8 LANGUAGE=pl RENUMBER_TEXTDOMAINDIR="$root/usr/share/locale" \
    "$root/usr/bin/renumber" x 2>&1 || true)
grep -q '^renumber: to nie jest numer ramki: „x”$' <<<"$polish" ||
    { echo "the package's catalog does not give the Polish messages: $polish"; exit 1; }
# The completion, for the command it is named after.
completion=$root/usr/share/bash-completion/completions/renumber
grep -q ' _renumber renumber$' <<<"$(bash -c '. "$1" && complete -p renumber' - "$completion")" ||
    { echo "the package's bash completion does not complete renumber"; exit 1; }
echo "package test: passed"
