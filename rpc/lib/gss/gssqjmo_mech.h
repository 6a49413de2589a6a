// gssqjmov1 security mechanism: context establishment between an initiator
// and an acceptor, qop selection, context export/import, identity inquiry
// and the hooks of a process that is the authentication server itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_wire.h"

// Declares how callers and an authentication-server process drive this mechanism. An initiator and
// an acceptor each advance a context through repeated step calls that take the peer's token in and
// hand the next token out. Most operations return an errinfo pointer for the error itself, while
// the step calls also report a major status through a pointer. A process that is the
// authentication server installs a table of functions, and its acceptor steps carry a
// gssqjmov1_svc_request describing the RPC being served.
struct errinfo;
struct qj_authgen_id;
struct gssqjmov1_cred_handle;

// Major status words.
constexpr uint32_t GSSQJMOV1_S_COMPLETE = 0;
// The values follow the GSS-API layout: routine errors sit in bits 16 to 23, so 0x90000 is code 9,
// while CONTINUE_NEEDED is an informational bit below them. Masking with 0xffff0000 therefore
// gives zero for both COMPLETE and CONTINUE_NEEDED.
constexpr uint32_t GSSQJMOV1_S_CONTINUE_NEEDED = 1;
constexpr uint32_t GSSQJMOV1_S_BAD_MIC = 0x60000;
constexpr uint32_t GSSQJMOV1_S_DEFECTIVE_TOKEN = 0x90000;
constexpr uint32_t GSSQJMOV1_S_FAILURE = 0xd0000;
// Return flags.
constexpr uint32_t GSSQJMOV1_F_MUTUAL = 0x2;
// The return flags are single bits and are combined with OR: MUTUAL with TRANSFERABLE gives 0x102.
// ONE_WAY is the top bit of the word, so flags must stay in an unsigned 32-bit type.
constexpr uint32_t GSSQJMOV1_F_TRANSFERABLE = 0x100;
constexpr uint32_t GSSQJMOV1_F_ONE_WAY = 0x80000000u;
constexpr uint32_t GSSQJMOV1_NO_EXPIRY = 0x7fffffff;

// Context states.
enum : uint32_t {
    // NEW is zero, so a zero-filled state word reads as a context that has not started.
    GSSQJMOV1_CTX_NEW = 0,
    GSSQJMOV1_CTX_WAIT_SSNDATA = 1,
    GSSQJMOV1_CTX_WAIT_PIPE = 2,
    GSSQJMOV1_CTX_SERVER = 3,
    GSSQJMOV1_CTX_WAIT_PROOF = 4,
    GSSQJMOV1_CTX_ESTABLISHED = 5,
};

// The RPC request an acceptor step serves (for the authentication-server
// functions); the step stores a context it creates here.
struct gssqjmov1_svc_request {
    void *transport;
    uint32_t program;
    uint32_t version;
    uint32_t procedure;
    int data_call;
    gssqjmov1_context *context;
    int auth_type;
    uint32_t client_id;
};

// Authentication-server functions (slots 0, 2, 3, 5, 6, 7, 8).
typedef errinfo *(*gssqjmov1_srv_request_fn)(gssqjmov1_svc_request *req,
                                             const gssqjmov1_cred *token,
                                             gssqjmov1_buffer_desc *output, uint32_t *major);
// This function gets no request, only the session id, so what it reports about the peer has to be
// found from that id. The key comes back as a pointer and length pair.
typedef errinfo *(*gssqjmov1_srv_daemon_session_fn)(uint64_t session_id,
                                                    gssqjmov1_internal_name **peer, uint32_t *qop,
                                                    unsigned char **key, size_t *key_length);
// There is no context parameter here: a context can reach this function only through req->context.
typedef errinfo *(*gssqjmov1_srv_continue_fn)(gssqjmov1_svc_request *req,
                                              const gssqjmov1_buffer_desc *input,
                                              gssqjmov1_buffer_desc *output, uint32_t *lifetime,
                                              uint32_t *major, uint32_t *flags);
// The user and daemon issue functions return the same set of results: session id, key with length,
// name and qop. They differ in what they start from, a user and a target name here, a daemon name
// and its auth text below.
typedef errinfo *(*gssqjmov1_srv_issue_user_fn)(const gssqjmov1_internal_name *user,
                                                const gssqjmov1_internal_name *target,
                                                uint64_t *session_id, unsigned char **key,
                                                size_t *key_length, gssqjmov1_internal_name **name,
                                                uint32_t *qop);
typedef errinfo *(*gssqjmov1_srv_issue_daemon_fn)(const gssqjmov1_internal_name *daemon,
                                                  const char *auth_text, uint64_t *session_id,
                                                  unsigned char **key, size_t *key_length,
                                                  gssqjmov1_internal_name **name, uint32_t *qop);
typedef int (*gssqjmov1_srv_insecure_fn)(gssqjmov1_svc_request *req);
// Absent *data with no error: nothing known about the session.
typedef errinfo *(*gssqjmov1_srv_userinfo_fn)(uint64_t session_id, gssqjmov1_session_data **data);

