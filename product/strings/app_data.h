#pragma once
// Installation constants shared by all three programs: the machine-wide installation key that
// the main Quorvane application writes when it is installed, and the names of its values. The
// programs open it read-only with platform::TRegistry (root HKEY_LOCAL_MACHINE); none writes it.
// What a program does when the key cannot be opened belongs to its start-up.

#include <string_view>

namespace qvn {

// Relative to HKEY_LOCAL_MACHINE, without a leading or trailing backslash.
inline constexpr std::u16string_view InstallationRegKey =
    u"Software\\Tessalyn\\Quorvane\\Installation";

// The values under InstallationRegKey.
inline constexpr std::u16string_view kProgPathValue = u"ProgPath";            // string
inline constexpr std::u16string_view kLanguageValue = u"Language";            // string
inline constexpr std::u16string_view kDataPathValue = u"DataPath";            // string
inline constexpr std::u16string_view kDBValue = u"DB";                        // string
inline constexpr std::u16string_view kMetricValue = u"Metric";                // boolean
inline constexpr std::u16string_view kRemoteHostValue = u"RemoteHost";        // string
inline constexpr std::u16string_view kRemoteAddressValue = u"RemoteAddress";  // string
inline constexpr std::u16string_view kPortValue = u"Port";                    // string
inline constexpr std::u16string_view kWindowsAuthValue = u"WindowsAuth";      // boolean

}  // namespace qvn
