/*
 * Maps numeric locale ids to rows of a constant table and POSIX or ICU style names to ids, and
 * keeps the process-wide default locale. Id lookups first turn the two default ids into a real
 * one, then search the base rows by bisection and the alternate sorts one by one. The default is
 * an atomic that is filled from the environment on first use unless it was set before. Filling it
 * runs the name search, which reads the table directly and must not go through FindLocale, or the
 * first lookup of a default id would recurse. Pointers handed out refer to static rows, so callers
 * never free them.
 */
#include "platform/locale/locale_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include <unicode/uloc.h>

namespace platform::locale {
namespace {

// Base locales, ascending by id. The language names follow the system's English names; the
// abbreviations are the system's, so collation names (which are built from them) stay stable.
// 1068/2092 and 1091/2115 share "AZE" and "UZB": the engines append "L" or "C" to those.
constexpr TLocaleInfo kBaseLocales[] = {
    {1025, u"Arabic (Saudi Arabia)", u"ARA", 1256, "ar_SA", false},
    {1026, u"Bulgarian (Bulgaria)", u"BGR", 1251, "bg_BG", false},
    {1027, u"Catalan (Spain)", u"CAT", 1252, "ca_ES", false},
    {1028, u"Chinese (Traditional, Taiwan)", u"CHT", 950, "zh_Hant_TW", false},
    {1029, u"Czech (Czech Republic)", u"CSY", 1250, "cs_CZ", false},
    {1030, u"Danish (Denmark)", u"DAN", 1252, "da_DK", false},
    {1031, u"German (Germany)", u"DEU", 1252, "de_DE", false},
    {1032, u"Greek (Greece)", u"ELL", 1253, "el_GR", false},
    {1033, u"English (United States)", u"ENU", 1252, "en_US", false},
    {1034, u"Spanish (Spain, Traditional Sort)", u"ESP", 1252, "es_ES@collation=traditional", false},
    {1035, u"Finnish (Finland)", u"FIN", 1252, "fi_FI", false},
    {1036, u"French (France)", u"FRA", 1252, "fr_FR", false},
    {1037, u"Hebrew (Israel)", u"HEB", 1255, "he_IL", false},
    {1038, u"Hungarian (Hungary)", u"HUN", 1250, "hu_HU", false},
    {1039, u"Icelandic (Iceland)", u"ISL", 1252, "is_IS", false},
    {1040, u"Italian (Italy)", u"ITA", 1252, "it_IT", false},
    {1041, u"Japanese (Japan)", u"JPN", 932, "ja_JP", false},
    {1042, u"Korean (Korea)", u"KOR", 949, "ko_KR", false},
    {1043, u"Dutch (Netherlands)", u"NLD", 1252, "nl_NL", false},
    {1044, u"Norwegian, Bokmål (Norway)", u"NOR", 1252, "nb_NO", false},
    {1045, u"Polish (Poland)", u"PLK", 1250, "pl_PL", false},
    {1046, u"Portuguese (Brazil)", u"PTB", 1252, "pt_BR", false},
    {1047, u"Romansh (Switzerland)", u"RMC", 1252, "rm_CH", false},
    {1048, u"Romanian (Romania)", u"ROM", 1250, "ro_RO", false},
    {1049, u"Russian (Russia)", u"RUS", 1251, "ru_RU", false},
    {1050, u"Croatian (Croatia)", u"HRV", 1250, "hr_HR", false},
    {1051, u"Slovak (Slovakia)", u"SKY", 1250, "sk_SK", false},
    {1052, u"Albanian (Albania)", u"SQI", 1250, "sq_AL", false},
    {1053, u"Swedish (Sweden)", u"SVE", 1252, "sv_SE", false},
    {1054, u"Thai (Thailand)", u"THA", 874, "th_TH", false},
    {1055, u"Turkish (Turkey)", u"TRK", 1254, "tr_TR", false},
    {1056, u"Urdu (Pakistan)", u"URD", 1256, "ur_PK", false},
    {1057, u"Indonesian (Indonesia)", u"IND", 1252, "id_ID", false},
    {1058, u"Ukrainian (Ukraine)", u"UKR", 1251, "uk_UA", false},
    {1059, u"Belarusian (Belarus)", u"BEL", 1251, "be_BY", false},
    {1060, u"Slovenian (Slovenia)", u"SLV", 1250, "sl_SI", false},
    {1061, u"Estonian (Estonia)", u"ETI", 1257, "et_EE", false},
    {1062, u"Latvian (Latvia)", u"LVI", 1257, "lv_LV", false},
    {1063, u"Lithuanian (Lithuania)", u"LTH", 1257, "lt_LT", false},
    {1064, u"Tajik (Cyrillic, Tajikistan)", u"TAJ", 1251, "tg_Cyrl_TJ", false},
    {1065, u"Persian (Iran)", u"FAR", 1256, "fa_IR", false},
    {1066, u"Vietnamese (Vietnam)", u"VIT", 1258, "vi_VN", false},
    {1067, u"Armenian (Armenia)", u"HYE", 0, "hy_AM", false},
    {1068, u"Azerbaijani (Latin, Azerbaijan)", u"AZE", 1254, "az_Latn_AZ", false},
    {1069, u"Basque (Spain)", u"EUQ", 1252, "eu_ES", false},
    {1070, u"Upper Sorbian (Germany)", u"HSB", 1252, "hsb_DE", false},
    {1071, u"Macedonian (North Macedonia)", u"MKI", 1251, "mk_MK", false},
    {1074, u"Tswana (South Africa)", u"TSN", 1252, "tn_ZA", false},
    {1076, u"Xhosa (South Africa)", u"XHO", 1252, "xh_ZA", false},
    {1077, u"Zulu (South Africa)", u"ZUL", 1252, "zu_ZA", false},
    {1078, u"Afrikaans (South Africa)", u"AFK", 1252, "af_ZA", false},
    {1079, u"Georgian (Georgia)", u"KAT", 0, "ka_GE", false},
    {1080, u"Faroese (Faroe Islands)", u"FOS", 1252, "fo_FO", false},
    {1081, u"Hindi (India)", u"HIN", 0, "hi_IN", false},
    {1082, u"Maltese (Malta)", u"MLT", 0, "mt_MT", false},
    {1083, u"Northern Sami (Norway)", u"SME", 1252, "se_NO", false},
    {1086, u"Malay (Malaysia)", u"MSL", 1252, "ms_MY", false},
    {1087, u"Kazakh (Kazakhstan)", u"KKZ", 1251, "kk_KZ", false},
    {1088, u"Kyrgyz (Kyrgyzstan)", u"KYR", 1251, "ky_KG", false},
    {1089, u"Swahili (Kenya)", u"SWK", 1252, "sw_KE", false},
    {1090, u"Turkmen (Turkmenistan)", u"TUK", 1250, "tk_TM", false},
    {1091, u"Uzbek (Latin, Uzbekistan)", u"UZB", 1254, "uz_Latn_UZ", false},
    {1092, u"Tatar (Russia)", u"TTT", 1251, "tt_RU", false},
    {1093, u"Bangla (India)", u"BNG", 0, "bn_IN", false},
    {1094, u"Punjabi (India)", u"PAN", 0, "pa_IN", false},
    {1095, u"Gujarati (India)", u"GUJ", 0, "gu_IN", false},
    {1096, u"Odia (India)", u"ORI", 0, "or_IN", false},
    {1097, u"Tamil (India)", u"TAM", 0, "ta_IN", false},
    {1098, u"Telugu (India)", u"TEL", 0, "te_IN", false},
    {1099, u"Kannada (India)", u"KDI", 0, "kn_IN", false},
    {1100, u"Malayalam (India)", u"MYM", 0, "ml_IN", false},
    {1101, u"Assamese (India)", u"ASM", 0, "as_IN", false},
    {1102, u"Marathi (India)", u"MAR", 0, "mr_IN", false},
    {1103, u"Sanskrit (India)", u"SAN", 0, "sa_IN", false},
    {1104, u"Mongolian (Mongolia)", u"MON", 1251, "mn_MN", false},
    {1105, u"Tibetan (China)", u"BOB", 0, "bo_CN", false},
    {1106, u"Welsh (United Kingdom)", u"CYM", 1252, "cy_GB", false},
    {1107, u"Khmer (Cambodia)", u"KHM", 0, "km_KH", false},
    {1108, u"Lao (Laos)", u"LAO", 0, "lo_LA", false},
    {1110, u"Galician (Spain)", u"GLC", 1252, "gl_ES", false},
    {1111, u"Konkani (India)", u"KNK", 0, "kok_IN", false},
    {1114, u"Syriac (Syria)", u"SYR", 0, "syr_SY", false},
    {1115, u"Sinhala (Sri Lanka)", u"SIN", 0, "si_LK", false},
    {1118, u"Amharic (Ethiopia)", u"AMH", 0, "am_ET", false},
    {1121, u"Nepali (Nepal)", u"NEP", 0, "ne_NP", false},
    {1122, u"Western Frisian (Netherlands)", u"FYN", 1252, "fy_NL", false},
    {1123, u"Pashto (Afghanistan)", u"PAS", 0, "ps_AF", false},
    {1124, u"Filipino (Philippines)", u"FPO", 1252, "fil_PH", false},
    {1125, u"Divehi (Maldives)", u"DIV", 0, "dv_MV", false},
    {1128, u"Hausa (Latin, Nigeria)", u"HAU", 1252, "ha_Latn_NG", false},
    {1130, u"Yoruba (Nigeria)", u"YOR", 1252, "yo_NG", false},
    {1131, u"Quechua (Bolivia)", u"QUB", 1252, "qu_BO", false},
    {1132, u"Northern Sotho (South Africa)", u"NSO", 1252, "nso_ZA", false},
    {1133, u"Bashkir (Russia)", u"BAS", 1251, "ba_RU", false},
    {1134, u"Luxembourgish (Luxembourg)", u"LBX", 1252, "lb_LU", false},
    {1135, u"Kalaallisut (Greenland)", u"KAL", 1252, "kl_GL", false},
    {1136, u"Igbo (Nigeria)", u"IBO", 1252, "ig_NG", false},
    {1139, u"Tigrinya (Ethiopia)", u"TIR", 0, "ti_ET", false},
    {1144, u"Sichuan Yi (China)", u"III", 0, "ii_CN", false},
    {1146, u"Mapuche (Chile)", u"MPD", 1252, "arn_CL", false},
    {1148, u"Mohawk (Canada)", u"MWK", 1252, "moh_CA", false},
    {1150, u"Breton (France)", u"BRE", 1252, "br_FR", false},
    {1152, u"Uyghur (China)", u"UIG", 1256, "ug_CN", false},
    {1153, u"Māori (New Zealand)", u"MRI", 0, "mi_NZ", false},
    {1154, u"Occitan (France)", u"OCI", 1252, "oc_FR", false},
    {1155, u"Corsican (France)", u"COS", 1252, "co_FR", false},
    {1156, u"Swiss German (France)", u"GSW", 1252, "gsw_FR", false},
    {1157, u"Yakut (Russia)", u"SAH", 1251, "sah_RU", false},
    {1159, u"Kinyarwanda (Rwanda)", u"KIN", 1252, "rw_RW", false},
    {1160, u"Wolof (Senegal)", u"WOL", 1252, "wo_SN", false},
    {1164, u"Persian (Afghanistan)", u"PRS", 1256, "fa_AF", false},
    {1169, u"Scottish Gaelic (United Kingdom)", u"GLA", 1252, "gd_GB", false},
    {2049, u"Arabic (Iraq)", u"ARI", 1256, "ar_IQ", false},
    {2052, u"Chinese (Simplified, China)", u"CHS", 936, "zh_CN", false},
    {2055, u"German (Switzerland)", u"DES", 1252, "de_CH", false},
    {2057, u"English (United Kingdom)", u"ENG", 1252, "en_GB", false},
    {2058, u"Spanish (Mexico)", u"ESM", 1252, "es_MX", false},
    {2060, u"French (Belgium)", u"FRB", 1252, "fr_BE", false},
    {2064, u"Italian (Switzerland)", u"ITS", 1252, "it_CH", false},
    {2067, u"Dutch (Belgium)", u"NLB", 1252, "nl_BE", false},
    {2068, u"Norwegian, Nynorsk (Norway)", u"NON", 1252, "nn_NO", false},
    {2070, u"Portuguese (Portugal)", u"PTG", 1252, "pt_PT", false},
    {2074, u"Serbian (Latin, Serbia and Montenegro)", u"SRL", 1250, "sr_Latn_CS", false},
    {2077, u"Swedish (Finland)", u"SVF", 1252, "sv_FI", false},
    {2092, u"Azerbaijani (Cyrillic, Azerbaijan)", u"AZE", 1251, "az_Cyrl_AZ", false},
    {2107, u"Northern Sami (Sweden)", u"SMF", 1252, "se_SE", false},
    {2108, u"Irish (Ireland)", u"IRE", 1252, "ga_IE", false},
    {2110, u"Malay (Brunei)", u"MSB", 1252, "ms_BN", false},
    {2115, u"Uzbek (Cyrillic, Uzbekistan)", u"UZB", 1251, "uz_Cyrl_UZ", false},
    {2155, u"Quechua (Ecuador)", u"QUE", 1252, "qu_EC", false},
    {3073, u"Arabic (Egypt)", u"ARE", 1256, "ar_EG", false},
    {3076, u"Chinese (Traditional, Hong Kong SAR)", u"ZHH", 950, "zh_Hant_HK", false},
    {3079, u"German (Austria)", u"DEA", 1252, "de_AT", false},
    {3081, u"English (Australia)", u"ENA", 1252, "en_AU", false},
    {3082, u"Spanish (Spain, International Sort)", u"ESN", 1252, "es_ES", false},
    {3084, u"French (Canada)", u"FRC", 1252, "fr_CA", false},
    {3098, u"Serbian (Cyrillic, Serbia and Montenegro)", u"SRB", 1251, "sr_Cyrl_CS", false},
    {3131, u"Northern Sami (Finland)", u"SMG", 1252, "se_FI", false},
    {3179, u"Quechua (Peru)", u"QUP", 1252, "qu_PE", false},
    {4097, u"Arabic (Libya)", u"ARL", 1256, "ar_LY", false},
    {4100, u"Chinese (Simplified, Singapore)", u"ZHI", 936, "zh_Hans_SG", false},
    {4103, u"German (Luxembourg)", u"DEL", 1252, "de_LU", false},
    {4105, u"English (Canada)", u"ENC", 1252, "en_CA", false},
    {4106, u"Spanish (Guatemala)", u"ESG", 1252, "es_GT", false},
    {4108, u"French (Switzerland)", u"FRS", 1252, "fr_CH", false},
    {4122, u"Croatian (Bosnia and Herzegovina)", u"HRB", 1250, "hr_BA", false},
    {5121, u"Arabic (Algeria)", u"ARG", 1256, "ar_DZ", false},
    {5124, u"Chinese (Traditional, Macao SAR)", u"ZHM", 950, "zh_Hant_MO", false},
    {5127, u"German (Liechtenstein)", u"DEC", 1252, "de_LI", false},
    {5129, u"English (New Zealand)", u"ENZ", 1252, "en_NZ", false},
    {5130, u"Spanish (Costa Rica)", u"ESC", 1252, "es_CR", false},
    {5132, u"French (Luxembourg)", u"FRL", 1252, "fr_LU", false},
    {5146, u"Bosnian (Latin, Bosnia and Herzegovina)", u"BSB", 1250, "bs_Latn_BA", false},
    {6145, u"Arabic (Morocco)", u"ARM", 1256, "ar_MA", false},
    {6153, u"English (Ireland)", u"ENI", 1252, "en_IE", false},
    {6154, u"Spanish (Panama)", u"ESA", 1252, "es_PA", false},
    {6156, u"French (Monaco)", u"FRM", 1252, "fr_MC", false},
    {6170, u"Serbian (Latin, Bosnia and Herzegovina)", u"SRN", 1250, "sr_Latn_BA", false},
    {7169, u"Arabic (Tunisia)", u"ART", 1256, "ar_TN", false},
    {7177, u"English (South Africa)", u"ENS", 1252, "en_ZA", false},
    {7178, u"Spanish (Dominican Republic)", u"ESD", 1252, "es_DO", false},
    {7194, u"Serbian (Cyrillic, Bosnia and Herzegovina)", u"SRO", 1251, "sr_Cyrl_BA", false},
    {8193, u"Arabic (Oman)", u"ARO", 1256, "ar_OM", false},
    {8201, u"English (Jamaica)", u"ENJ", 1252, "en_JM", false},
    {8202, u"Spanish (Venezuela)", u"ESV", 1252, "es_VE", false},
    {8218, u"Bosnian (Cyrillic, Bosnia and Herzegovina)", u"BSC", 1251, "bs_Cyrl_BA", false},
    {9217, u"Arabic (Yemen)", u"ARY", 1256, "ar_YE", false},
    {9225, u"English (Caribbean)", u"ENB", 1252, "en_029", false},
    {9226, u"Spanish (Colombia)", u"ESO", 1252, "es_CO", false},
    {10241, u"Arabic (Syria)", u"ARS", 1256, "ar_SY", false},
    {10249, u"English (Belize)", u"ENL", 1252, "en_BZ", false},
    {10250, u"Spanish (Peru)", u"ESR", 1252, "es_PE", false},
    {11265, u"Arabic (Jordan)", u"ARJ", 1256, "ar_JO", false},
    {11273, u"English (Trinidad and Tobago)", u"ENT", 1252, "en_TT", false},
    {11274, u"Spanish (Argentina)", u"ESS", 1252, "es_AR", false},
    {12289, u"Arabic (Lebanon)", u"ARB", 1256, "ar_LB", false},
    {12297, u"English (Zimbabwe)", u"ENW", 1252, "en_ZW", false},
    {12298, u"Spanish (Ecuador)", u"ESF", 1252, "es_EC", false},
    {13313, u"Arabic (Kuwait)", u"ARK", 1256, "ar_KW", false},
    {13321, u"English (Philippines)", u"ENP", 1252, "en_PH", false},
    {13322, u"Spanish (Chile)", u"ESL", 1252, "es_CL", false},
    {14337, u"Arabic (United Arab Emirates)", u"ARU", 1256, "ar_AE", false},
    {14346, u"Spanish (Uruguay)", u"ESY", 1252, "es_UY", false},
    {15361, u"Arabic (Bahrain)", u"ARH", 1256, "ar_BH", false},
    {15370, u"Spanish (Paraguay)", u"ESZ", 1252, "es_PY", false},
    {16385, u"Arabic (Qatar)", u"ARQ", 1256, "ar_QA", false},
    {16393, u"English (India)", u"ENN", 1252, "en_IN", false},
    {16394, u"Spanish (Bolivia)", u"ESB", 1252, "es_BO", false},
    {17417, u"English (Malaysia)", u"ENM", 1252, "en_MY", false},
    {17418, u"Spanish (El Salvador)", u"ESE", 1252, "es_SV", false},
    {18441, u"English (Singapore)", u"ENE", 1252, "en_SG", false},
    {18442, u"Spanish (Honduras)", u"ESH", 1252, "es_HN", false},
    {19466, u"Spanish (Nicaragua)", u"ESI", 1252, "es_NI", false},
    {20490, u"Spanish (Puerto Rico)", u"ESU", 1252, "es_PR", false},
    {21514, u"Spanish (United States)", u"EST", 1252, "es_US", false},
};

// Kept apart from the base rows, so SystemLocales does not list these and a name search cannot
// return them: "de_DE@collation=phonebook" loses its suffix and finds 1031. They are reachable by
// id only. The order of rows does not matter here, as FindLocale scans them one by one.
constexpr TLocaleInfo kAlternateSorts[] = {
    {kLocaleGermanPhoneBook, u"German (German Phone Book)", u"DEP", 1252,
     "de_DE@collation=phonebook", true},
};

// Since 0 marks the unread state, it must never be stored as a locale. SetUserDefaultLocaleId
// cannot do so, because 0 has no row, and LocaleIdFromEnvironment replaces a failed name search
// with English.
std::atomic<uint32_t> gUserDefault{0};  // 0 = not yet read from the environment

// The first variable that is set and not empty decides, even when its name is unknown: with
// LC_ALL=C and LANG=de_DE.UTF-8 the result is US English, and LANG is not looked at. LC_ALL comes
// first because POSIX lets it override LANG. With LC_ALL unset, the same LANG gives 1031.
uint32_t LocaleIdFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            const uint32_t id = LocaleIdFromName(value);
            return id != 0 ? id : kLocaleEnglishUS;
        }
    }
    return kLocaleEnglishUS;
}

