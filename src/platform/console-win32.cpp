#include "platform/console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "platform/wide.h"

namespace brackle::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        if (argc <= 1) return {};
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

namespace {

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Writes UTF-8 to a console window as UTF-16, which shows every character whatever the console's
// code page. A character split across two writes waits for its remaining bytes.
class ConsoleOutput : public std::streambuf {
public:
    explicit ConsoleOutput(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~ConsoleOutput() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (flushWhole() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flushWhole(); }

private:
    // Writes every complete character in the buffer and keeps an incomplete one at its start.
    int flushWhole() {
        std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        std::size_t whole = completeLength(buffer_, size);
        int result = 0;
        if (whole > 0) {
            std::wstring wide = wideFromUtf8(std::string_view(buffer_, whole));
            DWORD written = 0;
            if (!::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
                result = -1;
            }
        }
        std::size_t rest = size - whole;
        for (std::size_t i = 0; i < rest; ++i) buffer_[i] = buffer_[whole + i];
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(rest));
        return result;
    }

    // The length of text without a UTF-8 sequence cut off at its end.
    static std::size_t completeLength(const char* text, std::size_t size) {
        std::size_t back = 0;
        while (back < 3 && back < size && (static_cast<unsigned char>(text[size - 1 - back]) & 0xC0) == 0x80) ++back;
        if (back == size) return size;
        const auto lead = static_cast<unsigned char>(text[size - 1 - back]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return need > back + 1 ? size - 1 - back : size;
    }

    HANDLE console_;
    char buffer_[4096];
};

// Reads a console window's UTF-16 input as UTF-8.
class ConsoleInput : public std::streambuf {
public:
    explicit ConsoleInput(HANDLE console) : console_(console) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        wchar_t wide[1024];
        DWORD got = 0;
        if (!::ReadConsoleW(console_, wide, 1024, &got, nullptr) || got == 0) return traits_type::eof();
        // Ctrl+Z at the start of a line is the console's end of input.
        if (got >= 1 && wide[0] == 0x1A) return traits_type::eof();
        std::size_t count = got;
        // A high surrogate at the end waits for its partner in the next read.
        if (pending_ != 0) {
            text_ = utf8FromWide(std::wstring(1, pending_) + std::wstring(wide, count));
            pending_ = 0;
        } else {
            if (count > 0 && wide[count - 1] >= 0xD800 && wide[count - 1] < 0xDC00) pending_ = wide[--count];
            text_ = utf8FromWide(std::wstring_view(wide, count));
        }
        // The console ends lines with CR LF; the program reads LF, as from any other terminal.
        std::string lines;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') continue;
            lines += text_[i];
        }
        text_ = std::move(lines);
        if (text_.empty()) return underflow();
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    HANDLE console_;
    std::string text_;
    wchar_t pending_ = 0;
};

}  // namespace

struct StandardStreams::Impl {
    std::unique_ptr<std::streambuf> in, out, err;
    std::streambuf* previousIn = nullptr;
    std::streambuf* previousOut = nullptr;
    std::streambuf* previousErr = nullptr;
};

StandardStreams::StandardStreams() : impl_(std::make_unique<Impl>()) {
    // Pipes and files get the bytes as they are: JSON on standard output and a "-file -" value on
    // standard input are data, and the C runtime's text mode would turn LF into CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (isConsole(in)) {
        impl_->in = std::make_unique<ConsoleInput>(in);
        impl_->previousIn = std::cin.rdbuf(impl_->in.get());
    }
    if (isConsole(out)) {
        impl_->out = std::make_unique<ConsoleOutput>(out);
        impl_->previousOut = std::cout.rdbuf(impl_->out.get());
    }
    if (isConsole(err)) {
        impl_->err = std::make_unique<ConsoleOutput>(err);
        impl_->previousErr = std::cerr.rdbuf(impl_->err.get());
    }
}

StandardStreams::~StandardStreams() {
    if (impl_->out) std::cout.flush();
    if (impl_->err) std::cerr.flush();
    if (impl_->previousIn != nullptr) std::cin.rdbuf(impl_->previousIn);
    // A sign-in's fallback reader may still be blocked in this buffer when the program ends; it
    // is left to the end of the process rather than freed under that thread.
    (void)impl_->in.release();
    if (impl_->previousOut != nullptr) std::cout.rdbuf(impl_->previousOut);
    if (impl_->previousErr != nullptr) std::cerr.rdbuf(impl_->previousErr);
}

}  // namespace brackle::platform
