#pragma once

#include <cstdint>

namespace audiodec {

// The format's arithmetic is 32-bit two's complement and wraps; signed overflow is undefined in
// C++, so every step that may wrap goes through unsigned arithmetic here. Right shifts of signed
// values stay arithmetic (guaranteed since C++20).

inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapNeg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// a << n with the bits shifted out dropped, also for negative a.
inline int32_t WrapShl(int32_t a, unsigned n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

inline int16_t WrapAdd16(int16_t a, int16_t b) {
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}
inline int16_t WrapSub16(int16_t a, int16_t b) {
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint16_t>(a) - static_cast<uint16_t>(b)));
}

}  // namespace audiodec
