// ZizuvaZIZ key pairs, certificate and request wrappers, BIOs, PEM forms and
// the certificate recipes.
#include "comssl/comssl_cert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "comssl/comssl.h"
#include "comssl/comssl_pki_internal.h"
#include "liblocal/fs/qjfile.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

using comssl_pki::alloc_error;
using comssl_pki::not_loaded_error;
using comssl_pki::wrap_error;

namespace {

// Default subject entries after the commonName (the deployment's locality
// and state).
constexpr const char *DEFAULT_OU = "Corvane";
constexpr const char *DEFAULT_O = "HARNEL";
constexpr const char *DEFAULT_L = "Santa Clara";
constexpr const char *DEFAULT_ST = "California";
constexpr const char *DEFAULT_C = "US";

// Room for a name in OpenSSL's one-line form, terminator included; X509_NAME_oneline cuts a longer
// name to fit.
constexpr int ONELINE_SIZE = 1024;
// Used for the text of the key mismatch message. A common name longer than 255 characters is cut
// there, which does not affect the comparison itself.
constexpr int CN_TEXT_SIZE = 256;

// Source of serial numbers for comssl_cert_assign_x509_serial; null means random ones. It is read
// and written without a lock, so it has to be installed before other threads issue certificates.
comssl_serial_provider_t Serial_provider = nullptr;

errinfo *arg_error()
{
    return comssl_arg_error();
}

errinfo *unsupported_hash()
{
    return msg_create(167239, 132000, "Unsupported hashing algorithm provided.");
}

// Returns null for an unknown selector, which comssl_OpenSSL_evp_set_rsa_digest turns into an
// error record. The digests are OpenSSL's static objects and are not freed.
const EVP_MD *md_for_selector(int selector)
{
    switch (selector) {
    case COMSSL_SIGNALG_SHA1:
        return EVP_sha1();
    case COMSSL_SIGNALG_SHA256:
        return EVP_sha256();
    case COMSSL_SIGNALG_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// Value of a name entry: the text after the first marker, else the text.
const char *after_marker(const char *text, const char *marker)
{
    // The marker may stand anywhere in the text, not just at its start. For "CN=", both "CN=node1"
    // and "/C=US/CN=node1" give "node1", and plain "node1" comes back unchanged. The result points
    // into the caller's text.
    const char *p = strstr(text, marker);
    return p ? p + strlen(marker) : text;
}

// Shared body of the six name entry functions. The name must have been made by
// comssl_cert_name_new first; without one this is an argument error.
errinfo *add_marked_entry(comssl_cert_t *cert, const char *text, int nid, const char *marker)
{
    if (!cert->name)
        return arg_error();
    const char *value = after_marker(text, marker);
    // The first -1 lets OpenSSL measure the text, the second appends the entry at the end, and 0
    // gives it a component of its own. Entries therefore appear in the name in the order of the
    // calls.
    if (X509_NAME_add_entry_by_NID(cert->name, nid, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(value), -1, -1, 0) != 1)
        return err_setOpenSSL();
    return nullptr;
}

// The key's signing digest by its type: DSA signs with SHA-1, RSA with the
// selector's digest.
errinfo *choose_signing_digest(comssl_evp_t *key, int selector)
{
    // The choice is stored in key->sign_md, where comssl_cert_sign finds it, so this must run
    // before signing. It stays on the handle afterwards and also applies to later signatures made
    // with the same key. For a DSA key the selector is not looked at.
    int type = 0;
    if (errinfo *err = comssl_evp_pkey_get_type(key, &type))
        return err;
    if (type == COMSSL_PKEY_DSA)
        return comssl_evp_set_dsa_digest(key);
    if (type == COMSSL_PKEY_RSA)
        return comssl_evp_set_rsa_digest(key, selector);
    // Other key types, such as elliptic curve keys, end here, which keeps the certificate recipes
    // to RSA and DSA.
    return msg_create(89612, 132000, "Invalid private key type");
}

// Writes the name as one line, such as "/C=US/CN=node1", cut to the buffer's size.
errinfo *name_text(X509_NAME *name, char *buffer, int size)
{
    // Given a null buffer X509_NAME_oneline would allocate one itself, and that text would be lost
    // here; hence the refusal.
    if (!buffer || size <= 0)
        return arg_error();
    if (!X509_NAME_oneline(name, buffer, size))
        return err_setOpenSSL();
    return nullptr;
}

// Prints the time into a memory BIO and copies it out, since ASN1_TIME_print writes to BIOs only.
// The callers have ruled out size 0, which would wrap in size - 1.
errinfo *time_text(const ASN1_TIME *when, char *buffer, unsigned size)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return err_setOpenSSL();
    errinfo *err = nullptr;
    if (ASN1_TIME_print(bio, when) != 1) {
        err = err_setOpenSSL();
    } else {
        int count = 0;
        // One byte is held back for the terminator, as the BIO delivers none. A text longer than
        // the buffer is cut. With size 1 the read asks for 0 bytes, gets none and is reported as
        // an error.
        err = comssl_bio_read(bio, buffer, static_cast<int>(size - 1), &count);
        if (!err)
            buffer[count] = '\0';
    }
    BIO_free(bio);
    return err;
}

// Takes an absolute time in seconds since 1970, not a lifetime. `after` chooses which end of the
// validity period is set.
errinfo *set_time(comssl_cert_t *cert, unsigned seconds, bool after)
{
    // The number is read as signed 32 bits, so 2147483647 is the latest time that can be given
    // (January 2038), and 4294967295 means -1, one second before 1970.
    ASN1_TIME *t = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(static_cast<int32_t>(seconds)));
    if (!t)
        return err_setOpenSSL();
    int ok = after ? X509_set1_notAfter(cert->x509, t) : X509_set1_notBefore(cert->x509, t);
    // The set1 calls copy the time, so this one is freed whether or not they succeeded.
    ASN1_STRING_free(t);
    return ok == 1 ? nullptr : err_setOpenSSL();
}

// Copies the memory BIO's bytes into a new terminated text.
errinfo *bio_to_text(BIO *bio, char **text, bool key)
{
    char *data = nullptr;
    long length = 0;
    if (errinfo *err = comssl_bio_get_mem_data(bio, &data, &length)) {
        if (!key)
            return err;
        err_free(err);
        return msg_create(79323, 132009, "Unable to access basic I/O data for encoded private key");
    }
    // The extra byte is for the terminator, because the bytes in the BIO do not end with one.
    auto *copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (!copy)
        return key ? alloc_error() : err_set(1, ENOMEM);
    // The copy is needed because data points into the BIO's own buffer, which goes away when
    // pem_encode frees the BIO.
    memcpy(copy, data, static_cast<size_t>(length));
    copy[length] = '\0';
    *text = copy;
    return nullptr;
}

// Common path of the three encoders: a memory BIO is filled by `write` and then copied to a text.
// The object is not tested here because the write functions passed in refuse a null one. *text is
// null unless the whole path succeeded.
template <typename Object, typename Write>
errinfo *pem_encode(Object *object, char **text, bool key, Write write)
{
    if (!text)
        return arg_error();
    *text = nullptr;
    const BIO_METHOD *method = nullptr;
    BIO *bio = nullptr;
    errinfo *err = comssl_bio_s_mem(&method);
    if (!err)
        err = comssl_bio_new(method, &bio);
    if (!err)
        err = write(bio, object);
    if (!err)
        err = bio_to_text(bio, text, key);
    // Reached on success and on failure alike; the BIO is null if one of the first two steps
    // failed.
    if (bio)
        BIO_free(bio);
    return err;
}

// Common path of the three decoders. A null text is refused by comssl_bio_new_mem_buf, and *out
// stays null unless `read` succeeds, so callers can free it without tracking how far things got.
template <typename Object, typename Read>
errinfo *pem_decode(const char *text, Object **out, Read read)
{
    if (!out)
        return arg_error();
    *out = nullptr;
    BIO *bio = nullptr;
    // The length of -1 makes OpenSSL measure the text, which must therefore be terminated. The BIO
    // reads the caller's memory in place.
    if (errinfo *err = comssl_bio_new_mem_buf(text, -1, &bio))
        return err;
    errinfo *err = read(bio, out);
    BIO_free(bio);
    return err;
}

// How the self-signed recipes differ: ca adds the CA extension, default_subject adds five fixed
// entries after the common name, and plain adds neither.
enum class recipe { plain, ca, default_subject };

// Builds a certificate whose issuer equals its subject and signs it with the key it carries. Every
// step runs only if those before it succeeded. Signing comes last because the signature covers all
// the other fields, so a field set later would invalidate it.
errinfo *self_signed(const char *common_name, comssl_evp_t *key, int selector, recipe kind,
                     comssl_cert_t **out)
{
    if (!key || !out)
        return arg_error();
    *out = nullptr;
    comssl_cert_t *cert = nullptr;
    // The new certificate has serial number 0, and no step of this recipe changes it.
    errinfo *err = comssl_cert_new(&cert);
    if (!err)
        err = comssl_cert_name_new(cert);
    // A null common_name is caught by this call and comes back as an argument error.
    if (!err)
        err = comssl_cert_name_entry_add_common_name(cert, common_name);
    if (!err && kind == recipe::default_subject) {
        err = comssl_cert_name_entry_add_organization_unit(cert, DEFAULT_OU);
        if (!err)
            err = comssl_cert_name_entry_add_organization(cert, DEFAULT_O);
        if (!err)
            err = comssl_cert_name_entry_add_locality(cert, DEFAULT_L);
        if (!err)
            err = comssl_cert_name_entry_add_state(cert, DEFAULT_ST);
        if (!err)
            err = comssl_cert_name_entry_add_country_name(cert, DEFAULT_C);
    }
    // Subject and issuer are both copied from the same cert->name. That is why the entries must be
    // complete by now, and why the name can be released further down.
    if (!err)
        err = comssl_cert_set_subject_name(cert);
    if (!err)
        err = comssl_cert_set_issuer_name(cert);
    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extension added next.
    if (!err)
        err = comssl_cert_set_x509_version(cert, 2);
    if (!err && kind == recipe::ca)
        err = comssl_cert_set_ca(cert);
    if (!err)
        err = comssl_cert_set_pubkey(cert, key);
    // Validity starts at the current time.
    if (!err)
        err = comssl_cert_set_not_before_new(cert, 0);
    // The end is a fixed point in time rather than a span from now, so a certificate made later is
    // valid for a shorter period.
    if (!err)
        err = comssl_cert_set_not_after(cert, COMSSL_CERT_NOT_AFTER);
    // Done on failure as well. cert can be null here if comssl_cert_new failed.
    if (cert && cert->name)
        comssl_cert_name_free(cert);
    // Must come before signing, which takes the digest from the key handle. An unknown selector is
    // found only at this point, after the certificate has been filled.
    if (!err)
        err = choose_signing_digest(key, selector);
    if (!err)
        err = comssl_cert_sign(cert, key);
    // The caller's key is left to the caller in both cases; only the half-built certificate is
    // released.
    if (err) {
        comssl_cert_free(cert);
        return err;
    }
    *out = cert;
    return nullptr;
}

using self_signed_fn = errinfo *(*)(const char *, comssl_evp_t *, int, comssl_cert_t **);

// Key pair and a certificate (or request) as PEM texts.
errinfo *generate(const char *common_name, char **key_text, char **obj_text, int bits, int selector,
                  self_signed_fn make_cert)
{
    if (!comssl_pki::loaded())
        return not_loaded_error();
    if (!key_text || !obj_text)
        return arg_error();
    *key_text = nullptr;
    *obj_text = nullptr;
    comssl_evp_t *key = nullptr;
    comssl_cert_t *cert = nullptr;
    comssl_certreq_t *req = nullptr;
    // comssl_evp_pkey_init puts an empty key in the handle, and key generation then replaces it
    // with the real one.
    errinfo *err = comssl_evp_new(&key);
    if (!err)
        err = comssl_evp_pkey_init(key);
    if (!err)
        err = comssl_evp_generate_rsa_key(key, static_cast<unsigned>(bits));
    if (!err) {
        if (make_cert) {
            err = make_cert(common_name, key, selector, &cert);
            if (!err)
                err = comssl_pem_encode_cert(cert, obj_text);
        } else {
            err = comssl_create_csr_from_privkey(common_name, key, &req);
            if (!err)
                err = comssl_pem_encode_certreq(req, obj_text);
        }
    }
    // The private key is turned into text last, so no plain key text exists unless the certificate
    // or request could be made.
    if (!err)
        err = comssl_pem_encode_privkey(key, key_text);
    comssl_evp_free(key);
    comssl_cert_free(cert);
    comssl_certreq_free(req);
    // One text may already be there when the other fails. Both are dropped, so a caller never gets
    // half a pair.
    if (err) {
        free(*key_text);
        free(*obj_text);
        *key_text = nullptr;
        *obj_text = nullptr;
    }
    return err;
}

// Narrows a regular file to owner-only access before a key in the clear
// goes into it; pipes, sockets and terminals are left alone.
errinfo *restrict_key_fd(int fd)
{
    // The test on 077 looks for any right of group or others. A file with mode 0600 or 0400 is
    // left as it is, and so is a descriptor that fstat cannot examine.
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
        return nullptr;
    // The mask takes rights away and adds none: 0644 becomes 0600 and 0444 becomes 0400. If the
    // mode cannot be changed, the error stops the caller before any key byte is written.
    if (fchmod(fd, st.st_mode & 0600) != 0)
        return err_set(1, errno);
    return nullptr;
}

// The same for a BIO that writes to a file.
errinfo *restrict_key_bio(BIO *bio)
{
    int type = BIO_method_type(bio);
    if (type == BIO_TYPE_FILE) {
        FILE *fp = nullptr;
        if (BIO_get_fp(bio, &fp) == 1 && fp)
            return restrict_key_fd(fileno(fp));
    } else if (type == BIO_TYPE_FD) {
        return restrict_key_fd(BIO_get_fd(bio, nullptr));
    }
    return nullptr;
}

}  // namespace

