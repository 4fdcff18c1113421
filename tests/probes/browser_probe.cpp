// Plays the user's browser for sign-in tests: started as the system's URL opener with the
// authorization URL as its last argument (the opener's own arguments may come before it), it follows the authorization server's redirect to the loopback callback,
// or tampers with it first, as BROWSER_PROBE_MODE says:
//   follow       deliver the redirect as it is
//   twice        deliver it, then load it again (a reload)
//   wrong-state  deliver it with a forged state
//   no-code      deliver it without the code
//   none         deliver nothing (the user pastes the fallback code instead)
// It writes the URL it was given to $BROWSER_PROBE_LOG/url and every answer of the callback to
// $BROWSER_PROBE_LOG/answers, each file written whole under its final name. Standard output is the
// client's, so nothing is printed there. Every request is bounded by a short time-out.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace {

struct Url {
    std::string origin;  // scheme://host:port
    std::string target;  // path?query
};

Url splitUrl(const std::string& url) {
    std::size_t hostStart = url.find("://");
    std::size_t pathStart = hostStart == std::string::npos ? std::string::npos : url.find('/', hostStart + 3);
    if (pathStart == std::string::npos) return {url, "/"};
    return {url.substr(0, pathStart), url.substr(pathStart)};
}

// The same target with one query parameter replaced (or dropped when value is null).
std::string withParam(const std::string& target, const std::string& name, const char* value) {
    std::size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    std::string out;
    std::size_t pos = 0;
    while (pos <= query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(pos, end - pos);
        pos = end + 1;
        if (pair.empty()) continue;
        if (pair.substr(0, pair.find('=')) == name) continue;
        out += (out.empty() ? "" : "&") + pair;
    }
    if (value != nullptr) out += (out.empty() ? "" : "&") + name + "=" + value;
    return path + "?" + out;
}

void writeWhole(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    std::ofstream(partial, std::ios::binary | std::ios::trunc) << text;
    std::remove(path.c_str());  // Windows renames onto no existing file
    std::rename(partial.c_str(), path.c_str());
}

httplib::Result get(const Url& url) {
    httplib::Client client(url.origin);
    client.set_url_encode(false);  // the URLs are encoded already
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client.Get(url.target.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = std::getenv("BROWSER_PROBE_MODE");
    const char* log = std::getenv("BROWSER_PROBE_LOG");
    if (argc < 2 || mode == nullptr || log == nullptr) return 2;
    const std::string url = argv[argc - 1];
    const std::string logDir = log;
    writeWhole(logDir + "/url", url);
    if (std::string(mode) == "none") return 0;

    auto authorization = get(splitUrl(url));
    if (!authorization || authorization->status / 100 != 3) return 1;
    // The HTTP library hands the Location header over percent-decoded; blanks must be encoded
    // again before the URL can be requested (the test values hold no other such characters).
    std::string location;
    for (char c : authorization->get_header_value("Location")) location += c == ' ' ? std::string("%20") : std::string(1, c);
    Url callback = splitUrl(location);
    if (std::string(mode) == "wrong-state") callback.target = withParam(callback.target, "state", "forged");
    if (std::string(mode) == "no-code") callback.target = withParam(callback.target, "code", nullptr);

    std::string answers;
    const int loads = std::string(mode) == "twice" ? 2 : 1;
    for (int i = 0; i < loads; ++i) {
        auto answer = get(callback);
        if (!answer) {
            answers += "no answer\n---\n";
            continue;
        }
        answers += std::to_string(answer->status) + " " + answer->get_header_value("Content-Type") + "\n" +
                   answer->body + "\n---\n";
    }
    writeWhole(logDir + "/answers", answers);
    return 0;
}
