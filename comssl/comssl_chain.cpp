// ZizuvaZIZ certificate details, chains, chain verification and the pulling
// of a TLS server's certificates.
#include "comssl/comssl_chain.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "comssl/comssl.h"
#include "comssl/comssl_pki_internal.h"
#include "comssl/comssl_tls.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjnamecache.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

constexpr std::string_view BEGIN_CERT = "-----BEGIN CERTIFICATE-----";
constexpr int RESOLVER_TEXT_SIZE = 1024;
constexpr socklen_t CONNECT_ADDRESS_SIZE = 128;

errinfo *arg_error()
{
    return comssl_arg_error();
}

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Every certificate and revocation list of a PEM text into the store, as a
// PEM file lookup would load them: nothing readable, or a damaged block,
// is a failure.
bool load_trusted(X509_STORE *store, const char *text, size_t length)
{
    BIO *bio = BIO_new_mem_buf(text, static_cast<int>(length));
    if (!bio)
        return false;
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos)
        return false;
    int loaded = 0;
    bool ok = true;
    for (int i = 0; ok && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509) {
            ok = X509_STORE_add_cert(store, info->x509) == 1;
            ++loaded;
        }
        if (ok && info->crl) {
            ok = X509_STORE_add_crl(store, info->crl) == 1;
            ++loaded;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return ok && loaded > 0;
}

// Records one certificate of a handshake's chain; false when it could not.
bool record(comssl_cert_chain_t *chain, X509 *x509, int depth)
{
    if (depth + 1 > chain->count)
        chain->count = depth + 1;
    if (!chain->certs[depth]) {
        if (errinfo *err = comssl_cert_new(&chain->certs[depth])) {
            DPRINTF(2, "error encountered (cert new): err=%s\n", text_of(err));
            err_free(err);
            chain->certs[depth] = nullptr;
            return false;
        }
    }
    comssl_cert_details_t *details = nullptr;
    errinfo *err = comssl_cert_set_sslcert(chain->certs[depth], x509);
    if (!err)
        err = comssl_get_cert_details(chain->certs[depth], &details);
    if (err) {
        DPRINTF(2, "error encountered: err=%s, index = %d\n", text_of(err), depth);
        err_free(err);
        comssl_cert_free(chain->certs[depth]);
        chain->certs[depth] = nullptr;
        free(chain->details[depth]);
        chain->details[depth] = nullptr;
        return false;
    }
    free(chain->details[depth]);
    chain->details[depth] = details;
    return true;
}

// Appends each certificate of the chain as PEM text.
errinfo *chain_text(const comssl_cert_chain_t &chain, char **text)
{
    auto *buffer = static_cast<char *>(xcalloc(COMSSL_PULL_TEXT_SIZE, 1));
    size_t filled = 0;
    for (int depth = 0; depth < chain.count; ++depth) {
        char *pem = nullptr;
        if (errinfo *err = comssl_pem_encode_cert(chain.certs[depth], &pem)) {
            free(buffer);
            return err;
        }
        size_t length = strlen(pem);
        if (filled + length >= static_cast<size_t>(COMSSL_PULL_TEXT_SIZE)) {
            free(pem);
            free(buffer);
            return msg_create(0, 53000, "Not enough memory to store certificate data.");
        }
        memcpy(buffer + filled, pem, length);
        filled += length;
        free(pem);
    }
    *text = buffer;
    return nullptr;
}

// The TLS part of a pull over a connected socket: the chain the server shows.
errinfo *handshake_chain(int sock, comssl_cert_chain_t *chain)
{
    const SSL_METHOD *method = nullptr;
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    errinfo *err = comssl_ssl_client_method(COMSSL_METHOD_TLS_CLIENT, &method);
    if (!err)
        err = comssl_ssl_ctx_new(method, &ctx);
    // Trust on first sight: the server is not verified, only recorded.
    if (!err)
        err = comssl_ssl_ctx_verify_certs(ctx, SSL_VERIFY_NONE, chain);
    if (!err)
        err = comssl_ssl_new(ctx, &ssl);
    if (!err)
        err = comssl_set_userdata_in_ssl(ssl, chain);
    if (!err)
        err = comssl_ssl_set_fd(ssl, sock);
    if (!err)
        err = comssl_ssl_connect(ssl);
    if (!err) {
        int result = 0;
        if (errinfo *e = comssl_ssl_shutdown(ssl, &result))
            err_free(e);
    }
    if (ssl)
        SSL_free(ssl);
    if (ctx)
        SSL_CTX_free(ctx);
    return err;
}

}  // namespace

