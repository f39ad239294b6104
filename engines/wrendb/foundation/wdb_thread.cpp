#include "engines/wrendb/foundation/wdb_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/base/exception.h"

namespace wrendb {

namespace {

constexpr uint8_t kMaxPriority = 6;
constexpr int kNiceOffsets[kMaxPriority + 1] = {19, 10, 5, 0, -5, -10, -19};

int ProcessNice() {
    static const int nice = [] {
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno == 0 ? value : 0;
    }();
    return nice;
}

}  // namespace

TWDBThread::TWDBThread(bool createSuspended)
    : FCreateSuspended(createSuspended),
      FSuspended(createSuspended),
      FSuspendCount(createSuspended ? 1 : 0) {}

TWDBThread::~TWDBThread() {
    TerminateAndWait();
    if (FThread.joinable()) {
        // Finished but not yet joined: the thread is leaving its procedure.
        FThread.join();
    }
}

void TWDBThread::AfterConstruction() {
    if (!FCreateSuspended && !FStarted) {
        StartThread();
    }
}

void TWDBThread::CheckThreadError(int32_t code) {
    if (code == 0) {
        return;
    }
    throw platform::Exception(
        FormatText(u"Thread error: %s (%s)", {GetSystemErrorMessage(code), IntegerToStr(code)}));
}

void TWDBThread::StartThread() {
    try {
        FThread = std::thread(&TWDBThread::EngineThreadProc, this);
    } catch (const std::system_error& e) {
        CheckThreadError(e.code().value() != 0 ? e.code().value() : EAGAIN);
    }
    {
        std::unique_lock guard(FStartMutex);
        FStartCondition.wait(guard, [this] { return FIdKnown; });
    }
    FStarted = true;
    try {
        ApplyPriority();
    } catch (...) {
        OpenGate();
        throw;
    }
    OpenGate();
}

void TWDBThread::OpenGate() {
    // The last touch of the object by the starting thread: a FreeOnTerminate thread may free
    // itself as soon as the gate is open, so notify while the mutex is still held.
    std::lock_guard guard(FStartMutex);
    FGateOpen = true;
    FStartCondition.notify_all();
}

void TWDBThread::ApplyPriority() {
    const int target = std::clamp(ProcessNice() + kNiceOffsets[FPriority], -20, 19);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), target) != 0) {
        const int code = errno;
        // Raising a priority needs a right that ordinary processes lack; the thread keeps its
        // priority. A thread that has just ended is no failure either.
        if (code != EACCES && code != EPERM && code != ESRCH) {
            CheckThreadError(code);
        }
    }
}

void TWDBThread::SetPriority(uint8_t priority) {
    FPriority = std::min(priority, kMaxPriority);
    if (FStarted && !Finished()) {
        ApplyPriority();
    }
}

void TWDBThread::Resume() {
    if (FSuspendCount <= 0) {
        return;
    }
    --FSuspendCount;
    if (FSuspendCount == 0) {
        // A Linux thread cannot be suspended once running, so a count that reaches 0 always
        // belongs to a thread created suspended and not yet started. The state is final before
        // the thread starts: it may free itself at once.
        FSuspended = false;
        if (!FStarted) {
            StartThread();
        }
    }
}

void TWDBThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
}

int32_t TWDBThread::WaitFor() {
    if (!FStarted) {
        CheckThreadError(EINVAL);
    }
    if (std::this_thread::get_id() == FThread.get_id()) {
        CheckThreadError(EDEADLK);
    }
    std::lock_guard guard(FJoinMutex);
    if (FThread.joinable()) {
        try {
            FThread.join();
        } catch (const std::system_error& e) {
            CheckThreadError(e.code().value());
        }
    }
    return FReturnValue;
}

void TWDBThread::TerminateAndWait() noexcept {
    if (!FStarted || Finished()) {
        return;
    }
    Terminate();
    if (std::this_thread::get_id() == FThread.get_id()) {
        return;
    }
    std::lock_guard guard(FJoinMutex);
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TWDBThread::DoTerminate() {
    if (OnTerminate) {
        OnTerminate(*this);
    }
}

void TWDBThread::EngineThreadProc(TWDBThread* thread) {
    {
        std::unique_lock guard(thread->FStartMutex);
        thread->FThreadID = static_cast<uint32_t>(syscall(SYS_gettid));
        thread->FIdKnown = true;
        thread->FStartCondition.notify_all();
        thread->FStartCondition.wait(guard, [thread] { return thread->FGateOpen; });
    }
    if (!thread->Terminated()) {
        try {
            thread->Execute();
        } catch (...) {
            // The engine drops an exception that escapes Execute; the thread ends normally.
        }
    }
    const bool freeIt = thread->FreeOnTerminate();
    try {
        thread->DoTerminate();
    } catch (...) {
        // OnTerminate has nobody to report to either.
    }
    thread->FFinished.store(true, std::memory_order_release);
    if (freeIt) {
        thread->FThread.detach();
        delete thread;
    }
}

}  // namespace wrendb
