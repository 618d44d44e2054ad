#!/usr/bin/env bash
# Puts Debian's ngtcp2 source, with our patches applied, into .deps/ngtcp2 of the repository.
# The link builds it as static libraries (see src/link/CMakeLists.txt): the patches add the
# outage rules and the initial congestion window that the library's public interface lacks,
# size the congestion window from a round trip of at least a millisecond (loopback's microseconds
# would hold the sender to what the receiver acknowledges between two of its read batches), and
# keep a path's worth in flight, not four packets, while BBR measures the round trip anew.
# The source comes from Debian's own archive through apt, which checks it against the signed
# archive index; a private source list and private state folders leave the system's apt
# configuration untouched. Idempotent: nothing happens when the folder holds this version
# with these patches.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
version="0.12.1+dfsg-1+deb12u1"
dest="$repo/.deps/ngtcp2"

stamp="$( { echo "$version"; cat "$here"/*.patch; } | sha256sum | cut -d' ' -f1)"
if [[ -f "$dest/.zanur-stamp" && "$(cat "$dest/.zanur-stamp")" == "$stamp" ]]; then
  exit 0
fi

echo "fetch-source: ngtcp2 $version from Debian's source archive"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/get"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(-q -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1
          -o APT::Sandbox::User="$(id -un)")
apt-get "${apt_opts[@]}" update >/dev/null
# A stable update can replace this exact revision in the archive; the patches are made for
# upstream 0.12.1, so any Debian revision of it will do (patch refuses a source it does not fit).
if ! (cd "$work/get" && apt-get "${apt_opts[@]}" source --download-only "ngtcp2=$version" >/dev/null 2>&1); then
  echo "fetch-source: $version is no longer in the archive; taking its current revision of 0.12.1"
  (cd "$work/get" && apt-get "${apt_opts[@]}" source --download-only ngtcp2 >/dev/null)
fi
dsc="$(find "$work/get" -maxdepth 1 -name 'ngtcp2_0.12.1*.dsc' | head -n 1)"
if [[ -z "$dsc" ]]; then
  echo "fetch-source: the archive holds no ngtcp2 0.12.1 source" >&2
  exit 1
fi
# apt checked the files against the signed archive index; the maintainer's signature on the
# .dsc would need debian-keyring, so dpkg-source's warning about it is shown only on failure.
if ! dpkg-source -x "$dsc" "$work/src" >"$work/unpack.log" 2>&1; then
  cat "$work/unpack.log" >&2
  exit 1
fi
for p in "$here"/*.patch; do
  patch -d "$work/src" -p1 --quiet --forward <"$p"
done
echo "$stamp" >"$work/src/.zanur-stamp"

mkdir -p "$repo/.deps"
rm -rf "$dest"
mv "$work/src" "$dest"
