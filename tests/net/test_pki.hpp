// Certificates made at test time: a test authority, a server certificate it
// signed for localhost and 127.0.0.1, one it signed for another name only,
// and a self-signed one that nobody trusts. PEM files in the given folder.
#pragma once

#include <filesystem>

namespace vestrel::net::testing {

struct TestPki {
    std::filesystem::path ca_file;
    std::filesystem::path server_cert, server_key;          // localhost, 127.0.0.1
    std::filesystem::path other_name_cert, other_name_key;  // elsewhere.example only
    std::filesystem::path untrusted_cert, untrusted_key;    // self-signed, localhost, 127.0.0.1
};

TestPki make_test_pki(const std::filesystem::path& dir);

}  // namespace vestrel::net::testing
