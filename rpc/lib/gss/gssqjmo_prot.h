// gssqjmov1 message protection: the two protection levels (qop 1 plain with
// a cksum CRC as MIC, qop 2 HMAC-SHA1 and AES-256-CBC), the keyed-hash
// primitive under them and the per-context entry points that run the level
// of a context.
//
// qop 2 wrap token for n input bytes (r = n rounded up to 16, m = MAC length):
//   [n: 4][IV: 16][AES-256-CBC of the zero-padded input: r][HMAC-SHA1: m][m: 4]
// The HMAC covers everything before it, keyed with the session key and
// sequenced with the low 32 bits of the session id.
#pragma once

#include <cstddef>
#include <cstdint>

struct errinfo;
struct rpc_t_varp;
struct gssqjmov1_internal_name;
struct gssqjmov1_context;
struct gssqjmov1_keys;

// (pointer, length); outputs are allocated by the operation and released
// with gssqjmov1_release_buffer.
struct gssqjmov1_buffer_desc {
    size_t length;
    void *value;
};

constexpr uint32_t GSSQJMOV1_QOP_PLAIN = 1;
constexpr uint32_t GSSQJMOV1_QOP_PROTECTED = 2;
constexpr size_t GSSQJMOV1_IV_LEN = 16;
// Largest qop 2 token accepted by unwrap.
constexpr size_t GSSQJMOV1_MAX_WRAP_TOKEN = 0x4000000;

typedef errinfo *(*gssqjmov1_get_mic_fn)(const gssqjmov1_context *ctx, uint32_t seq,
                                         const gssqjmov1_buffer_desc *message,
                                         gssqjmov1_buffer_desc *mic);
typedef errinfo *(*gssqjmov1_verify_mic_fn)(const gssqjmov1_context *ctx,
                                            const gssqjmov1_buffer_desc *message,
                                            const gssqjmov1_buffer_desc *mic, uint32_t seq);
typedef errinfo *(*gssqjmov1_wrap_fn)(const gssqjmov1_context *ctx,
                                      const gssqjmov1_buffer_desc *input,
                                      gssqjmov1_buffer_desc *output);

// One protection level of the mechanism.
struct gssqjmov1_qop_entry {
    uint32_t qop;
    uint64_t required_key_length;
    uint64_t challenge_length;
    gssqjmov1_get_mic_fn get_mic;
    gssqjmov1_verify_mic_fn verify_mic;
    gssqjmov1_wrap_fn wrap;
    gssqjmov1_wrap_fn unwrap;
};

// Order: qop 1, qop 2 (searched from the last; the last is the default).
constexpr int GSSQJMOV1_QOP_COUNT = 2;
extern const gssqjmov1_qop_entry gssqjmov1_qop_table[GSSQJMOV1_QOP_COUNT];

// A security context (established in gssqjmo_mech); the protection reads qop,
// session key and session id.
struct gssqjmov1_context {
    uint32_t state;  // 0 new .. 5 established
    int64_t pipe;    // meaningful in state 1 only
    gssqjmov1_internal_name *source_name;
    gssqjmov1_internal_name *peer_name;
    uint64_t session_id;
    uint32_t mutual;
    unsigned char *session_key;
    size_t session_key_length;
    const gssqjmov1_qop_entry *qop;  // absent until a qop is chosen
    // Keyed HMAC and cipher contexts kept for the session key (owned; made
    // with the context, freed with it); absent: each operation keys its own.
    gssqjmov1_keys *keys;
};

// Kept keyed contexts: one set for sealing and signing, one for unsealing and
// verifying, so that one thread may send while another receives. They follow
// the context's session key; an operation that finds its set in use by
// another thread keys contexts of its own. New gives absent when out of memory.
gssqjmov1_keys *gssqjmov1_keys_new();
void gssqjmov1_keys_free(gssqjmov1_keys *keys);

// HMAC-SHA1 over [seq as 4 big-endian bytes][data] with the key, on the
// calling thread's HMAC context. *mac is malloc'ed for the caller.
errinfo *cryptoiface_get_hmac(const void *key, size_t key_length, uint32_t seq, const void *data,
                              size_t length, unsigned char **mac, size_t *mac_length);
// Frees the HMAC context of the given RPC thread block (absent: the calling
// thread's) and the wrapper's error state of the calling thread.
void cryptoiface_thread_cleanup(rpc_t_varp *thread_state);

// Per-context entry points (defined with the mechanism in gssqjmo_mech.cpp):
// run the operation of the context's level. EINVAL without a context or qop.
errinfo *gssqjmov1_get_mic(const gssqjmov1_context *ctx, uint32_t seq,
                           const gssqjmov1_buffer_desc *message, gssqjmov1_buffer_desc *mic);
// qop (optional) receives the context's qop.
errinfo *gssqjmov1_verify_mic(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *message,
                              const gssqjmov1_buffer_desc *mic, uint32_t *qop, uint32_t seq);
errinfo *gssqjmov1_wrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                        gssqjmov1_buffer_desc *output);
errinfo *gssqjmov1_unwrap(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                          gssqjmov1_buffer_desc *output);
// Frees a buffer whose pointer and length are both non-zero and clears it.
void gssqjmov1_release_buffer(gssqjmov1_buffer_desc *buffer);

// The wrap token of gssqjmov1_wrap written into the caller's memory: size
// gives the room a token of length input bytes needs (0 when it cannot tell:
// no context or level, a token too long, an empty plain token), wrap_into
// writes it to out (capacity bytes) and its length to *written. The same
// errors as gssqjmov1_wrap, and EINVAL when out is too small.
size_t gssqjmov1_wrap_size(const gssqjmov1_context *ctx, size_t length);
errinfo *gssqjmov1_wrap_into(const gssqjmov1_context *ctx, const gssqjmov1_buffer_desc *input,
                             void *out, size_t capacity, size_t *written);

// A record-stream fragment sealed (or opened) with a context, for the
// encryption descriptors of both RPCSEC_GSS sides; the result is released
// with gssqjmov1_release_crypt_fragment (the descriptor's release slot).
struct xdr_crypt_buffer;
errinfo *gssqjmov1_crypt_fragment(const gssqjmov1_context *ctx, const xdr_crypt_buffer *in,
                                  xdr_crypt_buffer *out, bool seal);
void gssqjmov1_release_crypt_fragment(void *descriptor_context, xdr_crypt_buffer *buffer);