// ---- key pairs ----

errinfo *comssl_evp_pkey_init(comssl_evp_t *handle)
{
    if (!handle)
        return arg_error();
    return comssl_OpenSSL_evp_pkey_init(handle);
}

// Replaces whatever key the handle held. On failure the handle is left with a null pkey, which the
// functions that use it refuse.
errinfo *comssl_OpenSSL_evp_pkey_init(comssl_evp_t *handle)
{
    EVP_PKEY_free(handle->pkey);
    handle->pkey = EVP_PKEY_new();
    if (!handle->pkey)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_evp_generate_rsa_key(comssl_evp_t *handle, unsigned bits)
{
    if (!handle)
        return arg_error();
    return comssl_OpenSSL_evp_generate_rsa_key(handle, bits);
}

// The handle's old key is given up only after the new one exists, so a failed generation leaves
// the handle as it was.
errinfo *comssl_OpenSSL_evp_generate_rsa_key(comssl_evp_t *handle, unsigned bits)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM *exponent = BN_new();
    EVP_PKEY *pkey = nullptr;
    errinfo *err = nullptr;
    // The tests run left to right and stop at the first failure, so no call sees a null ctx or
    // exponent. The public exponent RSA_F4 is 65537.
    if (!ctx || !exponent || BN_set_word(exponent, RSA_F4) != 1 || EVP_PKEY_keygen_init(ctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) <= 0 ||
        EVP_PKEY_keygen(ctx, &pkey) <= 0) {
        err = err_setOpenSSL();
    } else {
        EVP_PKEY_free(handle->pkey);
        handle->pkey = pkey;
    }
    // The set1 call above copied the exponent, so it is still ours to free. Both paths meet here,
    // and both free functions accept null.
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    return err;
}

errinfo *comssl_evp_pkey_get_type(comssl_evp_t *handle, int *type)
{
    if (!handle || !type)
        return arg_error();
    return comssl_OpenSSL_evp_pkey_get_type(handle, type);
}

// *type is written only on success. The base id folds variants of one key type together, so that
// choose_signing_digest can compare it with a single value for each type.
errinfo *comssl_OpenSSL_evp_pkey_get_type(comssl_evp_t *handle, int *type)
{
    if (!handle->pkey)
        return arg_error();
    int t = EVP_PKEY_get_base_id(handle->pkey);
    if (t < 0)
        return err_setOpenSSL();
    *type = t;
    return nullptr;
}

// This and the DSA form give callers the numbers that comssl_evp_pkey_get_type reports, so they
// can compare types without OpenSSL's headers.
int comssl_get_RSA_algo()
{
    return comssl_OpenSSL_get_RSA_algo();
}
int comssl_OpenSSL_get_RSA_algo()
{
    return EVP_PKEY_RSA;
}
int comssl_get_DSA_algo()
{
    return comssl_OpenSSL_get_DSA_algo();
}
int comssl_OpenSSL_get_DSA_algo()
{
    return EVP_PKEY_DSA;
}

errinfo *comssl_evp_set_dsa_digest(comssl_evp_t *handle)
{
    if (!handle)
        return arg_error();
    return comssl_OpenSSL_evp_set_dsa_digest(handle);
}

