// A large configuration for the benchmarks that load or start with one: any
// number of pages whose controls use every action kind (long inline actions,
// sequences, German labels), the same for the same number of pages.
#pragma once

#include "config/records.hpp"

#include <cstddef>
#include <set>
#include <string>

namespace vestrel::bench {

// `pages` pages behind the start page, every service set up; page links go
// to pages of this configuration.
config::Config large_config(size_t pages);

// The file exactly as the program saves it: the save header and the TOML
// text. Ends the process with the writer's error on failure.
std::string saved_config_file(size_t pages);

// The action kinds used by an action and its steps.
void collect_kinds(const config::Action& a, std::set<config::ActionKind>& kinds);

}  // namespace vestrel::bench
