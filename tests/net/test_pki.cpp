/*
 * Makes throwaway keys and certificates with OpenSSL's libcrypto. make_test_pki creates a P-256
 * key for each certificate, lets new_cert fill in and sign it, and writes both as PEM. The
 * authority has to come first, because its certificate and key sign the server and other-name
 * certificates; the untrusted one is given no issuer and signs itself. Failures caught by check()
 * end the run with a runtime_error, and the unique_ptr aliases free what was already made.
 */
#include "test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace vestrel::net::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores
// a copy and -1 appends it, so the extension built here still has to be freed.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by the issuer (itself when none).
Cert new_cert(EVP_PKEY* key, const char* common_name, const char* alt_names, X509* issuer, EVP_PKEY* issuer_key,
              bool authority) {
    // Kept across calls, so certificates from the same authority get different serial numbers, as
    // X.509 requires.
    static long serial = 1;
    Cert cert(X509_new(), &X509_free);
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Starts an hour in the past, so a slightly slow clock does not reject it, and ends 30 days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    // The subject must be complete by now: a self-signed certificate copies it as its issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Only this branch reads alt_names, which is why the authority can pass null.
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
    }
    // Signing comes last because the signature covers every field set above; X509_sign returns the
    // signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "writing a certificate");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "writing a key");
    // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without
    // a prompt.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir) {
    TestPki pki{dir / "ca.pem",          dir / "server.pem",    dir / "server.key", dir / "other.pem",
                dir / "other.key",       dir / "untrusted.pem", dir / "untrusted.key"};
    constexpr const char* kLoopbackNames = "DNS:localhost,IP:127.0.0.1";
    Key ca_key = new_key();
    Cert ca = new_cert(ca_key.get(), "vestrel test authority", nullptr, nullptr, nullptr, true);
    write_cert(pki.ca_file, ca.get());

    Key server_key = new_key();
    write_cert(pki.server_cert, new_cert(server_key.get(), "localhost", kLoopbackNames, ca.get(), ca_key.get(), false).get());
    write_key(pki.server_key, server_key.get());

    // The chain to the authority is valid here, so only a client's host name check can reject this
    // certificate on loopback.
    Key other_key = new_key();
    write_cert(pki.other_name_cert,
               new_cert(other_key.get(), "elsewhere.example", "DNS:elsewhere.example", ca.get(), ca_key.get(), false).get());
    write_key(pki.other_name_key, other_key.get());

    Key lone_key = new_key();
    write_cert(pki.untrusted_cert, new_cert(lone_key.get(), "localhost", kLoopbackNames, nullptr, nullptr, false).get());
    write_key(pki.untrusted_key, lone_key.get());
    return pki;
}

}  // namespace vestrel::net::testing
