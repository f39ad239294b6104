// A small module library for the module tests, built in three variants:
//   WDB_TEST_MODULE_FULL   kinds 100..400, Unicode only; text filter, word generator, routine
//                          and part of the migrator exports (GetWDBTableNames is missing on
//                          purpose); calls the engine back from the text filter.
//   WDB_TEST_MODULE_WORDS  kind 300 only, ANSI only.
//   WDB_TEST_MODULE_BARE   no ValidateWDBModule at all.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "engines/wrendb/foundation/wdb_version_info.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

WDB_VERSION_RESOURCE(
    "FileDescription\0Catalog test module\0FileVersion\0"
    "1.2.3.4\0");

namespace {

using TCallback = uint8_t (*)(uint32_t, int32_t, int32_t*, void*);

TCallback gCallback = nullptr;
uint32_t gContext = 0;
#if defined(WDB_TEST_MODULE_FULL)
std::thread gThread;
#endif

struct THandle {
    std::u16string Output;
    std::u16string Error;
};

uint8_t ReturnText(const std::u16string& text, char16_t* buffer, int32_t* length) {
    if (buffer == nullptr) {
        *length = static_cast<int32_t>(text.size());
        return 1;
    }
    std::memcpy(buffer, text.data(), sizeof(char16_t) * std::min<size_t>(*length, text.size()));
    return 1;
}

}  // namespace

#if !defined(WDB_TEST_MODULE_BARE)
EXPORT uint8_t ValidateWDBModule(int32_t kind) {
#if defined(WDB_TEST_MODULE_WORDS)
    return kind == 300;
#else
    return kind == 100 || kind == 200 || kind == 300 || kind == 400;
#endif
}
#endif

EXPORT uint8_t ValidateWDBModuleCharacterSet(int32_t charSet) {
#if defined(WDB_TEST_MODULE_WORDS)
    return charSet == 0;
#else
    return charSet == 1;
#endif
}

EXPORT uint8_t SetWDBModuleCallbackFunction(uint32_t context, TCallback callback) {
    gContext = context;
    gCallback = callback;
    return 1;
}

EXPORT uint8_t OpenWDBModule(void** handle) {
    *handle = new THandle();
    return 1;
}

EXPORT uint8_t CloseWDBModule(void* handle) {
    delete static_cast<THandle*>(handle);
    return 1;
}

EXPORT uint8_t GetWDBModuleErrorMsg(void* handle, char16_t* buffer, int32_t* length) {
    return ReturnText(static_cast<THandle*>(handle)->Error, buffer, length);
}

#if defined(WDB_TEST_MODULE_FULL)
// Filter types: "upper" upper-cases ASCII letters; "path" answers the configuration folder
// asked through the engine's callback (and reports a status message); "forged" calls back with
// a wrong context and answers "refused" when the engine said no; "background" reports a status
// message from a thread of its own, which JoinWDBTestThread waits for; "fail" fails.
EXPORT uint8_t CallWDBTextFilter(void* handle, const char16_t* filterType, const char16_t* text,
                                 int32_t textLength) {
    auto* h = static_cast<THandle*>(handle);
    const std::u16string type(filterType);
    if (type == u"upper") {
        h->Output.assign(text, static_cast<size_t>(textLength));
        for (char16_t& c : h->Output) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - 32);
            }
        }
        return 1;
    }
    if (type == u"path") {
        char16_t status[] = u"filtering";
        gCallback(gContext, 4, nullptr, status);
        int32_t size = 0;
        if (!gCallback(gContext, 1, &size, nullptr)) {
            return 0;
        }
        std::u16string path(static_cast<size_t>(size) / 2, u'\0');
        if (!gCallback(gContext, 1, &size, path.data())) {
            return 0;
        }
        h->Output = path;
        return 1;
    }
    if (type == u"forged") {
        int32_t size = 0;
        h->Output = gCallback(gContext ^ 0x1000u, 1, &size, nullptr) ? u"accepted" : u"refused";
        return 1;
    }
    if (type == u"background") {
        gThread = std::thread([] {
            char16_t status[] = u"background";
            gCallback(gContext, 4, nullptr, status);
        });
        return 1;
    }
    h->Error = u"The filter type " + type + u" is not supported";
    return 0;
}

EXPORT void JoinWDBTestThread() {
    if (gThread.joinable()) {
        gThread.join();
    }
}

EXPORT uint8_t GetWDBOutputText(void* handle, char16_t* buffer, int32_t* length) {
    return ReturnText(static_cast<THandle*>(handle)->Output, buffer, length);
}

EXPORT uint8_t CallWDBWordGenerator(void*, int32_t, const char16_t* text, int32_t textLength,
                                    char16_t* word, int32_t wordBufferLength, int32_t* wordLength,
                                    int32_t* position, int32_t) {
    int32_t i = *position - 1;
    while (i < textLength && text[i] == u' ') {
        ++i;
    }
    int32_t n = 0;
    while (i < textLength && text[i] != u' ' && n < wordBufferLength) {
        word[n++] = text[i++];
    }
    *wordLength = n;
    *position = i + 1;
    return 1;
}

EXPORT uint8_t CallWDBRoutine(void*, const char16_t*, void*, int32_t) {
    return 1;
}

EXPORT uint8_t GetWDBOutputParams(void*, void*, int32_t* size) {
    *size = 0;
    return 1;
}

EXPORT uint8_t GetWDBParams(void*, void*, int32_t* size) {
    *size = 0;
    return 1;
}

EXPORT uint8_t SetWDBParams(void*, void*, int32_t) {
    return 1;
}

EXPORT uint8_t GetWDBObjectNames(void*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"Items=Table,\"Work Orders=Table\"", buffer, length);
}
#endif

#if defined(WDB_TEST_MODULE_WORDS)
EXPORT uint8_t CallWDBWordGenerator(void*, int32_t, const char* text, int32_t textLength,
                                    char* word, int32_t, int32_t* wordLength, int32_t* position,
                                    int32_t) {
    // One word: the whole text, then the end.
    if (*position > textLength) {
        *wordLength = 0;
        return 1;
    }
    std::memcpy(word, text, static_cast<size_t>(textLength));
    *wordLength = textLength;
    *position = textLength + 1;
    return 1;
}
#endif
