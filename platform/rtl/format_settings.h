#pragma once
// The process-wide current format settings.
//
// The record `platform::TFormatSettings` is declared in platform/locale (which fills it from
// ICU) and re-exported here, so that code formatting values includes only this header. The
// current settings start as those of the default locale (platform/locale's
// `UserDefaultLocaleId`) on first use.
//
// Every formatting routine of this folder takes its settings explicitly and has an overload
// that reads the current settings. The current settings are read and changed under one mutex;
// a reader gets an immutable snapshot, so a change never tears a conversion in progress.
// Code that swaps the settings for a while (a table upgrade) must hold its own lock around
// the save/set/restore sequence: the mutex here guards single reads and writes only.

#include <memory>

#include "platform/locale/locale_format_settings.h"

namespace platform {

// An immutable snapshot of the current settings. Shared: the snapshot stays valid for its
// holder when another thread replaces the settings.
std::shared_ptr<const TFormatSettings> CurrentFormatSettingsSnapshot();

// A copy of the current settings.
TFormatSettings CurrentFormatSettings();

// Makes `settings` the current settings.
void SetCurrentFormatSettings(const TFormatSettings& settings);

// Makes the default locale's settings current again.
void ResetCurrentFormatSettings();

}  // namespace platform
