/*
 * Keeps text in one heap block with kReadAheadBytes of slack beyond its capacity, so reading past
 * the end stays inside the allocation. Shrinking from either side only moves begin_ or end_.
 * Appends write at end_, and growth copies the live content to the front of a new block; both zero
 * the padding again.
 */
#include "platform/padded_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/memory.h"

namespace brackle::platform {

PaddedBytes::PaddedBytes(std::string_view text) { append(text); }

PaddedBytes::PaddedBytes(PaddedBytes&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)) {}

PaddedBytes& PaddedBytes::operator=(PaddedBytes&& other) noexcept {
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    return *this;
}

PaddedBytes::~PaddedBytes() = default;

void PaddedBytes::growTo(std::size_t capacity) {
    // Left uninitialised: only the pages that are written get faulted in.
    std::unique_ptr<char[]> grown(new char[capacity + kReadAheadBytes]);
    adviseLargeBuffer(grown.get(), capacity + kReadAheadBytes);
    if (storage_) std::memcpy(grown.get(), storage_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    storage_ = std::move(grown);
    capacity_ = capacity;
    padEnd();
}

void PaddedBytes::padEnd() { std::memset(storage_.get() + end_, 0, kReadAheadBytes); }

void PaddedBytes::reserve(std::size_t bytes) {
    // Counted from begin_, as room in front of it is not reused before the next growth.
    if (!storage_ || bytes > capacity_ - begin_) growTo(bytes);
}

char* PaddedBytes::appendUninitialised(std::size_t more) {
    // At least doubles, so small appends seldom copy: a full 100 bytes plus 10 grows to 200, plus
    // 150 to 250.
    if (!storage_ || more > capacity_ - end_) growTo(std::max(size() + more, 2 * size()));
    char* at = storage_.get() + end_;
    end_ += more;
    padEnd();
    return at;
}

void PaddedBytes::append(std::string_view more) {
    if (more.empty() && storage_) return;
    char* at = appendUninitialised(more.size());
    if (!more.empty()) std::memcpy(at, more.data(), more.size());
}

void PaddedBytes::truncate(std::size_t size) {
    // What follows the new end is old content, not zeros, but still readable.
    if (size < this->size()) end_ = begin_ + size;
}

void PaddedBytes::narrow(std::string_view part) {
    // An empty part may point outside the buffer, so no offset is taken from it.
    if (part.empty()) {
        begin_ = end_;
        return;
    }
    const std::string_view whole = text();
    const auto offset = static_cast<std::size_t>(part.data() - whole.data());
    begin_ += offset;
    end_ = begin_ + part.size();
}

}  // namespace brackle::platform
