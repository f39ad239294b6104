#pragma once
// `Undo`: runs one undo step of a failed operation of the execution layer. An undo that fails
// itself cannot be reported better than the error that caused it, which is the one that
// propagates, so its own error is dropped.

namespace wrendb {

template <typename F>
void Undo(F&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace wrendb
