#!/usr/bin/env bash
# tools/deps.sh — bring everything the build and the tests need.
#
# Runs on a fresh Debian 12 (bookworm) machine, as root (or as a user with
# sudo, which is then used for the system apt steps only). Idempotent: a second
# run checks what is there and returns in seconds — no apt-get update, no
# download, no rebuild.
#
#   1. Debian packages (compilers, CMake, GoogleTest, X11/GL/audio headers, …),
#      installed only when one of them is missing.
#   2. SDL 3 and Dear ImGui, which Debian 12 does not package: their Debian
#      *source* packages are fetched with apt itself, from newer suites, through
#      a private apt configuration under .deps/apt/ (the system's apt state is
#      never touched). The upstream tarball (.orig.tar.*) is unpacked; Debian's
#      patches are not applied.
#   3. SDL 3 is built (CMake + Ninja, shared, Release) into .deps/sdl3-<ver>/,
#      unless an SDL >= 3.2 is already installed system-wide. Its source tree
#      stays in .deps/src/sdl3-<ver>/, so its sources can be read beside ours.
#      ImGui's sources are unpacked into .deps/imgui-<ver>/; our own build
#      compiles them.
#   4. .deps/paths.cmake tells cmake/ThirdParty.cmake where both are.
#
# Signatures (investigated on Debian 12 with debian-archive-keyring
# 2023.3+deb12u2): the trixie and sid Release files are signed by the
# "Automatic Signing Key (12/bookworm)" and "(13/trixie)" keys, which that
# keyring has. So the private sources are declared with
# [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] and apt verifies
# the whole chain itself: InRelease signature -> Sources index -> SHA256 of the
# .dsc and of the tarballs (apt-get source refuses a file whose hash differs).
# On top of that the pinned upstream tarballs are checked against SHA256 sums
# recorded here from such a verified download.
# If some day the keyring cannot verify a suite any more (a new archive key),
# the script says so loudly on stderr and falls back to an unverified index
# ([trusted=yes], in a separate lists folder) ONLY for a pinned version, whose
# tarball must then match the SHA256 recorded below; anything else stops.
# Never silently unverified.
#
# Release dates: the sid (and at times trixie) Release file carries a short
# Valid-Until, and an archive copy of a given date is soon past it, so a strict
# apt refuses the index as expired. The private configuration alone skips that
# date check (Acquire::Check-Valid-Until=false): the signature is still checked,
# and the tarball we build from is pinned by its SHA256, so a stale index cannot
# hand us anything else. The system's apt keeps its own rules.
#
# Pinned versions are reproducible builds: when a pin is gone from its suite the
# script stops and names it; hand the tarball in by path, or allow a newer
# release of the same series (e.g. Dear ImGui 1.92.x) from the signed index.
# (The program is written against the Dear ImGui 1.92 API.)
#
# Environment overrides (all optional):
#   BRINDLE_DEBIAN_MIRROR   Debian archive base URI (default: taken from the
#                           system's apt configuration via apt-get indextargets)
#   BRINDLE_DEBIAN_KEYRING  keyring that verifies the Release files
#   BRINDLE_FORCE_LOCAL_SDL3=1  build SDL 3 even if the system has one
#   BRINDLE_SDL3_TARBALL, BRINDLE_IMGUI_TARBALL
#                           path of the pinned upstream tarball (.orig.tar.*),
#                           used instead of the download; it must match the
#                           pinned SHA256
#   BRINDLE_SDL3_ACCEPT_NEWER=1, BRINDLE_IMGUI_ACCEPT_NEWER=1
#                           when the pin is gone, take the newest version of
#                           the same series (3.2.x, 1.92.x) newer than the pin
#                           from the signed index instead of stopping
set -euo pipefail

# --------------------------------------------------------------------------
# Pins. Version "=" the Debian source version; the SHA256 is that of the
# upstream tarball named in the .dsc, from a signature-verified download.
SDL3_SRC=libsdl3
SDL3_SUITE=trixie
SDL3_PIN=3.2.10+ds-1
SDL3_PIN_SHA256=dede2b1f08d2a7c6c5ec558258de75c846c5e3ea5e5687f8b2f9d896c8467335

IMGUI_SRC=imgui
IMGUI_SUITE=sid
IMGUI_PIN=1.92.2b+ds-1
IMGUI_PIN_SHA256=e7bd201d56b5ee90d24d5dac85e5c12f98bdb95410252a62d27b7f89e4566d48