// Entries may be absent, as they all are before installation, so a caller must test a pointer
// before calling through it. Slots 1 and 4 have no member.
struct gssqjmov1_auth_server_funcs {
    gssqjmov1_srv_request_fn request;                // slot 0
    gssqjmov1_srv_daemon_session_fn daemon_session;  // slot 2
    gssqjmov1_srv_continue_fn continue_exchange;     // slot 3
    gssqjmov1_srv_issue_user_fn issue_user;          // slot 5
    gssqjmov1_srv_issue_daemon_fn issue_daemon;      // slot 6
    gssqjmov1_srv_insecure_fn insecure_accepted;     // slot 7
    gssqjmov1_srv_userinfo_fn user_info;             // slot 8
};

extern int Use_windows_pipe_impersonate;
// The installed functions (all absent at start).
const gssqjmov1_auth_server_funcs &gssqjmov1_get_auth_server_funcs();
// Takes the whole table in one call, in slot order. The seven function types have different
// signatures, so swapping two real functions fails to compile; a null argument fits any position
// and gets no such check.
void set_auth_server_funcs(gssqjmov1_srv_request_fn slot0, gssqjmov1_srv_daemon_session_fn slot2,
                           gssqjmov1_srv_continue_fn slot3, gssqjmov1_srv_issue_user_fn slot5,
                           gssqjmov1_srv_issue_daemon_fn slot6, gssqjmov1_srv_insecure_fn slot7,
                           gssqjmov1_srv_userinfo_fn slot8);

// Table entry of a qop, absent when the table lacks it.
const gssqjmov1_qop_entry *gssqjmov1_find_qop_entry(uint32_t qop);

// The initiator and acceptor steps are mirror images: the output token of one is the input token
// of the other, and the exchange goes on while major is CONTINUE_NEEDED. The context is passed by
// address so that a step can hand back one it creates, and the same pointer must be passed to the
// following steps.
errinfo *gssqjmov1_init_sec_context(gssqjmov1_cred_handle *cred, gssqjmov1_context **context,
                                    const void *target_name, const gssqjmov1_buffer_desc *input,
                                    gssqjmov1_buffer_desc *output, uint32_t *lifetime,
                                    uint32_t *major, uint32_t *flags);
errinfo *gssqjmov1_accept_sec_context(gssqjmov1_context **context, gssqjmov1_svc_request *request,
                                      gssqjmov1_cred_handle *acceptor_cred,
                                      const gssqjmov1_buffer_desc *input,
                                      gssqjmov1_buffer_desc *output, uint32_t *lifetime,
                                      uint32_t *major, uint32_t *flags);
errinfo *gssqjmov1_inquire_context(const gssqjmov1_context *context, qj_authgen_id *identity);
errinfo *gssqjmov1_delete_sec_context(gssqjmov1_context **context);
errinfo *gssqjmov1_context_time(const gssqjmov1_context *context, uint32_t *seconds);
errinfo *gssqjmov1_init_sec_fakecontext(gssqjmov1_context **context);

// Takes the address of the context pointer, unlike the inquiry calls, so the caller's own pointer
// can change here and must be read again after the call.
errinfo *gssqjmov1_export_sec_context(gssqjmov1_context **context, gssqjmov1_buffer_desc *token);
errinfo *gssqjmov1_import_sec_context(const gssqjmov1_buffer_desc *token,
                                      gssqjmov1_context **context);

errinfo *gssqjmov1_get_apptoken(const gssqjmov1_cred_handle *cred, gssqjmov1_buffer_desc *buffer);
errinfo *gssqjmov1_set_context_key(gssqjmov1_context *context, uint32_t qop, const void *key,
                                   size_t length);
errinfo *gssqjmov1_get_required_key_len(uint32_t qop, uint64_t *key_length, uint64_t *out2,
                                        uint64_t *out3);
// Returns the qop directly, so unlike its neighbours it has no way to report an error.
uint32_t gssqjmov1_get_default_qop();
errinfo *gssqjmov1_get_supported_qops(uint32_t **array, uint32_t *count);
errinfo *gssqjmov1_find_supported_qop_from_list(const uint32_t *qops, uint32_t count,
                                                uint32_t *best);
int gssqjmov1_is_auth_mode_accepted(gssqjmov1_svc_request *request,
                                    const gssqjmov1_context *context);
errinfo *gssqjmov1_compute_getssn_outtoken(const gssqjmov1_context *context, uint64_t session_id,
                                           uint32_t seq, const gssqjmov1_buffer_desc *mic,
                                           const void *challenge, size_t challenge_length,
                                           gssqjmov1_buffer_desc *output, uint32_t *major);

// Internal helpers shared with the credential code.
// XDR encoding of obj into a new buffer; false on encoding failure.
bool gssqjmov1_xdr_encode(xdrproc_t proc, void *obj, gssqjmov1_buffer_desc *out);
// A copied name is a separate object from its source, and gssqjmov1_free_name is the matching
// release.
gssqjmov1_internal_name *gssqjmov1_copy_name(const gssqjmov1_internal_name *name);
void gssqjmov1_free_name(gssqjmov1_internal_name *name);
