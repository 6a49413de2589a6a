// Writes the seed corpora of the fuzz targets: real messages made by the
// project's own encoders. Usage: make_seeds DIR (writes DIR/<target>/...).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authsvc_clnt.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Set once by main from its argument, before the first seed is written; put builds its target
// directories below it.
std::string Root;
// Counts failed encoders and failed log set-ups. A failure doesn't stop the run, so the other
// seeds still get written, and main turns a non-zero count into exit status 1.
int Failures = 0;

// Runs the callable f on an encoding stream over a buffer of 1 MiB and returns the bytes it
// produced. If f reports failure, the result is an empty string and Failures goes up; the caller
// still writes its seed, just without those bytes.
template <typename F>
std::string enc(F f)
{
    std::vector<char> buf(1 << 20);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    if (!f(&x)) {
        std::fprintf(stderr, "make_seeds: an encoder failed\n");
        ++Failures;
        return {};
    }
    // The stream position after encoding is the number of bytes written, so the unused rest of the
    // buffer is left out and NUL bytes inside the data are kept.
    return std::string(buf.data(), XDR_GETPOS(&x));
}

// Gives the four bytes of v with the highest first, the form of an XDR integer and of a record
// mark: 0x20000777 becomes 20 00 07 77. The shifts make the result independent of the machine's
// own byte order.
std::string be32(uint32_t v)
{
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    return std::string(b, 4);
}

// A whole record in one fragment, or split into two.
std::string record(const std::string &body, bool split = false)
{
    // A record mark holds the fragment's length in its low 31 bits, and the top bit says that this
    // fragment is the last. A body of 12 bytes becomes 80 00 00 0c and then the body. With fewer
    // than two bytes there are no two non-empty halves, so split is ignored.
    if (!split || body.size() < 2)
        return be32(0x80000000u | static_cast<uint32_t>(body.size())) + body;
    // Rounds down, so the second half gets the odd byte: 13 bytes split into 6 and 7.
    size_t h = body.size() / 2;
    // The first mark goes without the top bit; with it, a reader would take the second half for a
    // new record.
    return be32(static_cast<uint32_t>(h)) + body.substr(0, h) +
           be32(0x80000000u | static_cast<uint32_t>(body.size() - h)) + body.substr(h);
}

// Writes bytes unchanged as one seed file; a second seed with the same target and name replaces
// the first. Targets whose input starts with a choice of case go through the overload with select
// instead.
void put(const std::string &target, const std::string &name, const std::string &bytes)
{
    std::string dir = Root + "/" + target;
    // Makes one level only, so Root has to exist by now. For the second and later seeds of a
    // target the directory is already there, and the failing call changes nothing.
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(bytes.data(), static_cast<long>(bytes.size()));
}

// Puts one selector byte before the data, which the fuzz target reads to choose its case. The
// number has to fit in a byte and to agree with the target's own numbering, or the seed reaches
// another decoder.
void put(const std::string &target, const std::string &name, int select, const std::string &bytes)
{
    put(target, name, std::string(1, static_cast<char>(select)) + bytes);
}

// Lets enc call a typed XDR routine on v. T is deduced from both arguments, so the pointer must
// match exactly: a routine for a list pointer, such as xdr_vallist_p, needs the address of the
// pointer, not the list.
template <typename T>
std::string enc_of(bool_t (*f)(XDR *, T *), T *v)
{
    return enc([&](XDR *x) { return f(x, v); });
}

// Encodes just the header of an RPC call, with an empty verifier. Callers append the encoded
// arguments with +, which works because XDR items fill whole 4-byte units and so follow one
// another without a gap. The bytes that cred points to must still exist during the call.
std::string call_msg(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, opaque_auth cred)
{
    rpc_msg m{};
    m.rm_xid = xid;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    m.rm_call.cb_prog = prog;
    m.rm_call.cb_vers = vers;
    m.rm_call.cb_proc = proc;
    m.rm_call.cb_cred = cred;
    m.rm_call.cb_verf = __qjmo_null_auth;
    return enc_of(__qjmo_xdr_callmsg, &m);
}

// Encodes an XDR string: a length word, the characters, then zeros up to a multiple of four.
// "hello" takes 12 bytes: 00 00 00 05, five letters and three zeros. The routine wants the address
// of a char pointer, hence the local p; encoding only reads through it.
std::string str(const char *s)
{
    char *p = const_cast<char *>(s);
    return enc_of(__qjmo_xdr_wrapstring, &p);
}

// An AUTH_UNIX credential body: stamp, machine, uid, gid, groups.
std::string unix_cred_body()
{
    // The word 2 is the number of groups and must match the ids after it, here 4 and 24. With the
    // 14-letter machine name padded to 16, the body is 44 bytes long.
    return be32(1700000000) + str("client.example") + be32(1000) + be32(1000) + be32(2) + be32(4) +
           be32(24);
}

