/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files. The
 * constructor builds a self-signed CA and keeps its key and certificate in memory, where issue()
 * takes them to sign each server certificate. Both follow one order: make_cert fills the common
 * fields, add_extension adds the rest, sign comes last because the signature covers everything
 * before it, and write_pem stores the result. A failure in a checked step throws
 * std::runtime_error through check().
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include <arpa/inet.h>

namespace vkf::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
// Closes a file whose write already failed; a successful write checks its own close.
struct FileClose {
    void operator()(FILE* file) const { (void)std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what + " failed");
    }
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Decides between an IP and a DNS entry in the subjectAltName; 16 bytes hold an IPv6 address, the
// larger of the two forms.
bool is_ip(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// Builds the extension from OpenSSL's text syntax. The context names the subject and issuer
// certificates, which "hash" and "keyid" read their keys from. X509_add_ext stores a copy, so ext
// is still freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "adding extension");
}

// A null issuer makes the certificate name itself as issuer. The validity bounds are seconds
// relative to now, negative for the past. The result is unsigned, so callers can still add
// extensions.
Cert make_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer, long valid_from, long valid_to) {
    static long serial = 1;
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    // Certificates of one issuer need distinct serials: the counter separates those of one run,
    // the clock those of different runs. At time 1700000123 the first certificate gets 123 * 1000
    // + 2 = 123002.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     ++serial + (static_cast<long>(::time(nullptr)) % 100000) * 1000);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), valid_from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_to);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vkfriends tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The subject identifier hashes the public key, so the key must be set by now. It also comes
    // before the authority identifier, which for a self-signed certificate is read from this same
    // certificate.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
}

void write_pem(const std::filesystem::path& file, X509* cert) {
    std::unique_ptr<FILE, FileClose> out(std::fopen(file.c_str(), "w"));
    check(out != nullptr && PEM_write_X509(out.get(), cert) == 1, "writing certificate");
    // Buffered data may reach the disk only at this close, so its result counts too. release()
    // keeps FileClose from closing the file a second time.
    check(std::fclose(out.release()) == 0, "writing certificate");
}

void write_pem(const std::filesystem::path& file, EVP_PKEY* key) {
    std::unique_ptr<FILE, FileClose> out(std::fopen(file.c_str(), "w"));
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    check(out != nullptr && PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing key");
    check(std::fclose(out.release()) == 0, "writing key");
}

constexpr long day = 24L * 60 * 60;

}  // namespace

struct TestCa::Keys {
    Key key;
    Cert cert;
};

TestCa::TestCa(std::filesystem::path folder)
    : folder_(std::move(folder)), ca_file_(folder_ / "ca.pem"), keys_(std::make_unique<Keys>()) {
    keys_->key = make_key();
    keys_->cert = make_cert("vkfriends test CA", keys_->key.get(), nullptr, -day, 30 * day);
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(keys_->cert.get(), keys_->key.get());
    write_pem(ca_file_, keys_->cert.get());
    write_pem(folder_ / "ca.key", keys_->key.get());
}

// Defined here, where Keys is a complete type, as unique_ptr needs to delete it.
TestCa::~TestCa() = default;

CertFiles TestCa::issue(const std::string& stem, const LeafOptions& options) {
    Key key = make_key();
    // An expired certificate was valid from ten days ago until yesterday; a usual one starts a day
    // back, which tolerates a peer's slow clock.
    const long from = options.expired ? -10 * day : -day;
    const long to = options.expired ? -day : 30 * day;
    X509* issuer = options.self_signed ? nullptr : keys_->cert.get();
    EVP_PKEY* issuer_key = options.self_signed ? key.get() : keys_->key.get();
    const std::string common_name = options.names.empty() ? "test server" : options.names.front();
    Cert cert = make_cert(common_name, key.get(), issuer, from, to);
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), cert.get(), NID_ext_key_usage, "serverAuth");
    if (!options.names.empty()) {
        std::string alt_names;
        for (const auto& name : options.names) {
            if (!alt_names.empty()) {
                alt_names += ',';
            }
            alt_names.append(is_ip(name) ? "IP:" : "DNS:").append(name);
        }
        add_extension(cert.get(), cert.get(), NID_subject_alt_name, alt_names);
    }
    sign(cert.get(), issuer_key);
    CertFiles files{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
    write_pem(files.cert, cert.get());
    write_pem(files.key, key.get());
    return files;
}

}  // namespace vkf::test
