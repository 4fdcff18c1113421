/*
 * Builds a three-tool catalog in memory and spells out the exact JSON text that stands for it. The
 * two must be changed together, since each field and byte of one has its counterpart in the other.
 */
#include "support/catalog_fixture.h"

#include <map>
#include <memory>
#include <vector>

namespace brackle::testing {

Catalog catalogFixture() {
    const PropSchema checks{"array", std::make_shared<PropSchema>(PropSchema{"object", nullptr, "", ""}), "d", "^x$"};
    // std::map sorts its keys, so z is listed first here while checks comes first in the JSON.
    // Control bytes, quotes and backslashes are escaped there; 0x7f, the UTF-8 bytes and </>& stay
    // as they are.
    Tool full{"a_b", "say \"hi\"\n\ttab\\ \xc3\xa9\x01\b\f\r\x7f\xe2\x80\xa8 </>&",
              ToolSchema{"object", std::map<std::string, PropSchema>{{"z", {"string", nullptr, "", ""}}, {"checks", checks}},
                         std::vector<std::string>{"checks"}}};
    Tool bare{"bare", "", ToolSchema{}};
    Tool empty{"empty", "", ToolSchema{"", std::map<std::string, PropSchema>{}, std::vector<std::string>{}}};
    return Catalog{{full, bare, empty}};
}

const std::string kCatalogFixtureJson =
    R"({"tools":[{"name":"a_b","description":"say \"hi\"\n\ttab\\ )"
    "\xc3\xa9"
    R"(\u0001\b\f\r)"
    "\x7f\xe2\x80\xa8"
    R"( </>&","inputSchema":{"type":"object","properties":{)"
    R"("checks":{"type":"array","items":{"type":"object","items":null,"description":"","pattern":""},"description":"d","pattern":"^x$"},)"
    R"("z":{"type":"string","items":null,"description":"","pattern":""}},"required":["checks"]}},)"
    R"({"name":"bare","description":"","inputSchema":{"type":"","properties":null,"required":null}},)"
    R"({"name":"empty","description":"","inputSchema":{"type":"","properties":{},"required":[]}}]})";

}  // namespace brackle::testing
