#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the system's main job: QVNDBInstall on a
# fresh folder (version 11, then a second run with 12). While QVNDBInstall cannot reach WrenDB
# (exit 3), it runs QVNMigrator on a version-10 database made with the project's Tarn engine,
# showing its progress.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
build_dir=$(./scripts/build.sh | tail -n 1)

missing=()
for program in QVNDBInstall QVNMigrator QVNTray; do
    [[ -x "$build_dir/apps/bin/$program" ]] || missing+=("$program")
done
installed=false
if [[ -x "$build_dir/apps/bin/QVNDBInstall" ]]; then
    # A fresh folder with version 11, then a second run with 12, which changes nothing.
    root=$(mktemp -d)
    status=0
    "$build_dir/apps/bin/QVNDBInstall" "$root" 11 < /dev/null || status=$?
    if [[ $status -eq 0 ]]; then
        "$build_dir/apps/bin/QVNDBInstall" "$root" 12 < /dev/null
        echo "QVNDBInstall created its databases in $root"
        installed=true
    elif [[ $status -eq 3 ]]; then
        # 3: it runs its statements through the WrenDB components, which are not built yet.
        echo "QVNDBInstall exited with 3 (WrenDB components not built yet; nothing created)"
        rmdir "$root"
    else
        exit "$status"
    fi
fi
if [[ $installed == false && -x "$build_dir/apps/bin/QVNMigrator" ]]; then
    work=$(mktemp -d)
    "$build_dir/apps/bin/migrator_make_fixture" "$work/data"
    printf '[Software\\Tessalyn\\Quorvane\\Installation]\nProgPath=%s\nLanguage=English\n' \
        "$work" > "$work/installation.ini"
    echo "QVNMigrator upgrades the version-10 database in $work/data:"
    status=0
    QVN_INSTALLATION_FILE="$work/installation.ini" \
        "$build_dir/apps/bin/QVNMigrator" "$work/data" < /dev/null || status=$?
    # 3: stopped before the conversion into WrenDB, which is not built yet.
    echo "QVNMigrator exited with $status (3: upgraded, conversion into WrenDB not built yet)"
    [[ $status -eq 0 || $status -eq 3 ]]
fi
if ((${#missing[@]} > 0)); then
    echo "Not built yet: ${missing[*]}"
fi
