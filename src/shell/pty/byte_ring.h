// A fixed-capacity ring of the newest bytes: appending past the capacity drops the oldest.
// Its buffer grows with what was appended until the capacity is reached, so a ring that holds
// little (a short run's terminal, kept in the task list after it ended) costs little.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : capacity_(capacity) {}

    // Appends bytes; answers how many of the oldest bytes were dropped to make room.
    std::size_t append(std::string_view bytes);
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Bytes of memory the buffer holds now.
    std::size_t allocated() const { return buf_.capacity(); }
    // The bytes from `offset` (0 = oldest held) to the end.
    std::string copy_from(std::size_t offset) const;

private:
    std::size_t capacity_;
    std::vector<char> buf_;  // in order and growing until it first fills, a ring from then on
    std::size_t head_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
};

}  // namespace vek::shell