// Changes only A to Z and does not ask the C library's current locale, so comparing names gives
// the same result under every setting; a Turkish locale could otherwise treat "I" differently.
// Other bytes pass through as they are.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

// A view of static storage, valid for the whole process and in ascending id order. The alternate
// sorts are not part of it.
std::span<const TLocaleInfo> SystemLocales() { return kBaseLocales; }

const TLocaleInfo* FindLocale(uint32_t localeId) noexcept {
    // From here on `localeId` is a real id, so the row returned for a default id carries the
    // resolved LocaleId and callers can use that as a cache key.
    localeId = ResolveLocaleId(localeId);
    // Bisection relies on the base rows being in strictly ascending id order; a row added out of
    // place could make itself or its neighbours impossible to find, with no error.
    const auto* it = std::lower_bound(
        std::begin(kBaseLocales), std::end(kBaseLocales), localeId,
        [](const TLocaleInfo& info, uint32_t id) { return info.LocaleId < id; });
    // The search stops at the first row that is not smaller, which need not be the one wanted:
    // 1072 has no row and lands on 1074. Hence the test for equality, and for the end when the id
    // is larger than the last row's.
    if (it != std::end(kBaseLocales) && it->LocaleId == localeId) {
        return it;
    }
    // Reached only by ids without a base row, so the usual lookups do not pay for this scan.
    for (const TLocaleInfo& info : kAlternateSorts) {
        if (info.LocaleId == localeId) {
            return &info;
        }
    }
    return nullptr;
}

