// TLS for loopback test servers: a certificate authority made for the test and a server
// certificate for 127.0.0.1 signed by it.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace glimmora::testtls {

// Makes a short-lived certificate chain in memory with OpenSSL. TestAuthority generates two keys
// and calls make_cert twice, first for a self-signed authority and then for a server certificate
// with that authority as issuer; make_cert attaches the extensions through add_extension.
// write_pem puts a certificate into a file, for instance the authority's for a client to load.
// Failures come back as null or false, not as exceptions.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The context tells OpenSSL which certificates a value refers to: "hash", for example, is computed
// from the subject's public key, which must already be set. X509_add_ext stores a copy, so the
// extension is freed here whether or not adding it worked; -1 appends it.
inline bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `common_name` with `key`, signed by `issuer_key` (itself when no issuer).
inline Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                      long serial) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509* c = cert.get();
    X509_NAME* name = X509_get_subject_name(c);
    // The chain stops at the first step that fails. Version value 2 means X.509 v3, which
    // extensions need. Validity runs from one hour ago to 24 hours ahead, so a slightly slow clock
    // still accepts it. Signing comes last because the signature covers all the fields set before
    // it.
    const bool ok =
        X509_set_version(c, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(c), -3600) && X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24) &&
        X509_set_pubkey(c, key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                   -1, 0) == 1 &&
        X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1 &&
        add_extension(c, issuer ? issuer : c, NID_subject_key_identifier, "hash") &&
        (is_ca ? add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE") &&
                     add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign")
               : add_extension(c, issuer, NID_basic_constraints, "CA:FALSE") &&
                     add_extension(c, issuer, NID_subject_alt_name, "IP:127.0.0.1") &&
                     add_extension(c, issuer, NID_ext_key_usage, "serverAuth")) &&
        X509_sign(c, issuer_key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

inline bool write_pem(const std::string& path, X509* cert) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = PEM_write_X509(f, cert) == 1;
    // fclose stands first so that the file is closed even after a failed write; its own result
    // counts too, since buffered data may only reach the disk then.
    return std::fclose(f) == 0 && ok;
}

// An authority and a 127.0.0.1 server certificate signed by it.
struct TestAuthority {
    // Members are initialised in declaration order, so the keys must stay above the certificates
    // and ca above server. Without ca_key there is no ca, and without ca no server.
    Key ca_key{EVP_EC_gen("P-256")};
    Key server_key{EVP_EC_gen("P-256")};
    Cert ca = ca_key ? make_cert(ca_key.get(), "Loopback test authority", nullptr, ca_key.get(), true, 1) : nullptr;
    Cert server = ca ? make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2) : nullptr;
    bool valid() const { return ca && server; }
};

}  // namespace glimmora::testtls
