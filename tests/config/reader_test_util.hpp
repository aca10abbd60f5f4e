// Helpers for the reader tests: read a document and give back the record or
// the message the user would see.
#pragma once

#include "config/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vestrel::config::testing {

// The text of the error, or "ok" when the document reads.
inline std::string config_message(const std::string& doc) {
    auto r = read_config_text(doc);
    return r ? "ok" : r.error().display();
}

// The message alone (no position block), or "ok".
inline std::string bare_message(const std::string& doc) {
    auto r = read_config_text(doc);
    return r ? "ok" : r.error().message;
}

inline Config read_ok(const std::string& doc) {
    auto r = read_config_text(doc);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().display());
    return r ? *r : Config{};
}

// The action under [keys.1] action of a one-key document.
inline Action key_action(const std::string& inline_action) {
    Config c = read_ok("keys.1.action = " + inline_action + "\n");
    if (!c.keys.count("1") || !c.keys.at("1").action) {
        ADD_FAILURE() << "no action read from " << inline_action;
        return Action{};
    }
    return *c.keys.at("1").action;
}

struct MessageCase {
    std::string doc;
    std::string message;
};

inline std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.doc; }

}  // namespace vestrel::config::testing
