/*
 * Turns a session action into one line of status text and passes it to the session. Each operation
 * takes the kind word and name from its objects, lets a foundation text function do the wording,
 * and hands the result to Send, the single way out. No state is kept between calls, so a started
 * phase and its done phase are linked only by the caller passing the same objects.
 */
#include "engines/wrendb/sessions/wdb_session_status.h"

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"

namespace wrendb {

void TWDBSessionStatus::Send(std::u16string_view text) {
    FSession->StatusMessage(text, false);
}

void TWDBSessionStatus::Status(int32_t phase, const TWDBStatusWords& words,
                               const TWDBConfigObject& object, std::u16string_view detail) {
    // A temporary string made for this call lives until the full expression ends, so the view Send
    // receives stays valid while StatusMessage runs.
    Send(StatusText(phase, words, object.GetObjectType(), object.GetName(), detail));
}

void TWDBSessionStatus::FileStatus(int32_t phase, const TWDBStatusWords& words,
                                   std::u16string_view fileName, const TWDBConfigObject& store) {
    Send(StatusFileText(phase, words, fileName, store.GetObjectType(), store.GetName()));
}

void TWDBSessionStatus::StatusComparing(int32_t phase, const TWDBConfigObject& object,
                                        const TWDBConfigObject& other) {
    Send(StatusComparingText(phase, object.GetObjectType(), object.GetName(),
                             other.GetObjectType(), other.GetName()));
}

void TWDBSessionStatus::StatusGrantingPrivilege(int32_t phase, std::u16string_view privilege,
                                                const TWDBConfigObject& object) {
    // A privilege is no configuration object, so its kind word is the literal "privilege" and its
    // name comes from the caller.
    Send(StatusGrantText(phase, status::kGranting, u"privilege", privilege,
                         object.GetObjectType(), object.GetName()));
}

void TWDBSessionStatus::StatusRevokingPrivilege(int32_t phase, std::u16string_view privilege,
                                                const TWDBConfigObject& object) {
    Send(StatusGrantText(phase, status::kRevoking, u"privilege", privilege,
                         object.GetObjectType(), object.GetName()));
}

// The parameters run user then role, but the text takes the role first as the thing granted and
// the user second as its receiver. Swapping the arguments still compiles, as both are
// configuration objects.
void TWDBSessionStatus::StatusGranting(int32_t phase, const TWDBConfigObject& user,
                                       const TWDBConfigObject& role) {
    Send(StatusGrantText(phase, status::kGranting, role.GetObjectType(), role.GetName(),
                         user.GetObjectType(), user.GetName()));
}

// Same order as StatusGranting: role first, then the user who loses it.
void TWDBSessionStatus::StatusRevoking(int32_t phase, const TWDBConfigObject& user,
                                       const TWDBConfigObject& role) {
    Send(StatusGrantText(phase, status::kRevoking, role.GetObjectType(), role.GetName(),
                         user.GetObjectType(), user.GetName()));
}

void TWDBSessionStatus::StatusSetDone(std::u16string_view setting) {
    // The setting stands where the other done texts have the kind word, and the literal "setting"
    // stands where they have the name: "migrator" is passed as "migrator", "setting", "set".
    Send(StatusDoneText(setting, u"setting", u"set"));
}

void TWDBSessionStatus::StatusResetDone(const TWDBConfigObject& object) {
    Send(StatusDoneText(object.GetObjectType(), object.GetName(), u"reset"));
}

void TWDBSessionStatus::StatusEnabledDone(const TWDBConfigObject& object) {
    Send(StatusDoneText(object.GetObjectType(), object.GetName(), u"enabled"));
}

void TWDBSessionStatus::StatusDisabledDone(const TWDBConfigObject& object) {
    Send(StatusDoneText(object.GetObjectType(), object.GetName(), u"disabled"));
}

void TWDBSessionStatus::StatusExecuting(int32_t phase, std::u16string_view what, int64_t rows,
                                        bool withRows, int64_t milliseconds, bool withTime) {
    // The flags travel beside the numbers, so zero rows and no row count reach the text function
    // as different calls.
    Send(StatusExecutingText(phase, what, rows, withRows, milliseconds, withTime));
}

}  // namespace wrendb