// Encodes the three objects lent by main, first as bare XDR for the record decoders, then wrapped
// in record marks for the stream reader. It frees none of them, since main passes them on to later
// functions.
void records_seeds(attr *attrs, val *vals, errinfo *err)
{
    const char *t = "xdr_records_fuzz";
    put(t, "vallist", 0, enc_of(xdr_vallist_p, &vals));
    put(t, "attrlist", 1, enc_of(xdr_attrlist_p, &attrs));
    put(t, "attrlist_ref", 2, enc_of(xdr_attrlist_ref, &attrs));
    put(t, "errinfo", 3, enc_of(xdr_errinfo, err));
    put(t, "olderrinfo", 4, enc_of(xdr_olderrinfo, err));
    put(t, "structext", 5, enc_of(xdr_structext, &err->structext));
    // An error with just a code and a text, the other fields zero. The text is a literal, so this
    // object must not be given to msg_free.
    errinfo plain{};
    plain.code = 15022;
    plain.text = const_cast<char *>("Invalid argument");
    put(t, "errinfo_plain", 3, enc_of(xdr_errinfo, &plain));
    put(t, "vallist_descriptor", 6, enc_of(xdr_vallist_p, &vals));

    const char *r = "xdr_recstream_fuzz";
    std::string call = call_msg(7, 0x20000777, 1, 1, __qjmo_null_auth) + str("hello");
    put(r, "call", 0, record(call));
    // The selector joins a case number in the low bits with a higher bit, here 0 and 8, which
    // gives the byte 8. The data is the same call twice, first in two fragments and then in one.
    put(r, "call_split_small_reads", 0 | 8, record(call, true) + record(call));
    put(r, "vallist_split", 1 | 16, record(enc_of(xdr_vallist_p, &vals), true));
    put(r, "attrlist", 2, record(enc_of(xdr_attrlist_p, &attrs)));
    put(r, "errinfo_fraglimit", 3 | 32, record(enc_of(xdr_errinfo, err), true));
    put(r, "structext", 4, record(enc_of(xdr_structext, &err->structext)));
    put(r, "strings", 5, record(str("one")) + record(str("two"), true));
    put(r, "readahead", 7, record(str("first")) + record(str("left over")));
}

