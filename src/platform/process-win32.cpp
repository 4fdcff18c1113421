// Windows flavour of the process layer: only openUrl differs in its choice of opener; the rest
// comes with the Windows port.
#include "platform/process.h"

namespace brackle::platform {

void openUrl(const std::string& url) noexcept {
    startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

}  // namespace brackle::platform