errinfo *comssl_get_cert_details(comssl_cert_t *cert, comssl_cert_details_t **details)
{
    if (!cert || !details)
        return arg_error();
    auto *d = static_cast<comssl_cert_details_t *>(calloc(1, sizeof(comssl_cert_details_t)));
    if (!d)
        return comssl_pki::alloc_error();
    unsigned length = 0;
    errinfo *err = comssl_cert_get_subject_name(cert, d->subject, sizeof d->subject);
    if (!err)
        err = comssl_cert_get_issuer_name(cert, d->issuer, sizeof d->issuer);
    if (!err)
        err = comssl_cert_get_fingerprint(cert, "SHA1", d->fingerprint, &length);
    if (!err) {
        d->fingerprint_len = static_cast<int>(length);
        err = comssl_cert_get_not_before(cert, d->not_before, sizeof d->not_before);
    }
    if (!err)
        err = comssl_cert_get_not_after(cert, d->not_after, sizeof d->not_after);
    if (!err)
        err = comssl_cert_get_signalg(cert, &d->sign_alg);
    if (err) {
        free(d);
        return err;
    }
    *details = d;
    return nullptr;
}

void comssl_free_chain(comssl_cert_chain_t *chain)
{
    if (!chain)
        return;
    int count = std::clamp(chain->count, 0, COMSSL_CHAIN_MAX);
    for (int depth = 0; depth < count; ++depth) {
        comssl_cert_free(chain->certs[depth]);
        chain->certs[depth] = nullptr;
        free(chain->details[depth]);
        chain->details[depth] = nullptr;
    }
    chain->count = 0;
}

errinfo *comssl_get_certs_from_stringcerts(const char *text, comssl_cert_chain_t *chain)
{
    if (!text || !chain)
        return arg_error();
    BIO *bio = nullptr;
    if (errinfo *err = comssl_bio_new_mem_buf(text, -1, &bio))
        return err;
    memset(chain, 0, sizeof *chain);
    errinfo *err = nullptr;
    for (int depth = 0; depth < COMSSL_CHAIN_MAX; ++depth) {
        err = comssl_pem_read_bio_cert(bio, &chain->certs[depth]);
        if (err) {
            if (depth == 0)
                break;
            // The end of the text.
            err_free(err);
            err = nullptr;
            ERR_clear_error();
            break;
        }
        err = comssl_get_cert_details(chain->certs[depth], &chain->details[depth]);
        if (err) {
            comssl_cert_free(chain->certs[depth]);
            chain->certs[depth] = nullptr;
            break;
        }
        chain->count++;
    }
    if (err)
        comssl_free_chain(chain);
    BIO_free(bio);
    return err;
}

