// The provider interface of the WrenDB data sets and their update object link.

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_data_set.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_engine.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "platform/data/param.h"

namespace wrendb {

// ---- Update object ----

void TWDBDataSet::SetUpdateObject(TWDBDataSetUpdateObject* value) {
    // Assigning the object already linked returns here, so the unlinking below never drops a link
    // that is to stay.
    if (value == FUpdateObject) {
        return;
    }
    if (FUpdateObject != nullptr) {
        // The field is cleared before the old object is told to let go, so a call back into this
        // method with null finds nothing left to unlink. An object that already points to another
        // data set keeps that link.
        TWDBDataSetUpdateObject* old = FUpdateObject;
        FUpdateObject = nullptr;
        RemoveFreeNotification(old);
        if (old->GetDataSet() == this) {
            old->SetDataSet(nullptr);
        }
    }
    if (value != nullptr) {
        if (TWDBDataSet* other = value->GetDataSet(); other != nullptr && other != this) {
            // The other data set gives the object up first. Its call also sets the object's own
            // link to null, so it must run before SetDataSet(this) below, which would otherwise be
            // undone.
            other->SetUpdateObject(nullptr);
        }
        value->SetDataSet(this);
        FreeNotification(value);
    }
    FUpdateObject = value;
}

void TWDBDataSet::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TDataSet::Notification(component, operation);
    if (operation == platform::TOperation::opRemove && component != nullptr &&
        component == FUpdateObject) {
        // The object is being destroyed: its own link must not be touched any more.
        FUpdateObject = nullptr;
    }
}

// ---- Provider interface ----

platform::EUpdateError TWDBDataSet::PSGetUpdateException(const std::exception& error,
                                                         const platform::EUpdateError* previous) {
    // Both engine exception types carry a code that goes into the update error; any other
    // exception is left to the base class. A missing previous error counts as an empty context and
    // code 0.
    int32_t code = 0;
    if (const auto* engine = dynamic_cast<const EWDBException*>(&error)) {
        code = engine->ErrorCode();
    } else if (const auto* component = dynamic_cast<const EWDBError*>(&error)) {
        code = component->ErrorCode();
    } else {
        return platform::TDataSet::PSGetUpdateException(error, previous);
    }
    platform::EUpdateError result(static_cast<const platform::Exception&>(error).Message(),
                                  previous != nullptr ? previous->Context() : std::u16string(),
                                  code, previous != nullptr ? previous->ErrorCode() : 0);
    // This captures the exception being handled at this moment, so the method has to be called
    // from within a catch block for the original to be kept.
    result.SetOriginalException(std::current_exception());
    return result;
}

void TWDBDataSet::PSReset() {
    platform::TDataSet::PSReset();
    if (Active()) {
        if (TWDBLocalCursor* cursor = LocalCursor()) {
            EngineCallSwallowAbort([&] { cursor->Refresh(); });
        }
    }
}

bool TWDBDataSet::PSUpdateRecord(platform::TUpdateKind updateKind, platform::TDataSet& delta) {
    if (!OnUpdateRecord) {
        return false;
    }
    // Starting from uaFail means a handler that leaves the action alone gives the same false as
    // having no handler: the record is not reported as applied.
    platform::TUpdateAction action = platform::TUpdateAction::uaFail;
    OnUpdateRecord(delta, updateKind, action);
    return action == platform::TUpdateAction::uaApplied;
}

// ---- Provider interface over the database ----

void TWDBDBDataSet::PSStartTransaction() {
    // Setting the flag opens the database, which is what makes Database() usable in the next step.
    // The old state is kept because a second start while the flag is set fails in
    // StartTransaction, and the running transaction's hold must then survive; only a hold taken by
    // this call is given back.
    const bool held = SetUsageFlag(kUsageProviderTransaction, true);
    try {
        Database()->StartTransaction(std::vector<std::u16string>{}, -1);
    } catch (...) {
        if (!held) {
            SetUsageFlag(kUsageProviderTransaction, false);
        }
        throw;
    }
}

void TWDBDBDataSet::PSEndTransaction(bool commit) {
    if (Database() != nullptr) {
        if (commit) {
            Database()->Commit(true);
        } else {
            Database()->Rollback();
        }
    }
    // Reached only when the commit or rollback did not raise. After a failure the flag stays set
    // and the database stays held, so a rollback can still follow.
    SetUsageFlag(kUsageProviderTransaction, false);
}

bool TWDBDBDataSet::PSInTransaction() const {
    if (!TWDBEngine::HasInstance()) {
        return false;
    }
    // The database is looked up by name instead of through Database(), which is null while no
    // usage flag is set. A transaction started directly on the database component is therefore
    // seen too.
    TWDBSession* session = TWDBEngine::Instance().FindSession(SessionName());
    if (session == nullptr) {
        return false;
    }
    TWDBDatabase* database = session->FindDatabase(DatabaseName());
    return database != nullptr && database->InTransaction();
}

int TWDBDBDataSet::PSExecuteStatement(std::u16string_view sql, platform::TParams* params,
                                      std::unique_ptr<platform::TDataSet>* resultSet) {
    const bool held = SetUsageFlag(kUsageProviderTransaction, true);
    struct TFlagGuard {
        TWDBDBDataSet* DataSet;
        bool Held;
        // Runs on return and on an exception alike, and clears the flag only if this call set it:
        // inside a provider transaction the flag was already on and stays on. An exception must
        // not leave the destructor, since that would end the program.
        ~TFlagGuard() {
            if (!Held) {
                try {
                    DataSet->SetUsageFlag(kUsageProviderTransaction, false);
                } catch (...) {
                    // The statement's own outcome is what the caller hears of.
                }
            }
        }
    } guard{this, held};
    platform::TParams* given = nullptr;
    if (params != nullptr && params->Count() > 0) {
        for (int i = 0; i < params->Count(); ++i) {
            if (params->Items(i).ParamType() == platform::TParamType::ptUnknown) {
                // This changes the caller's own parameter object, so the type remains ptInput
                // after the call.
                params->Items(i).SetParamType(platform::TParamType::ptInput);
            }
        }
        // An empty parameter list is passed on as null, and Execute then skips copying parameters
        // in either direction.
        given = params;
    }
    if (resultSet == nullptr) {
        return Database()->Execute(sql, given);
    }
    auto query = std::make_unique<TWDBQuery>();
    // The query is handed over only after Execute succeeds. If it raises, the local pointer frees
    // the query and the caller's resultSet keeps what it held.
    const int rows = Database()->Execute(sql, given, query.get());
    *resultSet = std::move(query);
    return rows;
}

}  // namespace wrendb
