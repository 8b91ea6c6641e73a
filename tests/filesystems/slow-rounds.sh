#!/bin/bash
# The filesystem matrix's rounds of kills and overlapping runs on the
# filesystems where a whole run takes a minute (slow_rounds_FS in
# mounts.sh: fusefat), which run.sh leaves out, saying so, to keep CI
# within its time on a small machine. Their other scenarios run again
# here, as the rounds build on what those find. Prints and exits as run.sh.
# Usage: tests/filesystems/slow-rounds.sh path/to/renumber
here=$(dirname "$(realpath "$0")")
slow=$(sed -n 's/^slow_rounds_\([a-z0-9_]*\)=yes$/\1/p' "$here/mounts.sh" | tr '\n' ' ')
RENUMBER_SLOW_ROUNDS=yes RENUMBER_FILESYSTEMS=${RENUMBER_FILESYSTEMS:-$slow} exec bash "$here/run.sh" "$@"
