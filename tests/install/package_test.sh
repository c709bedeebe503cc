#!/usr/bin/env bash
# Installs the build as a packager would and runs what was installed, from outside the tree.
#   package_test.sh prefix SOURCE_DIR BUILD_DIR VERSION   cmake --install into a scratch prefix
#   package_test.sh deb    SOURCE_DIR BUILD_DIR VERSION   cpack -G DEB, then dpkg -x into a root
# Either way: the four programs, their manual pages and the documentation are in place,
# kelvane --version answers from another directory, and the installed kelvane serves a caller
# on the sample board. Exit 77 (skipped) when the deb tools are not installed.
set -euo pipefail
mode=$1 src=$2 build=$3 version=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelpkg.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

case $mode in
prefix)
  cmake --install "$build" --prefix "$scratch/root/usr" >"$scratch/install.log"
  root=$scratch/root
  ;;
deb)
  for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
  debs=("$scratch"/cpack/*.deb)
  [ -f "${debs[0]}" ] || { echo "FAILED: cpack made no .deb"; cat "$scratch/cpack.log"; exit 1; }
  deb=${debs[0]}
  [ "$(dpkg-deb -f "$deb" Package)" = kelvane ] || { echo "FAILED: package name"; exit 1; }
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "FAILED: package version"; exit 1; }
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # dpkg-shlibdeps names the C and C++ runtimes the programs link.
  [[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
    { echo "FAILED: the runtime dependencies were not found"; exit 1; }
  dpkg-deb -c "$deb" >"$scratch/contents"
  for f in ./usr/bin/kelvane ./usr/share/man/man1/kelvane.1.gz ./usr/share/man/man5/kelvane.5.gz \
    ./usr/share/doc/kelvane/LICENSE; do
    grep -q " $f\$" "$scratch/contents" || { echo "FAILED: the package lacks $f"; exit 1; }
  done
  dpkg -x "$deb" "$scratch/root"
  root=$scratch/root
  ;;
*)
  echo "usage: package_test.sh prefix|deb SOURCE_DIR BUILD_DIR VERSION" >&2
  exit 2
  ;;
esac

status=0
for p in kelvane kelsub kelmod kelinst; do
  [ -x "$root/usr/bin/$p" ] || { echo "FAILED: usr/bin/$p not installed"; status=1; }
done
for page in man1/kelvane.1 man1/kelsub.1 man1/kelmod.1 man1/kelinst.1 man5/kelvane.5; do
  gz=$root/usr/share/man/$page.gz
  if ! [ -f "$gz" ] || ! gzip -dc "$gz" | cmp -s - "$src/man/${page#*/}"; then
    echo "FAILED: $page.gz is not the page of man/"; status=1
  fi
done
for doc in README.md LICENSE; do
  [ -f "$root/usr/share/doc/kelvane/$doc" ] || { echo "FAILED: doc $doc not installed"; status=1; }
done
if [ -d "$src/examples" ] && ! [ -d "$root/usr/share/doc/kelvane/examples" ]; then
  echo "FAILED: the examples are not installed"; status=1
fi
[ $status -eq 0 ] || exit 1

got=$(cd / && "$root/usr/bin/kelvane" --version)
[ "$got" = "kelvane $version" ] || { echo "FAILED: --version said '$got'"; exit 1; }
python3 "$src/tests/install/serve_caller.py" "$root/usr/bin/kelvane" "$scratch"
