/*
 * Converts between the date-time double used by callers and the native buffer form chosen by
 * DataType(). Reads of text and variants go through AsDateTime, and their setters end in
 * SetAsDateTime unless the value clears the field, so the range check and the buffer layout each
 * live in one place.
 */
#include "platform/data/date_time_field.h"

#include <cmath>
#include <cstring>

#include "platform/data/db_error.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/date_time_text.h"
#include "platform/rtl/float_text.h"

namespace platform {

TDateTimeField::TDateTimeField(TFieldType dataType) : TField(dataType) {}

double TDateTimeField::AsDateTime() const {
    TFieldBuffer buffer;
    // With nothing to read the result is 0.0, which is also midnight on 1899-12-30. AsString and
    // AsVariant therefore test IsNull first.
    if (!ReadBuffer(buffer)) {
        return 0.0;
    }
    switch (DataType()) {
        case TFieldType::ftDate: {
            int32_t day = 0;
            std::memcpy(&day, buffer.data(), 4);
            return TimeStampToDateTime(TTimeStamp{0, day});
        }
        case TFieldType::ftTime: {
            int32_t milliseconds = 0;
            std::memcpy(&milliseconds, buffer.data(), 4);
            // Pairing the time with kDateDelta, the day number of date-time day 0, leaves just the
            // fraction: 21,600,000 ms gives 0.25, or 06:00.
            return TimeStampToDateTime(TTimeStamp{milliseconds, kDateDelta});
        }
        default: {
            double milliseconds = 0;
            std::memcpy(&milliseconds, buffer.data(), 8);
            // A fraction of a millisecond is cut off. For example, 108,000,000 is day 1 plus
            // 21,600,000 ms, so 0001-01-01 06:00.
            return TimeStampToDateTime(MSecsToTimeStamp(std::trunc(milliseconds)));
        }
    }
}

void TDateTimeField::SetAsDateTime(double value) {
    // Only 0001-01-01 .. 9999-12-31 has a day number; anything else would be stored as a
    // meaningless stamp.
    if (!std::isfinite(value) || value < kMinDateTimeDay || value >= kMaxDateTimeDay + 1.0) {
        throw EConvertError(
            FormatMessage(dbtext::SInvalidDateTimeValue, {FloatToStr(value), DisplayName()}));
    }
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    std::byte buffer[8];
    // Date and time fields fill just the first 4 bytes, matching DataSize(), and drop the other
    // half of the stamp: 2.25 in a time field stores 21,600,000.
    switch (DataType()) {
        case TFieldType::ftDate:
            std::memcpy(buffer, &stamp.Date, 4);
            break;
        case TFieldType::ftTime:
            std::memcpy(buffer, &stamp.Time, 4);
            break;
        default: {
            const double milliseconds = TimeStampToMSecs(stamp);
            std::memcpy(buffer, &milliseconds, 8);
            break;
        }
    }
    SetData(buffer);
}

std::u16string TDateTimeField::AsString() const {
    if (IsNull()) {
        return std::u16string();
    }
    const double value = AsDateTime();
    switch (DataType()) {
        case TFieldType::ftDate:
            return DateToStr(value);
        case TFieldType::ftTime:
            return TimeToStr(value);
        default:
            return DateTimeToStr(value);
    }
}

void TDateTimeField::SetAsString(std::u16string_view value) {
    // Empty text, or text of spaces and tabs alone, makes the field null instead of failing to
    // parse.
    if (value.find_first_not_of(u" \t") == std::u16string_view::npos) {
        Clear();
        return;
    }
    double dateTime = 0;
    bool ok = false;
    switch (DataType()) {
        case TFieldType::ftDate:
            ok = TryStrToDate(value, dateTime);
            break;
        case TFieldType::ftTime:
            ok = TryStrToTime(value, dateTime);
            break;
        default:
            ok = TryStrToDateTime(value, dateTime);
            break;
    }
    if (!ok) {
        // Quotes the text as entered; a value that parses but is out of range is reported by
        // SetAsDateTime as a number.
        throw EConvertError(FormatMessage(dbtext::SInvalidDateTimeValue, {value, DisplayName()}));
    }
    SetAsDateTime(dateTime);
}

Variant TDateTimeField::AsVariant() const {
    return IsNull() ? Variant::Null() : Variant::FromDateTime(AsDateTime());
}

void TDateTimeField::SetAsVariant(const Variant& value) {
    // SetClearOrText returns true when it has dealt with the value itself; the rest are converted
    // as date-times.
    if (!SetClearOrText(value)) {
        SetAsDateTime(value.AsDateTime());
    }
}

std::u16string TDateTimeField::GetDisplayText() const {
    if (!DisplayFormat().empty()) {
        return FormatDateTime(DisplayFormat(), AsDateTime());
    }
    return AsString();
}

}  // namespace platform
