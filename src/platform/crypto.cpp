/*
 * Rewrites the platform's base64 into the URL-safe form: the byte 0xFB gives "+w==", then "-w".
 */
#include "platform/crypto.h"

namespace brackle::platform {

std::string base64Url(std::string_view bytes) {
    std::string text = base64(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

}  // namespace brackle::platform
