#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"

namespace brackle {

// The command index is a small file beside the cache with every tool's command and summary, so
// that tab completion lists the commands without reading a catalogue of many megabytes. It names
// the stamp (platform::fileStamp) of the cache file it was made from and is believed only while
// the file at the cache path still has that stamp; it holds nothing that the cache does not.
// It also names the fetched text that cache file was written from (fetchedTextMark), so that a
// tool command that fetches that same text again knows the cache holds it already.

// The path of the command index that belongs to the cache file at cachePath.
std::string commandIndexPath(std::string_view cachePath);

// What names a fetched tools/list result (its text as received, before any reading) and the
// program that wrote a cache file from it: the same text gives the same cache file only in the
// same version, whose reading and writing rules it was checked and written by. The text is named
// by its SHA-256 digest, so that nobody who writes part of a catalogue can make a changed one pass
// for the one cached before.
std::string fetchedTextMark(std::string_view fetchedText);

// The text of the command index of cat, whose cache file has the stamp cacheStamp and was written
// from the fetched text marked source (fetchedTextMark; empty when not known): a first line naming
// both, then one line per tool in catalogue order, its command and summary apart by a tab.
// Commands that hold a control character are left out: no line carries them, and nobody could
// type them.
std::string encodeCommandIndex(std::string_view cacheStamp, std::string_view source, const Catalog& cat);

// The summaries that index text lists, when it names the stamp cacheStamp and reads whole; nothing
// otherwise.
std::optional<std::vector<CommandSummary>> decodeCommandIndex(std::string_view text, std::string_view cacheStamp);

// Makes the command index beside cachePath that of cat, whose cache file has the stamp
// cacheStamp and was written from the fetched text marked source, unless the index there already
// names both; either way removes the stale temporaries of killed index saves. Never fails:
// without an index that fits, completion reads the cache itself.
void keepCommandIndex(const std::string& cachePath, std::string_view cacheStamp, std::string_view source,
                      const Catalog& cat) noexcept;

// Whether the command index beside cachePath was made from the cache file with the stamp
// cacheStamp; that file was then written by this program, laid out as the cache writes it.
bool commandIndexBelongsTo(const std::string& cachePath, std::string_view cacheStamp);

// Whether the cache file at cachePath with the stamp cacheStamp was written by this version from
// the fetched text marked source, as its command index says; false for an empty mark, and for
// either file where another user could have put it.
bool cacheWrittenFrom(const std::string& cachePath, std::string_view cacheStamp, std::string_view source);

// The summaries of the command index, when it was made from the cache file now at cachePath and
// lists at least one tool; nothing otherwise. Reads the index and the cache file's stamp alone.
std::optional<std::vector<CommandSummary>> loadCommandIndex(const std::string& cachePath);

}  // namespace brackle