// Also true for the two default ids, because FindLocale resolves them first.
bool IsValidLocale(uint32_t localeId) noexcept { return FindLocale(localeId) != nullptr; }

// 0 has two meanings that a caller cannot tell apart here: the locale is unknown, or its row has
// no ANSI code page, as for Hindi (1081). Use IsValidLocale where the difference matters.
int LocaleAnsiCodePage(uint32_t localeId) noexcept {
    const TLocaleInfo* info = FindLocale(localeId);
    return info != nullptr ? info->AnsiCodePage : 0;
}

// Replaces only the two default ids. Any other value, unknown ones included, comes back unchanged,
// so a result from here is not proof that the locale exists.
uint32_t ResolveLocaleId(uint32_t localeId) noexcept {
    if (localeId == kLocaleUserDefault) {
        return UserDefaultLocaleId();
    }
    if (localeId == kLocaleSystemDefault) {
        return SystemDefaultLocaleId();
    }
    return localeId;
}

uint32_t UserDefaultLocaleId() noexcept {
    uint32_t id = gUserDefault.load(std::memory_order_acquire);
    if (id == 0) {
        uint32_t expected = 0;
        // Several threads may read the environment at the same time, but only the first exchange
        // from 0 succeeds. If SetUserDefaultLocaleId stored a value in the meantime, the exchange
        // fails and that explicit choice survives.
        gUserDefault.compare_exchange_strong(expected, LocaleIdFromEnvironment(),
                                             std::memory_order_acq_rel);
        // Reads the value back instead of using this thread's own result, so every thread returns
        // whichever id won.
        id = gUserDefault.load(std::memory_order_acquire);
    }
    return id;
}

