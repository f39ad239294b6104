#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the system's main job:
# QVNDBInstall on a fresh folder, once it exists.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
build_dir=$(./scripts/build.sh | tail -n 1)

missing=()
for program in QVNDBInstall QVNMigrator QVNTray; do
    [[ -x "$build_dir/apps/bin/$program" ]] || missing+=("$program")
done
if [[ -x "$build_dir/apps/bin/QVNDBInstall" ]]; then
    root=$(mktemp -d)
    "$build_dir/apps/bin/QVNDBInstall" "$root" "${QVN_VERSION:-12}"
    echo "QVNDBInstall created its databases in $root"
fi
if ((${#missing[@]} > 0)); then
    echo "Not built yet: ${missing[*]}"
fi