// Builds call and reply headers for the message decoder, then whole connections for the service
// side, where several records may follow one another in one file.
void rpc_seeds()
{
    const char *t = "rpc_msg_fuzz";
    std::string body = unix_cred_body();
    // Flavor 1 is AUTH_UNIX. The credential points into body without owning it, so body has to
    // stay alive and unchanged until the last call that uses unix_cred.
    opaque_auth unix_cred{1, body.data(), static_cast<uint32_t>(body.size())};
    put(t, "call_none", 0, call_msg(1, 100000, 2, 3, __qjmo_null_auth));
    put(t, "call_unix", 0, call_msg(2, 0x20000777, 1, 1, unix_cred));
    put(t, "cred_unix", 2, enc_of(__qjmo_xdr_opaque_auth, &unix_cred));

    char *result = const_cast<char *>("result text");
    rpc_msg ok{};
    ok.rm_xid = 3;
    ok.rm_direction = REPLY;
    ok.rm_reply.rp_stat = MSG_ACCEPTED;
    ok.acpted_rply.ar_verf = __qjmo_null_auth;
    ok.acpted_rply.ar_stat = SUCCESS;
    // The results are given as a pointer and the routine that encodes it. A string routine expects
    // the address of a char pointer, so where holds the address of result, not the text itself.
    ok.acpted_rply.ar_results.where = reinterpret_cast<char *>(&result);
    ok.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring);
    put(t, "reply_success", 1, enc_of(__qjmo_xdr_replymsg, &ok));
    // Starts from the accepted reply and keeps its xid and verifier. With PROG_MISMATCH the reply
    // carries the lowest and highest supported version, 1 and 3, in place of a result.
    rpc_msg mismatch = ok;
    mismatch.acpted_rply.ar_stat = PROG_MISMATCH;
    mismatch.acpted_rply.ar_vers.low = 1;
    mismatch.acpted_rply.ar_vers.high = 3;
    put(t, "reply_prog_mismatch", 1, enc_of(__qjmo_xdr_replymsg, &mismatch));
    // Starts from zero and not from ok, because a denied reply has a different body: no verifier,
    // just the reason for the refusal.
    rpc_msg denied{};
    denied.rm_xid = 4;
    denied.rm_direction = REPLY;
    denied.rm_reply.rp_stat = MSG_DENIED;
    denied.rjcted_rply.rj_stat = AUTH_ERROR;
    denied.rjcted_rply.rj_why = AUTH_TOOWEAK;
    put(t, "reply_denied", 1, enc_of(__qjmo_xdr_replymsg, &denied));

    // The service side: whole connections of calls to the test program.
    const char *s = "svc_request_fuzz";
    const uint32_t prog = 0x20000777;
    // A null pointer ends the values of one attribute, and a further one where a name would stand
    // ends the list. This gives type with client, and name with alpha and beta.
    attr *a = attrlist_build("type", "client", nullptr, "name", "alpha", "beta", nullptr, nullptr);
    put(s, "null_call", record(call_msg(1, prog, 1, 0, __qjmo_null_auth)));
    put(s, "echo_string_unix", record(call_msg(2, prog, 1, 1, unix_cred) + str("hello")));
    put(s, "echo_attrs_split",
        record(call_msg(3, prog, 2, 2, unix_cred) + enc_of(xdr_attrlist_p, &a), true));
    // Four calls on one connection that differ in what they ask for: procedure 0, procedure 9, the
    // next program number, and version 5 of the test program.
    put(s, "calls_in_a_row",
        record(call_msg(4, prog, 1, 0, unix_cred)) + record(call_msg(5, prog, 1, 9, unix_cred)) +
            record(call_msg(6, prog + 1, 1, 0, unix_cred)) +
            record(call_msg(7, prog, 5, 0, unix_cred)));
    // Sends a single word, 1, as the whole argument of procedure 3.
    put(s, "bad_args", record(call_msg(8, prog, 1, 3, unix_cred) + be32(1)));
    // The other authenticators: an AUTH_QJMO short handle, an RPCSEC_GSS
    // context initialisation.
    authqjmo_cred shorthand{};
    shorthand.kind = AUTHQJMO_SHORT;
    shorthand.handle = 77;
    // The credential is encoded first and then carried as opaque bytes inside the call header.
    // qbody must outlive qcred, which points into it; gbody and dbody below follow the same rule.
    std::string qbody = enc_of(xdr_authqjmo_cred, &shorthand);
    opaque_auth qcred{AUTH_QJMO, qbody.data(), static_cast<uint32_t>(qbody.size())};
    put(s, "authqjmo_short", record(call_msg(9, prog, 1, 1, qcred) + str("q")));
    char ctx[] = "ctx1";
    // Context creation goes out with an empty handle, as the service has yet to hand one out; the
    // data call further down names the handle ctx1. The length 4 there leaves out the array's
    // closing NUL.
    rpc_gss_cred_t gc{1, RPCSEC_GSS_INIT, 10, RPC_GSS_SVC_NONE, {0, nullptr}};
    std::string gbody = enc_of(xdr_rpc_gss_cred_t, &gc);
    opaque_auth gcred{RPCSEC_GSS, gbody.data(), static_cast<uint32_t>(gbody.size())};
    rpc_gss_init_arg ia{{4, ctx}, RPC_GSS_METHOD_GSSQJMOV1, 1, FALSE, FALSE, nullptr};
    put(s, "rpcsec_gss_init",
        record(call_msg(10, prog, 1, 0, gcred) + enc_of(xdr_rpc_gss_init_arg, &ia)));
    rpc_gss_cred_t data{1, RPCSEC_GSS_DATA, 11, RPC_GSS_SVC_NONE, {4, ctx}};
    std::string dbody = enc_of(xdr_rpc_gss_cred_t, &data);
    opaque_auth dcred{RPCSEC_GSS, dbody.data(), static_cast<uint32_t>(dbody.size())};
    put(s, "rpcsec_gss_data", record(call_msg(11, prog, 1, 1, dcred) + str("g")));
    // A string over the direct path's limit (the odd last byte sets 1 KiB)
    // in fragments of 5, 2001, 0 bytes and the rest, a call right behind it.
    const std::string big = call_msg(12, prog, 1, 1, unix_cred) +
                            str(std::string(3001, 'd').c_str());
    // The encoded string alone takes 3008 bytes, so the cuts at 5 and 2006 (5 + 2001) both fall
    // inside big. Only the fourth mark has the top bit, so the empty third fragment doesn't end
    // the record. A wrong length here would make the reader take data for a mark.
    put(s, "direct_odd_fragments",
        be32(5) + big.substr(0, 5) + be32(2001) + big.substr(5, 2001) + be32(0) +
            be32(0x80000000u | static_cast<uint32_t>(big.size() - 2006)) + big.substr(2006) +
            record(call_msg(13, prog, 1, 0, unix_cred)) + std::string(1, '\1'));
    // A record of 17000 bytes makes the connection read ahead in large
    // pieces: the calls behind it arrive in the same read. Gathered (an even
    // last byte), and over the direct path's limit with a second large one.
    const std::string stream = call_msg(14, prog, 1, 1, unix_cred) +
                               str(std::string(17000, 's').c_str());
    // Ten small calls, with the xids 15 to 24, each in a record of its own.
    std::string behind;
    for (uint32_t x = 15; x < 25; ++x)
        behind += record(call_msg(x, prog, 1, 0, unix_cred));
    put(s, "read_ahead_gathered",
        record(stream) + behind + record(call_msg(25, prog, 1, 1, unix_cred) + str("t")));
    put(s, "read_ahead_direct",
        record(stream) + behind + record(big) + record(call_msg(26, prog, 1, 0, unix_cred)) +
            std::string(1, '\1'));
    attrlist_free(a);
}

