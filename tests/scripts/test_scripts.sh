#!/usr/bin/env bash
# Runs the scripts in scripts/ as a user would, from a scratch folder, with stubs first
# on PATH that record each call: "cmake" builds the small trees made here with the real
# cmake and refuses anything else, so no test configures or builds the real tree;
# "xvfb-run" and "clang++" fail.
#
#   test_scripts.sh SOURCE_DIR BUILD_DIR SCRATCH CASE
set -uo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$2
scratch=$3
case_name=$4
failures=0

rm -rf "$scratch"
mkdir -p "$scratch/stubs" "$scratch/user"
scratch=$(cd "$scratch" && pwd -P)
user=$scratch/user
calls=$scratch/calls
: > "$calls"
real_cmake=$(command -v cmake)
cat > "$scratch/stubs/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >> "$calls"
if [ "\$1" = --build ] && [[ "\$2" == "$scratch"/* ]]; then exec "$real_cmake" "\$@"; fi
echo "cmake stub: builds only the test's own trees" >&2
exit 1
STUB
for stub in xvfb-run clang++; do
    printf '#!/usr/bin/env bash\necho "%s $*" >> "%s"\nexit 1\n' "$stub" "$calls" > "$scratch/stubs/$stub"
done
chmod +x "$scratch"/stubs/*
export PATH=$scratch/stubs:$PATH
unset DISPLAY FUZZ_BUILD_DIR

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run SCRIPT ARGS...: runs scripts/SCRIPT from the user's folder; sets status, out, err.
run() {
    local script=$1
    shift
    status=0
    (cd "$user" && bash "$source_dir/scripts/$script" "$@") > "$scratch/out" 2> "$scratch/err" || status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1; stderr: $err"
}

# A built tree whose "Salvix Setup" is a stand-in that records its TMPDIR, XAUTHORITY,
# display, the process id of its display's X server and its Qt platform, then does as
# STUB_PROGRAM says.
make_program_stub() {
    fake_build=$scratch/build
    local macos="$fake_build/setup/Salvix Setup.app/Contents/MacOS"
    mkdir -p "$macos"
    cat > "$macos/Salvix Setup" <<'STUB'
#!/usr/bin/env bash
folder="$HOME/Library/Application Support/com.quilm.salvix"
mkdir -p "$folder"
log() { echo "INFO  2026-01-01T00:00:00.000 $* " >> "$folder/quilm_lanuch_log.txt"; }
xvfb_pid=""
if [ -n "${DISPLAY:-}" ] && [ -f "/tmp/.X${DISPLAY#:}-lock" ]; then xvfb_pid=$(cat "/tmp/.X${DISPLAY#:}-lock"); fi
printf '%s\n' "$TMPDIR" "${XAUTHORITY:-}" "$DISPLAY" "$xvfb_pid" "${QT_QPA_PLATFORM:-}" > "$STUB_RECORD.new"
mv "$STUB_RECORD.new" "$STUB_RECORD"
case "$STUB_PROGRAM" in
    nostart) echo "stub: could not connect to display" >&2; exit 1 ;;
    display) xdotool getdisplaygeometry > /dev/null || exit 1 ;;
    space)
        log "[main] run from path: \"$0\""
        log "*****Quilm Upgrade Tool, Detected Available Size: 240 MB"
        log "MainWindow::onSendToUpgradeStatus called, and status: 1000"
        exec /bin/sleep 120 ;;
    hang) log "[main] run from path: \"$0\""; exec /bin/sleep 120 ;;
    fail) log "[main] run from path: \"$0\""; exit 7 ;;
    wait)
        log "[main] run from path: \"$0\""
        for _ in $(seq 1 600); do [ -e "$STUB_GO" ] && break; /bin/sleep 0.1; done
        exit 7 ;;
esac
log "[main] run from path: \"$0\""
printf '%s\tlaunch_salvix\n' "$folder" >> "$folder/salvix_launches.txt"
rm -rf "${0%/Contents/MacOS/*}"
STUB
    chmod +x "$macos/Salvix Setup"
}

# run_demo BEHAVIOUR SANDBOX [ENV ARGUMENTS...]: the demo with the stand-in program; sets
# status, out, err (also kept in out-BEHAVIOUR, err-BEHAVIOUR).
run_demo() {
    local behaviour=$1 sandbox=$2
    shift 2
    status=0
    (cd "$user" && env "$@" STUB_PROGRAM="$behaviour" STUB_RECORD="$scratch/record-$behaviour" STUB_GO="$scratch/go" \
        bash "$source_dir/scripts/demo.sh" --no-build --build-dir "$fake_build" "$sandbox") \
        > "$scratch/out-$behaviour" 2> "$scratch/err-$behaviour" || status=$?
    out=$(cat "$scratch/out-$behaviour")
    err=$(cat "$scratch/err-$behaviour")
}

run_demo_in_background() {
    (cd "$user" && STUB_PROGRAM="$1" STUB_RECORD="$scratch/record-$1" STUB_GO="$scratch/go" \
        bash "$source_dir/scripts/demo.sh" --no-build --build-dir "$fake_build" "$2") \
        > "$scratch/out-$1" 2> "$scratch/err-$1" &
}

# expect_report WHAT STATUS LINE: the status, the line and the launch log's place.
expect_report() {
    expect_status "$2" "$1"
    grep -qxF -- "$3" <<< "$out" || fail "$1: no line \"$3\" in: $out"
    grep -q "^Launch log: .*/home/Library/Application Support/com.quilm.salvix/quilm_lanuch_log.txt$" <<< "$out" \
        || fail "$1: no launch log in: $out"
}

# Starts an Xvfb of the test's own that takes only the cookie in "cookie", its display
# number in xvfb_display; it is ended by its process id when the test ends. The server
# takes the cookies of its file whatever display they name.
start_xvfb() {
    mkdir -p "$scratch/xvfb"
    cookie=$(mcookie)
    xauth -f "$scratch/xvfb/server.auth" add :0 . "$cookie" 2> /dev/null
    Xvfb -displayfd 3 -auth "$scratch/xvfb/server.auth" -screen 0 640x480x24 -nolisten tcp \
        3> "$scratch/xvfb/display" 2> "$scratch/xvfb/log" &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
    for _ in $(seq 1 200); do [ -s "$scratch/xvfb/display" ] && break; sleep 0.05; done
    xvfb_display=$(head -n 1 "$scratch/xvfb/display")
    [ -n "$xvfb_display" ] || { cat "$scratch/xvfb/log" >&2; fail "Xvfb did not start"; }
}

case "$case_name" in
sandbox)
    # A user's folder that no demo made is refused with --reuse and without, and kept.
    stranger=$scratch/stranger
    mkdir "$stranger"
    echo "the user's own file" > "$stranger/file.txt"
    for reuse in --reuse ""; do
        run demo.sh --no-build --build-dir "$build_dir" $reuse "$stranger"
        expect_status 2 "demo.sh $reuse on a user's folder"
        [[ "$err" == *"$stranger is not empty and not a demo sandbox"* ]] || fail "demo.sh $reuse: stderr: $err"
        [ "$(ls -A "$stranger")" = file.txt ] || fail "demo.sh $reuse: the folder holds: $(ls -A "$stranger")"
        [ "$(cat "$stranger/file.txt" 2>/dev/null)" = "the user's own file" ] || fail "demo.sh $reuse: file.txt changed"
    done
    [ ! -s "$calls" ] || fail "demo.sh ran: $(cat "$calls")"
    ;;
