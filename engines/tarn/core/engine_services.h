#pragma once
// The interfaces through which `TDataEngine` owns what later layers of the engine build: the
// sessions, the registries of open disk and memory files, the server object of a server
// engine, custom-function descriptors and cipher contexts. The engine keeps them behind these
// small interfaces; the session, file and server layers derive from them and install their
// factories.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

// A session of the engine. The engine marks a session while it runs a trigger or a server
// procedure for it.
class TEngineSession {
public:
    virtual ~TEngineSession() = default;
    bool InTrigger() const noexcept { return FInTrigger; }
    // Derived sessions save and restore what a trigger must not use (their password callback).
    virtual void SetInTrigger(bool value) { FInTrigger = value; }

private:
    bool FInTrigger = false;
};

// A registry of open files (disk or memory). `CloseAll` frees every entry under the registry's
// own lock.
class TEngineFileRegistry {
public:
    virtual ~TEngineFileRegistry() = default;
    virtual void CloseAll() = 0;
};

// The values a server engine hands to its server object when it starts. The two passwords are
// secrets: never logged or shown.
struct TServerStartParams {
    std::string ServerName;
    std::string ServerDescription;
    std::string ServerMainAddress;
    int32_t ServerMainPort = 0;
    int32_t ServerMainThreadCacheSize = 0;
    std::string ServerAdminAddress;
    int32_t ServerAdminPort = 0;
    int32_t ServerAdminThreadCacheSize = 0;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword;
    std::string ServerConfigFileName;
    std::string ServerConfigPassword;
};

// The server object of a server engine.
class TEngineServer {
public:
    virtual ~TEngineServer() = default;
    virtual void StartAdminServer() = 0;
    virtual void StartServer() = 0;
};

// A custom SQL function as the engine component describes it: the name first; the rest of the
// descriptor belongs to the component.
class TCustomFunction {
public:
    explicit TCustomFunction(std::string name) : FName(std::move(name)) {}
    virtual ~TCustomFunction() = default;
    const std::string& Name() const noexcept { return FName; }

private:
    std::string FName;
};

// A cipher context: a zero-filled, 8-byte aligned block whose size its maker reports. The
// engine's default context holds a BlowfishContext (4,184 bytes).
class TCryptoContext {
public:
    explicit TCryptoContext(size_t size) : FStorage((size + 7) / 8, 0), FSize(size) {}
    void* Data() noexcept { return FStorage.data(); }
    const void* Data() const noexcept { return FStorage.data(); }
    size_t Size() const noexcept { return FSize; }

private:
    std::vector<uint64_t> FStorage;
    size_t FSize;
};

}  // namespace tarn
