#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "io/ErrorCodes.h"

namespace audiodec {

// A history buffer whose most recent `historyLength` values always lie contiguously before the
// current position, so they can be handed to a dot product as a plain array. Instead of
// wrapping indices it rolls the history back to the start once every `windowLength` advances.
template <typename T>
class CSlidingWindow {
  public:
    int Allocate(int windowLength, int historyLength) {
        const size_t length =
            static_cast<size_t>(windowLength) + static_cast<size_t>(historyLength);
        buffer_.reset(new (std::nothrow) T[length]);
        if (!buffer_) {
            windowLength_ = historyLength_ = 0;
            current_ = nullptr;
            return ERR_OUT_OF_MEMORY;
        }
        windowLength_ = windowLength;
        historyLength_ = historyLength;
        Clear();
        return 0;
    }

    void Clear() {
        std::memset(buffer_.get(), 0, (static_cast<size_t>(historyLength_) + 1) * sizeof(T));
        current_ = buffer_.get() + historyLength_;
    }

    void Advance() {
        ++current_;
        if (current_ == buffer_.get() + windowLength_ + historyLength_) {
            // The ranges overlap when the history is longer than the window.
            std::memmove(buffer_.get(), current_ - historyLength_,
                         static_cast<size_t>(historyLength_) * sizeof(T));
            current_ = buffer_.get() + historyLength_;
        }
    }

    // For owners that advance several windows together and count the steps themselves: Step
    // moves on without the end check, Roll moves the history back once windowLength steps were
    // made since the last Clear or Roll.
    void Step() { ++current_; }
    void Roll() {
        std::memmove(buffer_.get(), current_ - historyLength_,
                     static_cast<size_t>(historyLength_) * sizeof(T));
        current_ = buffer_.get() + historyLength_;
    }

    // The element being produced; [-k] is the value k advances back.
    T* Current() { return current_; }
    const T* Current() const { return current_; }
    T& operator[](int offset) { return current_[offset]; }

  private:
    std::unique_ptr<T[]> buffer_;
    T* current_ = nullptr;
    int historyLength_ = 0;
    int windowLength_ = 0;
};

}  // namespace audiodec