void qjmo_seeds()
{
    const char *t = "qjmo_wire_fuzz";
    // The zeroed start leaves the pointers that aren't set below null, among them clientcred,
    // which ends the chain at this entry.
    qjmoauth_parms second{};
    second.time = 1700000000;
    second.exptime = QJMO_EXPTIME_NEVER;
    second.domaintype = const_cast<char *>("unix");
    second.domain = const_cast<char *>("");
    second.machname = const_cast<char *>("target");
    second.user = const_cast<char *>("backup");
    // Copies the fields, text pointers included, and then changes some of them. Linking to second
    // gives a chain of two entries, so the encoder has a nested one to follow.
    qjmoauth_parms first = second;
    first.clientcred = &second;
    first.canonclient = TRUE;
    first.machname = const_cast<char *>("client.example");
    first.user = const_cast<char *>("root");
    first.application = 7;
    char *groups[] = {const_cast<char *>("root"), const_cast<char *>("operator")};
    first.groups.groups_len = 2;
    first.groups.groups_val = groups;
    first.attrs = attrlist_build("role", "admin", nullptr, nullptr);
    qjmoauth_parms *list = &first;
    put(t, "parms", 0, enc_of(xdr_qjmoauth_parms_p, &list));
    char cred[] = "opaque credential bytes";
    // The length leaves out the NUL that ends the array: 23 bytes. The replies and the token
    // credential below reuse this object or its length.
    qjmoauth_ocred ocred{static_cast<uint32_t>(sizeof cred - 1), cred};
    put(t, "ocred", 1, enc_of(xdr_qjmoauth_ocred, &ocred));
    // Borrows the attribute list of first, as do the replies that point to svc. The list is freed
    // once, at the end of the function, after its last use.
    qjmosvc_parms svc{const_cast<char *>("server.example"), 390113, 3, const_cast<char *>("tcp"),
                      first.attrs};
    put(t, "svc_parms", 2, enc_of(xdr_qjmosvc_parms, &svc));
    qjmosvc_parms_old svc_old{svc.host, svc.program, svc.version, svc.transport};
    put(t, "svc_parms_old", 3, enc_of(xdr_qjmosvc_parms_old, &svc_old));
    // The fields are status, error, credential and service. This reply fills the last two, the
    // redirect just the service, and the refused one just the error, so the null pointers get
    // encoded in different places.
    qjmoauth_reply reply{QJMO_REPLY_OK, nullptr, &ocred, &svc};
    put(t, "auth_reply", 4, enc_of(xdr_qjmoauth_reply, &reply));
    qjmoauth_reply redirect{QJMO_REPLY_REDIRECT, nullptr, nullptr, &svc};
    put(t, "auth_reply_redirect", 4, enc_of(xdr_qjmoauth_reply, &redirect));
    errinfo *e = msg_create(9001, 10002, "credential for %s refused\n", ARGDESC_USER, "root");
    qjmoauth_reply failed{QJMO_REPLY_ERR, e, nullptr, nullptr};
    put(t, "auth_reply_err", 4, enc_of(xdr_qjmoauth_reply, &failed));
    qjmoauth_reply_old reply_old{QJMO_REPLY_OK, nullptr, &ocred, &svc_old};
    put(t, "auth_reply_old", 5, enc_of(xdr_qjmoauth_reply_old, &reply_old));
    qjmoparms_reply preply{QJMO_REPLY_OK, nullptr, &first, nullptr};
    put(t, "parms_reply", 6, enc_of(xdr_qjmoparms_reply, &preply));
    qjmoparms_reply_old preply_old{QJMO_REPLY_OK, nullptr, &first, nullptr};
    put(t, "parms_reply_old", 7, enc_of(xdr_qjmoparms_reply_old, &preply_old));
    qjmononce_reply nonce{QJMO_REPLY_OK, nullptr, {1, 2, 3, 4, 5, 6, 7, 8}};
    put(t, "nonce_reply", 8, enc_of(xdr_qjmononce_reply, &nonce));
    QJMO_AUTH_args args{const_cast<char *>("nsrexecd"), &first};
    put(t, "auth_args", 9, enc_of(xdr_QJMO_AUTH_args, &args));
    QJMO_REAUTH_args reargs{&ocred};
    put(t, "reauth_args", 10, enc_of(xdr_QJMO_REAUTH_args, &reargs));
    // A credential body that does not verify still walks the decoder.
    put(t, "credential_body", 11, std::string(16, '\0') + enc_of(xdr_qjmoauth_parms_p, &list));
    // Raw text without an XDR length word, unlike the ocred seed. The string ends at the array's
    // NUL, so it has the same 23 bytes.
    put(t, "check_ocred", 13, std::string(cred));
    authqjmo_cred token{};
    // The kind tells the encoder which fields apply, so the three credentials here each set their
    // own and leave the others zero.
    token.kind = AUTHQJMO_TOKEN;
    token.length = ocred.length;
    token.token = cred;
    put(t, "call_cred_token", 14, enc_of(xdr_authqjmo_cred, &token));
    authqjmo_cred shorthand{};
    shorthand.kind = AUTHQJMO_SHORT;
    shorthand.handle = 77;
    put(t, "call_cred_short", 14, enc_of(xdr_authqjmo_cred, &shorthand));
    authqjmo_cred login{};
    login.kind = AUTHQJMO_LOGIN;
    login.user = const_cast<char *>("alice");
    login.digest = const_cast<char *>("0123456789abcdef");
    login.domain = const_cast<char *>("EXAMPLE");
    put(t, "call_cred_login", 14, enc_of(xdr_authqjmo_cred, &login));
    attrlist_free(first.attrs);
    msg_free(e);
}