usage)
    # Mistyped arguments: a usage line, status 2, and nothing configured, built or run.
    while read -r script arguments; do
        : > "$calls"
        run "$script" $arguments
        expect_status 2 "$script $arguments"
        grep -q "^usage: scripts/$script " "$scratch/err" || fail "$script $arguments: no usage line; stderr: $err"
        [ ! -s "$calls" ] || fail "$script $arguments ran: $(cat "$calls")"
    done <<'TABLE'
demo.sh --build-dir
demo.sh --no-build --frobnicate
demo.sh first-sandbox second-sandbox
bench.sh first-build second-build
bench.sh --frobnicate
fuzz.sh abc
fuzz.sh 0
fuzz.sh 10 20
sanitize.sh first-build second-build
sanitize.sh --frobnicate
TABLE
    ;;
trees)
    # A configured tree of another generator, given relative to the user's folder, is
    # built as it is; a missing one is configured there with Ninja.
    mkdir "$scratch/tree-source"
    cat > "$scratch/tree-source/CMakeLists.txt" <<'TREE'
cmake_minimum_required(VERSION 3.25)
project(ScriptsTestTree NONE)
add_custom_target(SalvixSetup COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/SalvixSetup.built)
TREE
    tree=$user/trees/make
    for build_type in "" Debug RelWithDebInfo; do
        "$real_cmake" -S "$scratch/tree-source" -B "$tree" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE="$build_type" > /dev/null \
            || fail "configuring the test tree"
        mkdir -p "$tree/bench"
        printf '#!/bin/sh\necho tree_bench ran\n' > "$tree/bench/tree_bench"
        chmod +x "$tree/bench/tree_bench"
        : > "$calls"
        run bench.sh trees/make
        expect_status 0 "bench.sh trees/make ($build_type)"
        [[ "$out" == *"tree_bench ran"* ]] || fail "bench.sh trees/make ($build_type): stdout: $out"
        if [ "$build_type" = RelWithDebInfo ]; then
            [[ "$err" != *"not optimized"* ]] || fail "bench.sh calls a RelWithDebInfo tree not optimized: $err"
        else
            [[ "$err" == *"$tree is not optimized (CMAKE_BUILD_TYPE=\"$build_type\")"* ]] \
                || fail "bench.sh on a $build_type tree says: $err"
        fi
        ! grep -q -- " -S " "$calls" || fail "bench.sh configured: $(cat "$calls")"
    done

    : > "$calls"
    run demo.sh --build-dir trees/make
    expect_status 2 "demo.sh --build-dir trees/make"
    [[ "$err" == *"no built Salvix Setup in $tree "* ]] || fail "demo.sh --build-dir trees/make: stderr: $err"
    [ -f "$tree/SalvixSetup.built" ] || fail "demo.sh did not build the tree's SalvixSetup"
    grep -q -- "^cmake --build $tree --target SalvixSetup --parallel [1-9]" "$calls" \
        || fail "demo.sh did not build in parallel: $(cat "$calls")"
    [[ "$err" == *"Built target SalvixSetup"* ]] || fail "demo.sh hid the build's progress; stderr: $err"
    ! grep -q -- " -S " "$calls" || fail "demo.sh configured: $(cat "$calls")"

    while read -r script expected; do
        : > "$calls"
        case "$script" in
            demo.sh) run demo.sh --build-dir missing-tree ;;
            bench.sh) run bench.sh missing-tree ;;
            fuzz.sh) FUZZ_BUILD_DIR=missing-tree run fuzz.sh 1 ;;
            sanitize.sh) run sanitize.sh missing-tree ;;
        esac
        expected=${expected//@SOURCE@/$source_dir}
        expected=${expected//@USER@/$user}
        first=$(head -n 1 "$calls")
        # The sanitizer build's call goes on with its flags.
        [ "$first" = "$expected" ] || [[ "$script" = sanitize.sh && "$first" == "$expected "* ]] || fail "$script missing-tree: first call $first, expected $expected"
    done <<'TABLE'
demo.sh cmake -S @SOURCE@ -B @USER@/missing-tree -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
bench.sh cmake -S @SOURCE@ -B @USER@/missing-tree -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fuzz.sh cmake -S @SOURCE@/fuzz -B @USER@/missing-tree -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
sanitize.sh cmake -S @SOURCE@ -B @USER@/missing-tree -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_BUILD_BENCH=OFF
TABLE
    [ ! -e "$source_dir/trees" ] && [ ! -e "$source_dir/missing-tree" ] || fail "a script wrote into the source tree"
    ;;
cdpath)
    # From the top of the tree, as the README runs them, in a shell whose CDPATH holds ".":
    # each script still finds the tree (the stub cmake refuses to configure it).
    while read -r script arguments; do
        : > "$calls"
        (cd "$source_dir" && CDPATH=. FUZZ_BUILD_DIR=$user/tree bash "scripts/$script" $arguments) \
            > "$scratch/out" 2> "$scratch/err"
        first=$(head -n 1 "$calls")
        [[ "$first" == "cmake -S $source_dir "* || "$first" == "cmake -S $source_dir/fuzz "* ]] \
            || fail "$script with CDPATH=.: first call: $(cat "$calls"); stderr: $(cat "$scratch/err")"
    done <<TABLE
demo.sh --build-dir $user/tree
bench.sh $user/tree
fuzz.sh 1
sanitize.sh $user/tree
TABLE
    ;;
readme_test_table)
    # The README's table of test groups against the tests this tree registers: each
    # group's count, and no test outside the groups. A group with no test here (a part
    # not built) is not compared.
    mapfile -t tests < <(ctest --test-dir "$build_dir" -N | sed -n 's/^ *Test *#[0-9]*: //p')
    [ "${#tests[@]}" -gt 0 ] || fail "ctest lists no test in $build_dir"
    mapfile -t rows < <(sed -n 's/^| `\([a-z]*_\)` | \([0-9]*\) |.*/\1 \2/p' "$source_dir/README.md")
    [ "${#rows[@]}" -gt 0 ] || fail "no table of test groups in README.md"
    grouped=0
    for row in "${rows[@]}"; do
        prefix=${row% *} listed=${row#* } count=0
        for test in "${tests[@]}"; do
            [[ "$test" == "$prefix"* ]] && count=$((count + 1))
        done
        grouped=$((grouped + count))
        [ "$count" -eq 0 ] || [ "$count" -eq "$listed" ] \
            || fail "README.md lists $listed tests $prefix, ctest -N $count: $(printf '%s\n' "${tests[@]}" | grep "^$prefix" | paste -sd ' ')"
    done
    [ "$grouped" -eq "${#tests[@]}" ] \
        || fail "tests in no group of README.md's table: $(printf '%s\n' "${tests[@]}" | grep -v -e "$(printf '^%s\n' "${rows[@]%% *}")" | paste -sd ' ')"
    ;;
install_deps)
    # Everything installed: nothing is asked of apt-get. Otherwise the archive is read
    # and only the packages missing (not installed, or unknown to dpkg) are installed.
    cat > "$scratch/stubs/dpkg-query" <<'STUB'