// Fixed to SHA-1, with no selector and no test of the key's type; choose_signing_digest makes sure
// that it is a DSA key.
errinfo *comssl_OpenSSL_evp_set_dsa_digest(comssl_evp_t *handle)
{
    handle->sign_md = EVP_sha1();
    return nullptr;
}

errinfo *comssl_evp_set_rsa_digest(comssl_evp_t *handle, int selector)
{
    if (!handle)
        return arg_error();
    return comssl_OpenSSL_evp_set_rsa_digest(handle, selector);
}

// An unknown selector leaves the digest chosen earlier in place.
errinfo *comssl_OpenSSL_evp_set_rsa_digest(comssl_evp_t *handle, int selector)
{
    const EVP_MD *md = md_for_selector(selector);
    if (!md)
        return unsupported_hash();
    handle->sign_md = md;
    return nullptr;
}

// ---- certificate wrappers ----

errinfo *comssl_cert_new(comssl_cert_t **cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_new(cert);
}

errinfo *comssl_OpenSSL_cert_new(comssl_cert_t **cert)
{
    // Zeroed memory matters here: name and store start out null, which comssl_OpenSSL_cert_free
    // and the tests for a missing name rely on.
    auto *c = static_cast<comssl_cert_t *>(calloc(1, sizeof(comssl_cert_t)));
    if (!c)
        return alloc_error();
    c->x509 = X509_new();
    if (!c->x509) {
        free(c);
        return alloc_error();
    }
    // Gives the new certificate a definite serial number of 0 until comssl_cert_assign_x509_serial
    // replaces it.
    if (ASN1_INTEGER_set(X509_get_serialNumber(c->x509), 0) != 1) {
        errinfo *err = err_setOpenSSL();
        X509_free(c->x509);
        free(c);
        return err;
    }
    *cert = c;
    return nullptr;
}

void comssl_cert_free(comssl_cert_t *cert)
{
    comssl_OpenSSL_cert_free(cert);
}

// Accepts null, so error paths can call it with whatever they have. cert->store is not released
// here.
void comssl_OpenSSL_cert_free(comssl_cert_t *cert)
{
    if (!cert)
        return;
    X509_free(cert->x509);
    // A name left behind would leak; releasing it costs nothing.
    X509_NAME_free(cert->name);
    free(cert);
}

errinfo *comssl_cert_name_new(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_name_new(cert);
}

// Starts an empty name and drops the one before it. comssl_create_cert_from_csrv2 uses this to
// build first the issuer and then the subject with one wrapper.
errinfo *comssl_OpenSSL_cert_name_new(comssl_cert_t *cert)
{
    X509_NAME_free(cert->name);
    cert->name = X509_NAME_new();
    if (!cert->name)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_cert_name_free(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_name_free(cert);
}

errinfo *comssl_OpenSSL_cert_name_free(comssl_cert_t *cert)
{
    X509_NAME_free(cert->name);
    // Reset to null because comssl_OpenSSL_cert_free releases the name too and would otherwise
    // free it twice.
    cert->name = nullptr;
    return nullptr;
}

errinfo *comssl_cert_set_sslcert(comssl_cert_t *cert, X509 *x509)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_set_sslcert(cert, x509);
}

errinfo *comssl_OpenSSL_set_sslcert(comssl_cert_t *cert, X509 *x509)
{
    if (!x509)
        return arg_error();
    // The wrapper gets a copy of its own, so the caller keeps and later frees x509. Copying before
    // the old certificate is freed leaves the wrapper intact on failure, and also works when x509
    // is the one it already holds.
    X509 *copy = X509_dup(x509);
    if (!copy)
        return err_setOpenSSL();
    X509_free(cert->x509);
    cert->x509 = copy;
    return nullptr;
}

errinfo *comssl_cert_name_entry_add_by_nid(comssl_cert_t *cert, const unsigned char *bytes, int nid,
                                           int length)
{
    if (!cert || !bytes)
        return arg_error();
    return comssl_OpenSSL_cert_name_entry_add_by_nid(cert, bytes, nid, length);
}

// Takes any entry type by its number and uses the bytes as given, with no marker removed. A
// negative length means terminated text.
errinfo *comssl_OpenSSL_cert_name_entry_add_by_nid(comssl_cert_t *cert, const unsigned char *bytes,
                                                   int nid, int length)
{
    if (!cert->name)
        return arg_error();
    X509_NAME_ENTRY *entry = X509_NAME_ENTRY_create_by_NID(nullptr, nid, MBSTRING_ASC, bytes,
                                                           length);
    if (!entry)
        return err_setOpenSSL();
    errinfo *err = X509_NAME_add_entry(cert->name, entry, -1, 0) == 1 ? nullptr : err_setOpenSSL();
    // X509_NAME_add_entry stored a copy, so this entry is freed on both paths.
    X509_NAME_ENTRY_free(entry);
    return err;
}

// Defines a pair for each entry type: the outer function rejects null arguments, and the inner one
// hands number and marker to add_marked_entry. A new entry type needs one more line below and its
// two declarations.
#define COMSSL_NAME_ENTRY(suffix, nid, marker)                                                  \
    errinfo *comssl_cert_name_entry_add_##suffix(comssl_cert_t *cert, const char *text)         \
    {                                                                                           \
        if (!cert || !text)                                                                     \
            return arg_error();                                                                 \
        return comssl_OpenSSL_cert_name_entry_add_##suffix(cert, text);                         \
    }                                                                                           \
    errinfo *comssl_OpenSSL_cert_name_entry_add_##suffix(comssl_cert_t *cert, const char *text) \
    {                                                                                           \
        return add_marked_entry(cert, text, nid, marker);                                       \
    }

// The marker is optional in the caller's text: "CN=node1" and "node1" give the same entry.
COMSSL_NAME_ENTRY(common_name, NID_commonName, "CN=")
COMSSL_NAME_ENTRY(organization_unit, NID_organizationalUnitName, "OU=")
COMSSL_NAME_ENTRY(organization, NID_organizationName, "O=")
COMSSL_NAME_ENTRY(locality, NID_localityName, "L=")
COMSSL_NAME_ENTRY(state, NID_stateOrProvinceName, "ST=")
COMSSL_NAME_ENTRY(country_name, NID_countryName, "C=")

#undef COMSSL_NAME_ENTRY

errinfo *comssl_cert_set_subject_name(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_subject_name(cert);
}

// OpenSSL copies the name into the certificate. Entries added to cert->name afterwards do not show
// up there until this is called again.
errinfo *comssl_OpenSSL_cert_set_subject_name(comssl_cert_t *cert)
{
    if (!cert->x509 || !cert->name)
        return arg_error();
    return X509_set_subject_name(cert->x509, cert->name) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_cert_set_issuer_name(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_issuer_name(cert);
}

// Uses the same cert->name as the subject. Calling both in a row gives a self-issued certificate;
// for a different issuer the name must be rebuilt between the two calls.
errinfo *comssl_OpenSSL_cert_set_issuer_name(comssl_cert_t *cert)
{
    if (!cert->x509 || !cert->name)
        return arg_error();
    return X509_set_issuer_name(cert->x509, cert->name) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_cert_get_subject_name(comssl_cert_t *cert, char *buffer, int size)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_get_subject_name(cert, buffer, size);
}

errinfo *comssl_OpenSSL_cert_get_subject_name(comssl_cert_t *cert, char *buffer, int size)
{
    if (!cert->x509)
        return arg_error();
    return name_text(X509_get_subject_name(cert->x509), buffer, size);
}

errinfo *comssl_cert_get_issuer_name(comssl_cert_t *cert, char *buffer, int size)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_get_issuer_name(cert, buffer, size);
}

errinfo *comssl_OpenSSL_cert_get_issuer_name(comssl_cert_t *cert, char *buffer, int size)
{
    if (!cert->x509)
        return arg_error();
    return name_text(X509_get_issuer_name(cert->x509), buffer, size);
}

errinfo *comssl_cert_get_fingerprint(comssl_cert_t *cert, const char *digest, unsigned char *output,
                                     unsigned *length)
{
    if (!cert || !digest || !output || !length)
        return arg_error();
    return comssl_OpenSSL_cert_get_fingerprint(cert, digest, output, length);
}

