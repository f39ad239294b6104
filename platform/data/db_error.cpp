/*
 * Builds the layer's message texts and throws them as EDatabaseError.
 */
#include "platform/data/db_error.h"

#include "platform/data/component.h"

namespace platform {

// Works in one pass, so a "%s" inside an argument is not expanded. With "Field '%s' not found" and
// "Qty" it gives "Field 'Qty' not found". Surplus arguments are ignored, and a "%" that ends the
// pattern or precedes another character is copied as it is.
std::u16string FormatMessage(std::u16string_view pattern,
                             std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == u's') {
                if (next != args.end()) {
                    out += *next++;
                }
                ++i;
                continue;
            }
            if (pattern[i + 1] == u'%') {
                out.push_back(u'%');
                ++i;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

void DatabaseError(std::u16string_view message, const TComponent* component) {
    if (component != nullptr && !component->Name().empty()) {
        throw EDatabaseError(component->Name() + u": " + std::u16string(message));
    }
    throw EDatabaseError(std::u16string(message));
}

void DatabaseErrorFmt(std::u16string_view pattern, std::initializer_list<std::u16string_view> args,
                      const TComponent* component) {
    // The pattern is filled before the prefix is added, so a "%" in a component's name stays
    // untouched.
    DatabaseError(FormatMessage(pattern, args), component);
}

}  // namespace platform