// There is one default for both notions, so SetUserDefaultLocaleId moves the system default as
// well.
uint32_t SystemDefaultLocaleId() noexcept { return UserDefaultLocaleId(); }

void SetUserDefaultLocaleId(uint32_t localeId) noexcept {
    // Unknown ids are ignored without a report, and the previous default stays. The two default
    // ids need their own test because FindLocale accepts them: once stored, ResolveLocaleId would
    // return the placeholder itself and each lookup of the default would fail.
    if (FindLocale(localeId) != nullptr && localeId != kLocaleUserDefault &&
        localeId != kLocaleSystemDefault) {
        gUserDefault.store(localeId, std::memory_order_release);
    }
}

uint32_t LocaleIdFromName(std::string_view name) noexcept {
    // Drop the POSIX code set and modifier ("de_DE.UTF-8@euro") and use "_" between parts.
    const size_t cut = name.find_first_of(".@");
    // When neither mark occurs, `cut` is npos and the whole name is taken. "de-DE.UTF-8" becomes
    // "de_de" after the replacement below.
    std::string wanted = LowerAscii(name.substr(0, cut));
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    // The C and POSIX locales name no language. "C.UTF-8" also ends up here, as its code set has
    // been cut off by now.
    if (wanted.empty() || wanted == "c" || wanted == "posix") {
        return 0;
    }
    // An exact match has to come first, since it is the only step that respects a script:
    // "az_Cyrl_AZ" finds 2092 here, while the search by region below would stop at the Latin row
    // 1068. "es_ES" finds 3082, because the name in row 1034 has a collation suffix.
    for (const TLocaleInfo& info : kBaseLocales) {
        if (LowerAscii(info.IcuLocale) == wanted) {
            return info.LocaleId;
        }
    }
    // "sr_CS" matches "sr_Latn_CS": compare language and region, ignoring the script.
    const std::string language = wanted.substr(0, wanted.find('_'));
    // The region is whatever follows the last "_", so "zh_hant_tw" gives "tw" and a plain "de"
    // gives an empty region. A name that ends in a script, such as "sr_latn", yields "latn",
    // matches no region and goes on to the last search.
    const size_t regionAt = wanted.rfind('_');
    std::string region = regionAt == std::string::npos ? "" : wanted.substr(regionAt + 1);
    if (region.empty()) {
        // A language alone means its most likely country ("es" -> Spain).
        char likely[ULOC_FULLNAME_CAPACITY];
        char country[ULOC_COUNTRY_CAPACITY];
        UErrorCode status = U_ZERO_ERROR;
        // Both calls share `status`, so when the first fails the second does nothing and the
        // region stays empty. For "zh" ICU adds the script and the country, "CN" is extracted, and
        // the search below returns 2052.
        uloc_addLikelySubtags(language.c_str(), likely, sizeof likely, &status);
        uloc_getCountry(likely, country, sizeof country, &status);
        if (U_SUCCESS(status)) {
            region = LowerAscii(country);
        }
    }
    // Cuts at the first "_" so that whole language codes are compared; a prefix test would let
    // "fi" match "fil_PH".
    auto languageOf = [](const std::string& icu) { return icu.substr(0, icu.find('_')); };
    if (!region.empty()) {
        // The first row in id order wins when several scripts share a region: "az_AZ" returns the
        // Latin 1068, not the Cyrillic 2092.
        for (const TLocaleInfo& info : kBaseLocales) {
            const std::string icu = LowerAscii(info.IcuLocale);
            if (icu.find('@') == std::string::npos && languageOf(icu) == language &&
                icu.substr(icu.rfind('_') + 1) == region) {
                return info.LocaleId;
            }
        }
    }
    // A language alone (or an unknown region): the language's main country (sublanguage 1),
    // else its first entry.
    uint32_t first = 0;
    // Rows with a collation suffix are passed over here too. Otherwise Spanish with an unknown
    // region would end at the traditional sort 1034, whose sublanguage is 1; instead "es_XX" gives
    // 2058, the first plain Spanish row.
    for (const TLocaleInfo& info : kBaseLocales) {
        const std::string icu = LowerAscii(info.IcuLocale);
        if (icu.find('@') == std::string::npos && languageOf(icu) == language) {
            // "de_XX" returns 1031 at this point. Serbian has no row with sublanguage 1, so
            // "sr_XX" falls back to the first one, 2074.
            if (SubLanguageOf(info.LocaleId) == 1) {
                return info.LocaleId;
            }
            if (first == 0) {
                first = info.LocaleId;
            }
        }
    }
    // Still 0 when no row has the language. Callers must treat that as "not found", as
    // LocaleIdFromEnvironment does by choosing US English.
    return first;
}

}  // namespace platform::locale