void gss_seeds()
{
    const char *t = "gssqjmo_wire_fuzz";
    gssqjmov1_cred cred{};
    cred.type = GSSQJMOV1_CRED_USER_REQUEST;
    // A reference into cred, so filling u below fills the request that gets encoded. The same goes
    // for d, the target daemon.
    gssqjmov1_identity &u = cred.u.user_request.user;
    u.user_name = const_cast<char *>("alice");
    u.user_sid = const_cast<char *>("S-1-5-21");
    u.domain_sid = const_cast<char *>("");
    u.host = const_cast<char *>("client.example");
    u.groupdb_type = const_cast<char *>("unix");
    u.domain = const_cast<char *>("");
    gssqjmov1_group g{const_cast<char *>("staff"), const_cast<char *>("50")};
    u.groups.groups_len = 1;
    u.groups.groups_val = &g;
    u.app_id = 3;
    u.attrs = attrlist_build("k", "v", nullptr, nullptr);
    gssqjmov1_daemon_identity &d = cred.u.user_request.target;
    d.alt_name = const_cast<char *>("");
    d.host = const_cast<char *>("server.example");
    d.instance_name = const_cast<char *>("main");
    d.daemon_id = 390113;
    d.instance = 1;
    put(t, "cred_user_request", 0, enc_of(xdr_gssqjmov1_cred, &cred));
    gssqjmov1_cred sess{};
    sess.type = GSSQJMOV1_CRED_USER_SESSION;
    // Filler shared by the opaque fields below. Each takes a prefix by its length: 16 bytes, 8 for
    // a challenge, 4 for a handle. The closing NUL is left out.
    char mic[] = "0123456789abcdef";
    sess.u.user_session.session_id = 0x1122334455667788ull;
    sess.u.user_session.mutual = TRUE;
    sess.u.user_session.mic = {16, mic};
    sess.u.user_session.challenge = {8, mic};
    put(t, "cred_user_session", 0, enc_of(xdr_gssqjmov1_cred, &sess));
    gssqjmov1_token_need_ssndata need{};
    need.type = NEED_SSNDATA_FILE;
    need.u.file.path = const_cast<char *>("/tmp/challenge");
    need.u.file.challenge = {8, mic};
    put(t, "need_ssndata_file", 1, enc_of(xdr_gssqjmov1_token_need_ssndata, &need));
    gssqjmov1_internal_name name{};
    name.type = GSSQJMOV1_ENTITY_USER;
    // Copies the structure but not what it points to, so name and u share the group array and the
    // attribute list. The list must be freed just once, and after the last seed that uses either.
    name.u.user = u;
    gssqjmov1_session_data sd{1, &name, 42, {16, mic}, {0, nullptr}, {4, mic}};
    put(t, "session_data", 2, enc_of(xdr_gssqjmov1_session_data, &sd));
    gssqjmov1_internal_name dname{};
    dname.type = GSSQJMOV1_ENTITY_DAEMON;
    dname.u.daemon = d;
    gssqjmov1_export_context ex{1, &name, &dname, 42, TRUE, {16, mic}};
    put(t, "export_context", 3, enc_of(xdr_gssqjmov1_export_context, &ex));
    application_token at{};
    at.type = APPLICATION_TOKEN_TOKEN;
    at.u.token.token = {16, mic};
    at.u.token.flag = TRUE;
    put(t, "application_token", 4, enc_of(xdr_application_token, &at));
    rpc_gss_cred_t gc{1, RPCSEC_GSS_INIT, 9, RPC_GSS_SVC_NONE, {4, mic}};
    put(t, "rpc_gss_cred", 5, enc_of(xdr_rpc_gss_cred_t, &gc));
    rpc_gss_init_res res{{4, mic}, 0, 0, 128, {16, mic}};
    put(t, "init_res", 6, enc_of(xdr_rpc_gss_init_res, &res));
    // The context token is itself an encoded credential, carried as counted bytes within the init
    // argument, so a decoder meets one message inside another. token has to outlive ia, which
    // points into it.
    std::string token = enc_of(xdr_gssqjmov1_cred, &cred);
    rpc_gss_init_arg ia{{static_cast<uint32_t>(token.size()), token.data()},
                        RPC_GSS_METHOD_GSSQJMOV1,
                        1,
                        FALSE,
                        TRUE,
                        const_cast<char *>("nsr@server.example")};
    put(t, "init_arg", 7, enc_of(xdr_rpc_gss_init_arg, &ia));
    put(t, "internal_name_daemon", 8, enc_of(xdr_gssqjmov1_internal_name, &dname));
    put(t, "identity", 9, enc_of(xdr_gssqjmov1_identity, &u));
    attrlist_free(u.attrs);
}

