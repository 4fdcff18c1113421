#include "platform/loopback_server.h"

#include <thread>

#include <httplib.h>

#include "core/ascii.h"
#include "core/error.h"

namespace brackle::platform {

std::string LoopbackRequest::param(std::string_view name) const { return firstValue(query, name); }

namespace {

bool fromLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

struct LoopbackServer::Impl {
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
    // The library's own choice shares the port (SO_REUSEPORT, or SO_REUSEADDR on Windows), so that
    // another local program could take the browser's redirect.
    impl_->server.set_socket_options(
        [](socket_t socket) { setExclusiveListenerOptions(static_cast<std::intptr_t>(socket)); });
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port < 0) throw Error("listen tcp 127.0.0.1:0: cannot open a loopback port");
}

LoopbackServer::~LoopbackServer() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::serve(LoopbackHandler handler) {
    auto dispatch = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        if (!fromLoopback(req.remote_addr)) {
            res.status = 403;
            res.set_content("forbidden\n", "text/plain; charset=utf-8");
            return;
        }
        LoopbackRequest request;
        request.method = req.method;
        request.path = req.path;
        for (const auto& [key, value] : req.params) request.query.emplace_back(key, value);
        LoopbackResponse response = handler(request);
        res.status = response.status;
        res.set_content(response.body, response.contentType.c_str());
    };
    // One handler for every path and method.
    impl_->server.Get(".*", dispatch);
    impl_->server.Post(".*", dispatch);
    impl_->server.Put(".*", dispatch);
    impl_->server.Delete(".*", dispatch);
    impl_->server.Patch(".*", dispatch);
    impl_->server.Options(".*", dispatch);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

}  // namespace brackle::platform
