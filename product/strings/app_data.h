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

// Read by QVNDBInstall only: the password it gives the user "KRD" (and logs in with from version
// 12 on) and the new password of the user "Administrator". Secrets: never shown or logged. An
// absent or empty value, or no key at all, means the installer's built-in default.
inline constexpr std::u16string_view kKRDPasswordValue = u"KRDPassword";
inline constexpr std::u16string_view kAdministratorPasswordValue = u"AdministratorPassword";

}  // namespace qvn
