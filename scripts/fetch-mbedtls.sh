#!/usr/bin/env bash
# Fetches the TLS library's source (Debian's `mbedtls` source package, 3.6 branch) into deps/mbedtls,
# through an apt source list, lists and cache of its own, so the machine's apt configuration is untouched.
# Idempotent: a present, checked copy is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
want_branch="3.6"
suite="${TAVIX_MBEDTLS_SUITE:-trixie}"
dest=deps/mbedtls
if [ -f "$dest/include/mbedtls/build_info.h" ] && grep -q "MBEDTLS_VERSION_STRING *\"$want_branch\." "$dest/include/mbedtls/build_info.h"; then
  exit 0
fi
fail() {
  echo "fetch-mbedtls: $*" >&2
  echo "fetch-mbedtls: Tavix needs the source of mbed TLS $want_branch (Debian source package 'mbedtls', suite $suite)." >&2
  echo "fetch-mbedtls: check that this machine reaches the Debian mirror named above, or set TAVIX_MBEDTLS_URI to a mirror" >&2
  echo "fetch-mbedtls: (and TAVIX_MBEDTLS_SUITE to a suite carrying 3.6), then run scripts/setup.sh again." >&2
  exit 1
}
command -v apt-get >/dev/null || fail "apt-get is missing"
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (package dpkg-dev)"
uri="${TAVIX_MBEDTLS_URI:-}"
if [ -z "$uri" ]; then
  uri=$(grep -rhoE '^(URIs: *|deb +(\[[^]]*\] +)?)https?://[^ ]*/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null \
        | grep -oE 'https?://[^ ]*' | head -n1 || true)
  [ -n "$uri" ] || uri="http://deb.debian.org/debian"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" >"$work/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=$(id -un)")
echo "fetch-mbedtls: fetching the mbedtls source package from $uri ($suite)"
apt-get "${apt_opts[@]}" -qq update >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "apt-get update of the private source list failed"; }
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only mbedtls) >>"$work/log" 2>&1 \
  || { cat "$work/log" >&2; fail "apt-get source mbedtls failed"; }
dsc=$(ls "$work"/src/mbedtls_*.dsc 2>/dev/null | head -n1)
[ -n "$dsc" ] || fail "no mbedtls .dsc was downloaded"
version=$(basename "$dsc" .dsc); version=${version#mbedtls_}
case "$version" in
  "$want_branch".*) ;;
  *) fail "the suite carries mbedtls $version, not the $want_branch branch" ;;
esac
# apt-get verified the files against the signed index; dpkg-source unpacks without needing the uploader's key.
(cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")" unpacked) >>"$work/log" 2>&1 \
  || { cat "$work/log" >&2; fail "unpacking $version failed"; }
grep -q "MBEDTLS_VERSION_STRING *\"$want_branch\." "$work/src/unpacked/include/mbedtls/build_info.h" \
  || fail "the unpacked source is not mbed TLS $want_branch"
rm -rf "$dest"
mkdir -p deps
mv "$work/src/unpacked" "$dest"
echo "$version" >"$dest/.debian-version"
echo "fetch-mbedtls: mbed TLS $version is in $dest"
