/*
 * Connects a TCP stream socket to a configured server and moves bytes over it with blocking calls.
 * SetServer only stores the target; Open resolves it and leaves a connected descriptor in FSocket,
 * which the other methods share and where a negative value means closed. System errors in opening,
 * waiting and transfer go through Fail, which ends in an exception, so short counts and false
 * results signal only timeouts, a closed peer or no connection.
 */
#include "engines/tarn/core/client_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarn {

TClientSocket::~TClientSocket() {
    Close();
}

void TClientSocket::SetServer(std::string host, std::string address, int32_t port,
                              std::string service) {
    FHost = std::move(host);
    FAddress = std::move(address);
    FPort = port;
    FService = std::move(service);
}

// The hook sees the error code before the throw; the exception itself carries none. Callers rely
// on this not returning.
void TClientSocket::Fail(int error) {
    if (FErrorHook) {
        FErrorHook(error);
    }
    throw ESocketError();
}

void TClientSocket::Open() {
    Close();
    std::string node = !FHost.empty() ? FHost : FAddress;
    // A positive port wins over the service name: 8080 becomes "8080", while 0 falls back to
    // FService.
    std::string service = FPort > 0 ? std::to_string(FPort) : FService;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || list == nullptr) {
        Fail(rc == EAI_SYSTEM ? errno : EHOSTUNREACH);
    }
    int lastError = ECONNREFUSED;
    // Tries addresses in resolver order until one connects; if none does, the last failure is
    // reported.
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            FSocket = s;
            break;
        }
        lastError = errno;
        ::close(s);
    }
    freeaddrinfo(list);
    if (FSocket < 0) {
        Fail(lastError);
    }
}

void TClientSocket::Close() {
    if (FSocket >= 0) {
        ::close(FSocket);
        FSocket = -1;
    }
}

bool TClientSocket::WaitForData(int ms) {
    if (FSocket < 0) {
        return false;
    }
    pollfd p{FSocket, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, ms);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            Fail(errno);
        }
        // True can also mean hangup or a socket error, which the next Receive then reveals.
        return rc > 0;
    }
}

size_t TClientSocket::Send(const void* data, size_t count) {
    if (FSocket < 0) {
        Fail(ENOTCONN);
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a process-killing
        // SIGPIPE.
        ssize_t n = ::send(FSocket, p + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fail(n < 0 ? errno : EPIPE);
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

size_t TClientSocket::Receive(void* data, size_t count) {
    if (FSocket < 0) {
        Fail(ENOTCONN);
    }
    for (;;) {
        ssize_t n = ::recv(FSocket, data, count, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            Fail(errno);
        }
        return static_cast<size_t>(n);
    }
}

// The timeout restarts for each chunk. Asking for 10 bytes, getting 4 and then silence for ms
// returns 4.
size_t TClientSocket::ReceiveAll(void* data, size_t count, int ms) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < count) {
        if (!WaitForData(ms)) {
            break;
        }
        size_t n = Receive(p + got, count - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

}  // namespace tarn
