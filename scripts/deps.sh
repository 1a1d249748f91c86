# Installs the Debian packages the build and the tests need, when missing.
# Sourced by scripts/run and scripts/test.
# One package per line, so that additions do not collide.
corvalent_packages="
build-essential
cmake
pkg-config
qt6-base-dev
qt6-base-dev-tools
libgl-dev
libgtest-dev
libgmock-dev
zlib1g-dev
nlohmann-json3-dev
libsqlite3-0
python3-vobject
qt6-translations-l10n
libsqlite3-dev
locales
python3
unzip
zip
"

corvalent_install_deps() {
    local missing=""
    for p in $corvalent_packages; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
            echo "Missing packages:$missing. Install them as root (apt-get install$missing)." >&2
            return 1
        fi
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing
}

# corvalent_build TOP [TARGET...]: configures and builds in TOP/build the
# targets named (scripts/run names the program alone, "corvalent"), or every
# target, the tests included, when none is named (scripts/test).
corvalent_build() {
    local top="$1"
    shift
    local targets=()
    if [ "$#" -gt 0 ]; then targets=(--target "$@"); fi
    cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$top/build" -j "$(nproc)" ${targets[@]+"${targets[@]}"}
}
