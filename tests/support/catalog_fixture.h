#pragma once
#include <string>

#include "catalog/catalog.h"

namespace brackle::testing {

// One tool of each shape the cache file must keep apart: absent vs empty maps and lists, nested
// items, empty texts, and text that needs escaping.
Catalog catalogFixture();

// catalogFixture() as the cache file holds it.
extern const std::string kCatalogFixtureJson;

}  // namespace brackle::testing
