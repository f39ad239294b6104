#include "engines/tarn/core/support_os.h"

#include <cerrno>

#include <algorithm>

#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/text/code_page.h"
#include "platform/text/unicode.h"

namespace tarn {

TErrorCode OSErrorToEngineError(int osError) noexcept {
    switch (osError) {
        case ENOENT:
        case ENOTDIR:
            return TARN_OSENOENT;
        case EMFILE:
        case ENFILE:
            return TARN_OSEMFILE;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case ETXTBSY:
        case EAGAIN:
            return TARN_OSEACCES;
        case EBADF:
            return TARN_OSEBADF;
        case ENOMEM:
            return TARN_OSENOMEM;
        case ENODEV:
        case ENXIO:
            return TARN_OSENODEV;
        case EXDEV:
            return TARN_OSENOTSAM;
        default:
            return TARN_OSUNKNOWN;
    }
}

TErrorCode LastOSErrorToEngineError() noexcept {
    return OSErrorToEngineError(errno);
}

int LastOSError() noexcept {
    return errno;
}

std::string ToOSPath(std::string_view name) {
    using namespace platform::text;
    std::string path = Utf16ToUtf8(CodePageToUtf16(name, kTarnCodePage, ConversionMode::Replacing),
                                   ConversionMode::Replacing);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string FromOSPath(std::string_view path) {
    using namespace platform::text;
    return Utf16ToCodePage(Utf8ToUtf16(path, ConversionMode::Replacing), kTarnCodePage,
                           ConversionMode::Replacing);
}

}  // namespace tarn
