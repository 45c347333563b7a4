#!/bin/sh
# The suite's TMPDIR for one CTest run: made empty before the first test and,
# after the last one, checked to be empty and removed. A test that leaves a
# file or folder behind fails the run, and nothing is left either way.
#   tmpdir.sh start DIR    DIR, made afresh
#   tmpdir.sh check DIR    names what is left in DIR, removes DIR; fails if anything was
# As root, where the unprivileged user cannot reach DIR (a build folder under
# /root), DIR is a link to a folder of this run's own in /tmp, which the tests
# that run as that user can reach.
set -eu
dir=$2

remove() {
    if [ -L "$dir" ]; then
        target=$(readlink "$dir")
        case $target in /tmp/tovrast-tests-*) rm -rf -- "$target" ;; esac
    fi
    rm -rf -- "$dir"
}

case $1 in
start)
    remove
    mkdir -p "$dir"
    if [ "$(id -u)" = 0 ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$dir" 2> /dev/null; then
        rmdir "$dir"
        target=$(mktemp -d /tmp/tovrast-tests-XXXXXX)
        chmod 755 "$target"
        ln -s "$target" "$dir"
    fi ;;
check)
    [ -d "$dir" ] || { echo "tmpdir.sh: $dir is missing: was it made by the start test?"; exit 1; }
    left=$(find "$dir/" -mindepth 1 -maxdepth 2 | sed "s|^$dir/||" | sort)
    remove
    if [ -n "$left" ]; then
        echo "The tests left these behind in their TMPDIR (now removed):"
        printf '%s\n' "$left" | sed 's/^/  /'
        exit 1
    fi ;;
*)
    echo "usage: tmpdir.sh start|check DIR" >&2
    exit 2 ;;
esac
