#include "engines/tarn/core/support_os.h"

#include <cerrno>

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

}  // namespace tarn
