// Certificate details and chains against the openssl command line, and the
// chain that openssl s_server presents on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/err.h>

#include "comssl/comssl.h"
#include "comssl/comssl_cert.h"
#include "comssl/comssl_chain.h"
#include "comssl/tests/comssl_pki_testutil.h"
#include "liblocal/core/qjinstall.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"

using namespace pki_test;

namespace {

// A root, an intermediate and a leaf made by the openssl command line.
class ComsslChain : public pki_fixture {
protected:
    // PEM texts read back by SetUp. Tests join them into chains, and the order of joining is what
    // they check.
    std::string root, inter, leaf;

    // The base fixture must run first, since the script works inside its directory. A fatal
    // assertion in the base only leaves the base function, so its result is checked here before
    // going on.
    void SetUp() override
    {
        pki_fixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const std::string d = "'" + dir + "'";
        // The text is passed to sh -c in double quotes, so it uses only single quotes and holds no
        // dollar sign that the outer shell would expand. With set -e the first failing command
        // decides the exit status. Only the intermediate is signed with ca.ext; the leaf gets no
        // CA:TRUE, and the "issued by a leaf" case depends on that.
        const std::string script =
            "set -e; cd " + d +
            ";"
            "printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext;"
            "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj /CN=root"
            " -addext basicConstraints=critical,CA:TRUE -keyout root.key -out root.pem;"
            "openssl req -new -newkey rsa:2048 -nodes -subj /CN=inter -keyout inter.key"
            " -out inter.csr;"
            "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2"
            " -days 30 -sha256 -extfile ca.ext -out inter.pem;"
            "openssl req -new -newkey rsa:2048 -nodes -subj /CN=leaf -keyout leaf.key"
            " -out leaf.csr;"
            "openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 3"
            " -days 30 -sha256 -out leaf.pem";
        // Starts at 1, so a status that is never filled in counts as a failure.
        int rc = 1;
        std::string out = run("sh -c \"" + script + "\"", &rc);
        ASSERT_EQ(rc, 0) << out;
        root = read_file(path("root.pem"));
        inter = read_file(path("inter.pem"));
        leaf = read_file(path("leaf.pem"));
    }

    // Gives the value after the first '=' without the final newline. For "notBefore=X\n" the '='
    // is at 9 and the size is 12, so substr(10, 1) yields "X". A later '=', as in
    // "subject=/CN=leaf", stays in the value.
    std::string openssl_line(const std::string &args, const std::string &file)
    {
        std::string out = run("openssl x509 -noout " + args + " -in " + path(file));
        return out.substr(out.find('=') + 1, out.size() - out.find('=') - 2);
    }

