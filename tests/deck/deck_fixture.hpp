// A simulated controller found and connected through the program's device
// layer.
#pragma once

#include "deck/deck.hpp"
#include "deck/models.hpp"
#include "sim_device.hpp"
#include "test_pictures.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vestrel::deck {

using Texts = std::vector<std::string>;

class DeckTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    std::string id;

    FoundDevice find(sim::SimDevice device) {
        id = sim->add(std::move(device));
        auto found = find_supported_device(sim);
        EXPECT_TRUE(found.ok()) << fmt::format("{:#}", found.error());
        EXPECT_TRUE(found.ok() && found->has_value());
        return found.ok() && found->has_value() ? **found : FoundDevice{};
    }

    Deck connect(sim::SimDevice device) {
        const FoundDevice found = find(std::move(device));
        if (!found.model) throw std::runtime_error("no supported device found");
        auto deck = connect_device(found);
        if (!deck.ok()) throw std::runtime_error(fmt::format("{:#}", deck.error()));
        return std::move(deck).value();
    }

    // The wire so far as command texts; every report must fit the protocol.
    Texts wire() {
        const auto log = sim->wire(1024);
        EXPECT_TRUE(log.problems.empty()) << ::testing::PrintToString(log.problems);
        return log.texts();
    }
};

}  // namespace vestrel::deck
