/*
 * Lays out JSON text again with two spaces per level, in one pass over the characters and without
 * building a tree or checking the grammar. Strings are found with stringEnd and copied whole, so
 * brackets and blanks inside them have no effect. Output gathers in a BlockWriter before it
 * reaches the stream; the string overload runs the same pass into a memory stream.
 */
#include "json/reindent.h"

#include <sstream>

#include "json/scan.h"

namespace brackle::json {

namespace {

// Collects output in a block of its own and hands it to the stream a block at a time.
class BlockWriter {
public:
    // The extra quarter lets a block run somewhat past the limit before spill empties it, usually
    // without reallocating.
    explicit BlockWriter(std::ostream& out) : out_(out) { block_.reserve(kBlock + kBlock / 4); }
    // The last partial block reaches the stream only here, so the output is complete once the
    // writer is destroyed, and the stream must outlive it.
    ~BlockWriter() { flush(); }
    // A copy would hold the same pending text and write it a second time.
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void put(char c) {
        block_ += c;
        spill();
    }
    void append(std::string_view text) {
        // A long string token goes out in one piece rather than through the block.
        if (text.size() >= kBlock) {
            // Pending text goes first, or the long token would overtake it.
            flush();
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
            return;
        }
        block_.append(text);
        spill();
    }
    void newline(std::size_t depth) {
        block_ += '\n';
        block_.append(depth * 2, ' ');
        spill();
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    void spill() {
        if (block_.size() >= kBlock) flush();
    }
    void flush() {
        out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
        block_.clear();
    }

    std::ostream& out_;
    std::string block_;
};

}  // namespace

std::size_t nestingDepth(std::string_view s) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < s.size();) {
        switch (s[i]) {
        case '"':
            // Jumps past the whole token, so [{"a":"["}] has depth 2, not 3.
            i = stringEnd(s, i);
            continue;
        case '{':
        case '[':
            if (++depth > deepest) deepest = depth;
            break;
        case '}':
        case ']':
            // The depth is unsigned; without the test a stray closing bracket would wrap it to a
            // huge value.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
        ++i;
    }
    return deepest;
}

void reindent(std::ostream& stream, std::string_view s) {
    BlockWriter out(stream);
    std::size_t depth = 0;
    // After an opening bracket the line break waits for the next token, so that an empty
    // container stays on one line.
    bool pendingBreak = false;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        bool closing = c == '}' || c == ']';
        // For [1] the break is written when 1 arrives, at the depth already raised by the bracket.
        if (pendingBreak && !closing) out.newline(depth);
        switch (c) {
        case '{':
        case '[':
            out.put(c);
            ++depth;
            pendingBreak = true;
            ++i;
            continue;
        case '}':
        case ']':
            if (depth > 0) --depth;
            // A break still pending means the container is empty, so {} and [ ] close on the same
            // line.
            if (!pendingBreak) out.newline(depth);
            out.put(c);
            break;
        case ',':
            out.put(',');
            out.newline(depth);
            break;
        case ':':
            out.append(": ");
            break;
        case '"': {
            std::size_t end = stringEnd(s, i);
            out.append(s.substr(i, end - i));
            pendingBreak = false;
            i = end;
            continue;
        }
        default:
            // Numbers, true, false and null pass through one character at a time, exactly as
            // spelled.
            out.put(c);
            break;
        }
        pendingBreak = false;
        ++i;
    }
}

std::string reindent(std::string_view valid) {
    std::ostringstream out;
    reindent(out, valid);
    return std::move(out).str();
}

}  // namespace brackle::json