// The output buffer has no size argument, so it must hold the longest digest OpenSSL can produce,
// EVP_MAX_MD_SIZE bytes. *length receives the number written, for example 32 for "SHA256".
errinfo *comssl_OpenSSL_cert_get_fingerprint(comssl_cert_t *cert, const char *digest,
                                             unsigned char *output, unsigned *length)
{
    if (!cert->x509)
        return arg_error();
    const EVP_MD *md = EVP_get_digestbyname(digest);
    // A name OpenSSL does not know gives null, which takes the same error path as a failed
    // computation.
    if (!md || X509_digest(cert->x509, md, output, length) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_cert_set_x509_version(comssl_cert_t *cert, long version)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_x509_version(cert, version);
}

// Counts from zero, as in the encoded certificate: 0 is version 1 and 2 is version 3.
errinfo *comssl_OpenSSL_cert_set_x509_version(comssl_cert_t *cert, long version)
{
    if (!cert->x509)
        return arg_error();
    return X509_set_version(cert->x509, version) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_cert_set_ca(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_ca(cert);
}

errinfo *comssl_OpenSSL_cert_set_ca(comssl_cert_t *cert)
{
    if (!cert->x509)
        return arg_error();
    X509V3_CTX ctx;
    // The certificate is named as both issuer and subject, which fits the self-signed recipe that
    // calls this.
    X509V3_set_ctx(&ctx, cert->x509, cert->x509, nullptr, nullptr, 0);
    // "critical" obliges software that checks the certificate to understand the extension or
    // reject it. The text is in the syntax of OpenSSL's configuration files.
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                              "critical,CA:TRUE");
    if (!ext)
        return err_setOpenSSL();
    errinfo *err = X509_add_ext(cert->x509, ext, -1) == 1 ? nullptr : err_setOpenSSL();
    // The certificate holds a copy of the extension, so this one is freed even after success. The
    // step has to come before signing.
    X509_EXTENSION_free(ext);
    return err;
}

errinfo *comssl_cert_is_ca(comssl_cert_t *cert, int *is_ca)
{
    if (!cert || !is_ca)
        return arg_error();
    return comssl_OpenSSL_cert_is_ca(cert, is_ca);
}

// X509_check_ca returns several nonzero values for different grounds, among them an old
// self-signed version 1 certificate without extensions. They are all reduced to 1 here.
errinfo *comssl_OpenSSL_cert_is_ca(comssl_cert_t *cert, int *is_ca)
{
    if (!cert->x509)
        return arg_error();
    *is_ca = X509_check_ca(cert->x509) != 0 ? 1 : 0;
    return nullptr;
}

comssl_serial_provider_t comssl_cert_set_serial_number_provider(comssl_serial_provider_t provider)
{
    return comssl_OpenSSL_cert_set_serial_number_provider(provider);
}

// Returns the provider just installed, not the one before it. Passing null goes back to random
// serial numbers.
comssl_serial_provider_t comssl_OpenSSL_cert_set_serial_number_provider(
    comssl_serial_provider_t provider)
{
    Serial_provider = provider;
    return provider;
}

errinfo *comssl_cert_assign_x509_serial(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_assign_x509_serial(cert);
}

// Overwrites the 0 given by comssl_OpenSSL_cert_new. It has to run before signing, since the
// signature covers the serial number.
errinfo *comssl_OpenSSL_cert_assign_x509_serial(comssl_cert_t *cert)
{
    if (!cert->x509)
        return arg_error();
    int64_t value = 0;
    // The pointer is read once into a local, so the one that was tested is also the one that is
    // called.
    if (comssl_serial_provider_t provider = Serial_provider) {
        value = provider();
    } else {
        unsigned char bytes[sizeof value] = {};
        if (errinfo *err = comssl_rand_bytes(bytes, sizeof bytes))
            err_free(err);  // the serial number stays 0
        else
            memcpy(&value, bytes, sizeof value);
    }
    // This is the certificate's own serial number object and not a copy. It is changed in place
    // and must not be freed here.
    ASN1_INTEGER *serial = X509_get_serialNumber(cert->x509);
    if (ASN1_INTEGER_set_int64(serial, value) != 1 ||
        X509_set_serialNumber(cert->x509, serial) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_cert_sign(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert || !key)
        return arg_error();
    return comssl_OpenSSL_cert_sign(cert, key);
}

// Uses the digest held in key->sign_md, so one of the digest setters normally runs first. Any
// change to the certificate after this breaks the signature.
errinfo *comssl_OpenSSL_cert_sign(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert->x509 || !key->pkey)
        return arg_error();
    // The result is the length of the signature, so every positive value is success.
    if (X509_sign(cert->x509, key->pkey, key->sign_md) <= 0)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_cert_set_not_after(comssl_cert_t *cert, unsigned seconds)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_not_after(cert, seconds);
}

errinfo *comssl_OpenSSL_cert_set_not_after(comssl_cert_t *cert, unsigned seconds)
{
    if (!cert->x509)
        return arg_error();
    return set_time(cert, seconds, true);
}

errinfo *comssl_cert_set_not_before(comssl_cert_t *cert, unsigned seconds)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_not_before(cert, seconds);
}

errinfo *comssl_OpenSSL_cert_set_not_before(comssl_cert_t *cert, unsigned seconds)
{
    if (!cert->x509)
        return arg_error();
    return set_time(cert, seconds, false);
}

errinfo *comssl_cert_set_not_before_new(comssl_cert_t *cert, unsigned seconds)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_set_not_before_new(cert, seconds);
}

// Sets the start to the present moment; the seconds argument has no influence. For a chosen time
// there is comssl_cert_set_not_before.
errinfo *comssl_OpenSSL_cert_set_not_before_new(comssl_cert_t *cert, unsigned /*seconds*/)
{
    if (!cert->x509)
        return arg_error();
    if (!X509_gmtime_adj(X509_getm_notBefore(cert->x509), 0))
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_cert_get_not_after(comssl_cert_t *cert, char *buffer, unsigned size)
{
    // Size 0 is refused here because time_text subtracts 1 from it.
    if (!cert || !buffer || size == 0)
        return arg_error();
    return comssl_OpenSSL_cert_get_not_after(cert, buffer, size);
}

errinfo *comssl_OpenSSL_cert_get_not_after(comssl_cert_t *cert, char *buffer, unsigned size)
{
    if (!cert->x509)
        return arg_error();
    return time_text(X509_get0_notAfter(cert->x509), buffer, size);
}

errinfo *comssl_cert_get_not_before(comssl_cert_t *cert, char *buffer, unsigned size)
{
    if (!cert || !buffer || size == 0)
        return arg_error();
    return comssl_OpenSSL_cert_get_not_before(cert, buffer, size);
}

errinfo *comssl_OpenSSL_cert_get_not_before(comssl_cert_t *cert, char *buffer, unsigned size)
{
    if (!cert->x509)
        return arg_error();
    return time_text(X509_get0_notBefore(cert->x509), buffer, size);
}

errinfo *comssl_cert_set_pubkey(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert || !key)
        return arg_error();
    return comssl_OpenSSL_cert_set_pubkey(cert, key);
}

// The certificate takes its own hold on the key, so the handle can be freed afterwards, as
// comssl_create_cert_from_csrv2 does with the request's key.
errinfo *comssl_OpenSSL_cert_set_pubkey(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert->x509 || !key->pkey)
        return arg_error();
    return X509_set_pubkey(cert->x509, key->pkey) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_cert_store_add_cert(comssl_cert_t *cert)
{
    if (!cert)
        return arg_error();
    return comssl_OpenSSL_cert_store_add_cert(cert);
}

// cert->store must have been set beforehand. The store takes its own reference, so the wrapper
// still owns and frees its certificate.
errinfo *comssl_OpenSSL_cert_store_add_cert(comssl_cert_t *cert)
{
    if (!cert->x509 || !cert->store)
        return arg_error();
    return X509_STORE_add_cert(cert->store, cert->x509) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_cert_verify(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert || !key)
        return arg_error();
    return comssl_OpenSSL_cert_verify(cert, key);
}

// Checks the signature against this one key and nothing else: validity dates, names and chains are
// not looked at. Given a certificate's own key, it succeeds only if the certificate is
// self-signed.
errinfo *comssl_OpenSSL_cert_verify(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert->x509 || !key->pkey)
        return arg_error();
    return X509_verify(cert->x509, key->pkey) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_cert_check_rsa_key(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert || !key)
        return msg_create(202210, 10022, "Certificate and private key cannot be NULL");
    return comssl_OpenSSL_cert_check_rsa_key(cert, key);
}

