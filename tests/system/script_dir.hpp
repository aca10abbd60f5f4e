// A temporary folder for small fake programs: shell scripts that record
// their arguments and print canned output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::testing {

class ScriptDir {
public:
    ScriptDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vestrel-system-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScriptDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScriptDir(const ScriptDir&) = delete;
    ScriptDir& operator=(const ScriptDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes an executable /bin/sh script; DIR in the body is the folder.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string p = file(name);
        write(name, "#!/bin/sh\nDIR='" + path_.string() + "'\n" + body + "\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p;
    }

    // A script that appends its arguments, one per line, to NAME.args, then
    // runs the rest of the body.
    std::string recorder(const std::string& name, const std::string& body = "") const {
        return script(name, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$DIR/" + name + ".args\"; done\n" + body);
    }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream out(file(name), std::ios::binary);
        out << content;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

    // The arguments a recorder got, one per element.
    std::vector<std::string> args_of(const std::string& name) const {
        std::vector<std::string> out;
        std::istringstream in(read(name + ".args"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Waits until a detached program has written the file (a generous bound
    // against a hang, not a speed check).
    bool wait_for(const std::string& name) const {
        for (int i = 0; i < 1000; ++i) {
            if (exists(name)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::filesystem::path path_;
};

}  // namespace vestrel::testing
