#pragma once
// `TClientSocket`: the blocking TCP client socket of remote Tarn sessions, with a readability
// wait. Least form of the platform's socket layer, kept here until `platform/net` provides one;
// the session (data_session.h) is its only user.
//
// Failures raise `ESocketError` ("Socket Error") after the installed error hook has seen the
// system's error code (the session keeps it as the engine's pending socket error). SIGPIPE is
// never raised: sends use MSG_NOSIGNAL.
//
// One socket belongs to one session and is used under the session's request lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/exception.h"

namespace tarn {

class ESocketError : public platform::Exception {
public:
    ESocketError() : platform::Exception(std::string_view("Socket Error")) {}
};

class TClientSocket {
public:
    TClientSocket() = default;
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    // The server: a host name, else an address (IPv4 or IPv6 text); the port, else the service.
    void SetServer(std::string host, std::string address, int32_t port, std::string service);
    // Called with the system's error code before ESocketError is raised.
    void SetErrorHook(std::function<void(int error)> hook) { FErrorHook = std::move(hook); }

    // Resolves and connects; raises ESocketError.
    void Open();
    void Close();
    bool Connected() const { return FSocket >= 0; }
    // True when data (or the peer's close) can be read within `ms` milliseconds.
    bool WaitForData(int ms);
    // Bytes sent (all of them, or raises).
    size_t Send(const void* data, size_t count);
    // Bytes received: 0 when the peer closed; raises on a failure.
    size_t Receive(void* data, size_t count);
    // Receives exactly `count` bytes unless the peer closes or `ms` passes without data;
    // the bytes received.
    size_t ReceiveAll(void* data, size_t count, int ms);

private:
    [[noreturn]] void Fail(int error);

    int FSocket = -1;
    std::string FHost;
    std::string FAddress;
    int32_t FPort = 0;
    std::string FService;
    std::function<void(int error)> FErrorHook;
};

}  // namespace tarn
