/*
 * Runs a client session against a small in-process TCP server on the loopback address and checks
 * the exact bytes that travel in both directions. Each networked test writes a script of answers,
 * starts the server with it, points a session at its port, drives the session, then joins the
 * server thread and inspects the recorded frames. The script is consumed one step per received
 * frame, so its order must match the order in which the session sends. Frames are little-endian:
 * digest at 0, total length at 16, compression code at 20, request code at 21, payload length at
 * 23, payload from 27. Tests without a server check packing, passwords and settings locally.
 */
#include "engines/tarn/core/data_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/tests/storage_test_support.h"
#include "engines/tarn/core/tests/wire_test_support.h"

namespace tarn {
namespace {

using testing::ExpectEngineError;
using testing::Param;
using testing::ParamI32;
using testing::ParamI64;
using testing::Reply;
using testing::TBytes;

// The parameters of a frame's payload (uncompressed, in clear).
std::vector<TBytes> Params(const TBytes& frame) {
    // Each parameter is a 4-byte length followed by that many bytes. A payload length that runs
    // past the frame gives an empty list, and a parameter that runs past the payload ends the walk
    // with those read so far, so tests check the count before they index.
    std::vector<TBytes> out;
    size_t end = 27 + static_cast<size_t>(GetI32(frame.data() + 23));
    for (size_t p = 27; p + 4 <= end && end <= frame.size();) {
        size_t n = GetU32(frame.data() + p);
        // The loop condition guarantees p + 4 <= end, so this subtraction cannot wrap below zero.
        if (n > end - p - 4) {
            break;
        }
        out.emplace_back(frame.begin() + static_cast<long>(p + 4),
                         frame.begin() + static_cast<long>(p + 4 + n));
        p += 4 + n;
    }
    return out;
}

// The session reports the first value as its server session id and the second as the server
// version. Tests that must recognise the id later pass their own, such as 91.
TBytes ConnectReply(int32_t sessionId = 77) {
    return Reply(0, {ParamI32(sessionId), ParamI64(42800), ParamI32(5), Param("scripted")});
}

// A server on 127.0.0.1 that answers each received frame with the next step of its script. A
// step returns the bytes to send; an empty answer closes the connection (the next step then
// accepts a new one).
class TScriptedServer {
public:
    using TStep = std::function<TBytes(const TBytes& request)>;

