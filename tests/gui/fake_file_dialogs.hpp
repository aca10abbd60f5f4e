// Scripted file dialogs for the window tests: each call takes the next
// answer of its queue (an empty queue or an empty answer: cancelled), or
// fails while `fail_with` is set, and notes what it was asked.
#pragma once

#include "gui/platform/file_dialogs.hpp"

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::gui::test {

class FakeFileDialogs final : public FileDialogs {
public:
    struct Call {
        std::string title;
        std::string proposed_name;  // empty for open
        FileFilter filter;
        bool save = false;
        std::filesystem::path start_folder;  // open only
    };

    Choice save(const std::string& title, const std::string& proposed_name, const FileFilter& filter) override {
        calls.push_back({title, proposed_name, filter, true, {}});
        if (fail_with) return fail(*fail_with);
        return next(save_answers);
    }
    Choice open(const std::string& title, const FileFilter& filter,
                const std::filesystem::path& start_folder = {}) override {
        calls.push_back({title, {}, filter, false, start_folder});
        if (fail_with) return fail(*fail_with);
        return next(open_answers);
    }

    std::deque<std::optional<std::filesystem::path>> save_answers;
    std::deque<std::optional<std::filesystem::path>> open_answers;
    std::optional<std::string> fail_with;  // every dialog fails with this text
    std::vector<Call> calls;

private:
    static std::optional<std::filesystem::path> next(std::deque<std::optional<std::filesystem::path>>& q) {
        if (q.empty()) return std::nullopt;
        auto a = q.front();
        q.pop_front();
        return a;
    }
};

}  // namespace vestrel::gui::test