    // No Root_chain_ file below the product root or in the system's /tmp.
    bool root_chain_file_left()
    {
        // The directory is quoted for the shell. The library's own temporary directory is searched
        // too when it has one, as it may lie outside the other two.
        std::string where = "'" + dir + "' /tmp";
        if (const char *t = qj_get_tmpdir())
            where += std::string(" '") + t + "'";
        // The process id in the pattern keeps files of other running processes from counting.
        // Messages of find about unreadable directories are dropped, so any output at all means a
        // file was found.
        return !run("{ find " + where + " -maxdepth 3 -name 'Root_chain_" +
                    std::to_string(getpid()) + "*' -print 2>/dev/null; }")
                    .empty();
    }
};

// Formats bytes as openssl prints a fingerprint: the bytes 0x0A 0xFF become "0A:FF". A length of 0
// gives an empty string.
std::string hex_colon(const unsigned char *bytes, int length)
{
    std::string out;
    // Room for the longest piece: a colon, two digits and the terminator.
    char two[4];
    for (int i = 0; i < length; ++i) {
        snprintf(two, sizeof two, i ? ":%02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

TEST_F(ComsslChain, DetailsAgreeWithOpenssl)
{
    comssl_cert_chain_t chain;
    // Empties the queue so that the peek after the call sees only what the call itself left.
    ERR_clear_error();
    ASSERT_EQ(comssl_get_certs_from_stringcerts((leaf + inter + root).c_str(), &chain), nullptr);
    ASSERT_EQ(chain.count, 3);
    // Meeting the end of the text is no error, and none stays queued.
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Same order as the joined text, so index d names both the file and the depth in the chain.
    const char *files[] = {"leaf.pem", "inter.pem", "root.pem"};
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE(files[d]);
        const comssl_cert_details_t *det = chain.details[d];
        // Fatal, because the following checks dereference det.
        ASSERT_NE(det, nullptr);
        ASSERT_NE(chain.certs[d], nullptr);
        EXPECT_EQ(det->subject, openssl_line("-subject -nameopt compat", files[d]));
        EXPECT_EQ(det->issuer, openssl_line("-issuer -nameopt compat", files[d]));
        EXPECT_EQ(det->not_before, openssl_line("-startdate", files[d]));
        EXPECT_EQ(det->not_after, openssl_line("-enddate", files[d]));
        // A SHA-1 digest is 20 bytes long, and the openssl line it is compared with asks for
        // -sha1.
        EXPECT_EQ(det->fingerprint_len, 20);
        EXPECT_EQ(hex_colon(det->fingerprint, det->fingerprint_len),
                  openssl_line("-fingerprint -sha1", files[d]));
        // All three certificates are signed with SHA-256 by RSA keys, so one value is expected at
        // every depth.
        EXPECT_EQ(det->sign_alg, 1010);
    }
    comssl_free_chain(&chain);
    // Freeing also clears the count and the pointers, so the same structure can be filled again,
    // as the next test does several times.
    EXPECT_EQ(chain.count, 0);
    EXPECT_EQ(chain.certs[0], nullptr);
    EXPECT_EQ(chain.details[2], nullptr);
    comssl_free_chain(nullptr);
}

// Reading a text does not check who issued whom. It only collects certificates in order, which is
// why repeated ones are accepted here.
TEST_F(ComsslChain, TextsIntoChains)
{
    comssl_cert_chain_t chain;
    // At most 20 certificates are read.
    std::string many;
    // Even positions hold the leaf and odd ones the intermediate. The last five of the 25 must be
    // left out without an error.
    for (int i = 0; i < 25; ++i)
        many += (i % 2 ? inter : leaf);
    ASSERT_EQ(comssl_get_certs_from_stringcerts(many.c_str(), &chain), nullptr);
    EXPECT_EQ(chain.count, 20);
    // Index 19 is the last slot that can be filled under the limit of 20.
    EXPECT_NE(chain.certs[19], nullptr);
    comssl_free_chain(&chain);

    // No certificate at all: OpenSSL's PEM read error.
    errinfo *err = comssl_get_certs_from_stringcerts("no certificates here\n", &chain);
    ASSERT_NE(err, nullptr);
    // A plain 145000 is what the digest tests get when OpenSSL has queued no error, so a larger
    // code shows that a real reason was added.
    EXPECT_GT(err->code, 145000);
    err_free(err);
    // The count is 0 after a failure too, so a caller may look at the chain without a preceding
    // success.
    EXPECT_EQ(chain.count, 0);

    // A damaged second certificate ends the chain after the first.
    std::string damaged = inter;
    // '*' is not in the base64 alphabet, so the body of this certificate cannot be decoded.
    damaged[damaged.size() / 2] = '*';
    // The call still succeeds, because one certificate was read before the damage. The intact root
    // behind the damaged one is not picked up, otherwise the count would be 2.
    ASSERT_EQ(comssl_get_certs_from_stringcerts((leaf + damaged + root).c_str(), &chain), nullptr);
    EXPECT_EQ(chain.count, 1);
    EXPECT_STREQ(chain.details[0]->subject, "/CN=leaf");
    comssl_free_chain(&chain);

    // Details that cannot be made fail the whole text.
    int rc = 1;
    // A P-256 certificate is valid PEM and decodes, but no details can be made for it. This is a
    // different failure from damaged text and is treated more strictly.
    std::string out = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                          " -subj /CN=ec -keyout " +
                              path("ec.key") + " -out " + path("ec.pem"),
                          &rc);
    ASSERT_EQ(rc, 0) << out;
    err = comssl_get_certs_from_stringcerts((leaf + read_file(path("ec.pem"))).c_str(), &chain);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 167366);
    err_free(err);
    // The leaf in front was read with its details and is dropped all the same: a chain is given
    // back whole or not at all in this case.
    EXPECT_EQ(chain.count, 0);
    EXPECT_EQ(chain.certs[0], nullptr);
    EXPECT_EQ(chain.certs[1], nullptr);  // the certificate without details is gone
    EXPECT_EQ(chain.details[1], nullptr);
}

TEST_F(ComsslChain, VerificationMatchesOpensslVerify)
{
    // A leaf of the intermediate that expired yesterday, and a certificate
    // issued by the leaf, which is no CA.
    const std::string script = "set -e; cd '" + dir +
                               "';"
                               "openssl req -new -newkey rsa:2048 -nodes -subj /CN=old"
                               " -keyout old.key -out old.csr;"
                               "openssl x509 -req -in old.csr -CA inter.pem -CAkey inter.key"
                               " -set_serial 4 -days -1 -sha256 -out old.pem;"
                               "openssl req -new -newkey rsa:2048 -nodes -subj /CN=under"
                               " -keyout under.key -out under.csr;"
                               "openssl x509 -req -in under.csr -CA leaf.pem -CAkey leaf.key"
                               " -set_serial 5 -days 30 -sha256 -out under.pem";
    // As in SetUp, 1 stands until the script has reported its status.
    int made = 1;
    std::string made_out = pki_test::run("sh -c \"" + script + "\"", &made);
    ASSERT_EQ(made, 0) << made_out;
    const std::string expired = read_file(path("old.pem"));
    const std::string under = read_file(path("under.pem"));
    // In each text the last certificate is the one to verify and those before it are the trusted
    // ones, in any order. The flag ok says whether verification must succeed.
    struct {
        const char *name;
        std::string text;
        bool ok;
    } cases[] = {
        {"root, intermediate, leaf", root + inter + leaf, true},
        {"intermediate, root, leaf", inter + root + leaf, true},
        {"root alone for the leaf", root + leaf, false},
        {"unrelated", leaf + root, false},
        {"expired leaf", root + inter + expired, false},
        {"issued by a leaf", root + inter + leaf + under, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Splits at the start of the last certificate, so trusted.pem gets everything before it
        // and last.pem gets it alone.
        size_t last = c.text.rfind("-----BEGIN CERTIFICATE-----");
        write_file(path("trusted.pem"), c.text.substr(0, last));
        write_file(path("last.pem"), c.text.substr(last));
        int rc = 1;
        run("openssl verify -CAfile " + path("trusted.pem") + " " + path("last.pem"), &rc);
        // Checks the table itself against openssl. If this fails, the expectation is wrong and the
        // result of the library says nothing.
        EXPECT_EQ(rc == 0, c.ok) << "openssl verify disagrees with the table";
        // Emptied for each case, so that a message from an earlier case cannot satisfy the check
        // below.
        Printed.clear();
        errinfo *err = comssl_verify_cert_chain(c.text.c_str());
        EXPECT_EQ(err == nullptr, c.ok);
        // The message must appear in failing cases and must be absent in good ones.
        EXPECT_EQ(printed_contains("Unable to verify the chain.\n"), !c.ok);
        err_free(err);
        // The temporary file has to be gone after success and after failure alike.
        EXPECT_FALSE(root_chain_file_left());
    }

    // A single certificate leaves nothing to trust, so the call ends before any verification.
    errinfo *err = comssl_verify_cert_chain(leaf.c_str());
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->text, "Certificate chain is incomplete.");
    EXPECT_EQ(err->code, code_of(1, 22));
    err_free(err);

    // Nothing loadable before the last certificate.
    err = comssl_verify_cert_chain(("junk\n" + leaf).c_str());
    ASSERT_NE(err, nullptr);
    // With "junk" in front there is some text before the last certificate, so the chain does not
    // count as incomplete. The failure comes later, when that text is loaded as trusted
    // certificates.
    EXPECT_TRUE(contains(err->text, "Error loading file: ")) << err->text;
    err_free(err);
    EXPECT_FALSE(root_chain_file_left());
}

TEST_F(ComsslChain, CheckAgainstAStore)
{
    X509_STORE *store = X509_STORE_new();
    // Either argument being null is refused with the same code, and each refusal returns its own
    // errinfo to free.
    for (errinfo *refused : {comssl_check(nullptr, leaf.c_str()), comssl_check(store, nullptr)}) {
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->code, code_of(1, 22));
        err_free(refused);
    }
    comssl_cert_t *ca = nullptr;
    ASSERT_EQ(comssl_pem_decode_cert(inter.c_str(), &ca), nullptr);
    EXPECT_EQ(comssl_check(store, leaf.c_str()) == nullptr, false);  // nothing trusted yet
    // The add call takes no store argument; the target is the one set in the certificate's store
    // field.
    ca->store = store;
    ASSERT_EQ(comssl_cert_store_add_cert(ca), nullptr);
    comssl_cert_t *top = nullptr;
    ASSERT_EQ(comssl_pem_decode_cert(root.c_str(), &top), nullptr);
    top->store = store;
    ASSERT_EQ(comssl_cert_store_add_cert(top), nullptr);
    // The leaf now verifies through both additions: the intermediate issued it, and the root
    // issued the intermediate.
    EXPECT_EQ(comssl_check(store, leaf.c_str()), nullptr);
    errinfo *err = nullptr;
    // The lambda stores the result in err by reference, so both the returned error and the text
    // written to stderr can be compared.
    std::string posted = capture_stderr(path("stderr.txt"),
                                        [&] { err = comssl_check(store, "not pem"); });
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(contains(posted, err->text)) << posted;  // the decoding error is posted too
    err_free(err);
    comssl_cert_free(top);
    comssl_cert_free(ca);
    // The test created the store and frees it itself, after the two certificates that point to it.
    X509_STORE_free(store);
}