void ssn_seeds(attr *attrs)
{
    const char *t = "ssn_wire_fuzz";
    ssnchnl_start_req req{1, 2, 3, attrs};
    put(t, "start_req", 0, enc_of(xdr_ssnchnl_start_req, &req));
    ssnchnl_start_reply values{};
    // The status decides which member of the union gets encoded, so it has to match the member
    // filled in: three numbers here, an attribute list in the next reply.
    values.status = SSNCHNL_START_VALUES;
    values.u.values[0] = 7;
    values.u.values[1] = 8;
    values.u.values[2] = 9;
    put(t, "start_reply_values", 1, enc_of(xdr_ssnchnl_start_reply, &values));
    ssnchnl_start_reply ok{};
    ok.status = SSNCHNL_START_OK;
    ok.u.attrs = attrs;
    put(t, "start_reply_ok", 1, enc_of(xdr_ssnchnl_start_reply, &ok));
    ssnchnl_message_header h{5, SSNCHNL_REQUEST, 1, 2};
    put(t, "header", 2, enc_of(xdr_ssnchnl_message_header, &h));
    char text[] = "some output\n";
    ssnchnl_stdio_msg io{static_cast<uint32_t>(sizeof text - 1), text};
    put(t, "stdio", 3, enc_of(xdr_ssnchnl_stdio_msg, &io));
    // Two messages in one stream, one directly behind the other. ssnchnl_put_message returns 0 on
    // success, so the comparison turns its result into the true that enc expects, and && stops at
    // the first failure.
    std::string run = enc([&](XDR *x) {
        return ssnchnl_put_message(x, &h, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &io,
                                   FALSE) == 0 &&
               ssnchnl_put_message(x, &h, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &io,
                                   FALSE) == 0;
    });
    put(t, "stdio_messages", 4, run);
    put(t, "skipped_messages", 7, run);
    ssnchnl_signal_msg sig{15};
    // A keepalive is told by its reserved type and has no body, which is why it is sent with a
    // null routine and null data.
    ssnchnl_message_header ka{SSNCHNL_MSG_KEEPALIVE, SSNCHNL_NOREPLY, 0, 0};
    put(t, "signal_then_keepalive", 5, enc([&](XDR *x) {
            return ssnchnl_put_message(x, &h, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_signal_msg),
                                       &sig, FALSE) == 0 &&
                   ssnchnl_put_message(x, &ka, nullptr, nullptr, FALSE) == 0;
        }));
    put(t, "start_reply_message", 6, enc([&](XDR *x) {
            return ssnchnl_put_message(x, &h, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply),
                                       &values, FALSE) == 0;
        }));
}

// Takes over a malloc'ed text: copies it up to its first NUL, then frees it. A null pointer gives
// an empty string.
std::string take(char *s)
{
    std::string r = s ? s : "";
    free(s);
    return r;
}

void text_seeds(errinfo *err)
{
    const char *t = "structext_fuzz";
    put(t, "stbuf", 0, take(msg_structext_to_stbuf_whole(&err->structext)));
    put(t, "xml", 1, take(msg_structext_to_xmlstr(&err->structext)));
    int len = 0;
    std::string wire = take(msg_structext_to_stxdrbuf(&err->structext, &len));
    // The length goes in front as two bytes, high byte first: 300 becomes 01 2c. Just the low 16
    // bits of len are kept. The conversion sets len, so it must run before this line.
    std::string lenbytes = {static_cast<char>(len >> 8), static_cast<char>(len)};
    put(t, "stxdrbuf", 2, lenbytes + wire);
    wire = take(msg_errinfo_to_errbuf(err, &len));
    lenbytes = {static_cast<char>(len >> 8), static_cast<char>(len)};
    put(t, "errbuf", 3, lenbytes + wire);
    val *list = msg_structext_to_vallist(&err->structext);
    std::string lines;
    // Joins the values with newlines and puts none after the last, so the number of lines equals
    // the number of values.
    for (val *v = list; v; v = v->next)
        lines += std::string(v->text) + (v->next ? "\n" : "");
    vallist_free(list);
    put(t, "vallist", 4, lines);
    put(t, "render", 5, take(msg_structext_to_stbuf_whole(&err->structext)));

    // Raw log lines, written by the log itself.
    char dir[] = "/tmp/make_seeds.XXXXXX";
    // mkdtemp writes the final name into dir, so it has to be an array and not a literal. On
    // failure the seeds written above stay, and only the log lines are missing.
    if (!mkdtemp(dir)) {
        ++Failures;
        return;
    }
    std::string log = std::string(dir) + "/seed.raw";
    if (!msg_log_open_custom(log.c_str(), "seed.raw", MSGLOG_RAW, 2, 4, 1)) {
        ++Failures;
        return;
    }
    msg_post(MSG_LOG, err);
    // Arguments come as pairs of a type and a text, numbers included. The last one is the rendered
    // form of err, so this message nests another. The temporary string behind c_str lives until
    // msg_create has returned.
    errinfo *two = msg_create(4100, 10003, "%s: %d files, %s\n", ARGDESC_HOST, "host a",
                              ARGDESC_INT, "12", ARGDESC_STBUF,
                              take(msg_structext_to_stbuf(&err->structext)).c_str());
    msg_post(MSG_LOG, two);
    msg_free(two);
    // Comes before the file is opened for reading, so that lines still held in a buffer have
    // reached it.
    msg_log_close();
    std::ifstream in(log);
    std::string line;
    // getline drops the newline, so both seeds below add it back.
    for (int i = 0; std::getline(in, line); ++i) {
        put("msglog_fuzz", "line" + std::to_string(i), line + "\n");
        // Drops the first field of the line: "12 34 x" becomes "34 x". In a line without a space,
        // find gives npos, and npos + 1 wraps to 0, so the whole line is kept.
        put("structext_fuzz", "logline" + std::to_string(i), 6,
            line.substr(line.find(' ') + 1) + "\n");
    }
    // The file goes first, because rmdir removes only an empty directory.
    unlink(log.c_str());
    rmdir(dir);
}

