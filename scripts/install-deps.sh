#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; with --bench, also those of the
# benchmarks (bench/deps.txt), which the build and the tests do not use.
# Each module lists its packages in scripts/deps/<module>.txt (one per line, # for comments),
# so modules can grow their needs without touching this script.
# Idempotent: installs only what is missing and refreshes the package lists only when needed.
# Then it fetches the source packages the build compiles itself (scripts/deps/*/fetch-source.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

lists=("$here"/deps/*.txt)
for arg in "$@"; do
  case "$arg" in
    --bench) lists+=("$here/../bench/deps.txt") ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done

mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

# One dpkg-query for every package: a package it does not know prints nothing, so anything not
# reported as installed is missing.
missing=()
declare -A installed=()
while read -r pkg state; do
  [[ "$state" == "install ok installed" ]] && installed["${pkg%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
for pkg in "${wanted[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done

fetch_sources() {
  for fetch in "$here"/deps/*/fetch-source.sh; do
    "$fetch"
  done
}

if ((${#missing[@]} == 0)); then
  fetch_sources
  exit 0
fi

sudo=""
if [[ "$(id -u)" != 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

echo "install-deps: installing ${missing[*]}"
# Refresh the lists only when they are absent or when an install fails on stale lists.
if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  $sudo apt-get update -q
fi
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
fetch_sources
