#!/bin/bash
# Unpacks the Debian package into a temporary root, without touching the
# system, and checks what it installs: the binary runs and the manual page
# is there. Usage: tests/package-test.sh path/to/renumber_VERSION_ARCH.deb
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dpkg-deb --field "$deb" Package | grep -qx renumber
dpkg-deb --field "$deb" Architecture | grep -qx "$(dpkg --print-architecture)"
dpkg-deb --field "$deb" Maintainer | grep -q .
dpkg-deb --field "$deb" Description | grep -q 'frame files'
dpkg-deb -x "$deb" "$root"
test -f "$root/usr/share/man/man1/renumber.1"
version=$("$root/usr/bin/renumber" --version)
echo "$version"
[ "$version" = "renumber $(dpkg-deb --field "$deb" Version)" ]
echo "package test: passed"
