#!/bin/sh
# The lines that the documentation gives to run, as the suite and
# scripts/check-fresh-machine read them:
#   doc-block.sh FILE HEADING KIND N
# prints the Nth code block of KIND ("sh", or "" for a plain one) under the
# line HEADING ("## Use", "### Build from source"), up to the next heading of
# any level, without its fences; status 1 if there is none.
awk -v heading="$2" -v kind="$3" -v n="$4" '
    /^#+ / && !fence { here = ($0 == heading) }
    /^```/ {
        if (fence) { fence = 0; take = 0 }
        else { fence = 1; if (here && substr($0, 4) == kind && ++count == n) take = 1 }
        next
    }
    take { print; found = 1 }
    END { exit !found }' "$1"
