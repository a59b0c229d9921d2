#!/bin/sh
# Sets up a Debian 12 machine for vlapp, builds it, and runs it or its tests.
#   tools/dev.sh run    install what is missing, build, start vlapp with the demo web UI, the
#                       reference fill-out service on 127.0.0.1:8090, the reference Vidora
#                       service on 127.0.0.1:8091 and the reference update server on 127.0.0.1:8092
#   tools/dev.sh test   install what is missing, check the layout of the C++ sources (.clang-format),
#                       build, run the fuzzers briefly and the whole test suite, then the whole suite
#                       once more built with the sanitizers (build-sanitize/)
#   tools/dev.sh format lay out the tracked C++ sources in place as .clang-format says
#   tools/dev.sh package [<web UI folder>]
#                       install what is missing, build, and make the Debian package
#                       build/package/vlapp_<version>_amd64.deb; it carries the named folder's
#                       vlgui/, settings.json and fonts/ ("demo" for the demo web UI), else no web UI
#   tools/dev.sh setup  only install what is missing
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"

packages="build-essential cmake pkg-config qtbase5-dev libqt5webkit5-dev qttranslations5-l10n zlib1g-dev libsodium-dev libbenchmark-dev libqpdf-dev
  fonts-dejavu-core clang libclang-rt-14-dev clang-format python3
  openssl libcpp-httplib-dev squid curl libcurl4-openssl-dev
  g++-mingw-w64-x86-64 wine wine64 xvfb
  gcc-mingw-w64-i686 g++-mingw-w64-i686 wine32:i386
  dpkg-dev lintian desktop-file-utils appstream libxcb1-dev"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
    # SetupBeacon.dll is a 32-bit Windows DLL: Wine runs its test with wine32, which
    # comes from the i386 architecture. The package lists are read once, below.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "Adding the i386 architecture for wine32"
        as_root dpkg --add-architecture i386
    fi
    missing=""
    for package in $packages; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        [ "$status" = "install ok installed" ] || missing="$missing $package"
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
    fi
}

# The C++ sources that .clang-format governs: every tracked one. Nothing vendored or generated
# is tracked under these names (cpp-httplib comes from Debian's package, config's generated
# header from a .in template).
cxx_sources() {
    git -C "$top" ls-files -z -- '*.cpp' '*.h' '*.c'
}

format() {
    cxx_sources | (cd "$top" && xargs -0 clang-format -i)
}

# Every tracked source, not only the changed ones: a clean clone, as CI has, has no changes to
# look at, and clang-format reads the whole tree in seconds. The layout is clang-format 14's,
# Debian 12's; other versions lay out a few constructs differently.
check_format() {
    report=$(cxx_sources | (cd "$top" && xargs -0 clang-format --dry-run 2>&1)) || {
        echo "$report" >&2
        echo "clang-format could not check the sources" >&2
        return 1
    }
    unformatted=$(echo "$report" |
        sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*\[-Wclang-format-violations\]$/\1/p' | sort -u)
    if [ -n "$unformatted" ]; then
        echo "These files are not laid out as .clang-format says:" >&2
        echo "$unformatted" | sed 's/^/  /' >&2
        echo "Run tools/dev.sh format and commit the result." >&2
        return 1
    fi
}

# The development build asks the reference update server that "run" starts beside vlapp; the
# signing key that "run" names afterwards is cleared, so that tests and packages start from
# the release's. Further arguments go to cmake.
build() {
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVLAPP_DEV_UPDATE_CHECK=http://127.0.0.1:8092/brevane -DVLAPP_DEV_UPDATE_SIGNING= "$@" >/dev/null
    cmake --build "$build" -j"$(nproc)"
}

# The whole suite once more, in a build of its own with AddressSanitizer and
# UndefinedBehaviorSanitizer; LeakSanitizer checks every test process as it ends, with the
# suppressions in tests/support/lsan.supp. The Windows tests run code that mingw-w64 builds
# without sanitizers, and the benchmarks are no tests: both are left out here.
sanitized_test() {
    sanitize_build="$top/build-sanitize"
    cmake -S "$top" -B "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLAPP_SANITIZE=ON \
        -DVLAPP_BENCH=OFF -DVLAPP_WINDOWS_TESTS=OFF >/dev/null
    cmake --build "$sanitize_build" -j"$(nproc)"
    (cd "$sanitize_build" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure)
}

case "${1:-}" in
setup)
    setup
    ;;
