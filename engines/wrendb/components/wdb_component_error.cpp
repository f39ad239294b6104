/*
 * Turns engine exceptions into the component exception: RethrowAsWDBError sorts the one in flight
 * by type, and EWDBError's constructor copies out the details, with its text taken through
 * MessageOf.
 */
#include "engines/wrendb/components/wdb_component_error.h"

#include "platform/text/unicode.h"

namespace wrendb {

namespace {

std::u16string MessageOf(const std::exception& e) {
    if (const auto* platformError = dynamic_cast<const platform::Exception*>(&e)) {
        return platformError->Message();
    }
    return platform::text::U16(e.what());
}

}  // namespace

EWDBError::EWDBError(const std::exception& e) : platform::EDatabaseError(MessageOf(e)) {
    if (const auto* engine = dynamic_cast<const EWDBException*>(&e)) {
        FErrorCode = engine->ErrorCode();
        FErrorMessage = engine->ErrorText();
        FErrorLine = engine->ErrorLine();
        FErrorColumn = engine->ErrorColumn();
    } else if (const auto* own = dynamic_cast<const EWDBError*>(&e)) {
        FErrorCode = own->FErrorCode;
        FErrorMessage = own->FErrorMessage;
        FErrorLine = own->FErrorLine;
        FErrorColumn = own->FErrorColumn;
    } else {
        FErrorMessage = Message();
    }
}

void RethrowAsWDBError() {
    try {
        // Throws the current exception again so that the handlers below can sort it; with none in
        // flight this ends in std::terminate. The first match wins, so the general
        // platform::Exception handler has to stay last.
        throw;
    } catch (const EWDBAbortException& e) {
        throw platform::EAbort(e.Message());
    } catch (const platform::EAbort&) {
        throw;
    } catch (const EWDBError&) {
        throw;
    } catch (const platform::Exception& e) {
        throw EWDBError(e);
    }
}

}  // namespace wrendb
