#!/bin/bash
# Unpacks the Debian package into a temporary root, without touching the
# system, and checks what it installs: the binary runs and names its licence,
# the manual page, copyright and changelog are there, compressed as Debian
# wants, and the bash completion where bash-completion loads it. Usage: tests/package-test.sh path/to/renumber_VERSION_ARCH.deb
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dpkg-deb --field "$deb" Package | grep -qx renumber
dpkg-deb --field "$deb" Architecture | grep -qx "$(dpkg --print-architecture)"
dpkg-deb --field "$deb" Maintainer | grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[^@<> ]+>$'
dpkg-deb --field "$deb" Description | grep -q 'frame files'
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/renumber
gzip -t "$root/usr/share/man/man1/renumber.1.gz" "$doc/changelog.gz"
zcat "$root/usr/share/man/man1/renumber.1.gz" | grep -q '^\.TH RENUMBER 1'
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^renumber ($(dpkg-deb --field "$deb" Version))"
grep -q '^License: Expat$' "$doc/copyright"
version=$("$root/usr/bin/renumber" --version)
echo "$version"
[ "$(head -n 1 <<<"$version")" = "renumber $(dpkg-deb --field "$deb" Version)" ]
sed -n 2p <<<"$version" | grep -q 'License: MIT'
# The Polish manual page and catalog, where man and gettext look for them.
zcat "$root/usr/share/man/pl/man1/renumber.1.gz" | grep -q '^\.TH RENUMBER 1'
zcat "$root/usr/share/man/pl/man1/renumber.1.gz" | grep -q '^\.SH OPIS'
polish=$(LC_ALL=C.UTF-8 LANGUAGE=pl RENUMBER_TEXTDOMAINDIR="$root/usr/share/locale" \
    "$root/usr/bin/renumber" x 2>&1 || true)
grep -q '^renumber: to nie jest numer ramki: x$' <<<"$polish" ||
    { echo "the package's catalog does not give the Polish messages: $polish"; exit 1; }
# The completion, for the command it is named after.
completion=$root/usr/share/bash-completion/completions/renumber
bash -c '. "$1" && complete -p renumber' - "$completion" | grep -q ' _renumber renumber$' ||
    { echo "the package's bash completion does not complete renumber"; exit 1; }
echo "package test: passed"
