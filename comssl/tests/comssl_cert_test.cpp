// Keys, certificates, requests and PEM texts, checked against the openssl
// command line in both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "comssl/comssl.h"
#include "comssl/comssl_cert.h"
#include "comssl/comssl_chain.h"
#include "comssl/comssl_internal.h"
#include "comssl/tests/comssl_pki_testutil.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

using namespace pki_test;

namespace {

class ComsslCert : public pki_fixture {
protected:
    // A fresh RSA key handle.
    comssl_evp_t *rsa_key(unsigned bits = 1024)
    {
        comssl_evp_t *key = nullptr;
        EXPECT_EQ(comssl_evp_new(&key), nullptr);
        EXPECT_EQ(comssl_evp_pkey_init(key), nullptr);
        EXPECT_EQ(comssl_evp_generate_rsa_key(key, bits), nullptr);
        return key;
    }
    // A key made by the openssl command line, read here.
    comssl_evp_t *openssl_key(const std::string &genpkey_args)
    {
        std::string file = path("ext.key");
        int rc = 0;
        std::string out = run("openssl genpkey " + genpkey_args + " -out '" + file + "'", &rc);
        EXPECT_EQ(rc, 0) << out;
        comssl_evp_t *key = nullptr;
        errinfo *err = comssl_pem_decode_privkey(read_file(file).c_str(), &key);
        EXPECT_EQ(err, nullptr) << (err ? err->text : "");
        return key;
    }
    std::string x509_text(const std::string &pem)
    {
        write_file(path("x.pem"), pem);
        return run("openssl x509 -noout -text -in '" + path("x.pem") + "'");
    }
    std::string subject_of(comssl_cert_t *cert)
    {
        char buf[1024] = {};
        errinfo *err = comssl_cert_get_subject_name(cert, buf, sizeof buf);
        EXPECT_EQ(err, nullptr);
        err_free(err);
        return buf;
    }
};

std::string pem_of(comssl_cert_t *cert)
{
    char *text = nullptr;
    errinfo *err = comssl_pem_encode_cert(cert, &text);
    EXPECT_EQ(err, nullptr);
    err_free(err);
    std::string s = text ? text : "";
    free(text);
    return s;
}

void expect_error(errinfo *err, int msgnum, int32_t code, const char *text_part = nullptr)
{
    ASSERT_NE(err, nullptr);
    if (msgnum >= 0) {
        EXPECT_EQ(err->structext.id, msgnum);
    }
    EXPECT_EQ(err->code, code);
    if (text_part) {
        EXPECT_TRUE(contains(err->text ? err->text : "", text_part)) << err->text;
    }
    err_free(err);
}

// ---- recipes against openssl x509 ----

struct recipe_case {
    const char *name;
    errinfo *(*make)(const char *, char **, char **, int, int);
    int selector;
    const char *signature;
    bool ca;
    bool default_subject;
};

TEST_F(ComsslCert, GeneratedPairsAreWhatOpensslReads)
{
    const recipe_case cases[] = {
        {"plain-sha1", comssl_create_privkey_and_certv2, 1000, "sha1WithRSAEncryption", false,
         false},
        {"plain-sha256", comssl_create_privkey_and_certv2, 1010, "sha256WithRSAEncryption", false,
         false},
        {"plain-sha512", comssl_create_privkey_and_certv2, 1020, "sha512WithRSAEncryption", false,
         false},
        {"ca-sha256", comssl_create_privkey_and_cacertv2, 1010, "sha256WithRSAEncryption", true,
         false},
        {"v3-sha1", comssl_create_privkey_and_certv3, 1000, "sha1WithRSAEncryption", false, true},
    };
    for (const recipe_case &c : cases) {
        SCOPED_TRACE(c.name);
        char *key = nullptr;
        char *cert = nullptr;
        time_t before = time(nullptr);
        ASSERT_EQ(c.make("CN=host1", &key, &cert, 1024, c.selector), nullptr);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(std::string(key).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
        write_file(path("k.pem"), key);
        write_file(path("c.pem"), cert);

        std::string text = run("openssl x509 -noout -text -in " + path("c.pem"));
        EXPECT_TRUE(contains(text, "Version: 3 (0x2)")) << text;
        EXPECT_TRUE(contains(text, "Serial Number: 0 (0x0)")) << text;
        EXPECT_TRUE(contains(text, std::string("Signature Algorithm: ") + c.signature)) << text;
        EXPECT_TRUE(contains(text, "Not After : Jan 18 03:14:07 2038 GMT")) << text;
        EXPECT_TRUE(contains(text, "Public-Key: (1024 bit)")) << text;
        EXPECT_EQ(contains(text, "CA:TRUE"), c.ca) << text;
        if (c.ca) {
            EXPECT_TRUE(contains(text, "X509v3 Basic Constraints: critical")) << text;
        }
        std::string subject = run("openssl x509 -noout -subject -nameopt compat -in " +
                                  path("c.pem"));
        std::string issuer = run("openssl x509 -noout -issuer -nameopt compat -in " +
                                 path("c.pem"));
        const char *want = c.default_subject
                               ? "subject=/CN=host1/OU=Corvane/O=HARNEL/L=Santa Clara/"
                                 "ST=California/C=US\n"
                               : "subject=/CN=host1\n";
        EXPECT_EQ(subject, want);
        EXPECT_EQ(issuer.substr(6), subject.substr(7));

        // Not before: the moment of creation.
        std::string start = run("date -u +%s -d \"$(openssl x509 -noout -startdate -in " +
                                path("c.pem") + " | cut -d= -f2)\"");
        long nb = atol(start.c_str());
        EXPECT_GE(nb, static_cast<long>(before) - 1);
        EXPECT_LE(nb, static_cast<long>(time(nullptr)) + 1);

        int rc = 1;
        std::string check = run("openssl pkey -check -noout -in " + path("k.pem"), &rc);
        EXPECT_EQ(rc, 0) << check;
        EXPECT_TRUE(contains(check, "Key is valid")) << check;
        // The certificate carries the key's public half.
        EXPECT_EQ(run("openssl x509 -noout -modulus -in " + path("c.pem")),
                  run("openssl rsa -noout -modulus -in " + path("k.pem")));
        EXPECT_EQ(comssl_verify_cert_and_privkey(cert, key), nullptr);
        int bits = 0;
        EXPECT_EQ(comssl_get_pem_keylen_from_cert(cert, &bits), nullptr);
        EXPECT_EQ(bits, 1024);
        free(key);
        free(cert);
    }
}

TEST_F(ComsslCert, CommonNameMarkersAreStripped)
{
    comssl_evp_t *key = rsa_key();
    struct {
        const char *given;
        const char *subject;
    } cases[] = {
        {"host1", "/CN=host1"},
        {"CN=host1", "/CN=host1"},
        {"x/CN=a", "/CN=a"},
        {"CN=a/CN=b", "/CN=a\\/CN=b"},  // only the first marker counts
    };
    for (const auto &c : cases) {
        comssl_cert_t *cert = nullptr;
        ASSERT_EQ(comssl_create_cert_from_privkeyv2(c.given, key, 1010, &cert), nullptr);
        EXPECT_EQ(subject_of(cert), c.subject) << c.given;
        char issuer[256] = {};
        EXPECT_EQ(comssl_cert_get_issuer_name(cert, issuer, sizeof issuer), nullptr);
        EXPECT_STREQ(issuer, c.subject);
        comssl_cert_free(cert);
    }

    // The marker is sought anywhere in the text.
    comssl_cert_t *cert = nullptr;
    ASSERT_EQ(comssl_cert_new(&cert), nullptr);
    ASSERT_EQ(comssl_cert_name_new(cert), nullptr);
    EXPECT_EQ(comssl_cert_name_entry_add_organization(cert, "/OU=u/O=x"), nullptr);
    EXPECT_EQ(comssl_cert_name_entry_add_country_name(cert, "C=DE"), nullptr);
    const unsigned char raw[] = "raw";
    EXPECT_EQ(comssl_cert_name_entry_add_by_nid(cert, raw, 13, 3), nullptr);
    EXPECT_EQ(comssl_cert_set_subject_name(cert), nullptr);
    EXPECT_EQ(comssl_cert_name_free(cert), nullptr);
    EXPECT_EQ(subject_of(cert), "/O=x/C=DE/CN=raw");
    // Without a name under construction nothing can be added or set.
    errinfo *err = comssl_cert_name_entry_add_common_name(cert, "y");
    expect_error(err, -1, 15022);
    err = comssl_cert_set_issuer_name(cert);
    expect_error(err, -1, 15022);
    comssl_cert_free(cert);
    comssl_evp_free(key);
}

TEST_F(ComsslCert, ValidityTextsAndFingerprintAgreeWithOpenssl)
{
    comssl_evp_t *key = rsa_key();
    comssl_cert_t *cert = nullptr;
    ASSERT_EQ(comssl_cert_new(&cert), nullptr);
    ASSERT_EQ(comssl_cert_name_new(cert), nullptr);
    ASSERT_EQ(comssl_cert_name_entry_add_common_name(cert, "t"), nullptr);
    ASSERT_EQ(comssl_cert_set_subject_name(cert), nullptr);
    ASSERT_EQ(comssl_cert_set_issuer_name(cert), nullptr);
    ASSERT_EQ(comssl_cert_set_x509_version(cert, 2), nullptr);
    ASSERT_EQ(comssl_cert_set_pubkey(cert, key), nullptr);
    ASSERT_EQ(comssl_cert_set_not_before(cert, 31536000), nullptr);
    ASSERT_EQ(comssl_cert_set_not_after(cert, 2147397247), nullptr);
    ASSERT_EQ(comssl_evp_set_rsa_digest(key, 1010), nullptr);
    ASSERT_EQ(comssl_cert_sign(cert, key), nullptr);
    EXPECT_EQ(comssl_cert_verify(cert, key), nullptr);

    char nb[64], na[64];
    ASSERT_EQ(comssl_cert_get_not_before(cert, nb, sizeof nb), nullptr);
    ASSERT_EQ(comssl_cert_get_not_after(cert, na, sizeof na), nullptr);
    EXPECT_STREQ(nb, "Jan  1 00:00:00 1971 GMT");
    EXPECT_STREQ(na, "Jan 18 03:14:07 2038 GMT");
    char small[8];
    ASSERT_EQ(comssl_cert_get_not_after(cert, small, sizeof small), nullptr);
    EXPECT_STREQ(small, "Jan 18 ");  // cut to the buffer

    write_file(path("c.pem"), pem_of(cert));
    EXPECT_EQ(run("openssl x509 -noout -startdate -enddate -in " + path("c.pem")),
              std::string("notBefore=") + nb + "\nnotAfter=" + na + "\n");

    unsigned char fp[64];
    unsigned len = 0;
    ASSERT_EQ(comssl_cert_get_fingerprint(cert, "SHA256", fp, &len), nullptr);
    ASSERT_EQ(len, 32u);
    std::string hex;
    char two[4];
    for (unsigned i = 0; i < len; ++i) {
        snprintf(two, sizeof two, i ? ":%02X" : "%02X", fp[i]);
        hex += two;
    }
    std::string shown = run("openssl x509 -noout -fingerprint -sha256 -in " + path("c.pem"));
    EXPECT_EQ(shown.substr(shown.find('=') + 1), hex + "\n");

    int sel = 0;
    EXPECT_EQ(comssl_cert_get_signalg(cert, &sel), nullptr);
    EXPECT_EQ(sel, 1010);
    int is_ca = 1;
    EXPECT_EQ(comssl_cert_is_ca(cert, &is_ca), nullptr);
    EXPECT_EQ(is_ca, 0);
    EXPECT_EQ(comssl_cert_set_ca(cert), nullptr);
    ASSERT_EQ(comssl_cert_sign(cert, key), nullptr);
    comssl_cert_t *ca = nullptr;
    ASSERT_EQ(comssl_pem_decode_cert(pem_of(cert).c_str(), &ca), nullptr);
    EXPECT_EQ(comssl_cert_is_ca(ca, &is_ca), nullptr);
    EXPECT_EQ(is_ca, 1);
    comssl_cert_free(ca);

    // Another key does not verify the signature.
    comssl_evp_t *other = rsa_key();
    EXPECT_NE(comssl_cert_verify(cert, other), nullptr);
    comssl_evp_free(other);
    comssl_cert_free(cert);
    comssl_evp_free(key);
}

// ---- requests and certificates issued for them ----

int64_t fixed_serial()
{
    return 424242;
}

TEST_F(ComsslCert, CertificateIssuedForRequestVerifiesWithOpenssl)
{
    char *ca_key_text = nullptr, *ca_text = nullptr;
    ASSERT_EQ(comssl_create_privkey_and_cacertv2("ca", &ca_key_text, &ca_text, 2048, 1010),
              nullptr);
    char *req_key = nullptr, *req_text = nullptr;
    ASSERT_EQ(comssl_create_privkey_and_csr("leaf", &req_key, &req_text, 1024), nullptr);
    EXPECT_EQ(std::string(req_text).rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);

    write_file(path("r.pem"), req_text);
    int rc = 1;
    std::string out =
        run("openssl req -verify -noout -subject -nameopt compat -in " + path("r.pem"), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(contains(out, "verify OK")) << out;
    EXPECT_TRUE(contains(out, "subject=/CN=leaf")) << out;

    comssl_evp_t *ca_key = nullptr;
    comssl_cert_t *ca = nullptr;
    ASSERT_EQ(comssl_pem_decode_privkey(ca_key_text, &ca_key), nullptr);
    ASSERT_EQ(comssl_pem_decode_cert(ca_text, &ca), nullptr);

    comssl_cert_set_serial_number_provider(fixed_serial);
    comssl_cert_t *leaf = nullptr;
    ASSERT_EQ(comssl_create_cert_from_csrv2(req_text, ca_key, ca, 1010, &leaf), nullptr);
    comssl_cert_set_serial_number_provider(nullptr);
    write_file(path("ca.pem"), ca_text);
    write_file(path("leaf.pem"), pem_of(leaf));
    out = run("openssl verify -CAfile " + path("ca.pem") + " " + path("leaf.pem"), &rc);
    EXPECT_EQ(rc, 0) << out;
    out = run("openssl x509 -noout -serial -startdate -subject -issuer -nameopt compat -in " +
              path("leaf.pem"));
    EXPECT_EQ(out, "serial=067932\nnotBefore=Jan  1 00:00:00 1971 GMT\nsubject=/CN=leaf\n"
                   "issuer=/CN=ca\n");
    // The issued certificate holds the request's key.
    EXPECT_EQ(comssl_verify_cert_and_privkey(pem_of(leaf).c_str(), req_key), nullptr);

    // Without a provider: random 64-bit serial numbers.
    comssl_cert_t *again = nullptr;
    ASSERT_EQ(comssl_create_cert_from_csr(req_text, ca_key, ca, &again), nullptr);
    write_file(path("again.pem"), pem_of(again));
    std::string serial2 = run("openssl x509 -noout -serial -in " + path("again.pem"));
    EXPECT_NE(serial2, "serial=00\n");
    EXPECT_NE(serial2, "serial=067932\n");
    EXPECT_TRUE(contains(run("openssl x509 -noout -text -in " + path("again.pem")),
                         "sha1WithRSAEncryption"));

    // The signing key must be the CA's own.
    comssl_evp_t *stranger = rsa_key();
    comssl_cert_t *refused = nullptr;
    EXPECT_NE(comssl_create_cert_from_csrv2(req_text, stranger, ca, 1010, &refused), nullptr);
    EXPECT_EQ(refused, nullptr);
    comssl_evp_free(stranger);

    comssl_cert_free(again);
    comssl_cert_free(leaf);
    comssl_cert_free(ca);
    comssl_evp_free(ca_key);
    free(ca_key_text);
    free(ca_text);
    free(req_key);
    free(req_text);
}

TEST_F(ComsslCert, RequestsAndKeysFromOpensslAreServed)
{
    // A CA with the default subject: the issuer commonName of what it issues
    // carries the rest of its one-line subject.
    comssl_evp_t *ca_key = rsa_key(2048);
    comssl_cert_t *ca = nullptr;
    ASSERT_EQ(comssl_create_cert_from_privkeyv3("ca", ca_key, 1010, &ca), nullptr);

    int rc = 1;
    std::string out = run("openssl req -new -newkey rsa:1024 -nodes -subj /O=org/CN=ext "
                          "-keyout " +
                              path("ext.key") + " -out " + path("ext.csr"),
                          &rc);
    ASSERT_EQ(rc, 0) << out;
    comssl_cert_t *leaf = nullptr;
    ASSERT_EQ(comssl_create_cert_from_csrv2(read_file(path("ext.csr")).c_str(), ca_key, ca, 1020,
                                            &leaf),
              nullptr);
    write_file(path("leaf.pem"), pem_of(leaf));
    out = run("openssl x509 -noout -subject -issuer -nameopt compat -text -in " + path("leaf.pem"));
    EXPECT_TRUE(contains(out, "subject=/CN=ext\n")) << out;
    // One commonName entry holding the slashes (shown escaped).
    EXPECT_TRUE(contains(out, "issuer=/CN=ca\\/OU=Corvane\\/O=HARNEL\\/L=Santa Clara\\/"
                              "ST=California\\/C=US\n"))
        << out;
    EXPECT_TRUE(contains(out, "sha512WithRSAEncryption")) << out;
    EXPECT_EQ(comssl_verify_cert_and_privkey(pem_of(leaf).c_str(),
                                             read_file(path("ext.key")).c_str()),
              nullptr);

    // A PKCS#8 key from openssl becomes an RSA key text and a certificate.
    out = run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + path("p8.key"),
              &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(read_file(path("p8.key")).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    char *key_text = nullptr, *cert_text = nullptr;
    ASSERT_EQ(comssl_load_pem_privkey_from_filev2(path("p8.key").c_str(), "CN=fromfile", &key_text,
                                                  1010, &cert_text),
              nullptr);
    EXPECT_EQ(std::string(key_text).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(comssl_verify_cert_and_privkey(cert_text, key_text), nullptr);
    write_file(path("k2.pem"), key_text);
    EXPECT_EQ(run("openssl pkey -in " + path("p8.key")), run("openssl pkey -in " + path("k2.pem")));
    free(key_text);
    free(cert_text);
    key_text = nullptr;
    cert_text = nullptr;
    ASSERT_EQ(comssl_load_pem_privkey_from_file(path("p8.key").c_str(), nullptr, &key_text,
                                                nullptr),
              nullptr);
    EXPECT_NE(key_text, nullptr);
    free(key_text);
    key_text = nullptr;
    // A certificate asked for without a common name.
    errinfo *err = comssl_load_pem_privkey_from_filev2(path("p8.key").c_str(), nullptr, &key_text,
                                                       1010, &cert_text);
    expect_error(err, -1, 15022);
    EXPECT_EQ(key_text, nullptr);
    EXPECT_EQ(cert_text, nullptr);

    // An encrypted key is refused without asking for a pass phrase.
    out = run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes128 "
              "-pass pass:secret -out " +
                  path("enc.key"),
              &rc);
    ASSERT_EQ(rc, 0) << out;
    err = comssl_load_pem_privkey_from_file(path("enc.key").c_str(), nullptr, &key_text, nullptr);
    EXPECT_NE(err, nullptr);
    err_free(err);
    EXPECT_EQ(key_text, nullptr);

    // Certificate file to PEM text.
    char *text = nullptr;
    ASSERT_EQ(comssl_load_pem_cert_from_file(path("leaf.pem").c_str(), &text), nullptr);
    EXPECT_EQ(text, read_file(path("leaf.pem")));
    free(text);
    text = nullptr;
    err = comssl_load_pem_cert_from_file(path("missing.pem").c_str(), &text);
    expect_error(err, -1, code_of(1, ENOENT));
    EXPECT_EQ(text, nullptr);

    comssl_cert_free(leaf);
    comssl_cert_free(ca);
    comssl_evp_free(ca_key);
}

TEST_F(ComsslCert, DsaSignsWithSha1AndOtherKeyTypesAreRefused)
{
    int rc = 1;
    std::string out = run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024"
                          " -out " +
                              path("dsa.param"),
                          &rc);
    ASSERT_EQ(rc, 0) << out;
    comssl_evp_t *dsa = openssl_key("-paramfile " + path("dsa.param"));
    ASSERT_NE(dsa, nullptr);
    int type = 0;
    EXPECT_EQ(comssl_evp_pkey_get_type(dsa, &type), nullptr);
    EXPECT_EQ(type, comssl_get_DSA_algo());
    comssl_cert_t *cert = nullptr;
    ASSERT_EQ(comssl_create_cert_from_privkeyv2("dsa", dsa, 1020, &cert), nullptr);
    EXPECT_TRUE(contains(x509_text(pem_of(cert)), "Signature Algorithm: dsaWithSHA1"));
    // Only SHA-x with RSA signatures are described.
    int sel = 0;
    expect_error(comssl_cert_get_signalg(cert, &sel), 167366, 132000,
                 "Unsupported signing algorithm used in the certificate.");
    comssl_cert_details_t *details = nullptr;
    expect_error(comssl_get_cert_details(cert, &details), 167366, 132000);
    EXPECT_EQ(details, nullptr);
    // Only RSA keys are written.
    char *text = nullptr;
    errinfo *err = comssl_pem_encode_privkey(dsa, &text);
    ASSERT_NE(err, nullptr);
    EXPECT_GT(err->code, 145000);
    err_free(err);
    EXPECT_EQ(text, nullptr);
    comssl_cert_free(cert);
    comssl_evp_free(dsa);

    comssl_evp_t *ec = openssl_key("-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    ASSERT_NE(ec, nullptr);
    cert = nullptr;
    expect_error(comssl_create_cert_from_privkeyv2("ec", ec, 1010, &cert), 89612, 132000,
                 "Invalid private key type");
    EXPECT_EQ(cert, nullptr);
    comssl_evp_free(ec);

    comssl_evp_t *rsa = rsa_key();
    expect_error(comssl_create_cert_from_privkeyv2("x", rsa, 1030, &cert), 167239, 132000,
                 "Unsupported hashing algorithm provided.");
    EXPECT_EQ(cert, nullptr);
    expect_error(comssl_evp_set_rsa_digest(rsa, 999), 167239, 132000);
    comssl_evp_free(rsa);
}

TEST_F(ComsslCert, MismatchedKeyNamesTheCertificate)
{
    char *k1 = nullptr, *c1 = nullptr, *k2 = nullptr, *c2 = nullptr;
    ASSERT_EQ(comssl_create_privkey_and_cert("first.example", &k1, &c1, 1024), nullptr);
    ASSERT_EQ(comssl_create_privkey_and_cert("second", &k2, &c2, 1024), nullptr);
    expect_error(comssl_verify_cert_and_privkey(c1, k2), 202211, code_of(1, 22),
                 "Provided private key does not match provided certificate for Common Name "
                 "first.example");
    EXPECT_EQ(comssl_verify_cert_and_privkey(c2, k2), nullptr);
    comssl_evp_t *key = nullptr;
    ASSERT_EQ(comssl_pem_decode_privkey(k1, &key), nullptr);
    expect_error(comssl_cert_check_rsa_key(nullptr, key), 202210, code_of(1, 22),
                 "Certificate and private key cannot be NULL");
    comssl_evp_free(key);
    // Damaged texts.
    int bits = 0;
    errinfo *err = comssl_get_pem_keylen_from_cert("garbage", &bits);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 101052);
    EXPECT_GT(err->code, 145000);  // the inner OpenSSL error's
    EXPECT_TRUE(contains(err->text, "Unable to PEM decode SSL certificate: ")) << err->text;
    err_free(err);
    free(k1);
    free(c1);
    free(k2);
    free(c2);
}

// ---- PEM texts, streams and BIOs ----

TEST_F(ComsslCert, PemTextsRoundTrip)
{
    char *key = nullptr, *cert = nullptr, *req_key = nullptr, *req = nullptr;
    ASSERT_EQ(comssl_create_privkey_and_cert("rt", &key, &cert, 1024), nullptr);
    ASSERT_EQ(comssl_create_privkey_and_csr("rt", &req_key, &req, 1024), nullptr);

    comssl_evp_t *k = nullptr;
    comssl_cert_t *c = nullptr;
    comssl_certreq_t *r = nullptr;
    ASSERT_EQ(comssl_pem_decode_privkey(key, &k), nullptr);
    ASSERT_EQ(comssl_pem_decode_cert(cert, &c), nullptr);
    ASSERT_EQ(comssl_pem_decode_certreq(req, &r), nullptr);
    char *k2 = nullptr, *c2 = nullptr, *r2 = nullptr;
    ASSERT_EQ(comssl_pem_encode_privkey(k, &k2), nullptr);
    ASSERT_EQ(comssl_pem_encode_cert(c, &c2), nullptr);
    ASSERT_EQ(comssl_pem_encode_certreq(r, &r2), nullptr);
    EXPECT_STREQ(k2, key);
    EXPECT_STREQ(c2, cert);
    EXPECT_STREQ(r2, req);

    char subject[128] = {};
    EXPECT_EQ(comssl_certreq_get_subject_name(r, subject, sizeof subject), nullptr);
    EXPECT_STREQ(subject, "/CN=rt");
    comssl_evp_t *pub = nullptr;
    ASSERT_EQ(comssl_certreq_get_pubkey(r, &pub), nullptr);
    comssl_evp_t *rk = nullptr;
    ASSERT_EQ(comssl_pem_decode_privkey(req_key, &rk), nullptr);
    EXPECT_EQ(EVP_PKEY_eq(pub->pkey, rk->pkey), 1);

    // A decode of something else leaves nothing behind.
    comssl_cert_t *none = reinterpret_cast<comssl_cert_t *>(1);
    errinfo *err = comssl_pem_decode_cert(key, &none);
    ASSERT_NE(err, nullptr);
    EXPECT_GT(err->code, 145000);
    err_free(err);
    EXPECT_EQ(none, nullptr);

    comssl_evp_free(rk);
    comssl_evp_free(pub);
    comssl_certreq_free(r);
    comssl_cert_free(c);
    comssl_evp_free(k);
    for (char *p : {key, cert, req_key, req, k2, c2, r2})
        free(p);
}

TEST_F(ComsslCert, KeyWrittenToAStreamIsOwnerOnly)
{
    comssl_evp_t *key = rsa_key();
    std::string file = path("written.key");
    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0644);
    FILE *fp = fdopen(fd, "w");
    ASSERT_EQ(comssl_pem_write_privatekey(fp, key), nullptr);
    fclose(fp);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int rc = 1;
    std::string out = run("openssl pkey -check -noout -in " + file, &rc);
    EXPECT_EQ(rc, 0) << out;
    // And read back.
    fp = fopen(file.c_str(), "r");
    comssl_evp_t *back = nullptr;
    ASSERT_EQ(comssl_pem_read_privatekey(fp, &back), nullptr);
    fclose(fp);
    EXPECT_EQ(EVP_PKEY_eq(back->pkey, key->pkey), 1);
    comssl_evp_free(back);

    // Through a file BIO as well.
    std::string file2 = path("written2.key");
    fp = fopen(file2.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fchmod(fileno(fp), 0664);
    BIO *bio = BIO_new_fp(fp, BIO_CLOSE);
    ASSERT_EQ(comssl_pem_write_bio_privatekey(bio, key), nullptr);
    BIO_free(bio);
    ASSERT_EQ(stat(file2.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file2), read_file(file));
    comssl_evp_free(key);
}

TEST_F(ComsslCert, MemoryBiosReadWriteAndSignalRetry)
{
    const BIO_METHOD *method = nullptr;
    BIO *bio = nullptr;
    ASSERT_EQ(comssl_bio_s_mem(&method), nullptr);
    ASSERT_EQ(comssl_bio_new(method, &bio), nullptr);
    char *data = nullptr;
    long length = 0;
    errinfo *err = comssl_bio_get_mem_data(bio, &data, &length);  // empty
    EXPECT_NE(err, nullptr);
    err_free(err);
    int count = 0;
    // Nothing to write is the caller's slip, not a failure of the BIO.
    expect_error(comssl_bio_write(bio, nullptr, 6, &count), -1, 15022);
    expect_error(comssl_bio_write(nullptr, "abcdef", 6, &count), -1, 15022);
    ASSERT_EQ(comssl_bio_write(bio, "abcdef", 6, &count), nullptr);
    EXPECT_EQ(count, 6);
    ASSERT_EQ(comssl_bio_get_mem_data(bio, &data, &length), nullptr);
    EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "abcdef");
    char buf[8];
    ASSERT_EQ(comssl_bio_read(bio, buf, sizeof buf, &count), nullptr);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), "abcdef");
    // Empty: reads fail; with the EOF return -1 the BIO asks for a retry.
    EXPECT_EQ(comssl_bio_set_mem_eof_return(bio, -1), nullptr);
    err = comssl_bio_read(bio, buf, sizeof buf, &count);
    EXPECT_NE(err, nullptr);
    err_free(err);
    EXPECT_EQ(count, -1);
    EXPECT_NE(comssl_bio_should_retry(bio), 0);
    EXPECT_NE(comssl_bio_should_read(bio), 0);
    EXPECT_EQ(comssl_bio_should_write(bio), 0);
    EXPECT_EQ(comssl_bio_should_io_special(bio), 0);
    EXPECT_EQ(comssl_bio_free(bio), nullptr);
    EXPECT_EQ(comssl_bio_free(nullptr), nullptr);

