// ZizuvaZIZ certificate chains: the details of one certificate, chains of up
// to 20 certificates parsed from PEM text or collected during a handshake,
// verification of a PEM chain, and the chain that a TLS server presents.
#pragma once

#include <openssl/types.h>

#include "comssl/comssl_cert.h"

struct errinfo;

constexpr int COMSSL_CHAIN_MAX = 20;
constexpr int COMSSL_DETAILS_NAME_SIZE = 256;
constexpr int COMSSL_DETAILS_TIME_SIZE = 64;
constexpr int COMSSL_DETAILS_FINGERPRINT_SIZE = 256;
// Bound of the text of a pulled chain.
constexpr int COMSSL_PULL_TEXT_SIZE = 204800;

// Facts about one certificate (zeroed allocation, freed with free).
struct comssl_cert_details_t {
    char issuer[COMSSL_DETAILS_NAME_SIZE];   // one-line issuer name
    char subject[COMSSL_DETAILS_NAME_SIZE];  // one-line subject name
    char not_after[COMSSL_DETAILS_TIME_SIZE];
    char not_before[COMSSL_DETAILS_TIME_SIZE];
    unsigned char fingerprint[COMSSL_DETAILS_FINGERPRINT_SIZE];  // SHA-1
    int fingerprint_len;                                         // 20
    int sign_alg;                                                // 1000, 1010 or 1020
};

// A chain: entry d holds the certificate at depth d (0: the server's or the
// first one) and its details.
struct comssl_cert_chain_t {
    comssl_cert_t *certs[COMSSL_CHAIN_MAX];
    comssl_cert_details_t *details[COMSSL_CHAIN_MAX];
    int count;  // one more than the highest depth filled
};

errinfo *comssl_get_cert_details(comssl_cert_t *cert, comssl_cert_details_t **details);
// Absent chain: nothing.
void comssl_free_chain(comssl_cert_chain_t *chain);
errinfo *comssl_get_certs_from_stringcerts(const char *text, comssl_cert_chain_t *chain);
// Verifies the last certificate of the text against the ones before it,
// which alone are trusted.
errinfo *comssl_verify_cert_chain(const char *text);
errinfo *comssl_Openssl_verify_cert_chain(const char *text);
// Verifies the first certificate of the text against the store.
errinfo *comssl_check(X509_STORE *store, const char *text);
// The certificates that the server presents, as PEM texts depth 0 first; the
// server is not verified and nothing is trusted on its account. The caller
// frees *text.
errinfo *comssl_pull_CAcerts_from_SSL_server(const char *host, int port, char **text);