SYSTEM_PACKAGES=(
  build-essential cmake ninja-build pkg-config git xz-utils ca-certificates
  dpkg-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev
  # What SDL 3 builds with: X11 video, OpenGL/EGL/GLES, ALSA, PulseAudio,
  # udev, D-Bus (Wayland stays off unless its headers happen to be there).
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxkbcommon-dev libxtst-dev
  libgl-dev libegl-dev libgles-dev
  libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
  libstb-dev libfreetype-dev fonts-noto-color-emoji libepoxy-dev zlib1g-dev
  cc65
  xvfb xauth libgl1-mesa-dri mesa-utils
  # The benchmarks mark their timed loops for callgrind through its header.
  valgrind
)

# --------------------------------------------------------------------------
ROOT=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
DEPS="$ROOT/.deps"
APT_DIR="$DEPS/apt"
STATE="$DEPS/state"
START=$SECONDS

info() { printf 'deps.sh: %s\n' "$*"; }
warn() { printf 'deps.sh: WARNING: %s\n' "$*" >&2; }
die()  { printf 'deps.sh: ERROR: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [[ $EUID -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "need root (or sudo) for: $*"
  fi
}

# Writes $2 to file $1 only when the content differs (keeps mtimes stable, so
# CMake does not re-configure and apt does not see a changed source list).
write_if_changed() {
  local file=$1 content=$2
  if [[ -f $file ]] && [[ "$(cat -- "$file")" == "$content" ]]; then
    return 0
  fi
  printf '%s\n' "$content" >"$file.tmp.$$"
  mv -f -- "$file.tmp.$$" "$file"
}

mkdir -p "$DEPS" "$STATE"
exec 9>"$DEPS/.lock"
if ! flock -n 9; then
  info "another deps.sh is running on $DEPS; waiting"
  flock 9
fi

# --------------------------------------------------------------------------
# 1. Debian packages
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${SYSTEM_PACKAGES[@]}" 2>/dev/null |
              awk '$2 == "installed" { print $1 }' || true)
  local p
  for p in "${SYSTEM_PACKAGES[@]}"; do
    grep -qxF -- "$p" <<<"$installed" || printf '%s\n' "$p"
  done
}

