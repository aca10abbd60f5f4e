// Reading a parsed TOML document into the configuration records, strictly:
// keys byte for byte, no conversion between value kinds, integer widths,
// defaults for absent keys, the first error ends the read.
#pragma once

#include "config/read_error.hpp"
#include "config/records.hpp"
#include "config/toml_document.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <string>

namespace vestrel::config {

template <class T>
using ReadResult = Result<T, ReadError>;

// The configuration file or a full backup: the root table as one Config.
// The error carries the document's text.
ReadResult<Config> deserialize_config_document(const toml::Document& doc);
// An exported page: the root table as one Page.
ReadResult<Page> deserialize_page_document(const toml::Document& doc);

// Parse and read in one step.
ReadResult<Config> read_config_text(std::string text);
ReadResult<Page> read_page_text(std::string text);

// Readers of single values (no document text attached).
ReadResult<Config> deserialize_config(const toml::Node& root);
ReadResult<Page> deserialize_page(const toml::Node& value);
ReadResult<Action> read_action(const toml::Node& value);
ReadResult<Rgb> read_color(const toml::Node& value);

// A path as the text the writer puts in the file; fails with
// "path contains invalid UTF-8 characters".
Result<std::string> serialize_path(const std::filesystem::path& p);

}  // namespace vestrel::config
