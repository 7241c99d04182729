/*
 * Bytes enter at the tail and are read back oldest first. Until the vector reaches the capacity it
 * is plain growing storage with the oldest byte at index 0; the first append that would overflow
 * sizes it to the full capacity, and from then on positions wrap.
 */
#include "shell/pty/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace vek::shell {

std::size_t ByteRing::append(std::string_view bytes) {
    const std::size_t cap = capacity_;
    if (cap == 0) return bytes.size();
    if (buf_.size() < cap) {
        // Still growing: the oldest byte is at the start and the buffer is exactly full.
        if (bytes.size() <= cap - buf_.size()) {
            if (buf_.capacity() < buf_.size() + bytes.size())
                buf_.reserve(std::min(cap, std::max(buf_.size() * 2, buf_.size() + bytes.size())));
            buf_.insert(buf_.end(), bytes.begin(), bytes.end());
            size_ = buf_.size();
            return 0;
        }
        buf_.reserve(cap);  // exactly: a resize alone would double the allocation
        buf_.resize(cap);
    }
    std::size_t dropped = 0;
    // With capacity 8, 5 bytes held and 10 arriving, 5 + 10 - 8 = 7 are dropped: the 5 held and
    // the first 2 new ones.
    if (bytes.size() >= cap) {
        dropped = size_ + bytes.size() - cap;
        bytes = bytes.substr(bytes.size() - cap);
        std::memcpy(buf_.data(), bytes.data(), cap);
        head_ = 0;
        size_ = cap;
        return dropped;
    }
    if (size_ + bytes.size() > cap) {
        dropped = size_ + bytes.size() - cap;
        head_ = (head_ + dropped) % cap;
        size_ -= dropped;
    }
    // With capacity 8, head_ 6 and size_ 1, three bytes start at index 7: one goes there, two wrap
    // to the front.
    std::size_t tail = (head_ + size_) % cap;
    std::size_t first = std::min(bytes.size(), cap - tail);
    std::memcpy(buf_.data() + tail, bytes.data(), first);
    std::memcpy(buf_.data(), bytes.data() + first, bytes.size() - first);
    size_ += bytes.size();
    return dropped;
}

std::string ByteRing::copy_from(std::size_t offset) const {
    // Also keeps an empty buffer from reaching the modulo by zero below.
    if (offset >= size_) return {};
    const std::size_t cap = buf_.size();
    std::size_t n = size_ - offset;
    std::size_t start = (head_ + offset) % cap;
    std::string out;
    out.reserve(n);
    std::size_t first = std::min(n, cap - start);
    out.append(buf_.data() + start, first);
    out.append(buf_.data(), n - first);
    return out;
}

}  // namespace vek::shell
