#!/usr/bin/env bash
# The Debian package as a user gets it:
#   test_package.sh BUILD_DIR VERSION X11_CLOSE [CLI]
# builds it with cpack from BUILD_DIR, checks it with lintian, unpacks it into a fresh root and
# runs the programs from there: the window program under its own Xvfb, and the command-line tool
# CLI (its program name; empty when this build has none) on a small sheet.
# The root is a `dpkg -x` tree rather than a debootstrap one: building a Debian root with GTK and
# WebKitGTK takes several hundred MB of downloads and many minutes on two cores, while the tree
# runs the very files the package installs against this machine's libraries, which are the ones
# the package's dependencies name (checked below).
# Every wait is bounded; a failure says what was seen and ends with status 1.
set -u
build=$1
version=$2
closer=$3
cli=${4:-}
src=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d /tmp/mirvane-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in cpack dpkg-deb dpkg-parsechangelog dpkg-architecture lintian desktop-file-validate objdump man \
  python3 Xvfb; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# --- Build ------------------------------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  tail -n 30 "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
arch=$(dpkg --print-architecture)
deb=$work/out/mirvane_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

for expected in Package=mirvane "Version=$version" "Architecture=$arch" Section=graphics; do
  got=$(dpkg-deb -f "$deb" "${expected%%=*}")
  [ "$got" = "${expected#*=}" ] || fail "control field ${expected%%=*} is '$got', expected '${expected#*=}'"
done

# --- Lintian: no errors; warnings and notes are shown ------------------------------------------
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" >"$work/lintian.log" 2>&1
lintian_rc=$?
sed 's/^/lintian: /' "$work/lintian.log"
[ "$lintian_rc" -eq 0 ] || fail "lintian reported errors (status $lintian_rc)"

# --- Unpack into a fresh root -------------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"

# Exactly these files, nothing more.
expected_files=(
  usr/bin/mirvane
  usr/share/applications/mirvane.desktop
  usr/share/doc/mirvane/changelog.gz
  usr/share/doc/mirvane/copyright
  usr/share/man/man1/mirvane.1.gz
)
sizes=(16 24 32 48 64 256)
for n in "${sizes[@]}"; do expected_files+=("usr/share/icons/hicolor/${n}x$n/apps/mirvane.png"); done
if [ -n "$cli" ]; then expected_files+=("usr/bin/$cli" "usr/share/man/man1/$cli.1.gz"); fi
diff <(printf '%s\n' "${expected_files[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) >&2 ||
  fail "the package's files differ from the list above (< expected, > packaged)"

for n in "${sizes[@]}"; do
  cmp -s "$src/host/icons/mirvane-$n.png" "$root/usr/share/icons/hicolor/${n}x$n/apps/mirvane.png" ||
    fail "the ${n}x$n icon is not host/icons/mirvane-$n.png"
done

# The dependencies: every library a program links against names its package, and every
# dependency is installed here, so `apt install` of the package would find them.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=$(sed -E 's/\([^)]*\)//g; s/[,|]/\n/g; s/ //g' <<<"$depends")
for program in "$root"/usr/bin/*; do
  resolved=$(ldd "$program")
  for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(awk -v s="$soname" '$1 == s && $2 == "=>" {print $3; exit}' <<<"$resolved")
    [ -n "$path" ] || fail "$(basename "$program") needs $soname, which is not on this machine"
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no package owns $path ($soname)"
    grep -qxF "$owner" <<<"$depends_names" ||
      fail "$(basename "$program") needs $soname from $owner, which Depends does not name"
  done
  objdump -p "$program" | grep -Eq '^ *(RPATH|RUNPATH) ' && fail "$(basename "$program") has a run path"
done
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  met=0
  IFS='|' read -ra choices <<<"$group"
  for choice in "${choices[@]}"; do
    read -r name relation wanted <<<"$(sed -E 's/[()]/ /g' <<<"$choice")"
    have=$(dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$name" 2>/dev/null) || continue
    [ "${have:0:2}" = ii ] || continue
    have=${have:3}
    if [ -z "$relation" ] || dpkg --compare-versions "$have" "$relation" "$wanted"; then met=1; fi
  done
  [ "$met" -eq 1 ] || fail "dependency '$group' is not met on this machine"
done

# --- Desktop entry, manual pages, copyright, changelog ------------------------------------------
entry=$root/usr/share/applications/mirvane.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the installed entry"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/$exec_name" ] || fail "the entry's Exec=$exec_name is not an installed program"
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon_name.png" ] ||
  fail "the entry's Icon=$icon_name is not an installed icon"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
done

copyright=$root/usr/share/doc/mirvane/copyright
while IFS= read -r line; do
  grep -qxF -- "$line" "$copyright" || fail "the copyright file lacks the licence line: $line"
done <"$src/LICENSE"
changelog_version=$(zcat "$root/usr/share/doc/mirvane/changelog.gz" | dpkg-parsechangelog -l- -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is $changelog_version, the package $version"
echo "desktop entry, manual pages, copyright and changelog checked"

# Libraries the package may ship itself come from the tree before this machine's (today it ships none).
export LD_LIBRARY_PATH=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH):$root/usr/lib

# --- The command-line tool on a small sheet -----------------------------------------------------
if [ -n "$cli" ]; then
  tool=$root/usr/bin/$cli
  mkdir "$work/cli"
  python3 "$src/packaging/check_cli.py" "$tool" "$work/cli" || fail "the installed $cli failed on a small sheet"
  [ "$("$tool" --version)" = "$cli $version" ] || fail "$cli --version says '$("$tool" --version)'"
  # The manual page says what --help says, word for word (header and footer lines aside).
  words() { tr -s ' \n' '\n\n' | sed '/^$/d'; }
  diff <("$tool" --help | words) \
    <(MANWIDTH=100 man -E ascii -l "$root/usr/share/man/man1/$cli.1.gz" | sed '1d;$d' | words) >&2 ||
    fail "the manual page of $cli differs from its --help (< help, > manual)"
  echo "$cli --version and its manual page agree with the package"
fi

# --- The window program: window titled Mirvane, closed by the window manager, status 0 ----------
"$src/host/tests/window/run_window_test.sh" shell "$root/usr/bin/mirvane" "$closer" ||
  fail "the installed window program failed its run under Xvfb"
echo "the installed package works"
