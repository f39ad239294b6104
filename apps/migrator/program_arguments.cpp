/*
 * Holds the argument list in a function-local static, built on first use, and converts an entry to
 * UTF-16 each time one is asked for.
 */
#include "apps/migrator/program_arguments.h"

#include "platform/text/unicode.h"

namespace qvn {

namespace {
std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}
}  // namespace

void SetProgramArguments(std::vector<std::string> arguments) {
    Arguments() = std::move(arguments);
}

std::u16string ParamStr(int index) {
    const std::vector<std::string>& arguments = Arguments();
    // With two entries stored, index 1 is the last valid one; 2 and -1 both give an empty string.
    if (index < 0 || std::size_t(index) >= arguments.size()) {
        return {};
    }
    return platform::text::Utf8ToUtf16(arguments[std::size_t(index)],
                                       platform::text::ConversionMode::Replacing);
}

}  // namespace qvn