#!/usr/bin/env bash
shift 2
for package in "$@"; do
    case " $STUB_MISSING " in *" $package "*) echo "$package not-installed" ;; *" $package? "*) ;; *) echo "$package installed" ;; esac
done
STUB
    printf '#!/usr/bin/env bash\necho "apt-get $*" >> "%s"\n' "$calls" > "$scratch/stubs/apt-get"
    # As the real one, for a user who may: the command runs.
    printf '#!/usr/bin/env bash\necho "sudo $*" >> "%s"\nexec "$@"\n' "$calls" > "$scratch/stubs/sudo"
    chmod +x "$scratch"/stubs/*
    while IFS='|' read -r missing expected_calls; do
        : > "$calls"
        STUB_MISSING=$missing run install-deps.sh
        expect_status 0 "install-deps.sh, missing: $missing"
        [ "$(grep -v '^sudo ' "$calls" | paste -sd '|')" = "$expected_calls" ] \
            || fail "install-deps.sh, missing: $missing: calls: $(cat "$calls")"
        if [ -z "$missing" ]; then
            [[ "$out" == *"packages are installed already; nothing to do"* ]] || fail "install-deps.sh says: $out"
        fi
    done <<'TABLE'
|
xdotool|apt-get update -q|apt-get install -y -q --no-install-recommends xdotool
xdotool zip?|apt-get update -q|apt-get install -y -q --no-install-recommends zip xdotool
TABLE
    ;;
sanitize_exclusions)
    # The tests the sanitizer run leaves out are named with their reasons, and they are
    # the ones ctest is told to leave out. Here cmake and ctest only record their calls.
    for stub in cmake ctest; do
        printf '#!/usr/bin/env bash\necho "%s $*" >> "%s"\n' "$stub" "$calls" > "$scratch/stubs/$stub"
        chmod +x "$scratch/stubs/$stub"
    done
    mkdir "$scratch/sanitize-tree"
    run sanitize.sh "$scratch/sanitize-tree"
    expect_status 0 "sanitize.sh"
    left_out=$(sed -n 's/^sanitize.sh: leaves out \([a-z_]*\): .\{20,\}$/\1/p' <<< "$out" | sort | paste -sd '|')
    [ "$left_out" = "build_default_generator|setup_privilege" ] || fail "sanitize.sh names as left out: $left_out; stdout: $out"
    grep -qF -- "ctest --test-dir $scratch/sanitize-tree --output-on-failure -j${SANITIZE_JOBS:-$(nproc)} -E ^($left_out)\$" "$calls" \
        || fail "ctest was called: $(grep ctest "$calls")"
    ;;
demo_reports)
    # Each way a run can end, with a stand-in program on a display that needs none: the
    # report, the launch log's place and a status that says what failed.
    make_program_stub
    while read -r behaviour expected_status timeout expected; do
        run_demo "$behaviour" "$scratch/sandbox-$behaviour" DISPLAY=:stub SALVIX_DEMO_TIMEOUT="$timeout"
        expect_report "$behaviour" "$expected_status" "${expected//@APPLICATIONS@/$scratch/sandbox-$behaviour/root/Applications}"
    done <<'TABLE'
finish 0 900 Salvix Setup exit status: 0 (nothing to install)
fail 1 900 Salvix Setup exit status: 7 (nothing to install)
nostart 6 900 Salvix Setup exit status: 1 (it did not start: it wrote no launch log)
space 4 900 Error state: not enough space: @APPLICATIONS@ has 240 MB free, needs 5 GiB free
hang 5 2 Salvix Setup ended by: its process id, after 2 s without an end
TABLE
    grep -q "Salvix Setup ended by: its process id, 10 s after its close button was clicked" "$scratch/out-space" \
        || fail "space: $(cat "$scratch/out-space")"
    # Without a display, a TMPDIR that is no folder is named as the cause before anything runs.
    : > "$calls"
    run_demo finish "$scratch/sandbox-tmpdir" TMPDIR="$scratch/missing"
    expect_status 2 "TMPDIR missing"
    [[ "$err" == *"TMPDIR is $scratch/missing, which is no folder"* ]] || fail "TMPDIR missing: stderr: $err"
    [ ! -s "$calls" ] || fail "TMPDIR missing: the demo ran: $(cat "$calls")"
    # The stub xvfb-run fails as when Xvfb cannot start: its status is not the program's.
    run_demo finish "$scratch/sandbox-xvfb"
    expect_report "no display" 6 "Salvix Setup exit status: none (the virtual display did not start: xvfb-run ended with 1)"
    ;;
demo_display)
    # DISPLAY set, its cookie only in the user's ~/.Xauthority: the program reaches it,
    # on X11 also when the caller's shell exported another Qt platform.
    make_program_stub
    start_xvfb
    user_home=$scratch/user-home
    mkdir -p "$user_home"
    xauth -f "$user_home/.Xauthority" add ":$xvfb_display" . "$cookie" 2> /dev/null
    run_demo display "$scratch/sandbox" -u XAUTHORITY HOME="$user_home" DISPLAY=":$xvfb_display" \
        QT_QPA_PLATFORM=offscreen
    expect_report display 0 "Salvix Setup exit status: 0 (nothing to install)"
    [ "$(sed -n 5p "$scratch/record-display")" = xcb ] || fail "the program's platform: $(cat "$scratch/record-display")"
    ;;
demo_virtual)
    # The real xvfb-run: a sandbox path and a TMPDIR with a blank, and two demos at once
    # on one sandbox.
    rm "$scratch/stubs/xvfb-run"
    make_program_stub
    sandbox="$scratch/demo sandbox"
    user_tmp="$scratch/user tmp 临时"
    mkdir "$user_tmp"
    run_demo display "$sandbox" TMPDIR="$user_tmp"
    expect_report "blank" 0 "Salvix Setup exit status: 0 (nothing to install)"
    [ "$(sed -n 1p "$scratch/record-display")" = "$sandbox/tmp" ] || fail "blank: the program's TMPDIR: $(cat "$scratch/record-display")"
    [ -z "$(ls -A "$user_tmp")" ] || fail "blank: left in TMPDIR: $(ls -A "$user_tmp")"

    run_demo_in_background wait "$sandbox"
    first=$!
    for _ in $(seq 1 300); do [ -s "$scratch/record-wait" ] && break; sleep 0.1; done
    [ -s "$scratch/record-wait" ] || fail "the first demo's program did not start"
    run_demo finish "$sandbox"
    expect_status 3 "a second demo on the same sandbox"
    [[ "$err" == *"another demo runs on $sandbox"* ]] || fail "second demo: stderr: $err"
    touch "$scratch/go"
    wait "$first"
    status=$? out=$(cat "$scratch/out-wait") err=$(cat "$scratch/err-wait")
    expect_report "first demo" 1 "Salvix Setup exit status: 7 (nothing to install)"
    xvfb_pid=$(sed -n 4p "$scratch/record-wait" | tr -d ' ')
    [ -n "$xvfb_pid" ] || fail "the first demo's program saw no Xvfb"
    for _ in $(seq 1 100); do [ -e "/proc/$xvfb_pid" ] || break; sleep 0.1; done
    [ ! -e "/proc/$xvfb_pid" ] || fail "the first demo left its Xvfb (process $xvfb_pid) running"
    ;;
*)
    echo "test_scripts.sh: unknown case $case_name" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all passed"
