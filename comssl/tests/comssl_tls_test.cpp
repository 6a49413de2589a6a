// TLS contexts and connections against openssl s_server and s_client on
// 127.0.0.1, with pinned certificates made by the wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "comssl/comssl.h"
#include "comssl/comssl_cert.h"
#include "comssl/comssl_chain.h"
#include "comssl/comssl_tls.h"
#include "comssl/tests/comssl_pki_testutil.h"
#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

using namespace pki_test;

namespace {

// A private key and its certificate, both as PEM text. The strings feed contexts built in this
// process, while make_pair writes the same text to files for the openssl programs.
struct pair_text {
    std::string key, cert;
};

// Gives each test three unrelated self-signed identities, so that pinning can be tested with the
// right peer and with a wrong one, plus helpers that run one side of a TLS connection in this
// process.
class ComsslTls : public pki_fixture {
protected:
    pair_text srv, cli, other;

    void SetUp() override
    {
        pki_fixture::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // looked for here before anything writes into the fixture's directory.
        ASSERT_FALSE(HasFatalFailure());
        srv = make_pair("server", "srv");
        cli = make_pair("client", "cli");
        other = make_pair("other", "other");
    }
    void TearDown() override
    {
        // Debug and QjTrace are globals that some tests raise. Resetting them here also covers a
        // test that left early through a failed ASSERT, which would otherwise change what later
        // tests print.
        Debug = 0;
        QjTrace = 0;
        pki_fixture::TearDown();
    }

    // Makes a certificate with the given common name and leaves it in two places: the returned
    // strings and the files file.key and file.pem. For example, make_pair("server", "srv") yields
    // the subject /CN=server and the files srv.key and srv.pem.
    pair_text make_pair(const char *cn, const std::string &file)
    {
        char *key = nullptr, *cert = nullptr;
        errinfo *err = comssl_create_privkey_and_certv2(cn, &key, &cert, 2048, 1010);
        EXPECT_EQ(err, nullptr);
        // A failed creation may leave either pointer null, and a std::string must not be built
        // from null. The texts are copied here, so the C buffers can be freed straight after.
        pair_text p{key ? key : "", cert ? cert : ""};
        free(key);
        free(cert);
        write_file(path(file + ".key"), p.key);
        write_file(path(file + ".pem"), p.cert);
        return p;
    }

    // A client connection to 127.0.0.1:port through ctx; the error of the
    // handshake, if any.
    errinfo *connect_tls(SSL_CTX *ctx, int port, SSL **ssl, int *sock)
    {
        *ssl = nullptr;
        *sock = connect_loopback(port);
        if (*sock < 0)
            return err_set(1, errno);
        // A stalled peer then ends in an error after ten seconds instead of hanging the test run.
        set_timeouts(*sock, 10);
        errinfo *err = comssl_ssl_new(ctx, ssl);
        if (!err)
            err = comssl_ssl_set_fd(*ssl, *sock);
        if (!err)
            err = comssl_ssl_connect(*ssl);
        // On a handshake error *ssl and *sock stay set, so that the caller can still ask for the
        // verify result. The caller hands both to close_tls whatever the outcome.
        return err;
    }
    // The server side of the next connection on listener (closed here); the
    // error of the handshake, if any.
    errinfo *accept_tls(SSL_CTX *ctx, int listener, SSL **ssl, int *sock)
    {
        *ssl = nullptr;
        *sock = accept_one(listener);
        // The listener serves one connection and is closed on both outcomes, before the result is
        // looked at. An accepted socket lives on independently of it.
        close(listener);
        if (*sock < 0)
            return err_set(1, ETIMEDOUT);
        errinfo *err = comssl_ssl_new(ctx, ssl);
        if (!err)
            err = comssl_ssl_set_fd(*ssl, *sock);
        if (!err)
            err = comssl_ssl_accept(*ssl);
        return err;
    }
    // Takes whatever connect_tls or accept_tls left behind, including a null ssl or a negative
    // sock. The SSL goes first, while its descriptor is still open; the socket is then closed here
    // because SSL_set_fd does not make the SSL its owner.
    void close_tls(SSL *ssl, int sock)
    {
        if (ssl) {
            EXPECT_EQ(comssl_ssl_free(ssl), nullptr);
        }
        if (sock >= 0)
            close(sock);
    }