    BIO *ro = nullptr;
    ASSERT_EQ(comssl_bio_new_mem_buf("xyz", -1, &ro), nullptr);
    ASSERT_EQ(comssl_bio_read(ro, buf, sizeof buf, &count), nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(comssl_bio_free(ro), nullptr);
}

TEST_F(ComsslCert, ArgumentsAndConstants)
{
    EXPECT_EQ(comssl_get_RSA_algo(), 6);
    EXPECT_EQ(comssl_get_DSA_algo(), 116);
    struct {
        const char *what;
        errinfo *err;
    } refused[] = {
        {"pkey_init", comssl_evp_pkey_init(nullptr)},
        {"cert_new", comssl_cert_new(nullptr)},
        {"sign", comssl_cert_sign(nullptr, nullptr)},
        {"decode", comssl_pem_decode_cert(nullptr, nullptr)},
        {"encode", comssl_pem_encode_cert(nullptr, nullptr)},
        {"mem_buf", comssl_bio_new_mem_buf(nullptr, -1, nullptr)},
        {"csr", comssl_create_csr_from_privkey("x", nullptr, nullptr)},
        {"recipe", comssl_create_cert_from_privkeyv2("x", nullptr, 1000, nullptr)},
    };
    for (auto &r : refused) {
        SCOPED_TRACE(r.what);
        expect_error(r.err, -1, 15022);
    }
    comssl_evp_t *key = nullptr;
    ASSERT_EQ(comssl_evp_new(&key), nullptr);
    int type = 0;
    expect_error(comssl_evp_pkey_get_type(key, &type), -1, 15022);  // no pkey yet
    // A new wrapper holds a certificate with serial number 0.
    comssl_cert_t *cert = nullptr;
    ASSERT_EQ(comssl_cert_new(&cert), nullptr);
    // A key handle without its key and absent out pointers are the caller's
    // slips, not OpenSSL's failures.
    int number = 0;
    expect_error(comssl_cert_verify(cert, key), -1, 15022);
    expect_error(comssl_get_num_bits_from_cert(cert, nullptr), -1, 15022);
    expect_error(comssl_obj_txt2nid(nullptr, &number), -1, 15022);
    expect_error(comssl_obj_txt2nid("commonName", nullptr), -1, 15022);
    comssl_evp_free(key);
    ASSERT_NE(cert->x509, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get_serialNumber(cert->x509)), 0);
    EXPECT_EQ(cert->name, nullptr);
    comssl_cert_free(cert);
    int nid = 0;
    EXPECT_EQ(comssl_obj_txt2nid("commonName", &nid), nullptr);
    EXPECT_EQ(nid, 13);
    errinfo *err = comssl_obj_txt2nid("noSuchObjectName", &nid);
    EXPECT_NE(err, nullptr);
    err_free(err);
}

// The combined generators and file readers need the wrapper set up.
class ComsslCertUnloaded : public ComsslCert {
    bool init_wrapper() const override { return false; }
};

TEST_F(ComsslCertUnloaded, GeneratorsNeedTheWrapperLoaded)
{
    ASSERT_EQ(Comssl_state.loaded.load(), 0);
    char *key = nullptr, *cert = nullptr;
    expect_error(comssl_create_privkey_and_cert("x", &key, &cert, 1024), -1, code_of(1, 38));
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(cert, nullptr);
    expect_error(comssl_create_privkey_and_csr("x", &key, &cert, 1024), -1, code_of(1, 38));
    expect_error(comssl_load_pem_cert_from_file("/nonexistent", &cert), -1, code_of(1, 38));
    expect_error(comssl_load_pem_privkey_from_file("/nonexistent", nullptr, &key, nullptr), -1,
                 code_of(1, 38));
    EXPECT_EQ(comssl_init(), nullptr);
    ASSERT_EQ(comssl_create_privkey_and_cert("x", &key, &cert, 1024), nullptr);
    free(key);
    free(cert);
}

}  // namespace
