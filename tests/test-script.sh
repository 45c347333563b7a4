#!/usr/bin/env bash
# The suite's check of scripts/test, as it runs on Debian and on Ubuntu: a
# copy of the script in a tree of its own, with an os-release of each, and
# cmake, ctest, dpkg and dpkg-query on PATH as stand-ins that note what they
# were asked and say every package is installed, so that nothing is built or
# installed. The stand-in cmake fails the stage named in FAIL, and leaves a
# skipped case in the gcc stage's JUnit file, as CTest writes it; the
# stand-in id says the user is UID_IS (1000 unless given). Last,
# CONTRIBUTING's table of each stage's packages must be the script's.
#   test-script.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source/scripts/test" "$work/tree/scripts/test"
cp "$source/CONTRIBUTING.md" "$work/tree/"
printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nID=debian\n' > "$work/debian"
printf 'PRETTY_NAME="Ubuntu 24.04.1 LTS"\nNAME="Ubuntu"\nID=ubuntu\nID_LIKE=debian\n' > "$work/ubuntu"

cat > "$work/bin/cmake" << 'EOF'
#!/usr/bin/env bash
echo "cmake $*" >> "$CALLS"
preset=${*: -1}
if [ "$preset" = gcc ]; then
    mkdir -p build/gcc/Testing
    cat > build/gcc/Testing/junit-gcc.xml << 'XML'
<testsuite>
	<testcase name="Some.Case" classname="Some.Case" time="0" status="notrun">
		<skipped message="Skipped"/>
		<system-out>[ RUN      ] Some.Case
Some.Case was skipped: it needs &quot;this&quot; &amp; that
</system-out>
	</testcase>
</testsuite>
XML
fi
[ "$preset" != "${FAIL:-}" ]
EOF
cat > "$work/bin/ctest" << 'EOF'
#!/usr/bin/env bash
echo "ctest $*" >> "$CALLS"
EOF
cat > "$work/bin/id" << 'EOF'
#!/usr/bin/env bash
[ "$*" != -u ] || { echo "${UID_IS:-1000}"; exit 0; }
exec /usr/bin/id "$@"
EOF
cat > "$work/bin/dpkg" << 'EOF'
#!/usr/bin/env bash
case $1 in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) printf 'arm64\narmhf\n' ;;
*) exit 2 ;;
esac
EOF
cat > "$work/bin/dpkg-query" << 'EOF'
#!/usr/bin/env bash
for package; do
    case $package in
    -*) ;;
    *:*) echo "installed ${package%%:*} ${package#*:}" ;;
    *) echo "installed $package amd64" ;;
    esac
done
EOF
chmod +x "$work/bin/"*

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run SYSTEM [VAR=VALUE...] -- ARGS...: scripts/test ARGS on SYSTEM's
# os-release; its output in $out, its status in $status, the calls in $calls.
run() {
    local system=$1
    shift
    local -a vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    rm -rf "$work/tree/build"
    : > "$work/calls"
    status=0
    out=$(cd "$work/tree" && env -u CI -u FAIL -u UID_IS PATH="$work/bin:$PATH" CALLS="$work/calls" TOVRAST_OS_RELEASE="$work/$system" \
        "${vars[@]}" bash scripts/test "$@" 2>&1) || status=$?
    calls=$(cat "$work/calls")
    what="scripts/test $* on $system${vars[*]:+ with ${vars[*]}}"
    case $out in *"command not found"* | *"unbound variable"*) fail "$what: the script broke:"$'\n'"$out" ;; esac
}
expect_status() { [ "$status" = "$1" ] || fail "$what: status $status, not $1:"$'\n'"$out"; }
expect_calls() { [ "$calls" = "$1" ] || fail "$what: called"$'\n'"$calls"$'\n'"instead of"$'\n'"$1"; }
expect_line() { grep -qxF -- "$1" <<< "$out" || fail "$what: no line \"$1\" in:"$'\n'"$out"; }
expect_no() { ! grep -qF -- "$1" <<< "$out" || fail "$what: \"$1\" in:"$'\n'"$out"; }

light="cmake --workflow --preset gcc
cmake --workflow --preset sanitize
ctest --preset fault
ctest --preset fault-sanitize
cmake --workflow --preset manpage"
for system in debian ubuntu; do
    # The light stages, the first run the README gives; the fault stage in each build made.
    run $system --
    expect_status 0
    expect_calls "$light"
    expect_line "  gcc       passed, 1 skipped"
    expect_line "  gcc: Some.Case: it needs \"this\" & that"
    expect_line "Passed, but 1 skipped (above)"
    if [ $system = debian ]; then left=" web"; else left=""; fi
    expect_line "Not run: clang windows musl arm$left. To run every stage: scripts/test all"
    # Under CI a skipped case fails the run.
    run $system CI=true -- gcc
    expect_status 1
    expect_line "FAILED: under CI no test may be skipped"
    # A failed stage does not stop the next.
    run $system FAIL=clang -- manpage clang
    expect_status 1
    expect_calls "cmake --workflow --preset clang
cmake --workflow --preset manpage"
    expect_line "  clang     FAILED"
    expect_line "  manpage   passed"
    expect_line "FAILED: clang"
done

# Ubuntu has no browsers as packages: the web stage is left out, and said to be.
run debian -- web
expect_status 0
expect_calls "cmake --workflow --preset web"
run ubuntu -- web
expect_status 0
expect_calls ""
expect_line "scripts/test: leaving out the web stage: Ubuntu has no chromium or firefox-esr package (its browsers are snaps there)"
expect_line "  web       not run: Ubuntu has no chromium or firefox-esr package (its browsers are snaps there)"
run ubuntu -- all
expect_status 0
expect_no "cmake --workflow --preset web"
grep -qxF "cmake --workflow --preset arm" <<< "$calls" || fail "$what: the arm stage did not run:"$'\n'"$calls"
# Nor its packages; under CI nothing is left out.
run ubuntu -- --packages all
[[ " $(tail -n 1 <<< "$out") " != *" chromium "* ]] || fail "$what: chromium in: $out"
run debian -- --packages web
[[ " $out " == *" chromium "* ]] || fail "$what: no chromium in: $out"
run ubuntu CI=true -- web
expect_calls "cmake --workflow --preset web"

# bindfs only as root, who may mount with it.
run debian -- --packages gcc
[[ " $out " != *" bindfs "* ]] || fail "$what: bindfs for a user: $out"
# CONTRIBUTING's table of the stages: every stage's packages, then each stage's own.
table() {
    sed -n '/^| Stage | What it checks |/,/^$/p' "$source/CONTRIBUTING.md" | sed -n "s/^| $1 | [^|]* | \([^|]*\) |\$/\1/p" | sed 's/: .*//' | grep -o '`[^`]*`' | tr -d '`' | tr ' ' '\n'
}
shared=$(table "every stage")
[ -n "$shared" ] || fail "CONTRIBUTING.md has no row of every stage's packages"
for stage in $(bash "$source/scripts/test" --list | cut -d ' ' -f 1); do
    # npm is left out where Node.js brings its own.
    documented=$(printf '%s\n' $shared $(table "\`$stage\`") | grep -vx npm | sort -u)
    run debian UID_IS=0 -- --packages "$stage"
    listed=$(printf '%s\n' $out | grep -vx npm | sort -u)
    [ "$documented" = "$listed" ] || fail "CONTRIBUTING.md's packages of the $stage stage: $(echo $documented); scripts/test's: $(echo $listed)"
done

[ $failures -eq 0 ] || exit 1
echo "scripts/test behaves on Debian and Ubuntu"
