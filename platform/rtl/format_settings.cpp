/*
 * Keeps the process-wide settings as one shared pointer to an immutable record. Readers copy the
 * pointer under the mutex and use the record after letting go; a change builds a new record and
 * swaps the pointer, leaving older snapshots as they were.
 */
#include "platform/rtl/format_settings.h"

#include <mutex>

#include "platform/locale/locale_table.h"

namespace platform {
namespace {

std::mutex gMutex;
std::shared_ptr<const TFormatSettings> gCurrent;  // guarded by gMutex; null until first use

std::shared_ptr<const TFormatSettings> DefaultLocaleSettings() {
    TFormatSettings settings;  // English (United States) when the locale is unknown
    locale::TryGetLocaleFormatSettings(locale::kLocaleUserDefault, settings);
    return std::make_shared<const TFormatSettings>(std::move(settings));
}

}  // namespace

std::shared_ptr<const TFormatSettings> CurrentFormatSettingsSnapshot() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCurrent == nullptr) {
        gCurrent = DefaultLocaleSettings();
    }
    return gCurrent;
}

TFormatSettings CurrentFormatSettings() { return *CurrentFormatSettingsSnapshot(); }

void SetCurrentFormatSettings(const TFormatSettings& settings) {
    auto snapshot = std::make_shared<const TFormatSettings>(settings);
    std::lock_guard<std::mutex> lock(gMutex);
    gCurrent = std::move(snapshot);
}

void ResetCurrentFormatSettings() {
    // The locale lookup runs before the lock is taken, so readers are not held up by it.
    auto snapshot = DefaultLocaleSettings();
    std::lock_guard<std::mutex> lock(gMutex);
    gCurrent = std::move(snapshot);
}

}  // namespace platform
