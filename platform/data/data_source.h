#pragma once
// Data sources and data links: how controls and detail data sets follow a data set.
// `TDataSource` connects one data set to any number of `TDataLink`s; the data set sends each
// data event (record change, scroll, state change, ...) to its sources, which hand it to their
// links' virtual handlers. `TMasterDataLink` is the link of a detail data set to its master: it
// resolves the master fields named in FieldNames and calls OnMasterChange when the master moves
// or one of those fields changes, and OnMasterDisable when the master closes.
// `TDetailDataLink` is the base of links that drive a detail data set.
//
// Ownership: a source does not own its data set or its links; a link does not own its source.
// A destroyed data set or source detaches itself from everything that points at it. Not
// thread-safe.

#include <functional>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/db_types.h"

namespace platform {

class TDataLink;
class TDataSet;
class TField;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return FDataSet; }
    // Raises "Circular datalinks are not allowed" when `dataSet` depends on this source.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool value) { FAutoEdit = value; }
    // The data set's state as the links see it (dsInactive without data set or when disabled).
    TDataSetState State() const { return FState; }
    // True when `dataSet`, through its master data source and their data sets' masters,
    // depends on this source: giving this source that data set would close a circle.
    bool IsLinkedTo(const TDataSet* dataSet) const;
    // With AutoEdit, puts a browsing data set into edit state.
    void Edit();
    const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }

    std::function<void(TDataSource& sender)> OnStateChange;
    std::function<void(TDataSource& sender, TField* field)> OnDataChange;
    std::function<void(TDataSource& sender)> OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;

    void DataEvent(TDataEvent event, const void* info);
    void DataSetDestroyed();
    void UpdateState();
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);

    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    bool FAutoEdit = true;
    TDataSetState FState = TDataSetState::dsInactive;
    std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();

    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    // The source has an active data set and is enabled.
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    // The data set this link drives (detail links), else null.
    virtual TDataSet* GetDetailDataSet() const { return nullptr; }

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    // A record change (field null) or a change of one field.
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, const void* info);
    void UpdateState();

    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
};

class TDetailDataLink : public TDataLink {};

class TMasterDataLink : public TDetailDataLink {
public:
    // `detail` is the data set that follows the master (not owned).
    explicit TMasterDataLink(TDataSet* detail) : FDetail(detail) {}

    const std::u16string& FieldNames() const { return FFieldNames; }
    void SetFieldNames(std::u16string names);
    // The master's fields named by FieldNames (resolved while active).
    const std::vector<TField*>& Fields() const { return FFields; }
    TDataSet* GetDetailDataSet() const override { return FDetail; }

    std::function<void(TMasterDataLink& sender)> OnMasterChange;
    std::function<void(TMasterDataLink& sender)> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;

private:
    TDataSet* FDetail;
    std::u16string FFieldNames;
    std::vector<TField*> FFields;
};

}  // namespace platform