mapfile -t MISSING < <(missing_packages)
if ((${#MISSING[@]})); then
  info "installing ${#MISSING[@]} Debian package(s): ${MISSING[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -q update
  # Only the missing ones: present packages are not upgraded behind one's back.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -q install -y --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "${MISSING[@]}"
  mapfile -t MISSING < <(missing_packages)
  ((${#MISSING[@]} == 0)) || die "still missing after apt-get install: ${MISSING[*]}"
else
  info "Debian packages: all ${#SYSTEM_PACKAGES[@]} present"
fi

# --------------------------------------------------------------------------
# 2. Private apt configuration for the source packages (built lazily: a run
#    that finds everything cached never calls apt at all).
KEYRING=${BRINDLE_DEBIAN_KEYRING:-/usr/share/keyrings/debian-archive-keyring.gpg}
DL_DIR="$APT_DIR/download"
APT_READY=""
declare -A APT_UPDATED=()   # mode -> 1 once updated in this run
APT_SIG_FAILED=0            # 1 once a verified update met a bad signature

# The Debian archive the system already uses. `apt-get indextargets` lists the
# index files of every configured source — from one-line sources.list files and
# from deb822 *.sources files alike (it reads apt's parsed configuration, so
# both formats give the same URI field, e.g.
# http://…/debian/dists/bookworm/main/binary-amd64/Packages). With the system's
# lists present it also knows each Release file's Label: take a "Debian" one
# (the -security archive is labelled "Debian-Security"). Without lists (e.g.
# /var/lib/apt/lists cleaned) plain indextargets prints nothing, so fall back
# to --no-release-info and take the first http(s)/ftp URI that is not the
# security archive. Either way, cut the URI before /dists/.
debian_mirror() {
  if [[ -n ${BRINDLE_DEBIAN_MIRROR:-} ]]; then
    printf '%s\n' "${BRINDLE_DEBIAN_MIRROR%/}"
    return
  fi
  local uri
  # shellcheck disable=SC2016  # $(LABEL) is apt's format syntax
  uri=$(apt-get indextargets --format '$(LABEL)|$(URI)' 2>/dev/null |
        awk -F'|' '$1 == "Debian" && $2 ~ /^(https?|ftp):/ && $2 ~ /\/dists\// { print $2; exit }' || true)
  if [[ -z $uri ]]; then
    # shellcheck disable=SC2016
    uri=$(apt-get indextargets --no-release-info --format '$(URI)' 2>/dev/null |
          awk '/^(https?|ftp):/ && /\/dists\// && !/-security\/|\/debian-security\// { print; exit }' || true)
  fi
  [[ -n $uri ]] || die "no Debian archive found in the system's apt configuration (set BRINDLE_DEBIAN_MIRROR)"
  printf '%s\n' "${uri%%/dists/*}"
}

# apt options for mode "verified" (signed-by the Debian keyring) or
# "unverified" (the fallback described at the top of this file).
apt_opts() {
  local mode=$1
  APT_OPTS=(
    -o "Dir::Etc::sourcelist=$APT_DIR/sources-$mode.list"
    -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$APT_DIR/lists-$mode"
    -o "Dir::Cache=$APT_DIR/cache"
    -o APT::Get::List-Cleanup=0
    -o Acquire::Languages=none
    -o Acquire::PDiffs=false
    -o Acquire::Check-Valid-Until=false
  )
}

apt_prepare() {
  [[ -n $APT_READY ]] && return 0
  command -v apt-get >/dev/null || die "apt-get not found"
  local mirror suites s verified="" unverified=""
  mirror=$(debian_mirror)
  [[ -r $KEYRING ]] || die "keyring $KEYRING not readable (package debian-archive-keyring)"
  suites=$(printf '%s\n' "$SDL3_SUITE" "$IMGUI_SUITE" | sort -u)
  for s in $suites; do
    verified+="deb-src [signed-by=$KEYRING] $mirror $s main"$'\n'
    unverified+="deb-src [trusted=yes] $mirror $s main"$'\n'
  done
  mkdir -p "$APT_DIR"/lists-verified/partial "$APT_DIR"/lists-unverified/partial \
           "$APT_DIR"/cache/archives/partial "$DL_DIR"
  write_if_changed "$APT_DIR/sources-verified.list" "${verified%$'\n'}"
  write_if_changed "$APT_DIR/sources-unverified.list" "${unverified%$'\n'}"
  # Let apt download as its unprivileged _apt user (its sandbox) when root.
  if [[ $EUID -eq 0 ]] && getent passwd _apt >/dev/null; then
    chown _apt "$DL_DIR" "$APT_DIR"/cache/archives/partial 2>/dev/null || true
  fi
  APT_READY=1
}

# apt_update MODE — returns 1 (after a warning) if signatures failed.
apt_update() {
  local mode=$1
  local log="$APT_DIR/update-$mode.log"
  apt_prepare
  apt_opts "$mode"
  info "apt-get update (private, $mode) for suites: $(sed -n 's/^deb-src \[[^]]*\] [^ ]* \([^ ]*\) .*/\1/p' "$APT_DIR/sources-$mode.list" | tr '\n' ' ')"
  local rc=0
  apt-get "${APT_OPTS[@]}" update >"$log" 2>&1 || rc=$?
  APT_UPDATED[$mode]=1
  if grep -qiE 'NO_PUBKEY|EXPKEYSIG|BADSIG|REVKEYSIG|KEYEXPIRED|GPG error|is not signed|signature verification|not verified' "$log"; then
    [[ $mode == verified ]] && APT_SIG_FAILED=1
    warn "the Release signature of a private source could NOT be verified with $KEYRING:"
    grep -iE '^(W|E):' "$log" | sed 's/^/    /' >&2 || true
    return 1
  fi
  if ((rc != 0)); then
    warn "private apt-get update exited $rc:"
    sed 's/^/    /' "$log" >&2
  fi
  return 0
}

# suite_versions MODE PKG SUITE — versions of source PKG in SUITE, newest first.
suite_versions() {
  local mode=$1 pkg=$2 suite=$3
  apt_opts "$mode"
  apt-cache "${APT_OPTS[@]}" madison "$pkg" 2>/dev/null |
    awk -F' [|] ' -v s=" $suite/main Sources" 'index($3, s) { gsub(/ /, "", $2); print $2 }' |
    sort -u | sort -r -V
}

# series 1.92.2b+ds-1 -> 1.92 (the first two numbers of the upstream version)
series() {
  local v=${1#*:}
  v=${v%%[!0-9.]*}
  printf '%s\n' "$(cut -d. -f1-2 <<<"$v")"
}

# fetch_source PKG SUITE PIN PIN_SHA256 VAR — downloads the source package
# into $DL_DIR and sets FETCHED_VER and FETCHED_TARBALL (the upstream tarball).
# VAR names the overrides: BRINDLE_<VAR>_TARBALL, BRINDLE_<VAR>_ACCEPT_NEWER.
fetch_source() {
  local pkg=$1 suite=$2 pin=$3 pin_sha=$4 var=$5
  local mode=verified ver="" versions
  local tarball_var="BRINDLE_${var}_TARBALL" newer_var="BRINDLE_${var}_ACCEPT_NEWER"
  local given=${!tarball_var:-}

  if [[ -n $given ]]; then
    [[ -f $given ]] || die "$tarball_var=$given: no such file"
    local given_sha
    given_sha=$(sha256sum -- "$given" | cut -d' ' -f1)
    [[ $given_sha == "$pin_sha" ]] ||
      die "$tarball_var=$given: SHA256 $given_sha is not the one pinned for $pkg $pin ($pin_sha)"
    info "$pkg $pin: using the tarball handed in by $tarball_var"
    FETCHED_VER=$pin
    FETCHED_TARBALL=$given
    return 0
  fi

  apt_prepare
  versions=$(suite_versions verified "$pkg" "$suite")
  if ! grep -qxF -- "$pin" <<<"$versions" && [[ -z ${APT_UPDATED[verified]:-} ]]; then
    apt_update verified || true
    versions=$(suite_versions verified "$pkg" "$suite")
  fi
  if grep -qxF -- "$pin" <<<"$versions"; then
    ver=$pin
  elif [[ -n $versions ]]; then
    local same_series="" v
    # Newer than the pin and of its series, newest first.
    while read -r v; do
      if dpkg --compare-versions "$v" gt "$pin" && [[ $(series "$v") == "$(series "$pin")" ]]; then
        same_series+="$v"$'\n'
      fi
    done <<<"$versions"
    same_series=${same_series%$'\n'}
    if [[ ${!newer_var:-0} == 1 ]] && [[ -n $same_series ]]; then
      ver=$(head -n1 <<<"$same_series")
      warn "$pkg $pin is no longer in $suite; taking $ver from the signed index as $newer_var=1 asks"
    else
      die "$pkg $pin (the pinned version) is no longer in $suite; it has: $(tr '\n' ' ' <<<"$versions")
    Hand the pinned tarball in by path: $tarball_var=/path/to/the .orig.tar.* (SHA256 $pin_sha),
    or set $newer_var=1 to take the newest $(series "$pin").x newer than the pin from the signed index$([[ -z $same_series ]] && printf ' (there is none now)')."
    fi
  elif ((APT_SIG_FAILED)); then
    # Unverifiable Release file: only a hash-pinned version may pass.
    warn "falling back to an UNVERIFIED index for $suite; accepting only $pkg $pin with the SHA256 pinned in tools/deps.sh"
    mode=unverified
    [[ -n ${APT_UPDATED[unverified]:-} ]] || apt_update unverified || true
    versions=$(suite_versions unverified "$pkg" "$suite")
    grep -qxF -- "$pin" <<<"$versions" ||
      die "$pkg $pin not in $suite and its Release signature cannot be verified; refusing an unpinned version (available: $(tr '\n' ' ' <<<"$versions"))"
    ver=$pin
  else
    die "source package $pkg not found in $suite (see $APT_DIR/update-verified.log)"
  fi

  local try log="$APT_DIR/source-$pkg.log"
  apt_opts "$mode"
  for try in 1 2; do
    info "downloading source package $pkg $ver ($suite, $mode index)"
    if (cd "$DL_DIR" && apt-get "${APT_OPTS[@]}" source --download-only "$pkg=$ver") >"$log" 2>&1; then
      break
    fi
    if ((try == 1)) && [[ -z ${APT_UPDATED[$mode]:-} ]]; then
      apt_update "$mode" || true   # stale index: refresh once and retry
      continue
    fi
    sed 's/^/    /' "$log" >&2
    die "apt-get source $pkg=$ver failed"
  done

  # The upstream tarball named in the .dsc (apt already checked every file of
  # the .dsc against the index; check the tarball again, and against the pin).
  local noepoch=${ver#*:} dsc orig sha
  dsc="$DL_DIR/${pkg}_${noepoch}.dsc"
  [[ -f $dsc ]] || die "missing $dsc after download"
  read -r sha orig < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
                            on && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $1, $3; exit }' "$dsc") || true
  [[ -n ${orig:-} ]] || die "no .orig.tar.* listed in $dsc"
  echo "$sha  $DL_DIR/$orig" | sha256sum --quiet -c - || die "SHA256 mismatch for $orig"
  if [[ $ver == "$pin" ]] && [[ $sha != "$pin_sha" ]]; then
    die "$orig: SHA256 $sha differs from the one pinned in tools/deps.sh ($pin_sha)"
  fi
  if [[ $mode == unverified ]] && [[ $sha != "$pin_sha" ]]; then
    die "unverified $orig does not match the pinned SHA256"
  fi
  FETCHED_VER=$ver
  FETCHED_TARBALL="$DL_DIR/$orig"
}

# dir_version 3.2.10+ds-1 -> 3.2.10 (no epoch, Debian revision or repack tag)
dir_version() {
  local v=${1#*:}
  v=${v%-*}
  printf '%s\n' "${v%%[+~]*}"
}

unpack_upstream() {
  local tarball=$1 dest=$2
  rm -rf -- "$dest"
  mkdir -p -- "$dest"
  tar -xf "$tarball" -C "$dest" --strip-components=1 --no-same-owner
}

# --------------------------------------------------------------------------
# 3. SDL 3
system_sdl3() {
  [[ ${BRINDLE_FORCE_LOCAL_SDL3:-0} == 1 ]] && return 1
  local f v dirs=()
  if pkg-config --atleast-version=3.2 sdl3 2>/dev/null; then
    dirs+=("$(pkg-config --variable=libdir sdl3)/cmake/SDL3")
  fi
  dirs+=(/usr/lib/cmake/SDL3 /usr/lib/*/cmake/SDL3 /usr/lib64/cmake/SDL3 /usr/share/cmake/SDL3
         /usr/local/lib/cmake/SDL3 /usr/local/lib/*/cmake/SDL3 /usr/local/share/cmake/SDL3)
  for f in "${dirs[@]}"; do
    f="$f/SDL3ConfigVersion.cmake"
    [[ -f $f ]] || continue
    v=$(sed -n 's/^ *set(PACKAGE_VERSION "\([0-9.]*\)").*/\1/p' "$f" | head -n1)
    [[ -n $v ]] || continue
    if [[ "$(printf '%s\n' 3.2 "$v" | sort -V | head -n1)" == 3.2 ]]; then
      info "SDL 3: using the system's SDL $v (${f%/*})"
      return 0
    fi
  done
  return 1
}

sdl3_flags() {
  local wayland=OFF
  if pkg-config --exists wayland-client wayland-egl wayland-cursor xkbcommon 2>/dev/null &&
     command -v wayland-scanner >/dev/null; then
    wayland=ON
  fi
  printf '%s\n' -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF \
    -DSDL_X11=ON -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
    -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON -DSDL_DUMMYVIDEO=ON -DSDL_DUMMYAUDIO=ON \
    -DSDL_WAYLAND=$wayland -DSDL_KMSDRM=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF
}

SDL3_PREFIX=""
if system_sdl3; then
  SDL3_PREFIX=""
else
  mapfile -t FLAGS < <(sdl3_flags)
  ver=""
  [[ -f "$STATE/$SDL3_SRC@$SDL3_PIN" ]] && ver=$(<"$STATE/$SDL3_SRC@$SDL3_PIN")
  prefix=""
  [[ -n $ver ]] && prefix="$DEPS/sdl3-$(dir_version "$ver")"
  stamp_want="$SDL3_SRC $ver ${FLAGS[*]}"
  # A tree built before the sources were kept is built again, once.
  if [[ -n $ver ]] && [[ -f $prefix/.brindle-stamp ]] && [[ "$(<"$prefix/.brindle-stamp")" == "$stamp_want" ]] &&
     [[ -f $DEPS/src/sdl3-$(dir_version "$ver")/CMakeLists.txt ]]; then
    info "SDL 3: $ver cached in $prefix"
  else
    fetch_source "$SDL3_SRC" "$SDL3_SUITE" "$SDL3_PIN" "$SDL3_PIN_SHA256" SDL3
    ver=$FETCHED_VER tarball=$FETCHED_TARBALL
    prefix="$DEPS/sdl3-$(dir_version "$ver")"
    stamp_want="$SDL3_SRC $ver ${FLAGS[*]}"
    src="$DEPS/src/sdl3-$(dir_version "$ver")"
    bld="$DEPS/build/sdl3-build"
    info "SDL 3: building $ver into $prefix"
    unpack_upstream "$tarball" "$src"
    rm -rf -- "$bld" "$prefix"
    mkdir -p -- "$DEPS/build"
    log="$DEPS/build/sdl3-build.log"
    if ! { cmake -S "$src" -B "$bld" "${FLAGS[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" &&
           cmake --build "$bld" &&
           cmake --install "$bld"; } >"$log" 2>&1; then
      tail -n 60 "$log" >&2
      die "SDL 3 build failed (full log: $log)"
    fi
    printf '%s\n' "$stamp_want" >"$prefix/.brindle-stamp"
    printf '%s\n' "$ver" >"$STATE/$SDL3_SRC@$SDL3_PIN"
    rm -rf -- "$bld"
  fi
  SDL3_PREFIX=$prefix
fi

# --------------------------------------------------------------------------
# 4. Dear ImGui (sources only)
ver=""
[[ -f "$STATE/$IMGUI_SRC@$IMGUI_PIN" ]] && ver=$(<"$STATE/$IMGUI_SRC@$IMGUI_PIN")
IMGUI_DIR=""
[[ -n $ver ]] && IMGUI_DIR="$DEPS/imgui-$(dir_version "$ver")"
if [[ -n $ver ]] && [[ -f $IMGUI_DIR/.brindle-stamp ]] && [[ "$(<"$IMGUI_DIR/.brindle-stamp")" == "$IMGUI_SRC $ver" ]]; then
  info "Dear ImGui: $ver cached in $IMGUI_DIR"
else
  fetch_source "$IMGUI_SRC" "$IMGUI_SUITE" "$IMGUI_PIN" "$IMGUI_PIN_SHA256" IMGUI
  ver=$FETCHED_VER tarball=$FETCHED_TARBALL
  IMGUI_DIR="$DEPS/imgui-$(dir_version "$ver")"
  info "Dear ImGui: unpacking $ver into $IMGUI_DIR"
  unpack_upstream "$tarball" "$IMGUI_DIR"
  for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp \
           backends/imgui_impl_sdl3.cpp backends/imgui_impl_opengl3.cpp \
           misc/freetype/imgui_freetype.cpp; do
    [[ -f $IMGUI_DIR/$f ]] || die "$IMGUI_DIR/$f missing from the $IMGUI_SRC $ver tarball"
  done
  printf '%s\n' "$IMGUI_SRC $ver" >"$IMGUI_DIR/.brindle-stamp"
  printf '%s\n' "$ver" >"$STATE/$IMGUI_SRC@$IMGUI_PIN"
fi

# --------------------------------------------------------------------------
# 5. paths.cmake — relative to its own folder, so a moved tree still works.
# shellcheck disable=SC2016  # ${CMAKE_CURRENT_LIST_DIR} is for CMake
rel() { printf '${CMAKE_CURRENT_LIST_DIR}/%s' "${1#"$DEPS"/}"; }
sdl_line='set(BRINDLE_SDL3_PREFIX "")'
[[ -n $SDL3_PREFIX ]] && sdl_line="set(BRINDLE_SDL3_PREFIX \"$(rel "$SDL3_PREFIX")\")"
write_if_changed "$DEPS/paths.cmake" "# Written by tools/deps.sh; do not edit.
# Empty BRINDLE_SDL3_PREFIX: the system's SDL 3 is used.
$sdl_line
set(BRINDLE_IMGUI_DIR \"$(rel "$IMGUI_DIR")\")"

info "done in $((SECONDS - START)) s: SDL3 prefix '${SDL3_PREFIX:-system}', imgui '$IMGUI_DIR' ($DEPS/paths.cmake)"
