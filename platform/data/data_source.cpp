/*
 * Relays the state and events of one data set to the attached links, and from a master link on to
 * a detail data set. State is pulled: the source works out its own from the data set, then has
 * each link derive its active and editing flags from that. Events are pushed, and pass a source or
 * a link only while it is active, so the state must be brought up to date before events get
 * through. The link list and each link's source pointer mirror each other and are changed
 * together.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace platform {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    BeginDestroy();
    // Loops over a copy because SetDataSource(nullptr) calls back into RemoveDataLink, which
    // erases from FDataLinks.
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->SetDataSource(nullptr);
    }
    if (FDataSet != nullptr) {
        FDataSet->UnregisterSource(this);
        FDataSet = nullptr;
    }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) {
        return;
    }
    // Checked before anything changes, so a refused data set leaves the old connection intact.
    if (dataSet != nullptr && IsLinkedTo(dataSet)) {
        DatabaseError(dbtext::SCircularDataLink, this);
    }
    if (FDataSet != nullptr) {
        FDataSet->UnregisterSource(this);
    }
    FDataSet = dataSet;
    if (FDataSet != nullptr) {
        FDataSet->RegisterSource(this);
    }
    UpdateState();
}

// Climbs from data set to master source to that source's data set. If detail D has this source as
// its master, SetDataSet(D) gets true on the first step. The step limit ends a walk caught in a
// circle that does not contain this source.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    // A data set whose master chain reaches this source would feed itself through it.
    for (int steps = 0; dataSet != nullptr && steps < 10000; ++steps) {
        const TDataSource* master = dataSet->GetDataSource();
        if (master == nullptr) {
            return false;
        }
        if (master == this) {
            return true;
        }
        dataSet = master->DataSet();
    }
    return false;
}

void TDataSource::SetEnabled(bool value) {
    FEnabled = value;
    UpdateState();
}

void TDataSource::Edit() {
    // A disabled source has FState dsInactive, so it does not start an edit; nor does one whose
    // data set is already editing or inserting.
    if (FAutoEdit && FState == TDataSetState::dsBrowse && FDataSet != nullptr) {
        FDataSet->Edit();
    }
}

void TDataSource::UpdateState() {
    const TDataSetState state = (FEnabled && FDataSet != nullptr && FDataSet->Active())
                                    ? FDataSet->State()
                                    : TDataSetState::dsInactive;
    if (state == FState) {
        return;
    }
    // Stored before the links are told, because each link reads it back through State().
    // OnStateChange runs last, when the links have been updated.
    FState = state;
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->UpdateState();
    }
    if (OnStateChange) {
        OnStateChange(*this);
    }
}

void TDataSource::DataEvent(TDataEvent event, const void* info) {
    // Handled ahead of the inactive check below; otherwise an inactive source would drop the very
    // event that tells it the data set has opened.
    if (event == TDataEvent::deUpdateState) {
        UpdateState();
        return;
    }
    if (FState == TDataSetState::dsInactive) {
        return;
    }
    // The copy keeps the iteration valid if a handler attaches or detaches a link. Links see the
    // event before the source's own handlers do.
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
        link->DataEvent(event, info);
    }
    switch (event) {
        case TDataEvent::deFieldChange:
        case TDataEvent::deRecordChange:
            if (OnDataChange) {
                // For these two events info is a field pointer, or null when the whole record is
                // meant.
                OnDataChange(*this, const_cast<TField*>(static_cast<const TField*>(info)));
            }
            break;
        case TDataEvent::deDataSetChange:
        case TDataEvent::deDataSetScroll:
        case TDataEvent::deLayoutChange:
            if (OnDataChange) {
                OnDataChange(*this, nullptr);
            }
            break;
        case TDataEvent::deUpdateRecord:
            if (OnUpdateData) {
                OnUpdateData(*this);
            }
            break;
        default:
            break;
    }
}

// Clears the pointer first, so UpdateState does not query the dying data set and settles on
// dsInactive, which closes the links.
void TDataSource::DataSetDestroyed() {
    FDataSet = nullptr;
    UpdateState();
}

void TDataSource::AddDataLink(TDataLink* link) {
    FDataLinks.push_back(link);
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
}

// ---------------------------------------------------------------------------------------------

TDataLink::~TDataLink() {
    // Leaves the list directly instead of through SetDataSource, so no change handlers run during
    // destruction.
    if (FDataSource != nullptr) {
        FDataSource->RemoveDataLink(this);
    }
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) {
        return;
    }
    if (FDataSource != nullptr) {
        FDataSource->RemoveDataLink(this);
    }
    FDataSource = source;
    if (FDataSource != nullptr) {
        FDataSource->AddDataLink(this);
    }
    UpdateState();
}

TDataSet* TDataLink::DataSet() const {
    return FDataSource == nullptr ? nullptr : FDataSource->DataSet();
}

// Handlers run only when a flag flips. From dsBrowse to dsEdit, active stays true and only
// EditingChanged is called; from dsEdit to dsInactive both are called, ActiveChanged first. Each
// flag is stored before its handler, since an override such as TMasterDataLink::ActiveChanged
// reads Active().
void TDataLink::UpdateState() {
    const TDataSetState state =
        FDataSource == nullptr ? TDataSetState::dsInactive : FDataSource->State();
    const bool active = state != TDataSetState::dsInactive;
    const bool editing = (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                          state == TDataSetState::dsSetKey) &&
                         !FReadOnly;
    if (active != FActive) {
        FActive = active;
        ActiveChanged();
    }
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent event, const void* info) {
    if (!FActive) {
        return;
    }
    switch (event) {
        case TDataEvent::deFieldChange:
        case TDataEvent::deRecordChange:
            RecordChanged(const_cast<TField*>(static_cast<const TField*>(info)));
            break;
        case TDataEvent::deDataSetChange:
            DataSetChanged();
            break;
        case TDataEvent::deDataSetScroll:
            DataSetScrolled();
            break;
        case TDataEvent::deLayoutChange:
            LayoutChanged();
            break;
        case TDataEvent::deUpdateRecord:
            UpdateData();
            break;
        case TDataEvent::deCheckBrowseMode:
            CheckBrowseMode();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(std::u16string names) {
    if (names == FFieldNames) {
        return;
    }
    FFieldNames = std::move(names);
    // Resolves the new names and lets the detail follow at once, as if the master had just opened
    // or closed.
    ActiveChanged();
}

// The old field pointers are dropped first, so none outlive the master's closing. An active master
// with no resolved fields counts as disabled, because there is nothing to link the detail on.
void TMasterDataLink::ActiveChanged() {
    FFields.clear();
    if (Active()) {
        FFields = DataSet()->GetFieldList(FFieldNames);
    }
    if (FDetail == nullptr || !FDetail->Active() || FDetail->IsDestroying()) {
        return;
    }
    if (Active() && !FFields.empty()) {
        if (OnMasterChange) {
            OnMasterChange(*this);
        }
    } else if (OnMasterDisable) {
        OnMasterDisable(*this);
    }
}

void TMasterDataLink::CheckBrowseMode() {
    if (FDetail != nullptr && FDetail->Active()) {
        FDetail->CheckBrowseMode();
    }
}

void TMasterDataLink::LayoutChanged() {
    ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field) {
    // DataSource() is not null here: events arrive only while the link is active, which requires a
    // source. In dsSetKey the master's fields hold search values, not a record to follow. Scrolls
    // and data set changes also end here, with a null field, through the base class handlers.
    if (DataSource()->State() == TDataSetState::dsSetKey || FDetail == nullptr ||
        !FDetail->Active() || FFields.empty()) {
        return;
    }
    // If only field A is a master field, a change to field B is ignored, while a null field always
    // passes because the whole record may differ.
    if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) {
        return;
    }
    if (OnMasterChange) {
        OnMasterChange(*this);
    }
}

}  // namespace platform