int comssl_chain_collect_callback(int preverify_ok, X509_STORE_CTX *store_ctx)
{
    auto *ssl = static_cast<SSL *>(
        X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // Collecting never overrules a verification that the context asked for;
    // without one every certificate is let through so the whole chain is seen.
    int verdict = ssl && (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) ? preverify_ok : 1;
    int index = comssl_ssl_get_app_data_index();
    auto *chain = ssl && index >= 0
                      ? static_cast<comssl_cert_chain_t *>(SSL_get_ex_data(ssl, index))
                      : nullptr;
    X509 *x509 = X509_STORE_CTX_get_current_cert(store_ctx);
    int depth = X509_STORE_CTX_get_error_depth(store_ctx);
    if (!chain || !x509 || depth < 0 || depth >= COMSSL_CHAIN_MAX)
        return verdict;
    if (!record(chain, x509, depth))
        return 0;
    return verdict;
}

errinfo *comssl_verify_cert_chain(const char *text)
{
    if (!text)
        return arg_error();
    return comssl_Openssl_verify_cert_chain(text);
}

// The certificates before the last are loaded straight from memory into the
// store, so no file in a shared directory can be swapped in between.
errinfo *comssl_Openssl_verify_cert_chain(const char *text)
{
    std::string_view all(text);
    size_t last = all.rfind(BEGIN_CERT);
    if (last == std::string_view::npos || last == 0)
        return msg_create(0, 10022, "Certificate chain is incomplete.");
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return err_setOpenSSL();
    errinfo *err = nullptr;
    if (!load_trusted(store, text, last - 1)) {
        ERR_clear_error();
        err = msg_create(0, 10022, "Error loading file: %s\n", ARGDESC_FILE,
                         "trusted certificates");
    } else if (!X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        err = err_setOpenSSL();
    } else {
        err = comssl_check(store, text + last);
        if (err)
            msg_print(0, 10022, MSG_STDERR, "Unable to verify the chain.\n");
    }
    X509_STORE_free(store);
    return err;
}

errinfo *comssl_check(X509_STORE *store, const char *text)
{
    if (!store || !text)
        return arg_error();
    comssl_cert_t *cert = nullptr;
    if (errinfo *err = comssl_pem_decode_cert(text, &cert)) {
        err_print(err);
        return err;
    }
    errinfo *err = nullptr;
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, store, cert->x509, nullptr) != 1 ||
        X509_verify_cert(ctx) <= 0)
        err = err_setOpenSSL();
    X509_STORE_CTX_free(ctx);
    comssl_cert_free(cert);
    return err;
}

errinfo *comssl_pull_CAcerts_from_SSL_server(const char *host, int port, char **text)
{
    if (!host || !text)
        return arg_error();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    if (qj_getaddrinfo(host, nullptr, &hints, &list) != 0) {
        char reason[RESOLVER_TEXT_SIZE] = {};
        qj_error_get_message(reason, sizeof reason);
        int e = qj_error_to_errno(qj_error_get_last());
        return msg_create(90481, e + 13000, "Cannot determine the address for host '%s': %s\n",
                          ARGDESC_HOST, host, ARGDESC_ERRSTR, reason);
    }
    int sock = -1;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        sockaddr_storage address{};
        memcpy(&address, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof address));
        auto *sa = reinterpret_cast<sockaddr *>(&address);
        qj_inet_setport(sa, htons(static_cast<uint16_t>(port)));
        if (qj_debug_on(5)) {
            char shown[INET6_ADDRSTRLEN + 1] = {};
            const char *t = qj_inet_ntop(sa, shown, sizeof shown);
            debugprintf_with_level(5, "comssl pull cacerts, trying %s... ", t ? t : "");
        }
        sock = qj_socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0) {
            int e = errno;
            msg_print(164309, e + 15000, MSG_STDERR, "Failed to open a socket: %s\n",
                      ARGDESC_ERRSTR, qj_strerror(e));
            continue;
        }
        if (qj_connect(sock, sa, CONNECT_ADDRESS_SIZE) != 0) {
            DPRINTF(2, "comssl pull cacerts, failed to connect to socket.\n");
            qj_closesocket(sock);
            sock = -1;
            continue;
        }
        break;
    }
    qj_freeaddrinfo(list);
    if (sock < 0)
        return msg_create(164310, 53000,
                          "Unable to retrieve certificate(s) from host '%s' and port '%d'",
                          ARGDESC_HOST, host, ARGDESC_INT, inttostr(port));
    comssl_cert_chain_t chain{};
    errinfo *err = handshake_chain(sock, &chain);
    qj_closesocket(sock);
    char *result = nullptr;
    if (!err)
        err = chain_text(chain, &result);
    comssl_free_chain(&chain);
    if (err)
        return err;
    *text = result;
    return nullptr;
}