void format_seeds()
{
    const char *t = "msgformat_fuzz";
    // Joins the format and its arguments with a NUL between them. The one after the last part is
    // removed, or it would read as one more, empty argument.
    auto form = [&](const char *name, int select, std::initializer_list<std::string> parts) {
        std::string b;
        for (const std::string &p : parts)
            b += p + std::string(1, '\0');
        b.pop_back();
        put(t, name, select, b);
    };
    // The argument count is the low 3 bits, the tag set the rest.
    form("two_strings", 2, {"Cannot open %s: %s\n", "/tmp/a b", "no such file"});
    // The selector is 2 + 8 = 10: two arguments, tag set 1. The format takes them in reverse
    // order, volume for %2$s and 12 for %1$d.
    form("positional", 2 | (1 << 3), {"%2$s has %1$d entries", "12", "volume"});
    form("widths", 3 | (3 << 3), {"%-10s|%5.2s|%*d", "left", "precise", "7"});
    // 9000000000 doesn't fit in 32 bits, so it needs the lld conversion.
    form("int64_time", 2 | (4 << 3), {"at %2$s: %1$lld", "9000000000", "1700000000"});
    form("nested_stbuf", 1 | (6 << 3), {"outer: %s", "0 6 inner 0"});
    // %% takes no argument, so two arguments are enough for the three percent conversions.
    form("percent_and_char", 2 | (8 << 3), {"100%% %c%s", "x", "y"});
}

void catalog_seeds()
{
    // Texts of messages 1/1, 1/2, 1/4, 1/15, 1/16 and 3/1, NUL-separated.
    auto texts = [](std::initializer_list<std::string> parts) {
        std::string b;
        for (const std::string &p : parts)
            b += p + std::string(1, '\0');
        b.pop_back();
        return b;
    };
    // A text's place in the list decides which message it stands for, so an unused one has to be
    // given as an empty string and not left out. The literal is split before the e, which would
    // otherwise be read as a further digit of the escape \x9f.
    put("catalog_fuzz", "german",
        texts({"QVRYOLGMT:01020300:", "QVRSETCOUNT:5000:", "$Id: corvne.cat 2.7 2024/01/01 $",
               "Datei %s nicht gefunden (%2$d)",
               "Gr\xc3\xb6\xc3\x9f"
               "e %s",
               "Satz drei"}));
    put("catalog_fuzz", "set_count_small",
        texts({"", "QVRSETCOUNT:7:", "", "%1$s %2$d %1$s", "%d %s %p", "x"}));
    // Five texts instead of six: the input ends before the last message.
    put("catalog_fuzz", "no_records", texts({"", "", "", "%2$s", "%s %s %s"}));
}

void logname_seeds()
{
    // These have no selector byte, as the whole input is the name. Among them are names with a
    // date and time, one with a number, the plain log name, and one whose stamp has too few
    // digits.
    const char *names[] = {"daemon_231218_120000.raw", "daemon.001", "qvrim_240101_000001.raw",
                           "daemon.raw", "daemon_1_2.raw"};
    int i = 0;
    for (const char *n : names)
        put("logname_fuzz", "name" + std::to_string(i++), n);
}

void date_seeds()
{
    const char *t = "dateexpr_fuzz";
    const char *texts[] = {
        "now",           "3 days ago",           "last friday 17:00", "Mar 5, 2024 10:30 pm",
        "every 2 weeks", "1700000000",           "tomorrow noon",     "12/31/2023 23:59:59 GMT+2",
        "next month",    "2 hours 5 minutes ago"};
    int i = 0;
    for (const char *s : texts) {
        // The ten texts go round the selectors 0 to 5, so text0 and text6 both get 0. Inserting a
        // text shifts the selector of those behind it.
        put(t, "text" + std::to_string(i), i % 6, s);
        ++i;
    }
}

}  // namespace

// A device serial file: the path and datazone ids, one of them, none.
void ra_serial_seeds()
{
    attr *both = attrlist_build("path id", "P-17", nullptr, "datazone id", "DZ-4", nullptr,
                                nullptr);
    attr *one = attrlist_build("path id", "P-1", nullptr, nullptr);
    put("ra_serial_fuzz", "both", enc_of(xdr_attrlist_p, &both));
    put("ra_serial_fuzz", "path_only", enc_of(xdr_attrlist_p, &one));
    // One XDR word of zero, written by hand, stands for the list without entries.
    put("ra_serial_fuzz", "empty", std::string(4, '\0'));
    attrlist_free(both);
    attrlist_free(one);
}

