// A fixed-capacity ring of the newest bytes: appending past the capacity drops the oldest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : buf_(capacity) {}

    // Appends bytes; answers how many of the oldest bytes were dropped to make room.
    std::size_t append(std::string_view bytes);
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buf_.size(); }
    // The bytes from `offset` (0 = oldest held) to the end.
    std::string copy_from(std::size_t offset) const;

private:
    std::vector<char> buf_;
    std::size_t head_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
};

}  // namespace vek::shell