    // The port is left at 0 so that the system picks a free one, and getsockname reads it back.
    // Listening starts before the thread does, so a client that connects at once is queued until
    // Run accepts it.
    explicit TScriptedServer(std::vector<TStep> script) : FScript(std::move(script)) {
        FListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FListen, 4);
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TScriptedServer() {
        // The thread uses both sockets, so it must have ended before they are closed.
        Finish();
        if (FConn >= 0) {
            close(FConn);
        }
        close(FListen);
    }
    int Port() const { return FPort; }
    // A step's answer that sends nothing (pings and logouts get no reply).
    static TBytes NoAnswer() { return {0xFF}; }
    // Frames received so far (safe to poll while the script runs).
    int ReceivedCount() const { return FReceivedCount; }
    // Waits until the script has run (or a step waited in vain for 3 s); read Received after.
    void Finish() {
        // A second call does nothing, which lets a test call this and the destructor call it
        // again; joining a finished std::thread object twice would throw.
        if (FThread.joinable()) {
            FThread.join();
        }
    }
    // The frames received, as they arrived.
    std::vector<TBytes> Received;

private:
    bool Wait(int fd) {
        pollfd p{fd, POLLIN, 0};
        // A closed peer also makes poll return, and the recv that follows then reports the end of
        // the stream.
        return poll(&p, 1, 3000) > 0;
    }
    bool ReadExact(uint8_t* p, size_t n) {
        // TCP may deliver a frame in several parts, so this collects until n bytes are there. The
        // 3 s limit applies to each wait, not to the whole read.
        size_t got = 0;
        while (got < n) {
            if (!Wait(FConn)) {
                return false;
            }
            ssize_t r = recv(FConn, p + got, n - got, 0);
            if (r <= 0) {
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }
    void Run() {
        // Any failed wait or read ends the whole script, leaving the later steps unused; tests
        // notice this by the number of frames in Received.
        for (auto& step : FScript) {
            // True for the first step and after a step that closed the connection, so a script can
            // span several connections.
            if (FConn < 0) {
                if (!Wait(FListen)) {
                    return;
                }
                FConn = accept(FListen, nullptr, nullptr);
            }
            // The first 20 bytes are just enough to reach the total length at offset 16. That
            // field stays readable in encrypted frames too.
            TBytes frame(20);
            if (!ReadExact(frame.data(), 20)) {
                return;
            }
            int32_t total = GetI32(frame.data() + 16);
            // A total below 20 would make the size of the remaining read wrap around; the upper
            // bound of 16 MiB limits the allocation.
            if (total < 20 || total > (1 << 24)) {
                return;
            }
            frame.resize(static_cast<size_t>(total));
            if (!ReadExact(frame.data() + 20, frame.size() - 20)) {
                return;
            }
            // The frame is recorded before the step runs, so a request whose step closes the
            // connection still counts. The counter rises only after the push.
            Received.push_back(frame);
            ++FReceivedCount;
            TBytes answer = step(frame);
            // This is tested before the empty case because silence and closing are different
            // outcomes: here the connection stays open for the next frame.
            if (answer == NoAnswer())
                continue;
            if (answer.empty()) {
                close(FConn);
                FConn = -1;
                continue;
            }
            // The session may already have dropped the connection; MSG_NOSIGNAL keeps that from
            // killing the test process with SIGPIPE.
            send(FConn, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    std::vector<TStep> FScript;
    int FListen = -1;
    // A value of -1 means that no client is connected and makes the next step accept one.
    int FConn = -1;
    int FPort = 0;
    // Atomic because the test thread reads it while the script thread writes; the Received vector
    // has no such protection and is read only after Finish.
    std::atomic<int> FReceivedCount{0};
    std::thread FThread;
};

// The step keeps its own copy of the bytes and ignores the request, so the caller's buffer need
// not outlive the script.
TScriptedServer::TStep Answer(TBytes bytes) {
    return [bytes](const TBytes&) { return bytes; };
}

class DataSessionTest : public ::testing::Test {
protected:
    // Only sets properties and opens nothing, so a test can still set user, encryption or trace
    // before it calls Connect.
    void Attach(TDataSession& s, const TScriptedServer& server) {
        s.SetRemote(true);
        s.SetRemoteAddress("127.0.0.1");
        s.SetRemotePort(server.Port());
        s.SetRemoteTimeout(3);
    }
};

// Packing needs no connection, so the frame is built and compared locally. The 27 header bytes
// plus 5 payload bytes make exactly 32, and no padding is needed.
TEST_F(DataSessionTest, FramesMatchTheirFixedBytes) {
    TDataSession s;
    s.SetRequestCode(REQUEST_PING);
    s.BeginRequest();
    uint8_t five = 0x2A;
    s.WriteParam(&five, 1);  // 4-byte length + 1 byte: a 5-byte payload
    s.PackRequest();
    // The vector starts zeroed and the fields are little-endian, so setting the low byte of each
    // is enough. Byte 20 stays 0 because the payload is not compressed.
    TBytes expected(32, 0);
    std::memcpy(expected.data(), Md5OfString(kDefaultEngineSignature).data(), 16);
    expected[16] = 32;
    expected[21] = 1;  // REQUEST_PING
    expected[23] = 5;
    expected[27] = 1;
    expected[31] = 0x2A;
    EXPECT_EQ(s.RequestBuffer(), expected);
    // The total is 27 plus the payload, rounded up to a multiple of 8: 27 becomes 32, and 27 + 6 =
    // 33 becomes 40.
    EXPECT_EQ(FrameTotalLength(0), 32);
    EXPECT_EQ(FrameTotalLength(6), 40);
    // The first argument is the level used and the second the level configured. When they differ
    // the code carries both, as 60 for level 0 under a setting of 6; when they agree it is the
    // plain level.
    EXPECT_EQ(CompressionCode(0, 6), 60);
    EXPECT_EQ(CompressionCode(1, 6), 61);
    EXPECT_EQ(CompressionCode(6, 6), 6);
}

TEST_F(DataSessionTest, StatementParametersTravelAsDescriptorsThenSlots) {
    TDataSession s;
    std::vector<TStatementParam> params(2);
    params[0].Descriptor.Name = "P1";
    params[0].Descriptor.DataType = 6;
    params[0].Descriptor.DataSize = 4;
    params[0].Null = false;
    params[0].Value = {7, 0, 0, 0};
    params[1].Descriptor.DataType = 3;  // BLOB
    params[1].Descriptor.DataSize = 10;
    params[1].Null = false;
    params[1].Blob = {1, 2, 3};
    s.SetRequestCode(REQUEST_EXECUTESTMT);
    s.BeginRequest();
    s.WriteStatementParams(params);
    s.PackRequest();
    auto p = Params(s.RequestBuffer());
    // Six parameters: the count as two bytes, two descriptors, two value slots, and the blob's
    // bytes after its slot.
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0], (TBytes{2, 0}));
    EXPECT_EQ(p[1].size(), 768u);
    EXPECT_EQ(TFieldDescriptor::ReadFrom(p[1].data()).Name, "P1");
    // A slot is one leading byte, 1 for these non-null values, followed by DataSize bytes: 1 + 4
    // here and 1 + 10 = 11 for the blob below.
    EXPECT_EQ(p[3], (TBytes{1, 7, 0, 0, 0}));
    EXPECT_EQ(p[4].size(), 11u);
    EXPECT_EQ(p[5], (TBytes{1, 2, 3}));
}

TEST_F(DataSessionTest, ConnectLoginAndCompressionAgainstAScriptedServer) {
    TScriptedServer server({Answer(ConnectReply()), Answer(Reply(0, {})), Answer(Reply(0, {}))});
    TDataSession s;
    Attach(s, server);
    s.SetRemoteUser("admin");
    s.SetRemotePassword("s3cret");
    s.Connect();
    EXPECT_EQ(s.ServerSessionId(), 77);
    EXPECT_EQ(s.ServerVersion(), 42800);
    s.Login();
    EXPECT_TRUE(s.LoggedIn());
    s.SetRemoteCompression(6);
    // Small payloads against a 4.28 server: 10 bytes uncompressed, 500 at level 1, 5000 at 6.
    for (auto [size, code] : {std::pair{6, 60}, std::pair{496, 61}, std::pair{4996, 6}}) {
        s.SetRequestCode(REQUEST_PING);
        s.BeginRequest();
        std::string data(static_cast<size_t>(size), 'a');
        s.WriteParamString(data);
        s.PackRequest();
        EXPECT_EQ(s.RequestBuffer()[20], code) << size;
    }
    s.Logout();
    EXPECT_FALSE(s.Connected());
    // Received belongs to the script thread until it is joined, so this must come before the first
    // look at the frames.
    server.Finish();

    ASSERT_GE(server.Received.size(), 2u);
    const TBytes& connect = server.Received[0];
    EXPECT_EQ(GetU16(connect.data() + 21), REQUEST_CONNECTPARAMS);
    auto cp = Params(connect);
    ASSERT_EQ(cp.size(), 4u);
    EXPECT_EQ(GetI64(cp[0].data()), 42800);
    // This byte tells the server whether the session encrypts its frames; the encryption test
    // expects 1 in the same place.
    EXPECT_EQ(cp[1], TBytes{0});
    EXPECT_EQ(std::string(cp[2].begin(), cp[2].end()), TDataSession::ClientIdentity());
    EXPECT_EQ(GetU32(cp[3].data()), TDataSession::ClientMarker());

    const TBytes& login = server.Received[1];
    EXPECT_EQ(GetU16(login.data() + 21), REQUEST_LOGIN);
    auto lp = Params(login);
    ASSERT_EQ(lp.size(), 2u);
    // The clear login data is a length byte and the user name, then a length byte and the
    // password, padded with zeros to a multiple of 8: 13 bytes become 16.
    EXPECT_EQ(GetI32(lp[0].data()), 16);  // 5 + 6 + 2 rounded up to 8
    ASSERT_EQ(lp[1].size(), 16u);
    // Enciphered with the connection's key also without frame encryption.
    TDigest key = Md5OfString("quarmintoby");
    auto ctx = Engine().DoCryptoInit(key.data(), key.size());
    // DecryptBuffer works in place, so a copy is deciphered and the bytes as sent remain for the
    // last check.
    TBytes plain = lp[1];
    Engine().DecryptBuffer(*ctx, plain.data(), plain.size());
    TBytes expected = {5, 'a', 'd', 'm', 'i', 'n', 6, 's', '3', 'c', 'r', 'e', 't', 0, 0, 0};
    EXPECT_EQ(plain, expected);
    EXPECT_NE(lp[1], expected);
}

// The login callback supplies a name and password for each attempt. The third refusal makes Login
// raise, after which the stored user and password are empty and the connection is gone.
TEST_F(DataSessionTest, ThreeRefusedLoginsRaiseAndClearTheLoginData) {
    TScriptedServer server({Answer(ConnectReply()), Answer(Reply(TARN_REMOTEINVLOGIN, {})),
                            Answer(Reply(TARN_REMOTEINVLOGIN, {})),
                            Answer(Reply(TARN_REMOTEINVLOGIN, {}))});
    TDataSession s;
    Attach(s, server);
    int asked = 0;
    // The callback reaches its state through the pointer given beside it; here that is the counter
    // of attempts.
    s.SetLoginCallback(&asked, [](void* u, std::string& user, std::string& password) {
        ++*static_cast<int*>(u);
        user = "u";
        password = "wrong";
        return true;
    });
    s.Connect();
    ExpectEngineError(TARN_REMOTEINVLOGIN, [&] { s.Login(); });
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(s.RemoteUser().empty());
    EXPECT_TRUE(s.RemotePassword().empty());
    EXPECT_FALSE(s.Connected());
}

TEST_F(DataSessionTest, HostileRepliesDropTheConnection) {
    // Each bad reply starts as a valid empty one and breaks a single rule, so a failure points to
    // the check concerned.
    TBytes wrongDigest = Reply(0, {});
    wrongDigest[0] ^= 0xFF;
    TBytes hugeTotal = Reply(0, {});
    // This is a multiple of 8, so the size must be the reason for refusal, not the alignment.
    PutI32(hugeTotal.data() + 16, 0x7FFFFFF8);
    TBytes shortTotal = Reply(0, {});
    // The smallest frame is 32 bytes, so 20 is too short, while 36 below is long enough but not a
    // multiple of 8.
    PutI32(shortTotal.data() + 16, 20);
    TBytes oddTotal = Reply(0, {});
    PutI32(oddTotal.data() + 16, 36);
    TBytes longPayload = Reply(0, {});
    PutI32(longPayload.data() + 23, 100);
    // A small frame that inflates past the session's maximum.
    std::vector<uint8_t> zeros(4 << 20, 0);
    std::vector<uint8_t> packed = Engine().CompressBuffer(zeros.data(), zeros.size(), 9);
    TBytes bomb = Reply(0, {});
    // The frame is padded to a multiple of 8 and its total length rewritten, so it passes the
    // checks on the outer length.
    bomb.resize((27 + packed.size() + 7) / 8 * 8, 0);
    PutI32(bomb.data() + 16, static_cast<int32_t>(bomb.size()));
    bomb[20] = 9;
    PutI32(bomb.data() + 23, static_cast<int32_t>(packed.size()));
    std::memcpy(bomb.data() + 27, packed.data(), packed.size());
    // The limit is the engine's setting, taken by every new session.
    TDataEngineSettings saved = Engine().Settings();
    Engine().MutableSettings().MaxRemoteFrameSize = 1 << 20;
    for (const TBytes& bad : {wrongDigest, hugeTotal, shortTotal, oddTotal, longPayload, bomb}) {
        // Each case needs a fresh server and session, because the bad reply ends the connection.
        TScriptedServer server({Answer(bad)});
        TDataSession s;
        Attach(s, server);
        EXPECT_EQ(s.MaxRemoteFrameSize(), 1 << 20);
        ExpectEngineError(TARN_REMOTECOMMLOST, [&] { s.Connect(); });
        EXPECT_FALSE(s.Connected());
    }
    Engine().MutableSettings() = saved;
}

TEST_F(DataSessionTest, ReplyValuesPastTheEndAndServerErrorsRaise) {
    TBytes errorReply = Reply(TARN_NOTSUFFTABLERIGHTS,
                              {Param("u"), Param("db"), Param("parts"), Param(""), Param(""),
                               Param(""), Param(""), Param(""), ParamI32(3), ParamI32(4)});
    TScriptedServer server(
        {Answer(ConnectReply()), Answer(Reply(0, {ParamI32(1)})), Answer(errorReply)});
    TDataSession s;
    Attach(s, server);
    s.Connect();
    TRequestGuard guard(s);
    s.SetRequestCode(REQUEST_ADDPASSWORD);
    s.BeginRequest();
    s.PackRequest();
    s.ExecuteRequest();
    EXPECT_EQ(s.ReadParamI32(), 1);
    // The reply held a single value, so a second read has nothing left and raises instead of
    // returning stale bytes.
    ExpectEngineError(TARN_UNCOMPRESS, [&] { s.ReadParamI32(); });
    s.BeginRequest();
    s.PackRequest();
    // ExecuteRequest returns normally even when the reply carries an error code; CheckReply turns
    // that code and its parameters into the exception.
    s.ExecuteRequest();
    try {
        s.CheckReply();
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_NOTSUFFTABLERIGHTS);
        // The table is the third parameter of the reply and the line the ninth. The server name is
        // not in the reply and equals the address the session was given.
        EXPECT_EQ(e.ErrorTable(), "parts");
        EXPECT_EQ(e.ErrorServer(), "127.0.0.1");
        EXPECT_EQ(e.ErrorLine(), 3u);
    }
}

TEST_F(DataSessionTest, ReconnectSendsTheSessionAndClientIdentity) {
    // The id 91 differs from the default 77, so finding it in the reconnect frame proves that it
    // came from this connect reply. The empty second answer closes the connection.
    TScriptedServer server({Answer(ConnectReply(91)), [](const TBytes&) { return TBytes(); },
                            Answer(Reply(0, {})), Answer(Reply(0, {ParamI32(5)}))});
    TDataSession s;
    Attach(s, server);
    s.Connect();
    // The server drops the connection on the first request; the request reconnects and repeats.
    TRequestGuard guard(s);
    s.SetRequestCode(REQUEST_GETTABLENAMES);
    s.BeginRequest();
    s.WriteParamI32(12);
    s.PackRequest();
    s.ExecuteRequest();
    EXPECT_EQ(s.ReadParamI32(), 5);
    server.Finish();
    // In order: connect, the request that was cut off, reconnect on the new connection, and the
    // request again.
    ASSERT_EQ(server.Received.size(), 4u);
    const TBytes& reconnect = server.Received[2];
    EXPECT_EQ(GetU16(reconnect.data() + 21), REQUEST_RECONNECT);
    auto rp = Params(reconnect);
    // The reconnect carries the same values as a connect, with the session id inserted after the
    // version.
    ASSERT_EQ(rp.size(), 5u);
    EXPECT_EQ(GetI64(rp[0].data()), 42800);
    EXPECT_EQ(GetI32(rp[1].data()), 91);
    EXPECT_EQ(rp[2], TBytes{0});
    EXPECT_EQ(std::string(rp[3].begin(), rp[3].end()), TDataSession::ClientIdentity());
    EXPECT_EQ(GetU32(rp[4].data()), TDataSession::ClientMarker());
    // The repeated request is the pending one, unchanged.
    EXPECT_EQ(server.Received[3], server.Received[1]);
}

// The server answers the request with two callbacks before the real reply. ExecuteRequest handles
// each, sends a response frame and goes on waiting, so a single call uses three script steps.
TEST_F(DataSessionTest, ServerCallbacksAreAnsweredWhileWaiting) {
    TBytes progress =
        Reply(TARN_REMOTECALLBACK, {TBytes{7, 0}, Param("step"), TBytes{40, 0}, TBytes{0}});
    TBytes password = Reply(TARN_REMOTECALLBACK, {TBytes{0, 0}});
    TScriptedServer server({Answer(ConnectReply()), Answer(progress), Answer(password),
                            Answer(Reply(0, {ParamI32(9)})), Answer(Reply(0, {}))});
    TDataSession s;
    Attach(s, server);
    std::vector<std::string> seen;
    s.SetProcedureProgressCallback(
        &seen, [](void* u, const std::string& status, uint16_t percent, bool& abort) {
            static_cast<std::vector<std::string>*>(u)->push_back(status + std::to_string(percent));
            abort = true;
        });
    s.SetPasswordCallback(nullptr, [](void*, std::string&) { return false; });
    s.Connect();
    TRequestGuard guard(s);
    s.SetRequestCode(REQUEST_GETTABLENAMES);
    s.BeginRequest();
    s.PackRequest();
    EXPECT_EQ(s.ExecuteRequest(), 0);
    EXPECT_EQ(s.ReadParamI32(), 9);
    EXPECT_EQ(seen, std::vector<std::string>{"step40"});
    server.Finish();
    ASSERT_EQ(server.Received.size(), 4u);
    // Each callback is answered with one byte: abort for the progress, "no password".
    EXPECT_EQ(GetU16(server.Received[2].data() + 21), REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(Params(server.Received[2]), std::vector<TBytes>{TBytes{1}});
    EXPECT_EQ(Params(server.Received[3]), std::vector<TBytes>{TBytes{0}});
}

TEST_F(DataSessionTest, RemoteDatabasesForwardTheirRequests) {
    // The server's progress and log callbacks come before the reply, unanswered.
    TBytes backupAnswer =
        Reply(TARN_REMOTECALLBACK, {TBytes{4, 0}, Param("parts (data)"), TBytes{50, 0}});
    for (const TBytes& more : {Reply(TARN_REMOTECALLBACK, {TBytes{5, 0}, Param("Backup done")}),
                               Reply(0, {TBytes{1}})}) {
        backupAnswer.insert(backupAnswer.end(), more.begin(), more.end());
    }
    TScriptedServer server({Answer(ConnectReply()), Answer(Reply(0, {ParamI32(44), TBytes{1}})),
                            Answer(backupAnswer), Answer(Reply(0, {}))});
    TDataSession s;
    Attach(s, server);
    s.Connect();
    TDataDirectory* db = s.OpenDataDir("Main", "", false, false, false);
    // The open reply supplies both values: the handle 44, which the backup request then carries
    // first, and the read-only byte.
    EXPECT_EQ(db->RemoteHandle(), 44);
    EXPECT_TRUE(db->ReadOnly());
    std::vector<std::string> lines;
    db->SetProgressCallback(&lines, [](void* u, const std::string& step, uint16_t percent) {
        static_cast<std::vector<std::string>*>(u)->push_back(step + " " + std::to_string(percent));
    });
    db->SetLogCallback(&lines, [](void* u, const std::string& m) {
        static_cast<std::vector<std::string>*>(u)->push_back(m);
    });
    EXPECT_TRUE(db->Backup("x.bkp", "d", true, true, {"parts"}, 3));
    EXPECT_EQ(lines, (std::vector<std::string>{"parts (data) 50", "Backup done"}));
    // The name is known without asking the server: the next frame recorded after the backup is the
    // close.
    EXPECT_EQ(db->GetDatabaseName(), "Main");
    s.CloseDataDir(db);
    EXPECT_TRUE(s.OpenDatabases().empty());
    server.Finish();
    ASSERT_GE(server.Received.size(), 4u);
    auto open = Params(server.Received[1]);
    EXPECT_EQ(GetU16(server.Received[1].data() + 21), REQUEST_OPENDATADIR);
    EXPECT_EQ(open, (std::vector<TBytes>{Param("Main"), TBytes{0}}));
    auto backup = Params(server.Received[2]);
    EXPECT_EQ(GetU16(server.Received[2].data() + 21), REQUEST_BACKUP);
    // The table list travels as a count followed by the names, and the byte 3 is the last argument
    // of Backup.
    EXPECT_EQ(backup, (std::vector<TBytes>{ParamI32(44), Param("x.bkp"), Param("d"), TBytes{3},
                                           ParamI32(1), Param("parts"), TBytes{1}, TBytes{1}}));
    EXPECT_EQ(GetU16(server.Received[3].data() + 21), REQUEST_CLOSEDATADIR);
}

TEST_F(DataSessionTest, PingThreadSendsPingsWhileLoggedIn) {
    TScriptedServer server({Answer(ConnectReply()), Answer(Reply(0, {})),
                            Answer(TScriptedServer::NoAnswer()),
                            Answer(TScriptedServer::NoAnswer())});
    TDataSession s;
    Attach(s, server);
    s.SetRemoteUser("u");
    s.SetRemotePassword("p");
    s.SetRemotePingInterval(1);
    s.SetRemotePing(true);
    s.Connect();
    s.Login();
    // Waits up to 3 s for the third frame, the first ping, and leaves as soon as it arrives so
    // that the logout becomes the fourth. ReceivedCount is used because the script is still
    // running.
    for (int i = 0; i < 60 && server.ReceivedCount() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    s.Logout();
    server.Finish();
    ASSERT_EQ(server.Received.size(), 4u);
    EXPECT_EQ(GetU16(server.Received[2].data() + 21), REQUEST_PING);
    EXPECT_EQ(GetU16(server.Received[3].data() + 21), REQUEST_LOGOUT);
}

// With 0 steps only the start and the end are reported. With 4 the step is 100 / 4 = 25, counted
// from the last percentage reported.
TEST_F(DataSessionTest, ProgressComesByTheProgressStep) {
    TScriptedServer server({Answer(ConnectReply()), Answer(TScriptedServer::NoAnswer()),
                            Answer(TScriptedServer::NoAnswer())});
    TDataSession s;
    Attach(s, server);
    s.Connect();
    std::vector<uint16_t> percents;
    s.SetSendProgressCallback(&percents, [](void* u, int64_t, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(u)->push_back(percent);
    });
    for (uint16_t steps : {uint16_t{0}, uint16_t{4}}) {
        percents.clear();
        s.SetProgressSteps(steps);
        s.SetRequestCode(REQUEST_PING);
        s.BeginRequest();
        // Header, length and padding make the frame slightly longer than ten pieces, so piece k
        // ends just below k times 10 percent: 9, 19, 29 and so on. From 0 the first value at least
        // 25 higher is 29, then 59, then 89, and 100 closes the series.
        s.WriteParamString(std::string(640 * 1024, 'p'));  // ten 64 KB pieces
        s.PackRequest();
        ASSERT_TRUE(s.SendRequest());
        if (steps == 0) {
            EXPECT_EQ(percents, (std::vector<uint16_t>{0, 100}));
        } else {
            EXPECT_EQ(percents, (std::vector<uint16_t>{0, 29, 59, 89, 100}));
        }
    }
}

TEST_F(DataSessionTest, EncryptedFramesKeepTheirLastFourBytesInClear) {
    TScriptedServer server({Answer(ConnectReply())});
    TDataSession s;
    Attach(s, server);
    s.SetRemoteEncryption(true);
    s.Connect();
    s.SetRemoteEncryption(false);  // no effect while connected
    EXPECT_TRUE(s.RemoteEncryption());
    server.Finish();
    EXPECT_EQ(Params(server.Received[0])[1], TBytes{1});  // the handshake travels in clear
    s.SetRequestCode(REQUEST_PING);
    s.BeginRequest();
    uint8_t b = 0x2A;
    s.WriteParam(&b, 1);
    s.PackRequest();
    const TBytes& f = s.RequestBuffer();
    ASSERT_EQ(f.size(), 32u);
    EXPECT_EQ(GetI32(f.data() + 16), 32);
    // Bytes 27 to 30 hold the parameter length 1 and byte 31 its value, so the clear tail is the
    // three upper length bytes and 0x2A.
    EXPECT_EQ((TBytes{f.begin() + 28, f.end()}), (TBytes{0, 0, 0, 0x2A}));
    EXPECT_NE(f[21], REQUEST_PING);
}

TEST_F(DataSessionTest, TraceRecordsHoldNoPassword) {
    TScriptedServer server({Answer(ConnectReply()), Answer(Reply(0, {}))});
    TDataSession s;
    Attach(s, server);
    s.SetRemoteUser("admin");
    s.SetRemotePassword("TopSecretPw");
    s.SetRemoteTrace(true);
    std::vector<TBytes> records;
    s.SetTraceCallback(&records, [](void* u, const TRemoteTraceRecord& r) {
        // The record is searched in its encoded form, so the password would be found in whichever
        // field it appeared.
        TBytes b(TRemoteTraceRecord::kEncodedSize);
        r.WriteTo(b.data());
        static_cast<std::vector<TBytes>*>(u)->push_back(b);
    });
    s.Connect();
    s.Login();
    s.Logout();
    ASSERT_GE(records.size(), 5u);  // connect, request, reply, request, reply, ...
    std::string secret = "TopSecretPw";
    for (const TBytes& r : records) {
        EXPECT_EQ(std::search(r.begin(), r.end(), secret.begin(), secret.end()), r.end());
    }
    // Record 0 is the connect, 1 and 2 are the connect request and its reply, so 3 is the login
    // request.
    TRemoteTraceRecord login = TRemoteTraceRecord::ReadFrom(records[3].data());
    EXPECT_EQ(login.Kind, 3);
    EXPECT_EQ(login.RequestCode, REQUEST_LOGIN);
    EXPECT_EQ(login.RequestName, "REQUEST_LOGIN");
    EXPECT_EQ(login.RemoteUser, "admin");
    EXPECT_EQ(login.RemotePort, server.Port());
}

TEST_F(DataSessionTest, UnreachableServerGivesTheConnectError) {
    // Binding to port 0 yields a port that was free a moment ago; closing the socket without
    // listening makes a connect to it fail. The error differs from TARN_REMOTECOMMLOST, which a
    // broken conversation gives.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(fd);  // nothing listens there now
    TDataSession s;
    s.SetRemote(true);
    s.SetRemoteAddress("127.0.0.1");
    s.SetRemotePort(port);
    ExpectEngineError(TARN_REMOTECONNECT, [&] { s.Connect(); });
}

TEST_F(DataSessionTest, PasswordsAreReusedAndSettingsKeepTheirRules) {
    TDataSession s;
    s.AddPassword("alpha");
    s.AddPassword("alpha");
    s.AddPassword("");
    // The repeated password and the empty one add no entry.
    ASSERT_EQ(s.Passwords().size(), 1u);
    TDataPassword* first = s.Passwords()[0].get();
    s.DelPassword("alpha");
    EXPECT_FALSE(s.HasPassword("alpha"));
    s.AddPassword("alpha");
    // Adding a deleted password again brings back the same object, so the pointer taken earlier is
    // still the one found.
    EXPECT_EQ(s.FindPasswordByText("alpha"), first);
    EXPECT_EQ(s.FindPasswordByText("ALPHA"), nullptr);  // case-sensitive
    uint8_t check[16];
    first->MakeCheckValue(check);
    EXPECT_EQ(s.FindPasswordByCheckValue(check), first);

    s.SetProgressSteps(0);
    // The step is 100 divided by the number of steps, 20 giving 5; zero steps give 100 instead of
    // a division by zero.
    EXPECT_EQ(s.GetProgressStep(), 100);
    s.SetProgressSteps(20);
    EXPECT_EQ(s.GetProgressStep(), 5);
    s.SetPrivateDir("  /tmp/x ");
    // Surrounding blanks are trimmed and a backslash is appended, while an empty setting below
    // still yields a directory.
    EXPECT_EQ(s.GetPrivateDir(), "/tmp/x\\");
    s.SetPrivateDir("");
    EXPECT_FALSE(s.GetPrivateDir().empty());

    InstallDataSessionFactory(Engine());
    TEngineSession* made = Engine().CreateSession();
    // CreateSession returns the base type, so the cast shows that the installed factory made the
    // session.
    EXPECT_NE(dynamic_cast<TDataSession*>(made), nullptr);
    Engine().FreeSession(made);
}

}  // namespace
}  // namespace tarn