// Compares the public halves, so it works for any key type although the name says RSA. A private
// key of the wrong type counts as a mismatch, like a different key of the right type.
errinfo *comssl_OpenSSL_cert_check_rsa_key(comssl_cert_t *cert, comssl_evp_t *key)
{
    if (!cert->x509 || !key->pkey)
        return arg_error();
    // Returns a counted reference, which is why it is released on the way out.
    EVP_PKEY *pub = X509_get_pubkey(cert->x509);
    if (!pub)
        return arg_error();
    errinfo *err = nullptr;
    if (EVP_PKEY_eq(pub, key->pkey) != 1) {
        char cn[CN_TEXT_SIZE] = {};
        // Returns a negative number when the subject has no common name; the message then ends
        // with an empty name instead of failing.
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert->x509), NID_commonName, cn,
                                      sizeof cn) < 0)
            cn[0] = '\0';
        err = msg_create(202211, 10022,
                         "Provided private key does not match provided certificate for Common "
                         "Name %s",
                         ARGDESC_HOST, cn);
    }
    EVP_PKEY_free(pub);
    return err;
}

errinfo *comssl_obj_txt2nid(const char *name, int *nid)
{
    if (!name || !nid)
        return arg_error();
    return comssl_OpenSSL_OBJ_txt2nid(name, nid);
}

errinfo *comssl_OpenSSL_OBJ_txt2nid(const char *name, int *nid)
{
    int n = OBJ_txt2nid(name);
    if (n == NID_undef)
        return err_setOpenSSL();
    *nid = n;
    return nullptr;
}

errinfo *comssl_get_num_bits_from_cert(comssl_cert_t *cert, int *bits)
{
    if (!cert || !bits)
        return arg_error();
    return comssl_OpenSSL_cert_get_num_bits(cert, bits);
}

errinfo *comssl_OpenSSL_cert_get_num_bits(comssl_cert_t *cert, int *bits)
{
    if (!cert->x509)
        return arg_error();
    EVP_PKEY *pub = X509_get_pubkey(cert->x509);
    // OpenSSL's own reason is wrapped in a message that names the operation, since the bare text
    // would not say what was being asked for.
    if (!pub)
        return wrap_error(113337, "Unable to retrieve number of bits from SSL certificate: %s",
                          err_setOpenSSL());
    *bits = EVP_PKEY_get_bits(pub);
    EVP_PKEY_free(pub);
    return nullptr;
}

errinfo *comssl_cert_get_signalg(comssl_cert_t *cert, int *selector)
{
    if (!cert || !selector)
        return arg_error();
    return comssl_OpenSSL_cert_get_signalg(cert, selector);
}

// Maps the signature back to the selector values that comssl_evp_set_rsa_digest takes. Only RSA
// signatures are listed, so a DSA certificate gives the unsupported error and leaves *selector
// unchanged.
errinfo *comssl_OpenSSL_cert_get_signalg(comssl_cert_t *cert, int *selector)
{
    if (!cert->x509)
        return arg_error();
    switch (X509_get_signature_nid(cert->x509)) {
    case NID_sha1WithRSAEncryption:
        *selector = COMSSL_SIGNALG_SHA1;
        return nullptr;
    case NID_sha256WithRSAEncryption:
        *selector = COMSSL_SIGNALG_SHA256;
        return nullptr;
    case NID_sha512WithRSAEncryption:
        *selector = COMSSL_SIGNALG_SHA512;
        return nullptr;
    default:
        return msg_create(167366, 132000, "Unsupported signing algorithm used in the certificate.");
    }
}

// ---- signing requests ----

errinfo *comssl_certreq_new(comssl_certreq_t **req)
{
    if (!req)
        return arg_error();
    return comssl_OpenSSL_certreq_new(req);
}

// The request starts empty. Subject and public key have to be set before it is signed.
errinfo *comssl_OpenSSL_certreq_new(comssl_certreq_t **req)
{
    auto *r = static_cast<comssl_certreq_t *>(calloc(1, sizeof(comssl_certreq_t)));
    if (!r)
        return alloc_error();
    r->req = X509_REQ_new();
    if (!r->req) {
        free(r);
        return alloc_error();
    }
    *req = r;
    return nullptr;
}

void comssl_certreq_free(comssl_certreq_t *req)
{
    comssl_OpenSSL_certreq_free(req);
}

void comssl_OpenSSL_certreq_free(comssl_certreq_t *req)
{
    if (!req)
        return;
    X509_REQ_free(req->req);
    free(req);
}

errinfo *comssl_certreq_sign(comssl_certreq_t *req, comssl_evp_t *key)
{
    if (!req || !key)
        return arg_error();
    return comssl_OpenSSL_certreq_sign(req, key);
}