    // A listening socket on 127.0.0.1; its port in *port.
    int listen_loopback(int *port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in a is still zero, so bind lets the kernel pick a free one, and getsockname
        // then overwrites a with the real number. That way no fixed port can clash with another
        // process.
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            close(s);
            return -1;
        }
        *port = ntohs(a.sin_port);
        // The caller owns the listener from here and normally passes it to accept_tls, which
        // closes it.
        return s;
    }
    // Accepts one connection within 10 seconds.
    int accept_one(int listener)
    {
        pollfd p{listener, POLLIN, 0};
        // poll puts a bound on the wait, since a plain accept would block for good if the client
        // never came. Timeout and poll error both give -1.
        if (poll(&p, 1, 10000) != 1)
            return -1;
        int s = accept(listener, nullptr, nullptr);
        if (s >= 0)
            set_timeouts(s, 10);
        return s;
    }

    // Reads until a newline (or the bound) arrives.
    std::string read_line(SSL *ssl)
    {
        std::string got;
        char buf[256];
        // One line may arrive in several reads, so the pieces are joined until a newline shows up.
        // Twenty reads are the limit, which keeps a peer that sends no newline from holding the
        // loop.
        for (int i = 0; i < 20 && got.find('\n') == std::string::npos; ++i) {
            int n = 0;
            errinfo *err = comssl_ssl_read(ssl, buf, sizeof buf, &n);
            // An error, such as a timeout or a closed connection, is not reported: the text
            // gathered so far is returned, and the caller's comparison shows what is missing.
            if (err) {
                err_free(err);
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

// Builds a client context that presents own and trusts the PEM certificate in peer. A failure is
// recorded without stopping the test and the context comes back null, so callers assert on it
// before use.
SSL_CTX *client_ctx(const pair_text &own, const std::string &peer)
{
    SSL_CTX *ctx = nullptr;
    errinfo *err = comssl_create_ssl_ctx(&ctx, own.key.c_str(), own.cert.c_str(), peer.c_str(), 0);
    EXPECT_EQ(err, nullptr) << (err ? err->text : "");
    return ctx;
}

// Checks that err carries the given SSL status and then frees it, so the caller must not touch err
// afterwards. A null err is a fatal failure, but that leaves this function only and the calling
// test goes on.
void expect_ssl_status(errinfo *err, int status)
{
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, code_of(13, status)) << err->text;
    // The last three decimal digits of the code are the status itself, whatever thousands code_of
    // puts in front: a code of 133000 would mean status 0.
    EXPECT_EQ(err->code % 1000, status);
    err_free(err);
}

TEST_F(ComsslTls, ClientTrustsOnlyThePinnedServer)
{
    int port = 0;
    // With -rev, s_server sends each line back reversed, so "hello\n" returns as "olleh\n". That
    // proves data went through the server in both directions.
    child server = serve_pair("srv", "-rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";

    SSL_CTX *ctx = client_ctx(cli, srv.cert);
    ASSERT_NE(ctx, nullptr);
    SSL *ssl = nullptr;
    int sock = -1;
    errinfo *err = connect_tls(ctx, port, &ssl, &sock);
    ASSERT_EQ(err, nullptr) << err->text;
    int n = 0;
    ASSERT_EQ(comssl_ssl_write(ssl, "hello\n", 6, &n), nullptr);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(read_line(ssl), "olleh\n");
    int pending = -1;
    EXPECT_EQ(comssl_ssl_pending(ssl, &pending), nullptr);
    // read_line has taken the whole reply, so no decrypted bytes may be left waiting inside the
    // SSL.
    EXPECT_EQ(pending, 0);
    SSL_SESSION *session = nullptr;
    ASSERT_EQ(comssl_ssl_get_session(ssl, &session), nullptr);
    FILE *fp = fopen(path("session.txt").c_str(), "w");
    EXPECT_EQ(comssl_ssl_print_session(fp, session), nullptr);
    // Closing the file flushes the printed session, which must happen before it is read back.
    fclose(fp);
    EXPECT_TRUE(contains(read_file(path("session.txt")), "SSL-Session:"));
    close_tls(ssl, sock);
    comssl_ssl_ctx_free(ctx);

    // Pinned to another certificate: the server is refused.
    ctx = client_ctx(cli, other.cert);
    ASSERT_NE(ctx, nullptr);
    // The same server is used again, so the pinned certificate is the one thing that differs from
    // the connection that worked.
    expect_ssl_status(connect_tls(ctx, port, &ssl, &sock), COMSSL_SSL_PROTOCOL);
    EXPECT_EQ(ERR_peek_error(), 0u);  // the report took the queue
    // The failed handshake leaves ssl allocated, and its verify result tells a refused certificate
    // from another protocol failure: a self-signed certificate that is not the pinned one.
    EXPECT_EQ(SSL_get_verify_result(ssl), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    close_tls(ssl, sock);
    comssl_ssl_ctx_free(ctx);

    // Pinned to the very certificate a server shows, but one that expired
    // yesterday: pinning does not overrule its dates.
    int rc = 1;
    // The negative -days puts the end of validity one day before now. The script is later wrapped
    // in double quotes for sh, so it must contain none itself; the directory stands in single
    // quotes.
    const std::string script = "set -e; cd '" + dir +
                               "';"
                               "openssl req -new -newkey rsa:2048 -nodes -subj /CN=expired"
                               " -keyout expired.key -out expired.csr;"
                               "openssl x509 -req -in expired.csr -signkey expired.key"
                               " -days -1 -sha256 -out expired.pem";
    std::string out = pki_test::run("sh -c \"" + script + "\"", &rc);
    ASSERT_EQ(rc, 0) << out;
    int old_port = 0;
    child old_server = serve_pair("expired", "-rev", &old_port);
    ASSERT_GT(old_port, 0) << "openssl s_server did not start";
    ctx = client_ctx(cli, read_file(path("expired.pem")));
    ASSERT_NE(ctx, nullptr);
    // The pin matches here, so the verify result checked next has to name the expiry and not an
    // unknown certificate.
    expect_ssl_status(connect_tls(ctx, old_port, &ssl, &sock), COMSSL_SSL_PROTOCOL);
    EXPECT_EQ(SSL_get_verify_result(ssl), X509_V_ERR_CERT_HAS_EXPIRED);
    close_tls(ssl, sock);
    comssl_ssl_ctx_free(ctx);
}

TEST_F(ComsslTls, ClientAcceptsAServerIssuedByThePinnedCa)
{
    char *ca_key_text = nullptr, *ca_text = nullptr, *req_key = nullptr, *req = nullptr;
    ASSERT_EQ(comssl_create_privkey_and_cacertv2("ca", &ca_key_text, &ca_text, 2048, 1010),
              nullptr);
    // The server's key is made along with a signing request. The CA then signs the request, so the
    // resulting certificate has an issuer other than itself, unlike the fixture's pairs.
    ASSERT_EQ(comssl_create_privkey_and_csr("issued", &req_key, &req, 2048), nullptr);
    comssl_evp_t *ca_key = nullptr;
    comssl_cert_t *ca = nullptr, *issued = nullptr;
    ASSERT_EQ(comssl_pem_decode_privkey(ca_key_text, &ca_key), nullptr);
    ASSERT_EQ(comssl_pem_decode_cert(ca_text, &ca), nullptr);
    ASSERT_EQ(comssl_create_cert_from_csrv2(req, ca_key, ca, 1010, &issued), nullptr);
    char *issued_text = nullptr;
    ASSERT_EQ(comssl_pem_encode_cert(issued, &issued_text), nullptr);
    write_file(path("issued.pem"), issued_text);
    write_file(path("issued.key"), req_key);

    int port = 0;
    child server = serve_pair("issued", "-rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    // The client pins the CA, not the certificate the server shows. The handshake succeeds only if
    // the pinned certificate also serves as an issuer in the chain.
    SSL_CTX *ctx = client_ctx(cli, ca_text);
    ASSERT_NE(ctx, nullptr);
    SSL *ssl = nullptr;
    int sock = -1;
    errinfo *err = connect_tls(ctx, port, &ssl, &sock);
    EXPECT_EQ(err, nullptr) << err->text;
    close_tls(ssl, sock);
    comssl_ssl_ctx_free(ctx);

    comssl_cert_free(issued);
    comssl_cert_free(ca);
    comssl_evp_free(ca_key);
    for (char *p : {ca_key_text, ca_text, req_key, req, issued_text})
        free(p);
}

TEST_F(ComsslTls, ServerDemandsThePinnedClient)
{
    SSL_CTX *ctx = nullptr;
    // The final 1 selects the server role, where client_ctx passes 0. One context serves all three
    // cases, so a refused client must not spoil it for the next.
    ASSERT_EQ(comssl_create_ssl_ctx(&ctx, srv.key.c_str(), srv.cert.c_str(), cli.cert.c_str(), 1),
              nullptr);
    struct {
        const char *name;
        std::string client_args;
        bool accepted;
    } cases[] = {
        {"pinned client", "-cert " + path("cli.pem") + " -key " + path("cli.key"), true},
        {"no certificate", "", false},
        {"other client", "-cert " + path("other.pem") + " -key " + path("other.key"), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        // The socket is already listening before the client starts, so the client's connection
        // waits in the queue and cannot be refused for coming too early.
        int listener = listen_loopback(&port);
        ASSERT_GE(listener, 0);
        // echo supplies one line and then the end of input, which makes s_client close in an
        // orderly way. The timeout stops a client that would otherwise linger.
        child client("sh -c \"echo ping | timeout 20 openssl s_client -connect 127.0.0.1:" +
                     std::to_string(port) + " -CAfile " + path("srv.pem") +
                     " -verify_return_error " + c.client_args + "\"");
        SSL *ssl = nullptr;
        int sock = -1;
        errinfo *err = accept_tls(ctx, listener, &ssl, &sock);
        ASSERT_GE(sock, 0);
        if (c.accepted) {
            EXPECT_EQ(err, nullptr) << err->text;
            EXPECT_EQ(read_line(ssl), "ping\n");
            // At the end of its input s_client sends its close notification:
            // the read that meets it reports the closed connection.
            char buf[16];
            // Starting from -1 shows that the read itself stored the zero checked below.
            int n = -1;
            expect_ssl_status(comssl_ssl_read(ssl, buf, sizeof buf, &n), COMSSL_SSL_CLOSED);
            EXPECT_EQ(n, 0);
            // The get0 form lends the certificate: it belongs to ssl, is not freed here and is
            // valid until close_tls.
            X509 *peer = SSL_get0_peer_certificate(ssl);
            ASSERT_NE(peer, nullptr);
            char name[64] = {};
            X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
            EXPECT_STREQ(name, "/CN=client");
        } else {
            // The refusal is checked on the server's side because under TLS 1.3 a client can
            // finish its handshake before the server has judged its certificate.
            expect_ssl_status(err, COMSSL_SSL_PROTOCOL);
        }
        close_tls(ssl, sock);
    }
    comssl_ssl_ctx_free(ctx);
}

// Two pinned contexts, each trusting the other's certificate, joined by a
// BIO pair: the handshake is driven step by step, without sockets.
TEST_F(ComsslTls, HandshakeDrivenOverMemoryBios)
{
    SSL_CTX *server_side = nullptr;
    ASSERT_EQ(comssl_create_ssl_ctx(&server_side, srv.key.c_str(), srv.cert.c_str(),
                                    cli.cert.c_str(), 1),
              nullptr);
    SSL_CTX *client_side = client_ctx(cli, srv.cert);
    ASSERT_NE(client_side, nullptr);
    SSL *client = nullptr, *server = nullptr;
    ASSERT_EQ(comssl_ssl_new(client_side, &client), nullptr);
    ASSERT_EQ(comssl_ssl_new(server_side, &server), nullptr);
    BIO *client_end = nullptr, *server_end = nullptr;
    // Each end reads what the other wrote, and size 0 asks for the default buffers. One end serves
    // its SSL for both reading and writing, and the test does not free the ends itself.
    ASSERT_EQ(BIO_new_bio_pair(&client_end, 0, &server_end, 0), 1);
    ASSERT_EQ(comssl_ssl_set_bio(client, client_end, client_end), nullptr);
    ASSERT_EQ(comssl_ssl_set_bio(server, server_end, server_end), nullptr);
    // do_handshake does not say which side it plays, so the role has to be set on each SSL before
    // the first call.
    ASSERT_EQ(comssl_ssl_set_connect_state(client), nullptr);
    ASSERT_EQ(comssl_ssl_set_accept_state(server), nullptr);

    // Each side waits for the other's next flight until both are done.
    bool client_done = false, server_done = false;
    int waits = 0;
    // In round 0 the client sends its hello and waits, then the server answers and waits for the
    // client's certificate: two waits. Later rounds finish the exchange, and the limit of ten
    // turns a deadlock into a failure.
    for (int round = 0; round < 10 && !(client_done && server_done); ++round) {
        // The pairs hold copies of the SSL pointers but addresses of the flags, so setting *done
        // reaches the variables that the outer loop tests.
        for (auto [ssl, done] : {std::pair{client, &client_done}, {server, &server_done}}) {
            if (*done)
                continue;
            errinfo *err = comssl_ssl_do_handshake(ssl);
            if (!err) {
                *done = true;
                continue;
            }
            // With no socket underneath, an empty BIO makes the call return instead of blocking.
            // Wanting to read is thus the one error that means progress; others end the test.
            ASSERT_EQ(err->code, code_of(13, COMSSL_SSL_WANT_READ)) << err->text;
            err_free(err);
            ++waits;
        }
    }
    ASSERT_TRUE(client_done && server_done);
    EXPECT_GE(waits, 2);  // the client waits for the server's answer, and the server for the hello
    X509 *seen = SSL_get0_peer_certificate(server);
    ASSERT_NE(seen, nullptr);
    char name[64] = {};
    X509_NAME_oneline(X509_get_subject_name(seen), name, sizeof name);
    EXPECT_STREQ(name, "/CN=client");

    int n = 0;
    // A null buffer with a length of 5 must be refused as a bad argument. The write after it shows
    // that the refusal left the connection usable.
    errinfo *refused = comssl_ssl_write(client, nullptr, 5, &n);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code, code_of(1, 22));
    err_free(refused);
    ASSERT_EQ(comssl_ssl_write(client, "hello", 5, &n), nullptr);
    EXPECT_EQ(n, 5);
    char buf[16] = {};
    ASSERT_EQ(comssl_ssl_read(server, buf, sizeof buf, &n), nullptr);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
    // Nothing more has come: the server waits to read.
    expect_ssl_status(comssl_ssl_read(server, buf, sizeof buf, &n), COMSSL_SSL_WANT_READ);

    EXPECT_EQ(comssl_ssl_free(client), nullptr);
    EXPECT_EQ(comssl_ssl_free(server), nullptr);
    comssl_ssl_ctx_free(client_side);
    comssl_ssl_ctx_free(server_side);
}

TEST_F(ComsslTls, CipherMismatchIsAProtocolFailureWithItsQueueLogged)
{
    int port = 0;
    // The server is held to TLS 1.2 and a single suite that the client context does not offer, so
    // the handshake fails before certificates matter.
    child server = serve_pair("srv", "-tls1_2 -cipher AES256-SHA -rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    SSL_CTX *ctx = client_ctx(cli, srv.cert);
    ASSERT_NE(ctx, nullptr);
    // The trace bit writes the report's lines without printing the queue first.
    QjTrace = 1;
    // Drops lines captured earlier, so the checks below can match only what this handshake
    // printed.
    Printed.clear();
    SSL *ssl = nullptr;
    int sock = -1;
    expect_ssl_status(connect_tls(ctx, port, &ssl, &sock), COMSSL_SSL_PROTOCOL);
    QjTrace = 0;
    EXPECT_TRUE(printed_contains("Encountered OpenSSL SSL error: An error occurred as a result "
                                 "of an SSL protocol failure"));
    EXPECT_TRUE(printed_contains("SSL Error Queue: error:"));
    EXPECT_EQ(ERR_peek_error(), 0u);
    close_tls(ssl, sock);
    comssl_ssl_ctx_free(ctx);
}

TEST_F(ComsslTls, NonBlockingReadWantsReadAtLevelFive)
{
    int port = 0;
    child server = serve_pair("srv", "-rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    SSL_CTX *ctx = client_ctx(cli, srv.cert);
    ASSERT_NE(ctx, nullptr);
    SSL *ssl = nullptr;
    int sock = -1;
    ASSERT_EQ(connect_tls(ctx, port, &ssl, &sock), nullptr);
    // The handshake ran on a blocking socket and needed no retries; from here a read with no data
    // returns at once. The server sends no text until it is given a line, so there is none to
    // read.
    ASSERT_EQ(qjsononblock(sock), 1);
    char buf[64];
    int n = 0;
    // Both levels must return the same error. What differs is the printed message, which is absent
    // at 4 and present at 5.
    for (int level : {4, 5}) {
        SCOPED_TRACE(level);
        Debug = level;
        Printed.clear();
        std::string err_text = capture_stderr(path("stderr.txt"), [&] {
            expect_ssl_status(comssl_ssl_read(ssl, buf, sizeof buf, &n), COMSSL_SSL_WANT_READ);
        });
        EXPECT_LE(n, 0);
        EXPECT_EQ(printed_contains("Encountered OpenSSL SSL error: The SSL read operation did not "
                                   "complete"),
                  level == 5);
    }
    Debug = 0;

    // Our close notification goes out, the server's is still to come.
    ASSERT_EQ(qjsoblock(sock), 1);
    // SSL_shutdown gives 0 when its own notification is sent but the peer's has not arrived. The
    // wrapper reports that as an error record and still stores the 0 in result, so both are
    // checked.
    int result = -1;
    errinfo *err = comssl_ssl_shutdown(ssl, &result);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 79325);
    EXPECT_EQ(err->code, 133000);
    EXPECT_STREQ(err->text, "SSL shutdown is not yet finished");
    err_free(err);
    EXPECT_EQ(result, 0);
    int state = 0;
    EXPECT_EQ(comssl_ssl_get_shutdown(ssl, &state), nullptr);
    EXPECT_NE(state & SSL_SENT_SHUTDOWN, 0);
    close_tls(ssl, sock);
    comssl_ssl_ctx_free(ctx);
}

TEST_F(ComsslTls, DiffieHellmanParametersServeDheSuites)
{
    const SSL_METHOD *method = nullptr;
    SSL_CTX *ctx = nullptr;
    // The context is put together from the single wrapper calls, with no pinned peer, so s_client
    // needs no certificate below. TLS 1.2 is used because its suite names fix the key exchange,
    // which TLS 1.3 suites do not.
    ASSERT_EQ(comssl_ssl_server_method(COMSSL_METHOD_TLSV1_2_SERVER, &method), nullptr);
    ASSERT_EQ(comssl_ssl_ctx_new(method, &ctx), nullptr);
    ASSERT_EQ(comssl_ssl_ctx_use_certificate_file(ctx, path("srv.pem").c_str()), nullptr);
    ASSERT_EQ(comssl_ssl_ctx_use_privatekey_file(ctx, path("srv.key").c_str()), nullptr);
    ASSERT_EQ(comssl_ssl_ctx_check_private_key(ctx), nullptr);
    // The parameters go in whether or not this OpenSSL offers a suite that
    // uses them; a context whose security level refuses 2048-bit groups takes
    // none, and that is said and passed over.
    Printed.clear();
    ASSERT_EQ(comssl_ssl_ctx_set_cipher_params(ctx), nullptr);
    EXPECT_FALSE(printed_contains("Unable to set DH parameters"));
    SSL_CTX *strict = nullptr;
    ASSERT_EQ(comssl_ssl_ctx_new(method, &strict), nullptr);
    // Level 4 asks for 192 bits of security, while a 2048-bit group gives about 112, so OpenSSL
    // rejects the parameters. The call must still succeed and leave the error queue empty.
    SSL_CTX_set_security_level(strict, 4);
    Printed.clear();
    EXPECT_EQ(comssl_ssl_ctx_set_cipher_params(strict), nullptr);
    EXPECT_TRUE(printed_contains("Unable to set DH parameters, continuing\n"));
    EXPECT_EQ(ERR_peek_error(), 0u);
    comssl_ssl_ctx_free(strict);

    // Some OpenSSL builds ship without finite-field DHE suites at all; there
    // no handshake can show the parameters.
    bool has_dhe = false;
    if (SSL_CTX *probe = SSL_CTX_new(TLS_server_method())) {
        has_dhe = SSL_CTX_set_cipher_list(probe, "DHE-RSA-AES128-GCM-SHA256") == 1;
        SSL_CTX_free(probe);
        // A failed probe leaves an entry in the thread's error queue, which later calls could
        // report as their own.
        ERR_clear_error();
    }
    if (has_dhe) {
        ASSERT_EQ(comssl_ssl_ctx_set_cipher_list(ctx, "DHE-RSA-AES128-GCM-SHA256"), nullptr);
        int port = 0;
        int listener = listen_loopback(&port);
        ASSERT_GE(listener, 0);
        std::string out_file = path("s_client.txt");
        child client("sh -c \"echo ping | timeout 20 openssl s_client -connect 127.0.0.1:" +
                         std::to_string(port) + " -tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256\"",
                     out_file);
        SSL *ssl = nullptr;
        int sock = -1;
        ASSERT_EQ(accept_tls(ctx, listener, &ssl, &sock), nullptr);
        ASSERT_GE(sock, 0);
        EXPECT_EQ(read_line(ssl), "ping\n");
        // The output file is complete once the client has exited. Status 0 also rules out the
        // timeout, which would have ended it with 124.
        EXPECT_EQ(client.wait_exit(20000), 0);
        std::string shown = read_file(out_file);
        EXPECT_TRUE(contains(shown, "Server Temp Key: DH, 2048 bits")) << shown;
        EXPECT_TRUE(contains(shown, "Cipher is DHE-RSA-AES128-GCM-SHA256")) << shown;
        close_tls(ssl, sock);
    }

    // A key that is not the certificate's: OpenSSL's reasons go to standard
    // error and the record is the bare one.
    errinfo *err = nullptr;
    std::string printed = capture_stderr(path("stderr.txt"), [&] {
        // The context already holds the srv certificate, so OpenSSL compares the new key with it
        // while loading. The error shows up here, without a separate check call.
        err = comssl_ssl_ctx_use_privatekey_file(ctx, path("other.key").c_str());
    });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 4753);
    EXPECT_EQ(err->code, 145000);
    err_free(err);
    EXPECT_TRUE(contains(printed, "key values mismatch")) << printed;
    SSL_CTX *bare = nullptr;
    ASSERT_EQ(comssl_ssl_ctx_new(method, &bare), nullptr);
    // A context with neither certificate nor key fails the same check and gives the same message
    // id. The reasons again go to standard error, hence the test for some output.
    printed = capture_stderr(path("stderr.txt"),
                             [&] { err = comssl_ssl_ctx_check_private_key(bare); });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 4753);
    err_free(err);
    EXPECT_FALSE(printed.empty());
    comssl_ssl_ctx_free(bare);
    comssl_ssl_ctx_free(ctx);
}

TEST_F(ComsslTls, ContextFailuresLeaveNothing)
{
    struct {
        const char *name;
        std::string key, cert, peer;
        int msgnum;
    } cases[] = {
        {"key", "garbage", srv.cert, cli.cert, 101051},
        {"cert", srv.key, srv.key, cli.cert, 101052},
        {"peer", srv.key, srv.cert, "", 101053},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int server : {0, 1}) {
            // A non-null value that is not a real context, and is not dereferenced here. Finding
            // null afterwards proves that the failing call cleared the output itself.
            SSL_CTX *ctx = reinterpret_cast<SSL_CTX *>(1);
            errinfo *err = comssl_create_ssl_ctx(&ctx, c.key.c_str(), c.cert.c_str(),
                                                 c.peer.c_str(), server);
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->structext.id, c.msgnum);
            EXPECT_GT(err->code, 145000);  // the inner OpenSSL error's
            err_free(err);
            EXPECT_EQ(ctx, nullptr);
        }
    }
    // The key of another certificate.
    SSL_CTX *ctx = nullptr;
    // Key and certificate are each valid but do not belong together, so this fails where the two
    // are matched and not where either is parsed.
    errinfo *err = comssl_create_ssl_ctx(&ctx, other.key.c_str(), srv.cert.c_str(),
                                         cli.cert.c_str(), 0);
    ASSERT_NE(err, nullptr);
    err_free(err);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(ComsslTls, MethodsByCode)
{
    // The three selectors accept different codes: 14 is fine for the general and server calls but
    // refused by the client one. Each has its own message id for a refusal, while the error code
    // is the same for all.
    struct {
        errinfo *(*op)(int, const SSL_METHOD **);
        int code;
        int refusal;  // 0: a method
    } cases[] = {
        {comssl_ssl_method, 14, 0},
        {comssl_ssl_method, 15, 0},
        {comssl_ssl_method, 10, 79324},
        {comssl_ssl_method, 11, 79324},
        {comssl_ssl_method, 16, 79324},
        {comssl_ssl_client_method, 10, 0},
        {comssl_ssl_client_method, 11, 0},
        {comssl_ssl_client_method, 14, 161820},
        {comssl_ssl_client_method, 15, 161820},
        {comssl_ssl_client_method, 16, 161820},
        {comssl_ssl_server_method, 14, 0},
        {comssl_ssl_server_method, 16, 0},
        {comssl_ssl_server_method, 10, 180086},
        {comssl_ssl_server_method, 11, 180086},
        {comssl_ssl_server_method, 15, 180086},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.code);
        const SSL_METHOD *m = nullptr;
        errinfo *err = c.op(c.code, &m);
        if (c.refusal == 0) {
            EXPECT_EQ(err, nullptr);
            EXPECT_NE(m, nullptr);
        } else {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->structext.id, c.refusal);
            EXPECT_EQ(err->code, 132000);
            err_free(err);
        }
    }
    const SSL_METHOD *m = nullptr;
    Debug = 1;
    Printed.clear();
    ASSERT_EQ(comssl_ssl_client_method(10, &m), nullptr);
    ASSERT_EQ(comssl_ssl_client_method(11, &m), nullptr);
    Debug = 0;
    EXPECT_TRUE(printed_contains("comssl_OpenSSL_ssl_client_method() using TLSv1.\n"));
    EXPECT_TRUE(printed_contains("comssl_OpenSSL_ssl_client_method() requesting TLSv1_2.\n"));
    SSL_CTX *ctx = nullptr;
    // m still holds the method from the last call, the one for code 11.
    ASSERT_EQ(comssl_ssl_ctx_new(m, &ctx), nullptr);
    EXPECT_NE(comssl_ssl_ctx_set_cipher_list(ctx, "NO-SUCH-CIPHER"), nullptr);
    EXPECT_EQ(comssl_ssl_ctx_set_mode(ctx, comssl_get_ssl_mode_auto_retry_flag()), nullptr);
    // The context may carry other mode bits as well, so the test looks at the one bit instead of
    // comparing the whole value. The options are checked the same way.
    EXPECT_NE(SSL_CTX_get_mode(ctx) & SSL_MODE_AUTO_RETRY, 0u);
    EXPECT_EQ(comssl_ssl_ctx_set_options(ctx, comssl_get_ssl_op_no_tlsv1_1_flag()), nullptr);
    EXPECT_NE(SSL_CTX_get_options(ctx) & SSL_OP_NO_TLSv1_1, 0u);
    comssl_ssl_ctx_free(ctx);
}

TEST_F(ComsslTls, FlagValues)
{
    // Plain numbers are compared instead of the OpenSSL macros, so a change in any value a caller
    // may depend on shows up here.
    EXPECT_EQ(comssl_get_ssl_verify_none_flag(), 0);
    EXPECT_EQ(comssl_get_ssl_verify_peer_flag(), 1);
    EXPECT_EQ(comssl_get_ssl_verify_fail_if_no_peer_cert_flag(), 2);
    EXPECT_EQ(comssl_get_ssl_verify_client_once_flag(), 4);
    EXPECT_EQ(comssl_get_ssl_mode_enable_partial_write_flag(), 1);
    EXPECT_EQ(comssl_get_ssl_mode_accept_moving_write_buffer_flag(), 2);
    EXPECT_EQ(comssl_get_ssl_mode_auto_retry_flag(), 4);
    // A zero flag adds nothing when combined with others. The nonzero options are separate bits
    // that can be joined: 0x02000000 with 0x04000000 gives 0x06000000.
    EXPECT_EQ(comssl_get_ssl_op_single_dh_use_flag(), 0u);
    EXPECT_EQ(comssl_get_ssl_op_ephemeral_rsa_flag(), 0u);
    EXPECT_EQ(comssl_get_ssl_op_no_sslv2_flag(), 0u);
    EXPECT_EQ(comssl_get_ssl_op_no_sslv3_flag(), 0x02000000u);
    EXPECT_EQ(comssl_get_ssl_op_no_tlsv1_flag(), 0x04000000u);
    EXPECT_EQ(comssl_get_ssl_op_no_tlsv1_1_flag(), 0x10000000u);
    EXPECT_EQ(comssl_get_ssl_op_no_renegotiation_flag(), 0x40000000u);
}

// The chain-collecting callback under a verifying context: it records the
// chain and keeps OpenSSL's verdict.
TEST_F(ComsslTls, CollectingCallbackKeepsAVerificationVerdict)
{
    int port = 0;
    child server = serve_pair("srv", "-rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    // Both modes meet the same untrusted certificate. The chain must be recorded in each, while
    // only SSL_VERIFY_PEER may turn the verdict into a failed handshake.
    for (int mode : {SSL_VERIFY_NONE, SSL_VERIFY_PEER}) {
        SCOPED_TRACE(mode);
        const SSL_METHOD *m = nullptr;
        SSL_CTX *ctx = nullptr;
        ASSERT_EQ(comssl_ssl_client_method(11, &m), nullptr);
        ASSERT_EQ(comssl_ssl_ctx_new(m, &ctx), nullptr);
        comssl_cert_chain_t chain{};
        ASSERT_EQ(comssl_ssl_ctx_verify_certs(ctx, mode, &chain), nullptr);
        int sock = connect_loopback(port);
        ASSERT_GE(sock, 0);
        set_timeouts(sock, 10);
        SSL *ssl = nullptr;
        ASSERT_EQ(comssl_ssl_new(ctx, &ssl), nullptr);
        // The chain must be attached before connecting, because the certificates arrive and are
        // verified during the handshake.
        ASSERT_EQ(comssl_set_userdata_in_ssl(ssl, &chain), nullptr);
        ASSERT_EQ(comssl_ssl_set_fd(ssl, sock), nullptr);
        errinfo *err = comssl_ssl_connect(ssl);
        // Nothing trusts the self-signed server certificate.
        if (mode == SSL_VERIFY_NONE) {
            EXPECT_EQ(err, nullptr);
        } else {
            expect_ssl_status(err, COMSSL_SSL_PROTOCOL);
            // expect_ssl_status has already freed the record, so the pointer is cleared to keep
            // the err_free below from freeing it twice.
            err = nullptr;
        }
        err_free(err);
        ASSERT_EQ(chain.count, 1);
        ASSERT_NE(chain.details[0], nullptr);
        EXPECT_STREQ(chain.details[0]->subject, "/CN=server");
        // The chain's contents are released in each pass, since the next one starts with a fresh,
        // zeroed chain.
        comssl_free_chain(&chain);
        close_tls(ssl, sock);
        comssl_ssl_ctx_free(ctx);
    }
}

}  // namespace
