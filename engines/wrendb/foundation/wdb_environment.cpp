#include "engines/wrendb/foundation/wdb_environment.h"

#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>

#include "platform/locale/locale_table.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

constexpr int32_t kGermanGermany = 1031;
constexpr int32_t kGermanPhoneBook = 66567;

}  // namespace

int32_t GetLocaleAnsiCodePage(int32_t localeId) {
    if (localeId == 0) {
        return 0;
    }
    return platform::locale::LocaleAnsiCodePage(static_cast<uint32_t>(localeId));
}

TWDBEnvironment::TWDBEnvironment() {
    LoadLocales();
}

TWDBEnvironment::~TWDBEnvironment() = default;

void TWDBEnvironment::LoadLocales() {
    FLocales.clear();
    for (const auto& info : platform::locale::SystemLocales()) {
        // Sort-id variants collapse onto their base locale.
        const int32_t id = static_cast<int32_t>(info.LocaleId & 0xFFFF);
        TWDBLocale locale;
        locale.LocaleId = id;
        locale.LanguageName = std::u16string(info.LanguageName);
        locale.Abbreviation = std::u16string(info.Abbreviation);
        // The Latin and Cyrillic script variants would otherwise share an abbreviation.
        if (id == 1068 || id == 1091) {
            locale.Abbreviation.push_back(u'L');
        } else if (id == 2092 || id == 2115) {
            locale.Abbreviation.push_back(u'C');
        }
        FLocales.push_back(std::move(locale));
        if (id == kGermanGermany) {
            FLocales.push_back({kGermanPhoneBook, u"German (German Phone Book)", u"DEP"});
        }
    }
}

const TWDBLocale* TWDBEnvironment::FindLocale(int32_t localeId) const noexcept {
    for (const TWDBLocale& locale : FLocales) {
        if (locale.LocaleId == localeId) {
            return &locale;
        }
    }
    return nullptr;
}

std::u16string TWDBEnvironment::GetCollationBaseName(int32_t localeId, int32_t charSet) const {
    if (localeId == 0) {
        return charSet == 0 ? u"ANSI" : charSet == 1 ? u"UNI" : u"";
    }
    const TWDBLocale* locale = FindLocale(localeId);
    return locale == nullptr ? std::u16string() : locale->Abbreviation;
}

std::u16string TWDBEnvironment::GetCollationName(int32_t collationId, int32_t charSet) const {
    std::u16string name = GetCollationBaseName(collationId & kCollationLocaleMask, charSet);
    if (HasBit(collationId, kCollationCaseInsensitiveBit)) {
        name.append(u"_CI");
    }
    if (HasBit(collationId, kCollationAccentInsensitiveBit)) {
        name.append(u"_AI");
    }
    if (HasBit(collationId, kCollationKanaInsensitiveBit)) {
        name.append(u"_KI");
    }
    if (HasBit(collationId, kCollationWidthInsensitiveBit)) {
        name.append(u"_WI");
    }
    return name;
}

std::u16string TWDBEnvironment::GetTempPath() const {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir != nullptr && *dir != 0 ? dir : "/tmp";
    if (path.back() != '/') {
        path.push_back('/');
    }
    return platform::text::U16(path);
}

std::u16string TWDBEnvironment::GetComputerName() const {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    // The name is limited to 15 characters, as the engine's fields are sized for.
    std::u16string text = platform::text::U16(name);
    if (text.size() > 15) {
        text.resize(15);
    }
    return text;
}

uint32_t TWDBEnvironment::GetProcessID() const noexcept {
    return static_cast<uint32_t>(getpid());
}

uint32_t TWDBEnvironment::GetThreadID() const noexcept {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

int32_t TWDBEnvironment::GetLastErrorCode() const noexcept {
    return errno;
}

uint32_t TWDBEnvironment::GetTickCount() noexcept {
    // Every statement execution reads the clock at its start and finish, and long ones on each
    // progress check: the coarse clock is read from the vDSO page without touching the counter
    // hardware. Its steps (one scheduler tick, a few milliseconds) are fine for elapsed times
    // and report intervals.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace wrendb
