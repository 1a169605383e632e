/*
 * Keeps a window of file words in memory and hands out its bits. InitBuffer has to succeed first,
 * then LoadBuffer or MoveTo places the window, and ReadBits advances bitIndex_ from there,
 * refilling near the end. Loads and refills both go through ReadWords, which converts the bytes to
 * host words and zero-fills what the file did not deliver. windowPosition_, bitIndex_ and
 * validBits_ shift together with the data, so a bit index keeps naming the same place in the file.
 */
#include "ape/decode/CUnBitArrayBase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ape/format/ByteOrder.h"
#include "engine/ErrorCode.h"

namespace audiodec {

int CUnBitArrayBase::InitBuffer(CIO* io, int bytes, int version) {
    if (io == nullptr || bytes < 8) {
        return ERR_BAD_ARGUMENT;
    }
    bufferWords_ = static_cast<uint32_t>(bytes) / 4;
    bufferBytes_ = bufferWords_ * 4;
    bufferBits_ = bufferWords_ * 32;
    version_ = version;
    io_ = io;
    bitIndex_ = 0;
    windowLoaded_ = false;
    windowPosition_ = nextRead_ = std::max<int64_t>(0, io->GetPosition());
    // The trailing parentheses zero the array, which is what clears the spare word; ReadWords is
    // never asked to fill it.
    wordBuffer_.reset(new (std::nothrow) uint32_t[bufferWords_ + 1]());
    if (!wordBuffer_) {
        bufferWords_ = bufferBytes_ = bufferBits_ = 0;
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int CUnBitArrayBase::ReadWords(uint32_t firstWord, uint32_t bytes) {
    auto* target = reinterpret_cast<uint8_t*>(wordBuffer_.get() + firstWord);
    uint32_t got = 0;
    int result = 0;
    // Seeks only when someone else has moved the shared file position.
    if (io_->GetPosition() != nextRead_) {
        result = io_->Seek(nextRead_, SEEK_FROM_START);
    }
    if (result == 0) {
        result = io_->Read(target, bytes, &got);
    }
    // Advances by the full request even after a short or failed read, so nextRead_ stays in step
    // with the window's end.
    nextRead_ += bytes;
    if (result != 0) {
        got = 0;
        ++readFailures_;
    }
    if (got < bytes) {
        std::memset(target + got, 0, bytes - got);
    }
    validBits_ = firstWord * 32 + got * 8;
    for (uint32_t w = firstWord; w < firstWord + bytes / 4; ++w) {
        wordBuffer_[w] = LoadLE32(reinterpret_cast<const uint8_t*>(wordBuffer_.get() + w));
    }
    return result != 0 ? ERR_READ_FAILED : 0;
}

int CUnBitArrayBase::LoadBuffer(int64_t filePosition, uint32_t startBit) {
    bitIndex_ = startBit;
    windowLoaded_ = false;
    if (!wordBuffer_) {
        return ERR_READ_FAILED;
    }
    if (filePosition == -1) {
        filePosition = io_->GetPosition();
    }
    if (filePosition < 0 || io_->Seek(filePosition, SEEK_FROM_START) != 0) {
        ++readFailures_;
        return ERR_READ_FAILED;
    }
    windowPosition_ = nextRead_ = filePosition;
    windowLoaded_ = true;
    return ReadWords(0, bufferBytes_);
}

int CUnBitArrayBase::MoveTo(int64_t filePosition, uint32_t startBit) {
    const int64_t distance = filePosition - windowPosition_;
    // A negative distance or one that is not a whole number of words needs a reload. Otherwise 12
    // bytes on with startBit 8 becomes bit 12 / 4 * 32 + 8 = 104.
    if (windowLoaded_ && distance >= 0 && distance % 4 == 0 &&
        distance / 4 * 32 + startBit < bufferBits_) {
        bitIndex_ = static_cast<uint32_t>(distance / 4 * 32) + startBit;
        return 0;
    }
    return LoadBuffer(filePosition, startBit);
}

int CUnBitArrayBase::RefillBuffer() {
    uint32_t passed = bitIndex_ / 32;
    if (passed <= 1 || !wordBuffer_) {
        return 0;
    }
    if (passed > bufferWords_) {
        // Stepped past the window's end: skip the words never loaded, keep nothing.
        windowPosition_ += int64_t{passed} * 4;
        nextRead_ = windowPosition_;
        bitIndex_ = bitIndex_ % 32;
        return ReadWords(0, bufferBytes_);
    }
    const uint32_t moved = passed - 1;  // keep the word before the current one
    // With 4096 words and bitIndex_ 131000, passed is 4093 and moved is 4092: four words are kept,
    // and bitIndex_ becomes 56, bit 24 of word 1.
    std::memmove(wordBuffer_.get(), wordBuffer_.get() + moved,
                 static_cast<size_t>(bufferWords_ - moved) * 4);
    bitIndex_ -= moved * 32;
    windowPosition_ += int64_t{moved} * 4;
    // Taken before ReadWords, which overwrites validBits_.
    const uint32_t keptValid = validBits_ > moved * 32 ? validBits_ - moved * 32 : 0;
    const int result = ReadWords(bufferWords_ - moved, moved * 4);
    if (keptValid < (bufferWords_ - moved) * 32) {
        validBits_ = keptValid;  // the file had already ended inside the kept words
    }
    return result;
}

uint32_t CUnBitArrayBase::ReadBits(unsigned n) {
    if (bitIndex_ + n >= bufferBits_) {
        RefillBuffer();
    }
    const uint32_t w = bitIndex_ / 32;
    const unsigned left = 32 - (bitIndex_ % 32);
    bitIndex_ += n;
    // A full word is taken unmasked because shifting a 32-bit value by 32 is undefined.
    const uint32_t head = left == 32 ? wordBuffer_[w] : wordBuffer_[w] & ((1u << left) - 1);
    if (left >= n) {
        return head >> (left - n);
    }
    // For n = 12 with 4 bits left, head moves up by 8 and the top 8 bits of the next word fill the
    // gap.
    return (head << (n - left)) | (wordBuffer_[w + 1] >> (32 - (n - left)));
}

}  // namespace audiodec
