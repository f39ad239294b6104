#pragma once
// `TCustomConnection`: the base of the engines' database components (the Tarn and WrenDB
// database components). It carries `Connected` with the four connection events, and the list of
// data sets that use the connection (its clients), which a disconnect closes through the derived
// class. Opening and closing the engine's database object is the derived class's `DoConnect`,
// `DoDisconnect` and `GetConnected`.
//
// Connected := true runs BeforeConnect, DoConnect, AfterConnect; Connected := false runs
// BeforeDisconnect, DoDisconnect, AfterDisconnect; nothing happens when the state already is the
// one asked for. An exception of DoConnect passes on without AfterConnect. While the component
// is loading, the value is only remembered (`StreamedConnected`).
//
// Clients are not owned: a data set registers while it uses the connection and unregisters
// before it is destroyed. Not thread-safe: a connection belongs to the thread that uses it.

#include <functional>
#include <vector>

#include "platform/data/component.h"

namespace platform {

class TDataSet;

class TCustomConnection : public TComponent {
public:
    using TConnectionNotifyEvent = std::function<void(TCustomConnection& sender)>;

    explicit TCustomConnection(TComponent* owner = nullptr) : TComponent(owner) {}
    // Derived classes disconnect in their own destructor (the base cannot reach DoDisconnect).
    ~TCustomConnection() override = default;

    bool Connected() const { return GetConnected(); }
    virtual void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // The value given while loading.
    bool StreamedConnected() const { return FStreamedConnected; }

    // The data sets that use the connection, in registration order.
    int DataSetCount() const { return int(FClients.size()); }
    TDataSet* DataSets(int index) const { return FClients[std::size_t(index)]; }
    // A second registration of the same data set is ignored; unregistering an unknown one too.
    void RegisterClient(TDataSet* client);
    void UnRegisterClient(TDataSet* client);

    TConnectionNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const { return false; }

private:
    std::vector<TDataSet*> FClients;
    bool FStreamedConnected = false;
};

}  // namespace platform
