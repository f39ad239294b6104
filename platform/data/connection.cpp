/*
 * Runs the event sequence around DoConnect and DoDisconnect and keeps the list of client data
 * sets, in which each appears once.
 */
#include "platform/data/connection.h"

#include <algorithm>

namespace platform {

void TCustomConnection::SetConnected(bool value) {
    if (IsLoading()) {
        // While loading, the request is only stored; nothing connects and no event fires.
        FStreamedConnected = value;
        return;
    }
    // Asking for the current state fires no events.
    if (value == GetConnected()) {
        return;
    }
    if (value) {
        if (BeforeConnect) {
            BeforeConnect(*this);
        }
        DoConnect();
        // Reached only if DoConnect did not throw.
        if (AfterConnect) {
            AfterConnect(*this);
        }
    } else {
        if (BeforeDisconnect) {
            BeforeDisconnect(*this);
        }
        DoDisconnect();
        if (AfterDisconnect) {
            AfterDisconnect(*this);
        }
    }
}

void TCustomConnection::RegisterClient(TDataSet* client) {
    if (client != nullptr &&
        std::find(FClients.begin(), FClients.end(), client) == FClients.end()) {
        FClients.push_back(client);
    }
}

void TCustomConnection::UnRegisterClient(TDataSet* client) {
    FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
}

}  // namespace platform