// Writes requests and replies of the authentication services. attrs and err belong to main and are
// only lent to the structures here, so nothing is freed.
void authsvc_seeds(attr *attrs, errinfo *err)
{
    const char *t = "authsvc_fuzz";
    char key[] = "0123456789abcdef";
    gssqjmov1_identity u{};
    u.user_name = const_cast<char *>("alice");
    u.user_sid = const_cast<char *>("");
    u.domain_sid = const_cast<char *>("");
    u.host = const_cast<char *>("client.example");
    u.groupdb_type = const_cast<char *>("unix");
    u.domain = const_cast<char *>("");
    u.app_id = 3;
    gssqjmov1_internal_name name{};
    name.type = GSSQJMOV1_ENTITY_USER;
    name.u.user = u;
    authgssqjmo_get_userinfo_res info{};
    info.ok = TRUE;
    info.u.data = {2, &name, 42, {16, key}, {0, nullptr}, {0, nullptr}};
    put(t, "userinfo_ok", 0, enc_of(xdr_authgssqjmo_get_userinfo_res, &info));
    // The zeroed start leaves ok FALSE, so the error is what gets encoded and not the user data.
    authgssqjmo_get_userinfo_res refused{};
    refused.u.err = err;
    put(t, "userinfo_error", 0, enc_of(xdr_authgssqjmo_get_userinfo_res, &refused));
    uint32_t ids[] = {1000, 50};
    authssn_id_exchange_req idreq{const_cast<char *>("alice"), {2, ids}};
    put(t, "id_req", 1, enc_of(xdr_authssn_id_exchange_req, &idreq));
    authssn_id_exchange_reply idrep{};
    idrep.ok = TRUE;
    idrep.u.res = {TRUE, const_cast<char *>("alice"), 1000};
    put(t, "id_reply", 2, enc_of(xdr_authssn_id_exchange_reply, &idrep));
    authssn_cert_exchange_req cert{TRUE, const_cast<char *>("cn"), const_cast<char *>("pem"),
                                   const_cast<char *>("")};
    put(t, "cert_req", 3, enc_of(xdr_authssn_cert_exchange_req, &cert));
    // Left all zero: a failure that brings no error record with it.
    authssn_cert_exchange_reply nocert{};
    put(t, "cert_reply_bare_failure", 4, enc_of(xdr_authssn_cert_exchange_reply, &nocert));
    // Three numbers and three opaque values of 16, 0 and 4 bytes; the empty one in the middle
    // tests that the next is still found.
    authssn_userid_exchange_req uid{&u, {1, 2, 3}, {{16, key}, {0, nullptr}, {4, key}}};
    put(t, "userid_req", 5, enc_of(xdr_authssn_userid_exchange_req, &uid));
    authssn_userid_exchange_reply uidrep{};
    uidrep.ok = TRUE;
    uidrep.u.res.attrs = attrs;
    uidrep.u.res.value = 7;
    uidrep.u.res.opaques[0] = {4, key};
    put(t, "userid_reply", 6, enc_of(xdr_authssn_userid_exchange_reply, &uidrep));
    authssn_status_update_req status{TRUE, nullptr};
    put(t, "status_update", 7, enc_of(xdr_authssn_status_update_req, &status));
    authssn_user_rights_req rights{&u, {1, 0}};
    put(t, "rights_req", 8, enc_of(xdr_authssn_user_rights_req, &rights));
    authssn_user_rights_reply rightsrep{};
    rightsrep.ok = TRUE;
    rightsrep.u.attrs = attrs;
    put(t, "rights_reply", 9, enc_of(xdr_authssn_user_rights_reply, &rightsrep));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    Root = argv[1];
    mkdir(Root.c_str(), 0755);
    // Three attributes: name with two values, type with one, and empty with none, as its name is
    // followed at once by the null that ends its values.
    attr *attrs = attrlist_build("name", "alpha", "beta", nullptr, "type", "client", nullptr,
                                 "empty", nullptr, nullptr);
    val *vals = vallist_build("a", "bc", "", "with space", nullptr);
    errinfo *err = msg_create(71193, 52002, "Cannot open %s: %s\n", ARGDESC_FILE, "/tmp/a b",
                              ARGDESC_ERRSTR, "No such file or directory");
    // Time and host are set to fixed values before the first encoding, so these two fields don't
    // depend on the clock or the machine.
    err->time = 1700000000;
    std::snprintf(err->host, sizeof err->host, "%s", "hostA");

    // The seed functions borrow attrs, vals and err, so the three are freed after the last of them
    // has run.
    records_seeds(attrs, vals, err);
    rpc_seeds();
    qjmo_seeds();
    gss_seeds();
    authsvc_seeds(attrs, err);
    ssn_seeds(attrs);
    text_seeds(err);
    format_seeds();
    catalog_seeds();
    date_seeds();
    logname_seeds();
    ra_serial_seeds();

    attrlist_free(attrs);
    vallist_free(vals);
    msg_free(err);
    return Failures ? 1 : 0;
}
