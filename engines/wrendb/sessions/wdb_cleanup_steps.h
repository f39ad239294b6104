#pragma once
// `TWDBCleanupSteps`: the steps of a close that must all run even when one fails (closing a
// configuration, a database). Each step runs in turn; the first error is kept and raised once
// the caller has run them all, later ones are dropped. One thread.

#include <exception>
#include <utility>

namespace wrendb {

class TWDBCleanupSteps {
public:
    template <typename F>
    void Run(F&& step) noexcept {
        try {
            std::forward<F>(step)();
        } catch (...) {
            if (!FFailure) {
                FFailure = std::current_exception();
            }
        }
    }
    bool Failed() const noexcept { return static_cast<bool>(FFailure); }
    // Raises the first error, if any.
    void RaiseFirst() const {
        if (FFailure) {
            std::rethrow_exception(FFailure);
        }
    }

private:
    std::exception_ptr FFailure;
};

}  // namespace wrendb
