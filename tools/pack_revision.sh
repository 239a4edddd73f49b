#!/usr/bin/env bash
# Writes the Brivo pack manifest's sourceRevision: "git:" and the git tree of every other file of
# packs/brivo-dev-team, so it changes with the pack's content (tests/skills/brivo_pack_test.cpp
# checks it). Run after editing a file of the pack.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pack="$root/packs/brivo-dev-team"
manifest="$pack/velmo-skill-pack.json"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R "$pack" "$work/repo"
rm "$work/repo/velmo-skill-pack.json"
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
git -C "$work/repo" init -q
git -C "$work/repo" add -A
tree="$(git -C "$work/repo" write-tree)"
# Only the 40 digits change: the manifest keeps its CRLF line ends.
sed -i -E "s/(\"sourceRevision\": \"git:)[0-9a-f]{40}/\1$tree/" "$manifest"
echo "sourceRevision: git:$tree"
