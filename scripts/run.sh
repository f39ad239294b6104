#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the system's main job: QVNDBInstall on a
# fresh folder with version 11 (creates the databases "QVN" and "QVNTemp", the user "KRD" and
# the store "SERVER_STORE"), then a second run with version 12, which changes nothing.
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
    echo "QVNDBInstall on the fresh folder $root, version 11:"
    "$build_dir/apps/bin/QVNDBInstall" "$root" 11 < /dev/null
    echo "QVNDBInstall again, version 12 (logs in as KRD, creates nothing):"
    "$build_dir/apps/bin/QVNDBInstall" "$root" 12 < /dev/null
    echo "The installation's WrenDB configuration is in $root/CONFIG, its databases in" \
        "$root/DATA and $root/QVN_DATA_TEMP, its store in $root/TEMP"
fi
if ((${#missing[@]} > 0)); then
    echo "Not built yet: ${missing[*]}"
fi
