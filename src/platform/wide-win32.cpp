/*
 * Carries text between the program's UTF-8 and the UTF-16 of the Windows API, and builds the wide
 * command lines that a child process parses. Both conversions call the system twice, first for the
 * length and then to fill a string of that size. systemMessage gets its text in UTF-16 and hands
 * it to utf8FromWide, so its callers see UTF-8 only.
 */
#include "platform/wide.h"

#include <windows.h>

namespace brackle::platform {

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    // The explicit length means that no terminating null is expected or counted, so a view into a
    // longer string converts correctly. A length of zero is an error for this call, hence the
    // early return above.
    int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

std::string systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE source = nullptr;
    // WinHTTP's codes (12001-12192) have their texts in its own module.
    if (code >= 12000 && code < 12200) {
        source = ::GetModuleHandleW(L"winhttp.dll");
        if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD length = ::FormatMessageW(flags, source, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Without an English text for the code, language 0 lets the system choose one by its own order
    // of languages.
    if (length == 0) {
        length = ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    }
    std::string message;
    if (length > 0 && buffer != nullptr) {
        message = utf8FromWide(std::wstring_view(buffer, length));
        ::LocalFree(buffer);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

// Adds no space before the argument; separating arguments is up to the caller. An empty argument
// becomes "", or the child would not see it at all.
void appendQuotedArgument(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line.append(argument);
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes are special to the parser only before a quote. One backslash and a quote
            // become three backslashes and a quote: two read as one backslash, the third escapes
            // the quote.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes before the closing quote are doubled, so that it stays a quote.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace brackle::platform