// ---- chains that a server presents ----

class ComsslChainPull : public ComsslChain {
protected:
    // The text a pull from the server at port gives; the pull must succeed.
    std::string pulled(const char *host, int port)
    {
        // The call allocates the text and the caller releases it with free. It starts as null, so
        // a call that leaves it alone is noticed below.
        char *text = nullptr;
        errinfo *err = comssl_pull_CAcerts_from_SSL_server(host, port, &text);
        // The streamed message is evaluated only when the check fails, so err->text is not read
        // while err is null.
        EXPECT_EQ(err, nullptr) << err->text;
        err_free(err);
        EXPECT_NE(text, nullptr);
        // A std::string must not be built from a null pointer, and the check above does not stop
        // the function.
        std::string got = text ? text : "";
        free(text);
        return got;
    }
};

TEST_F(ComsslChainPull, SelfSignedServerGivesOneCertificate)
{
    int port = 0;
    child server = serve_pair("root", "-rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    // The pulled text must equal the PEM file byte for byte, so the certificate is encoded again
    // without extra lines.
    EXPECT_EQ(pulled("127.0.0.1", port), root);
}

TEST_F(ComsslChainPull, ServerChainComesDepthFirst)
{
    // The server sends these after its own certificate, so the client sees leaf, intermediate,
    // root.
    write_file(path("chain.pem"), inter + root);
    int port = 0;
    child server = serve_pair("leaf", "-cert_chain " + path("chain.pem") + " -rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    // Uses a name instead of an address, so this pull also goes through name resolution.
    const std::string text = pulled("localhost", port);
    EXPECT_EQ(text, leaf + inter + root);
    // The text is usable as a chain again.
    comssl_cert_chain_t chain;
    ASSERT_EQ(comssl_get_certs_from_stringcerts(text.c_str(), &chain), nullptr);
    EXPECT_EQ(chain.count, 3);
    comssl_free_chain(&chain);
}

TEST_F(ComsslChainPull, LongServerChainIsCutAtTwenty)
{
    // Twenty-two certificates sharing one key: c0 is the server's, each is
    // issued by the next, and c21 signs itself.
    write_file(path("long.sh"),
               "set -e; cd '" + dir +
                   "'\n"
                   "openssl genrsa -out k.pem 2048\n"
                   "openssl req -x509 -new -key k.pem -subj /CN=c21 -days 30 -out c21.pem\n"
                   "for i in $(seq 20 -1 0); do\n"
                   "  openssl req -new -key k.pem -subj /CN=c$i -out c$i.csr\n"
                   "  openssl x509 -req -in c$i.csr -CA c$((i + 1)).pem -CAkey k.pem"
                   " -set_serial $((i + 100)) -days 30 -out c$i.pem\n"
                   "done\n");
    int rc = 1;
    // The script runs from a file because it uses $i and $(...). Inside the double quotes of sh -c
    // the outer shell would expand them too early.
    std::string out = run("sh " + path("long.sh"), &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string rest, first_twenty;
    // c0 is given to the server as its own certificate, so it is left out of the rest. The
    // expected text holds c0 to c19; c20 and c21 are sent but cut off.
    for (int i = 0; i <= 21; ++i) {
        std::string pem = read_file(path("c" + std::to_string(i) + ".pem"));
        if (i > 0)
            rest += pem;
        if (i < 20)
            first_twenty += pem;
    }
    write_file(path("rest.pem"), rest);
    int port = 0;
    child server = start_s_server("-cert " + path("c0.pem") + " -key " + path("k.pem") +
                                      " -cert_chain " + path("rest.pem") + " -rev",
                                  &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    // The limit is the same 20 as for reading a text, and reaching it is no error.
    EXPECT_EQ(pulled("127.0.0.1", port), first_twenty);
}

TEST_F(ComsslChainPull, EcdsaCertificateLeavesItsDepthEmpty)
{
    int rc = 1;
    std::string out = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                          " -subj /CN=ec -keyout " +
                              path("ec.key") + " -out " + path("ec.pem"),
                          &rc);
    ASSERT_EQ(rc, 0) << out;
    int port = 0;
    child server = serve_pair("ec", "-rev", &port);
    ASSERT_GT(port, 0) << "openssl s_server did not start";
    char *text = nullptr;
    errinfo *err = comssl_pull_CAcerts_from_SSL_server("127.0.0.1", port, &text);
    // The only certificate has no usable details, so nothing remains to return and the pull fails
    // although the server answered.
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, code_of(1, 22));
    err_free(err);
    EXPECT_EQ(text, nullptr);
}

TEST_F(ComsslChainPull, RefusedEverywhereIsReported)
{
    // A port on which no server was started, so the connection is refused.
    int port = free_port();
    ASSERT_GT(port, 0);
    char *text = nullptr;
    errinfo *err = comssl_pull_CAcerts_from_SSL_server("127.0.0.1", port, &text);
    ASSERT_NE(err, nullptr);
    // The id and code belong to the failed connection; the unknown host below gives different
    // ones.
    EXPECT_EQ(err->structext.id, 164310);
    EXPECT_EQ(err->code, 53000);
    EXPECT_EQ(std::string(err->text), "Unable to retrieve certificate(s) from host '127.0.0.1' "
                                      "and port '" +
                                          std::to_string(port) + "'");
    err_free(err);
    EXPECT_EQ(text, nullptr);

    // A name no resolver knows: the resolver's reason, and no connection tried.
    err = comssl_pull_CAcerts_from_SSL_server("no.such.host.invalid", port, &text);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 90481);
    // A range is checked because the resolver's reason can differ with the network set-up of the
    // machine.
    EXPECT_GT(err->code, 13000);
    EXPECT_LT(err->code, 14000);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(err->text).rfind("Cannot determine the address for host "
                                           "'no.such.host.invalid': ",
                                           0),
              0u)
        << err->text;
    // The prefix followed by a bare newline would be too short, so some text of the resolver must
    // be there.
    EXPECT_GT(strlen(err->text), strlen("Cannot determine the address for host "
                                        "'no.such.host.invalid': \n"))
        << err->text;
    err_free(err);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
