#pragma once
// The data-set layer's errors and their texts. Every failure of the layer is a
// `platform::EDatabaseError` (platform/base) whose message is one of the texts below, filled in
// with `FormatMessage` and prefixed with the component's name ("Table1: ") when the component
// has one; the silent abort is `platform::EAbort`. The engines' component errors derive from
// EDatabaseError and use the same helper for the layer's texts they raise.

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/exception.h"

namespace platform {

class TComponent;

namespace dbtext {
inline constexpr char16_t SFieldNotFound[] = u"Field '%s' not found";
inline constexpr char16_t SNotEditing[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t SFieldReadOnly[] = u"Field '%s' cannot be modified";
inline constexpr char16_t SDataSetOpen[] = u"Cannot perform this operation on an open dataset";
inline constexpr char16_t SDataSetClosed[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t SDataSetEmpty[] = u"Cannot perform this operation on an empty dataset";
inline constexpr char16_t SDataSetReadOnly[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t SNotBrowsing[] = u"Dataset not in browse mode";
inline constexpr char16_t SFieldRequired[] = u"Field '%s' must have a value";
inline constexpr char16_t SInvalidFieldSize[] = u"Invalid field size";
inline constexpr char16_t SFieldNameMissing[] = u"Field name missing";
inline constexpr char16_t SDuplicateFieldName[] = u"Duplicate field name '%s'";
inline constexpr char16_t SDuplicateIndexName[] = u"Duplicate index name '%s'";
inline constexpr char16_t SIndexNotFound[] = u"Index '%s' not found";
inline constexpr char16_t SNoIndexForFields[] = u"No index for fields '%s'";
inline constexpr char16_t SParameterNotFound[] = u"Parameter '%s' not found";
inline constexpr char16_t SCircularDataLink[] = u"Circular datalinks are not allowed";
inline constexpr char16_t SFieldAccessError[] = u"Cannot access field '%s' as type %s";
inline constexpr char16_t SFieldTypeMismatch[] =
    u"Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr char16_t SFieldIndexError[] = u"Field index out of range";
inline constexpr char16_t SUnknownFieldType[] = u"Field '%s' is of an unknown type";
inline constexpr char16_t SUnsupportedFieldType[] = u"Field '%s' is of an unsupported type";
inline constexpr char16_t SInvalidIntegerValue[] =
    u"'%s' is not a valid integer value for field '%s'";
inline constexpr char16_t SInvalidFloatValue[] =
    u"'%s' is not a valid floating point value for field '%s'";
inline constexpr char16_t SInvalidBoolValue[] = u"'%s' is not a valid boolean value for field '%s'";
inline constexpr char16_t SInvalidDateTimeValue[] =
    u"'%s' is not a valid date and time value for field '%s'";
inline constexpr char16_t SFieldRangeError[] =
    u"%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr char16_t SFieldValueTooLong[] = u"Value too long for field '%s'";
inline constexpr char16_t SRecordNotFound[] = u"Record not found";
inline constexpr char16_t SBookmarkNotFound[] = u"Bookmark not found";
inline constexpr char16_t SNoFieldsForLocate[] = u"No fields specified for locate";
inline constexpr char16_t SLocateBlobField[] = u"Blob field '%s' not allowed in locate or lookup";
inline constexpr char16_t SLookupInfoError[] = u"Lookup information for field '%s' is incomplete";
inline constexpr char16_t SDataSetMissing[] = u"Field '%s' has no dataset";
inline constexpr char16_t SBlobStreamMissing[] = u"Field '%s' has no BLOB stream";
inline constexpr char16_t SProviderExecuteNotSupported[] = u"This dataset cannot execute commands";
inline constexpr char16_t SProviderSQLNotSupported[] =
    u"This dataset cannot execute SQL statements";
}  // namespace dbtext

// The failure of applying one record's update, as the engines' components report it to a caller
// that applies cached updates: the engine's message and error code, the context text and the
// code of the error before it.
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(std::u16string message, std::u16string context, int errorCode, int previousError)
        : EDatabaseError(std::move(message)),
          FContext(std::move(context)),
          FErrorCode(errorCode),
          FPreviousError(previousError) {}

    const std::u16string& Context() const { return FContext; }
    int ErrorCode() const { return FErrorCode; }
    int PreviousError() const { return FPreviousError; }
    // The exception the update failed with (null when not given).
    const std::exception_ptr& OriginalException() const { return FOriginalException; }
    void SetOriginalException(std::exception_ptr error) { FOriginalException = std::move(error); }

private:
    std::exception_ptr FOriginalException;
    std::u16string FContext;
    int FErrorCode;
    int FPreviousError;
};

// `pattern` with each "%s" replaced by the next argument (missing arguments leave "%s"
// out; "%%" gives "%").
std::u16string FormatMessage(std::u16string_view pattern,
                             std::initializer_list<std::u16string_view> args = {});

// Raises EDatabaseError with `message`, prefixed "<Name>: " when `component` has a name.
[[noreturn]] void DatabaseError(std::u16string_view message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::u16string_view pattern,
                                   std::initializer_list<std::u16string_view> args,
                                   const TComponent* component = nullptr);

}  // namespace platform
