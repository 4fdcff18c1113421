#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

namespace brackle::platform {

// How many bytes after the end of a padded text may be read: JSON readers that scan a block at a
// time look that far past the last byte.
inline constexpr std::size_t kReadAheadBytes = 64;

// Read-only text followed by kReadAheadBytes bytes that may be read (and are never written).
class PaddedView {
public:
    // Empty text, padded.
    PaddedView() = default;
    // Takes the caller's word that kReadAheadBytes after text may be read.
    static PaddedView assumePadded(std::string_view text) {
        PaddedView view;
        view.text_ = text;
        return view;
    }
    // The text, without the padding.
    std::string_view text() const { return text_; }

private:
    static constexpr char kNothing[kReadAheadBytes] = {};
    std::string_view text_{kNothing, 0};
};

// A byte buffer whose content is always followed by kReadAheadBytes readable bytes, so a JSON
// reader can read it where it lies. Pages of reserved room cost nothing until they are written.
class PaddedBytes {
public:
    PaddedBytes() = default;
    // A padded copy of text.
    explicit PaddedBytes(std::string_view text);
    PaddedBytes(PaddedBytes&& other) noexcept;
    PaddedBytes& operator=(PaddedBytes&& other) noexcept;
    PaddedBytes(const PaddedBytes&) = delete;
    PaddedBytes& operator=(const PaddedBytes&) = delete;
    ~PaddedBytes();

    // Makes room for content of `bytes` in all, so appending up to it allocates nothing.
    void reserve(std::size_t bytes);
    // Appends bytes at the end.
    void append(std::string_view more);
    // Appends `more` bytes of unspecified value and returns where they start, for a read to fill.
    char* appendUninitialised(std::size_t more);
    // Drops bytes from the end so that `size` remain.
    void truncate(std::size_t size);
    // Keeps only `part`, which must lie within text(); nothing is moved or copied.
    void narrow(std::string_view part);

    // The content, without the padding.
    std::string_view text() const { return storage_ ? std::string_view(storage_.get() + begin_, end_ - begin_) : PaddedView().text(); }
    // The content as a padded view, valid while this buffer lives unchanged.
    PaddedView view() const { return PaddedView::assumePadded(text()); }
    // Bytes of content.
    std::size_t size() const { return end_ - begin_; }
    // True when there is no content.
    bool empty() const { return end_ == begin_; }
    // The text, for the many readers that take a string_view.
    operator std::string_view() const { return text(); }
    friend bool operator==(const PaddedBytes& a, std::string_view b) { return a.text() == b; }

private:
    void growTo(std::size_t capacity);
    void padEnd();

    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;  // bytes of content storage_ holds, padding not counted
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace brackle::platform