errinfo *comssl_OpenSSL_certreq_sign(comssl_certreq_t *req, comssl_evp_t *key)
{
    if (!req->req || !key->pkey)
        return arg_error();
    // Works like comssl_OpenSSL_cert_sign: the digest comes from the handle, and a positive result
    // is the signature's length.
    if (X509_REQ_sign(req->req, key->pkey, key->sign_md) <= 0)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_certreq_get_subject_name(comssl_certreq_t *req, char *buffer, unsigned size)
{
    if (!req)
        return arg_error();
    return comssl_OpenSSL_certreq_get_subject_name(req, buffer, size);
}

errinfo *comssl_OpenSSL_certreq_get_subject_name(comssl_certreq_t *req, char *buffer, unsigned size)
{
    if (!req->req)
        return arg_error();
    // A size above 2147483647 turns negative in this conversion and is then refused by name_text.
    return name_text(X509_REQ_get_subject_name(req->req), buffer, static_cast<int>(size));
}

errinfo *comssl_certreq_get_pubkey(comssl_certreq_t *req, comssl_evp_t **key)
{
    if (!req || !key)
        return arg_error();
    return comssl_OpenSSL_certreq_get_pubkey(req, key);
}

// The caller gets a new handle and releases it with comssl_evp_free. *key is written only on
// success.
errinfo *comssl_OpenSSL_certreq_get_pubkey(comssl_certreq_t *req, comssl_evp_t **key)
{
    if (!req->req)
        return arg_error();
    EVP_PKEY *pub = X509_REQ_get_pubkey(req->req);
    if (!pub)
        return err_setOpenSSL();
    comssl_evp_t *handle = nullptr;
    if (errinfo *err = comssl_evp_new(&handle)) {
        // Until a handle holds it, the key reference belongs to this function and has to be
        // dropped on failure.
        EVP_PKEY_free(pub);
        return err;
    }
    handle->pkey = pub;
    *key = handle;
    return nullptr;
}

errinfo *comssl_certreq_set_subject_name(comssl_certreq_t *req, const char *text)
{
    if (!req || !text)
        return arg_error();
    return comssl_OpenSSL_certreq_set_subject_name(req, text);
}

// The whole text becomes the common name. Unlike the certificate functions, this one removes no
// "CN=" marker. Any subject set before is replaced.
errinfo *comssl_OpenSSL_certreq_set_subject_name(comssl_certreq_t *req, const char *text)
{
    if (!req->req)
        return arg_error();
    int nid = 0;
    if (errinfo *err = comssl_obj_txt2nid("commonName", &nid))
        return err;
    X509_NAME *name = X509_NAME_new();
    X509_NAME_ENTRY *entry =
        name ? X509_NAME_ENTRY_create_by_NID(nullptr, nid, MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char *>(text), -1)
             : nullptr;
    errinfo *err = nullptr;
    // The tests are in order of dependency: entry is also null when the name could not be made, so
    // the later calls get valid objects.
    if (!entry || X509_NAME_add_entry(name, entry, -1, 0) != 1 ||
        X509_REQ_set_subject_name(req->req, name) != 1)
        err = err_setOpenSSL();
    // Name and entry were copied into the request, so both are freed after success too. Either may
    // be null here, which these functions allow.
    X509_NAME_ENTRY_free(entry);
    X509_NAME_free(name);
    return err;
}

errinfo *comssl_certreq_set_pubkey(comssl_certreq_t *req, comssl_evp_t *key)
{
    if (!req || !key)
        return arg_error();
    return comssl_OpenSSL_certreq_set_pubkey(req, key);
}

errinfo *comssl_OpenSSL_certreq_set_pubkey(comssl_certreq_t *req, comssl_evp_t *key)
{
    if (!req->req || !key->pkey)
        return arg_error();
    return X509_REQ_set_pubkey(req->req, key->pkey) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_certreq_set_version(comssl_certreq_t *req, long version)
{
    if (!req)
        return arg_error();
    return comssl_OpenSSL_certreq_set_x509_version(req, version);
}

errinfo *comssl_OpenSSL_certreq_set_x509_version(comssl_certreq_t *req, long version)
{
    if (!req->req)
        return arg_error();
    return X509_REQ_set_version(req->req, version) == 1 ? nullptr : err_setOpenSSL();
}

// ---- BIOs ----

errinfo *comssl_bio_s_mem(const BIO_METHOD **method)
{
    if (!method)
        return arg_error();
    return comssl_OpenSSL_bio_s_mem(method);
}

errinfo *comssl_OpenSSL_bio_s_mem(const BIO_METHOD **method)
{
    *method = BIO_s_mem();
    return *method ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_new(const BIO_METHOD *method, BIO **bio)
{
    if (!method || !bio)
        return arg_error();
    return comssl_OpenSSL_bio_new(method, bio);
}

errinfo *comssl_OpenSSL_bio_new(const BIO_METHOD *method, BIO **bio)
{
    *bio = BIO_new(method);
    return *bio ? nullptr : err_setOpenSSL();
}

// A null BIO counts as already freed and is a success, unlike in the read and write functions,
// where it is an argument error.
errinfo *comssl_bio_free(BIO *bio)
{
    if (!bio)
        return nullptr;
    return comssl_OpenSSL_bio_free(bio);
}

errinfo *comssl_OpenSSL_bio_free(BIO *bio)
{
    return BIO_free(bio) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_new_mem_buf(const void *data, int length, BIO **bio)
{
    if (!data || !bio)
        return arg_error();
    return comssl_OpenSSL_bio_new_mem_buf(data, length, bio);
}

// Makes a read-only BIO over the caller's bytes without copying them, so data must stay valid
// until the BIO is freed. With a negative length, data is taken as terminated text.
errinfo *comssl_OpenSSL_bio_new_mem_buf(const void *data, int length, BIO **bio)
{
    *bio = BIO_new_mem_buf(data, length);
    return *bio ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_new_socket(int sock, int close_flag, BIO **bio)
{
    if (!bio)
        return arg_error();
    return comssl_OpenSSL_bio_new_socket(sock, close_flag, bio);
}

// With BIO_CLOSE as the flag, freeing the BIO also closes the socket; with BIO_NOCLOSE the caller
// still has to close it.
errinfo *comssl_OpenSSL_bio_new_socket(int sock, int close_flag, BIO **bio)
{
    *bio = BIO_new_socket(sock, close_flag);
    return *bio ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_get_mem_data(BIO *bio, char **data, long *length)
{
    if (!bio || !data || !length)
        return arg_error();
    return comssl_OpenSSL_bio_get_mem_data(bio, data, length);
}

// *data points into the BIO's buffer: it must not be freed, and it is good only until the BIO is
// written to or freed. An empty BIO has length 0 and is reported as an error.
errinfo *comssl_OpenSSL_bio_get_mem_data(BIO *bio, char **data, long *length)
{
    *length = BIO_ctrl(bio, BIO_CTRL_INFO, 0, data);
    return *length > 0 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_read(BIO *bio, void *buffer, int length, int *count)
{
    if (!bio || !buffer || !count)
        return arg_error();
    return comssl_OpenSSL_bio_read(bio, buffer, length, count);
}

// A result of 0 or below gives an error record, even when the BIO merely has nothing to deliver
// yet. Callers tell the two cases apart with comssl_bio_should_retry and find the raw result in
// *count.
errinfo *comssl_OpenSSL_bio_read(BIO *bio, void *buffer, int length, int *count)
{
    *count = BIO_read(bio, buffer, length);
    return *count > 0 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_write(BIO *bio, const void *data, int length, int *count)
{
    if (!bio || !data || !count)
        return arg_error();
    return comssl_OpenSSL_bio_write(bio, data, length, count);
}

// May write fewer bytes than asked, which still counts as success. The caller has to compare
// *count with length and send the rest.
errinfo *comssl_OpenSSL_bio_write(BIO *bio, const void *data, int length, int *count)
{
    *count = BIO_write(bio, data, length);
    return *count > 0 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_bio_set_mem_eof_return(BIO *bio, int value)
{
    if (!bio)
        return arg_error();
    return comssl_OpenSSL_bio_set_mem_eof_return(bio, value);
}

// Decides what an empty memory BIO answers to a read: 0 means a plain end of data, any other value
// is returned as it is with the retry flag set.
errinfo *comssl_OpenSSL_bio_set_mem_eof_return(BIO *bio, int value)
{
    BIO_ctrl(bio, BIO_C_SET_BUF_MEM_EOF_RETURN, value, nullptr);
    return nullptr;
}

// This and the three tests below refer to the last operation on the BIO, so they must be called
// before another one. The result is a flag bit, to be tested against 0 and not against 1.
int comssl_bio_should_retry(BIO *bio)
{
    return bio ? comssl_OpenSSL_bio_should_retry(bio) : 0;
}
int comssl_OpenSSL_bio_should_retry(BIO *bio)
{
    return BIO_test_flags(bio, BIO_FLAGS_SHOULD_RETRY);
}
int comssl_bio_should_read(BIO *bio)
{
    return bio ? comssl_OpenSSL_bio_should_read(bio) : 0;
}
int comssl_OpenSSL_bio_should_read(BIO *bio)
{
    return BIO_test_flags(bio, BIO_FLAGS_READ);
}
int comssl_bio_should_write(BIO *bio)
{
    return bio ? comssl_OpenSSL_bio_should_write(bio) : 0;
}
int comssl_OpenSSL_bio_should_write(BIO *bio)
{
    return BIO_test_flags(bio, BIO_FLAGS_WRITE);
}
int comssl_bio_should_io_special(BIO *bio)
{
    return bio ? comssl_OpenSSL_bio_should_io_special(bio) : 0;
}
int comssl_OpenSSL_bio_should_io_special(BIO *bio)
{
    return BIO_test_flags(bio, BIO_FLAGS_IO_SPECIAL);
}

// ---- PEM on streams and BIOs ----

namespace {

// Only RSA keys are written; the refusal carries OpenSSL's own reason.
bool is_rsa(const EVP_PKEY *pkey)
{
    if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA)
        return true;
    // Queued so that err_setOpenSSL, called next by both key writers, has a reason to report
    // instead of "unknown error".
    ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return false;
}

template <typename Object, typename Reader>
errinfo *read_into(Object **out, Reader reader)
{
    Object *obj = reader();
    if (!obj)
        return err_setOpenSSL();
    *out = obj;
    return nullptr;
}

// Takes over x509, which the callers pass straight from a PEM reader. Null means that the read
// failed and OpenSSL's reason is in the queue.
errinfo *new_cert_wrapper(X509 *x509, comssl_cert_t **cert)
{
    if (!x509)
        return err_setOpenSSL();
    auto *c = static_cast<comssl_cert_t *>(calloc(1, sizeof(comssl_cert_t)));
    if (!c) {
        // The caller has no other pointer to the certificate, so it would leak if it were not
        // freed here.
        X509_free(x509);
        return alloc_error();
    }
    c->x509 = x509;
    *cert = c;
    return nullptr;
}

errinfo *new_req_wrapper(X509_REQ *x, comssl_certreq_t **req)
{
    if (!x)
        return err_setOpenSSL();
    auto *r = static_cast<comssl_certreq_t *>(calloc(1, sizeof(comssl_certreq_t)));
    if (!r) {
        X509_REQ_free(x);
        return alloc_error();
    }
    r->req = x;
    *req = r;
    return nullptr;
}

// Takes over pkey in the same way as the two wrappers above, but gets its handle from
// comssl_evp_new. If that fails, the key is freed and *key is not written.
errinfo *new_key_handle(EVP_PKEY *pkey, comssl_evp_t **key)
{
    if (!pkey)
        return err_setOpenSSL();
    comssl_evp_t *h = nullptr;
    if (errinfo *err = comssl_evp_new(&h)) {
        EVP_PKEY_free(pkey);
        return err;
    }
    h->pkey = pkey;
    *key = h;
    return nullptr;
}

}  // namespace

errinfo *comssl_pem_write_bio_privatekey(BIO *bio, comssl_evp_t *key)
{
    if (!bio || !key)
        return arg_error();
    return comssl_OpenSSL_pem_write_bio_privatekey(bio, key);
}

// The key is written unencrypted, in the traditional RSA form. Its type is checked before the
// file's rights are touched, so a refused key leaves the file's mode alone.
errinfo *comssl_OpenSSL_pem_write_bio_privatekey(BIO *bio, comssl_evp_t *key)
{
    if (!key->pkey)
        return arg_error();
    if (!is_rsa(key->pkey))
        return err_setOpenSSL();
    // Comes before the first byte is written; done afterwards, the key could be read by others for
    // a moment.
    if (errinfo *err = restrict_key_bio(bio))
        return err;
    if (PEM_write_bio_PrivateKey_traditional(bio, key->pkey, nullptr, nullptr, 0, nullptr,
                                             nullptr) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_pem_write_privatekey(FILE *fp, comssl_evp_t *key)
{
    if (!fp || !key)
        return arg_error();
    return comssl_OpenSSL_pem_write_privatekey(fp, key);
}

errinfo *comssl_OpenSSL_pem_write_privatekey(FILE *fp, comssl_evp_t *key)
{
    if (!key->pkey)
        return arg_error();
    if (!is_rsa(key->pkey))
        return err_setOpenSSL();
    if (errinfo *err = restrict_key_fd(fileno(fp)))
        return err;
    // BIO_NOCLOSE keeps fp open when the BIO is freed, as the stream belongs to the caller.
    BIO *bio = BIO_new_fp(fp, BIO_NOCLOSE);
    if (!bio)
        return err_setOpenSSL();
    errinfo *err = PEM_write_bio_PrivateKey_traditional(bio, key->pkey, nullptr, nullptr, 0,
                                                        nullptr, nullptr) == 1
                       ? nullptr
                       : err_setOpenSSL();
    BIO_free(bio);
    return err;
}

errinfo *comssl_pem_write_bio_cert(BIO *bio, comssl_cert_t *cert)
{
    if (!bio || !cert)
        return arg_error();
    return comssl_OpenSSL_pem_write_bio_cert(bio, cert);
}

errinfo *comssl_OpenSSL_pem_write_bio_cert(BIO *bio, comssl_cert_t *cert)
{
    if (!cert->x509)
        return arg_error();
    return PEM_write_bio_X509(bio, cert->x509) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_pem_write_bio_certreq(BIO *bio, comssl_certreq_t *req)
{
    if (!bio || !req)
        return arg_error();
    return comssl_OpenSSL_pem_write_bio_certreq(bio, req);
}

errinfo *comssl_OpenSSL_pem_write_bio_certreq(BIO *bio, comssl_certreq_t *req)
{
    if (!req->req)
        return arg_error();
    return PEM_write_bio_X509_REQ(bio, req->req) == 1 ? nullptr : err_setOpenSSL();
}

errinfo *comssl_pem_read_bio_cert(BIO *bio, comssl_cert_t **cert)
{
    if (!bio || !cert)
        return arg_error();
    return comssl_OpenSSL_pem_read_bio_cert(bio, cert);
}

errinfo *comssl_OpenSSL_pem_read_bio_cert(BIO *bio, comssl_cert_t **cert)
{
    *cert = nullptr;
    // Reads the first certificate found in the BIO. Text without one makes the reader return null,
    // which becomes the error, and *cert stays null.
    return new_cert_wrapper(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), cert);
}

errinfo *comssl_pem_read_cert(FILE *fp, comssl_cert_t **cert)
{
    if (!fp || !cert)
        return arg_error();
    return comssl_OpenSSL_pem_read_cert(fp, cert);
}

errinfo *comssl_OpenSSL_pem_read_cert(FILE *fp, comssl_cert_t **cert)
{
    *cert = nullptr;
    return new_cert_wrapper(PEM_read_X509(fp, nullptr, nullptr, nullptr), cert);
}

errinfo *comssl_pem_read_bio_certreq(BIO *bio, comssl_certreq_t **req)
{
    if (!bio || !req)
        return arg_error();
    return comssl_OpenSSL_pem_read_bio_certreq(bio, req);
}

errinfo *comssl_OpenSSL_pem_read_bio_certreq(BIO *bio, comssl_certreq_t **req)
{
    *req = nullptr;
    return new_req_wrapper(PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr), req);
}

errinfo *comssl_pem_read_certreq(FILE *fp, comssl_certreq_t **req)
{
    if (!fp || !req)
        return arg_error();
    return comssl_OpenSSL_pem_read_certreq(fp, req);
}

errinfo *comssl_OpenSSL_pem_read_certreq(FILE *fp, comssl_certreq_t **req)
{
    *req = nullptr;
    return new_req_wrapper(PEM_read_X509_REQ(fp, nullptr, nullptr, nullptr), req);
}

// Without a pass-phrase callback OpenSSL would prompt on the terminal for an
// encrypted key; an empty callback makes such keys simply fail.
static int no_passphrase(char *, int, int, void *)
{
    // A negative result tells OpenSSL that no pass phrase could be obtained, whereas 0 would stand
    // for one of length zero.
    return -1;
}

errinfo *comssl_pem_read_bio_privatekey(BIO *bio, comssl_evp_t **key)
{
    if (!bio || !key)
        return arg_error();
    return comssl_OpenSSL_pem_read_bio_privatekey(bio, key);
}

errinfo *comssl_OpenSSL_pem_read_bio_privatekey(BIO *bio, comssl_evp_t **key)
{
    *key = nullptr;
    // The callback does not disturb keys stored in the clear, as OpenSSL calls it only for
    // encrypted ones.
    return new_key_handle(PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr), key);
}

errinfo *comssl_pem_read_privatekey(FILE *fp, comssl_evp_t **key)
{
    if (!fp || !key)
        return arg_error();
    return comssl_OpenSSL_pem_read_privatekey(fp, key);
}

errinfo *comssl_OpenSSL_pem_read_privatekey(FILE *fp, comssl_evp_t **key)
{
    *key = nullptr;
    return new_key_handle(PEM_read_PrivateKey(fp, nullptr, no_passphrase, nullptr), key);
}

// ---- PEM texts ----

errinfo *comssl_pem_encode_privkey(comssl_evp_t *key, char **text)
{
    // `true` selects the error records meant for keys. Because the writer accepts RSA only, a DSA
    // key cannot be turned into text this way.
    return pem_encode(key, text, true, comssl_pem_write_bio_privatekey);
}

errinfo *comssl_pem_encode_cert(comssl_cert_t *cert, char **text)
{
    return pem_encode(cert, text, false, comssl_pem_write_bio_cert);
}

errinfo *comssl_pem_encode_certreq(comssl_certreq_t *req, char **text)
{
    return pem_encode(req, text, false, comssl_pem_write_bio_certreq);
}

errinfo *comssl_pem_decode_cert(const char *text, comssl_cert_t **cert)
{
    return pem_decode(text, cert, comssl_pem_read_bio_cert);
}

errinfo *comssl_pem_decode_privkey(const char *text, comssl_evp_t **key)
{
    return pem_decode(text, key, comssl_pem_read_bio_privatekey);
}

errinfo *comssl_pem_decode_certreq(const char *text, comssl_certreq_t **req)
{
    return pem_decode(text, req, comssl_pem_read_bio_certreq);
}

errinfo *comssl_load_pem_cert_from_file(const char *path, char **text)
{
    if (!comssl_pki::loaded())
        return not_loaded_error();
    // *text must be null on entry, so that a text the caller still holds is not overwritten and
    // lost.
    if (!path || !text || *text)
        return arg_error();
    FILE *fp = qj_fopen(path, "r", 0);
    if (!fp)
        return err_set(1, errno);
    comssl_cert_t *cert = nullptr;
    errinfo *err = comssl_pem_read_cert(fp, &cert);
    fclose(fp);
    // The parsed certificate is encoded afresh, so the result holds one clean PEM block, without
    // comments or further certificates from the file.
    if (!err)
        err = comssl_pem_encode_cert(cert, text);
    comssl_cert_free(cert);
    if (err) {
        free(*text);
        *text = nullptr;
    }
    return err;
}

// Reads a key and, if cert_text is given, also makes a self-signed certificate for it. common_name
// and selector matter only in that case. Both output pointers must be null on entry and are null
// again after a failure past that check.
errinfo *comssl_load_pem_privkey_from_filev2(const char *path, const char *common_name,
                                             char **key_text, int selector, char **cert_text)
{
    if (!comssl_pki::loaded())
        return not_loaded_error();
    if (!path || !key_text || *key_text || (cert_text && *cert_text))
        return arg_error();
    FILE *fp = qj_fopen(path, "r", 0);
    if (!fp)
        return err_set(1, errno);
    comssl_evp_t *key = nullptr;
    errinfo *err = comssl_pem_read_privatekey(fp, &key);
    // Closed before the result is looked at, so both outcomes release the stream.
    fclose(fp);
    comssl_cert_t *cert = nullptr;
    if (!err && cert_text) {
        if (!common_name)
            err = arg_error();
        if (!err)
            err = comssl_create_cert_from_privkeyv2(common_name, key, selector, &cert);
        if (!err)
            err = comssl_pem_encode_cert(cert, cert_text);
    }
    if (!err)
        err = comssl_pem_encode_privkey(key, key_text);
    comssl_evp_free(key);
    comssl_cert_free(cert);
    if (err) {
        free(*key_text);
        *key_text = nullptr;
        // The certificate text may already exist when encoding the key fails, for instance with a
        // DSA key, so it is released here too.
        if (cert_text) {
            free(*cert_text);
            *cert_text = nullptr;
        }
    }
    return err;
}

errinfo *comssl_load_pem_privkey_from_file(const char *path, const char *common_name,
                                           char **key_text, char **cert_text)
{
    return comssl_load_pem_privkey_from_filev2(path, common_name, key_text, COMSSL_SIGNALG_SHA1,
                                               cert_text);
}

// ---- recipes ----

errinfo *comssl_create_cert_from_privkeyv2(const char *common_name, comssl_evp_t *key, int selector,
                                           comssl_cert_t **cert)
{
    return self_signed(common_name, key, selector, recipe::plain, cert);
}

errinfo *comssl_create_cacert_from_privkeyv2(const char *common_name, comssl_evp_t *key,
                                             int selector, comssl_cert_t **cert)
{
    return self_signed(common_name, key, selector, recipe::ca, cert);
}

errinfo *comssl_create_cert_from_privkeyv3(const char *common_name, comssl_evp_t *key, int selector,
                                           comssl_cert_t **cert)
{
    return self_signed(common_name, key, selector, recipe::default_subject, cert);
}

errinfo *comssl_create_cert_from_privkey(const char *common_name, comssl_evp_t *key,
                                         comssl_cert_t **cert)
{
    return self_signed(common_name, key, COMSSL_SIGNALG_SHA1, recipe::plain, cert);
}

// Issues a certificate for a PEM request. The signature check on ca_cert with ca_key means that
// the CA certificate must be self-signed by this very key; one issued by another CA is refused. As
// in self_signed, the fields are filled first and signed last.
errinfo *comssl_create_cert_from_csrv2(const char *request, comssl_evp_t *ca_key,
                                       comssl_cert_t *ca_cert, int selector, comssl_cert_t **cert)
{
    // ca_cert is not tested here because comssl_cert_verify refuses a null one, as
    // comssl_pem_decode_certreq does with a null request.
    if (!ca_key || !cert)
        return arg_error();
    *cert = nullptr;
    // The key must be the CA's own.
    if (errinfo *err = comssl_cert_verify(ca_cert, ca_key))
        return err;
    comssl_certreq_t *req = nullptr;
    comssl_evp_t *req_key = nullptr;
    comssl_cert_t *out = nullptr;
    char oneline[ONELINE_SIZE];
    errinfo *err = comssl_pem_decode_certreq(request, &req);
    if (!err)
        err = comssl_cert_new(&out);
    // The issuer comes from the CA's subject as one line. For "/CN=ca1" the text after the marker
    // is taken, so the new issuer has the common name "ca1".
    if (!err)
        err = comssl_cert_get_subject_name(ca_cert, oneline, sizeof oneline);
    if (!err)
        err = comssl_cert_name_new(out);
    if (!err)
        err = comssl_cert_name_entry_add_common_name(out, oneline);
    if (!err)
        err = comssl_cert_set_issuer_name(out);
    // The buffer is used again for the requester's subject. The issuer was already copied into the
    // certificate, so nothing is lost.
    if (!err)
        err = comssl_certreq_get_subject_name(req, oneline, sizeof oneline);
    // Starts a fresh name. Without this call the subject would contain the CA's common name as
    // well as the requester's.
    if (!err)
        err = comssl_cert_name_new(out);
    if (!err)
        err = comssl_cert_name_entry_add_common_name(out, oneline);
    if (!err)
        err = comssl_cert_set_subject_name(out);
    if (!err)
        err = comssl_cert_set_x509_version(out, 2);
    if (!err)
        err = comssl_cert_assign_x509_serial(out);
    // The certificate carries the requester's public key, while ca_key is used only for signing.
    if (!err)
        err = comssl_certreq_get_pubkey(req, &req_key);
    if (!err)
        err = comssl_cert_set_pubkey(out, req_key);
    // Both ends of the validity period are fixed points in time here, unlike in self_signed, where
    // it starts at the current time.
    if (!err)
        err = comssl_cert_set_not_before(out, COMSSL_CSR_CERT_NOT_BEFORE);
    if (!err)
        err = comssl_cert_set_not_after(out, COMSSL_CERT_NOT_AFTER);
    if (out && out->name)
        comssl_cert_name_free(out);
    // The certificate keeps its own hold on the public key, so the request and its key handle can
    // go before signing.
    comssl_evp_free(req_key);
    comssl_certreq_free(req);
    if (!err)
        err = choose_signing_digest(ca_key, selector);
    if (!err)
        err = comssl_cert_sign(out, ca_key);
    if (err) {
        comssl_cert_free(out);
        return err;
    }
    *cert = out;
    return nullptr;
}

errinfo *comssl_create_cert_from_csr(const char *request, comssl_evp_t *ca_key,
                                     comssl_cert_t *ca_cert, comssl_cert_t **cert)
{
    return comssl_create_cert_from_csrv2(request, ca_key, ca_cert, COMSSL_SIGNALG_SHA1, cert);
}

// Makes a request for the key and signs it with the same key, which shows that the requester holds
// it. No digest is chosen here: whatever the handle's sign_md contains is passed to the signing. A
// null common_name is refused by comssl_certreq_set_subject_name.
errinfo *comssl_create_csr_from_privkey(const char *common_name, comssl_evp_t *key,
                                        comssl_certreq_t **req)
{
    if (!key || !req)
        return arg_error();
    *req = nullptr;
    comssl_certreq_t *r = nullptr;
    errinfo *err = comssl_certreq_new(&r);
    if (!err)
        err = comssl_certreq_set_subject_name(r, common_name);
    if (!err)
        err = comssl_certreq_set_pubkey(r, key);
    if (!err)
        err = comssl_certreq_set_version(r, 1);
    if (!err)
        err = comssl_certreq_sign(r, key);
    // On failure *req stays null and the partly filled request is released; the key remains the
    // caller's.
    if (err) {
        comssl_certreq_free(r);
        return err;
    }
    *req = r;
    return nullptr;
}

errinfo *comssl_create_privkey_and_certv2(const char *common_name, char **key_text,
                                          char **cert_text, int bits, int selector)
{
    // The v2, CA and v3 forms differ only in the recipe passed on, and thus in the extension or
    // the extra subject entries.
    return generate(common_name, key_text, cert_text, bits, selector,
                    comssl_create_cert_from_privkeyv2);
}

errinfo *comssl_create_privkey_and_cacertv2(const char *common_name, char **key_text,
                                            char **cert_text, int bits, int selector)
{
    return generate(common_name, key_text, cert_text, bits, selector,
                    comssl_create_cacert_from_privkeyv2);
}

errinfo *comssl_create_privkey_and_certv3(const char *common_name, char **key_text,
                                          char **cert_text, int bits, int selector)
{
    return generate(common_name, key_text, cert_text, bits, selector,
                    comssl_create_cert_from_privkeyv3);
}

errinfo *comssl_create_privkey_and_cert(const char *common_name, char **key_text, char **cert_text,
                                        int bits)
{
    return generate(common_name, key_text, cert_text, bits, COMSSL_SIGNALG_SHA1,
                    comssl_create_cert_from_privkeyv2);
}

errinfo *comssl_create_privkey_and_csr(const char *common_name, char **key_text, char **req_text,
                                       int bits)
{
    // The null recipe sends generate down its request branch, where the selector is not used, so
    // the 0 has no effect.
    return generate(common_name, key_text, req_text, bits, 0, nullptr);
}

// Succeeds when the key belongs to the certificate. Whether the certificate is in date or trusted
// is not examined. A null text is an argument error from the decoder.
errinfo *comssl_verify_cert_and_privkey(const char *cert_text, const char *key_text)
{
    comssl_cert_t *cert = nullptr;
    comssl_evp_t *key = nullptr;
    errinfo *err = comssl_pem_decode_cert(cert_text, &cert);
    if (!err)
        err = comssl_pem_decode_privkey(key_text, &key);
    if (!err)
        err = comssl_cert_check_rsa_key(cert, key);
    // cert and key start as null and are released on all paths, including the one where only the
    // certificate could be decoded.
    comssl_cert_free(cert);
    comssl_evp_free(key);
    return err;
}

// Gives the size of the public key in bits, for example 2048. The two wrapped messages tell
// whether decoding or reading the key failed; a null bits pointer shows up as the second.
errinfo *comssl_get_pem_keylen_from_cert(const char *cert_text, int *bits)
{
    comssl_cert_t *cert = nullptr;
    if (errinfo *err = comssl_pem_decode_cert(cert_text, &cert))
        return wrap_error(101052, "Unable to PEM decode SSL certificate: %s", err);
    errinfo *err = comssl_get_num_bits_from_cert(cert, bits);
    comssl_cert_free(cert);
    if (err)
        return wrap_error(113338, "Unable to get key strength from certificate: %s", err);
    return nullptr;
}