run)
    setup
    build
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found: vlapp runs offscreen. Start it from a desktop session to see its window."
        export QT_QPA_PLATFORM=offscreen
    fi
    # The demo's form page fills out its PDF here (demo/settings.json names this address).
    # A port already taken only ends the service with a message; vlapp starts all the same.
    "$build/tools/filloutservice/vlfilloutservice" 8090 "$top/tools/filloutservice/templates" &
    services=$!
    # The demo's video page signs in here, with the keys of the program's deployment settings.
    python3 "$top/tools/vidoraservice/vidoraservice.py" 8091 "$build/program/deployment.ini" &
    services="$services $!"
    trap 'kill $services 2>/dev/null || true' EXIT
    # The build's program folder asks the reference update server on 127.0.0.1:8092 for
    # updates. It offers the next patch version: its demo installer puts the build's vlapp of
    # that version into the program folder, and the launcher starts it, which the server then
    # offers nothing more. The offer comes again once the build has put its own vlapp back
    # (the README says how).
    offered=$(cat "$build/demo-update/next/version")
    # The demo update is signed with a development key pair, made once in the build folder;
    # its public key goes into the build's program folder only, never into the release's
    # deployment.ini.
    signing_key="$build/demo-update/signing.key"
    [ -f "$signing_key" ] || "$build/tools/updateserver/vlupdatesign" keygen "$signing_key" >/dev/null
    cmake -S "$top" -B "$build" \
        -DVLAPP_DEV_UPDATE_SIGNING="$("$build/tools/updateserver/vlupdatesign" public "$signing_key")" >/dev/null
    "$top/tools/updateserver/make-demo-installer.sh" "$build/demo-update/setup" "$build/demo-update/next" vlapp
    "$build/tools/updateserver/vlupdateserver" --sign-key "$signing_key" 8092 "$offered" "$build/demo-update/setup" \
        "Die Demo-Oberfläche in einer neuen Version" "Nach dem Neustart zeigt die Seite die neue Versionsnummer" &
    services="$services $!"
    # vlapp's first, quiet update check comes within a second of its start: the server must
    # be listening by then.
    tries=0
    until curl -s -o /dev/null "http://127.0.0.1:8092/" || [ "$tries" -ge 50 ]; do
        tries=$((tries + 1))
        sleep 0.2
    done
    # A background job of this shell ignores Ctrl+C, so an interrupt must end the script
    # through its exit trap as well.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    temporary=${TMPDIR:-/tmp}
    update_folder=${XDG_CACHE_HOME:-$HOME/.cache}/vlapp-update
    started="$build/demo-update/started"
    touch "$started"
    status=0
    "$build/program/vlapp" || status=$?
    # After an accepted update vlapp has quit, and its update launcher installs and starts
    # vlapp anew: the services stay while a launcher of this run is at work and while any
    # vlapp holds its running marker.
    while [ -n "$(find "$update_folder" -maxdepth 1 -name 'vlapp-updater-*' -newer "$started" 2>/dev/null)" ] ||
        ! flock -n -x "$temporary/VLAppRunningMutex" true 2>/dev/null; do
        sleep 1
    done
    exit "$status"
    ;;
test)
    setup
    check_format
    build
    "$top/tools/run-fuzzers.sh" 30
    (cd "$build" && ctest --output-on-failure)
    sanitized_test
    ;;
format)
    setup
    format
    ;;
package)
    setup
    # The package carries the release's deployment settings, whatever this build's program
    # folder names, and a web UI only when asked for.
    web_ui=""
    if [ -n "${2:-}" ]; then
        web_ui=$(cd "$2" && pwd)
    fi
    build -DVLAPP_PACKAGE_WEB_UI="$web_ui"
    rm -rf "$build/package"
    cpack --config "$build/CPackConfig.cmake" -B "$build/package"
    lintian "$build/package/"vlapp_*_amd64.deb
    ;;
*)
    echo "usage: $0 run|test|format|package [<web UI folder>]|setup" >&2
    exit 2
    ;;
esac
