#pragma once
// The exception family of the run-time layer. Every failure in the system is an exception of a
// class derived from `Exception`: the engines raise their own classes (derived from
// `EDatabaseError` for the data-set layer's errors), the run-time layer raises `EConvertError`
// for text and number conversions, and `EAbort` is the silent abort that top levels ignore.
//
// The message is held as UTF-16 (the system's text type); `what()` gives it in UTF-8 for the
// operating-system edge (logs, console). Exceptions are values: copyable, thread-compatible.

#include <exception>
#include <string>
#include <string_view>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    // A message given in UTF-8 (invalid sequences become U+FFFD).
    explicit Exception(std::string_view utf8Message);
    ~Exception() override;

    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    Exception(Exception&&) noexcept = default;
    Exception& operator=(Exception&&) noexcept = default;

    const std::u16string& Message() const noexcept { return FMessage; }
    void SetMessage(std::u16string message);

    // The message in UTF-8.
    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    std::u16string FMessage;
    std::string FWhat;
};

// The silent abort: raised to leave a procedure without a message; top levels ignore it.
class EAbort : public Exception {
public:
    EAbort();
    using Exception::Exception;
};

// A text or number conversion that cannot be done (invalid UTF-8, a lone surrogate, a
// character the code page lacks in the strict form, a text that is not a number or date).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The data-set layer's error; the base of the engines' component errors.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace platform
