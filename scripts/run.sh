#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the system's main job: QVNDBInstall on a
# fresh folder, once it exists. Until then it runs QVNMigrator on a version-10 database made
# with the project's Tarn engine, showing its progress.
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
elif [[ -x "$build_dir/apps/bin/QVNMigrator" ]]; then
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
