#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "platform/padded_bytes.h"

namespace brackle {

// Reads a catalogue from JSON text (a tools/list result or the cache file) where it lies; throws
// the reader's error.
Catalog decodeCatalog(platform::PaddedView json);

// As decodeCatalog, for text without read-ahead room: reads a padded copy.
Catalog decodeCatalog(std::string_view json);

// The tool names of a catalogue, in order, checked as decodeCatalog checks the whole text but
// without building the catalogue; throws as decodeCatalog does.
std::vector<std::string> decodeToolNames(platform::PaddedView json);

// The cache file's bytes: compact, every field written, properties sorted, no final newline.
std::string encodeCatalog(const Catalog& cat);

}  // namespace brackle
