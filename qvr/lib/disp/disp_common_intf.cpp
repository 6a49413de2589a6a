// The dispatcher request engine.
#include "qvr/lib/disp/disp_common_intf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_desc.h"
#include "qvr/lib/disp/disp_intf.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

// Carries a dispatcher request from its parameters to a final result over RPC. disp_request makes
// a first call with a zero id, keeps the id that comes back and polls with it at growing pauses
// until the status is final, time runs out or an error occurs; disp_submit stops after the first
// call. Replies to these calls pass check_reply before their status is read. One return record is
// emptied and reused from poll to poll, so a result handed to the caller comes from the latest
// reply.
constexpr const char *kSrc = "qvr/lib/disp_common_intf";
constexpr size_t kFailureTextMax = 1024;

template <typename T>
T &at(void *obj, int32_t off)
{
    return *reinterpret_cast<T *>(static_cast<char *>(obj) + off);
}

void *next_of(void *e, const disp_type_desc *t)
{
    // A negative offset means the type has no link, so loops over it stop after one element.
    return t->next_off >= 0 ? at<void *>(e, t->next_off) : nullptr;
}

void ret_reset(disp_ret_rpc *ret, int opcode)
{
    std::memset(ret, 0, sizeof *ret);
    disp_tag_set(ret, opcode, DISP_STRUCT_RET);
}

// Appends `piece` while the text stays within the 1,024-byte buffer.
void append(std::string &text, const char *piece)
{
    // Comparing first keeps the unsigned subtraction from wrapping. With 1,000 characters already
    // stored, 23 more fit.
    const size_t room = kFailureTextMax - 1 > text.size() ? kFailureTextMax - 1 - text.size() : 0;
    text.append(piece, std::min(std::strlen(piece), room));
}

// Joins the status record's error text and the texts of the element errors into one message. The
// code comes from the element error with the highest severity, the thousands digit: with 52110 (2)
// and then 55000 (5), 55000 is used. A tie keeps the earlier code, and without element errors the
// code is 0.
errinfo *failure_error(const disp_ret_rpc *ret, int opcode)
{
    std::string text;
    const errinfo *own = ret->full_status->err;
    if (own) {
        append(text, own->text && own->text[0] ? own->text : "?");
        append(text, "; ");
    }
    const disp_type_desc *t = disp_opcode_table[opcode].result_type;
    int32_t code = 0;
    int best = -1;
    bool first = true;
    if (t->err_off >= 0 && opcode != 28) {
        for (void *e = ret->ret; e; e = next_of(e, t)) {
            const errinfo *err = at<errinfo *>(e, t->err_off);
            if (!err)
                continue;
            if (!first)
                append(text, "; ");
            first = false;
            append(text, err->text && err->text[0] ? err->text : "?");
            const int severity = (err->code / 1000) % 10;
            if (severity > best)
                best = severity, code = err->code;
        }
    }
    return msg_create(0, code, "%s", ARGDESC_STRING, text.c_str());
}

errinfo *check_reply(CLIENT *clnt, const disp_ret_rpc *ret, int opcode)
{
    // The order matters: a null record means the call itself failed, and both full_status and ret
    // must be present before failure_error follows them. Errors held in the record are copied,
    // since the record is released later.
    if (!ret)
        return clnt_geterrinfo(clnt, nullptr);
    if (ret->err)
        return err_dup(ret->err);
    if (!ret->full_status)
        return msg_create(98722, 55000,
                          "Dispatcher: received invalid \"full_status\" from qvrdispd");
    if (!ret->ret)
        return msg_create(98723, 55000, "Dispatcher: received invalid \"ret\" from qvrdispd");
    if (ret->full_status->status == DISP_STATUS_FAILED)
        return failure_error(ret, opcode);
    return nullptr;
}

errinfo *check_progress(time_t start, long timeout, disp_full_status *status, bool *done)
{
    const long elapsed = static_cast<long>(qj_time(nullptr) - start);
    // Time is tested before status, so a late reply counts as timed out even if it reports
    // success. Equality still passes: with a limit of 30, 30 seconds is accepted and 31 is not.
    if (timeout < elapsed) {
        *done = true;
        status->timed_out = TRUE;
        return msg_create(107888, 52110, "Dispatcher: Request timed out\n");
    }
    *done = status->status == DISP_STATUS_SUCCESSFUL || status->status == DISP_STATUS_FAILED;
    return nullptr;
}

errinfo *check_args(int opcode, const void *params, const disp_ret_rpc *ret)
{
    DISP_CHECK(params != nullptr, kSrc);
    if (!params || !ret || !disp_is_valid_opcode(opcode))
        return msg_create(98721, 55000, "Dispatcher: invalid parameters from user on client side");
    return nullptr;
}

void prepare_params(void *params, int opcode)
{
    const disp_type_desc *t = disp_opcode_table[opcode].params_type;
    for (void *e = params; e; e = next_of(e, t)) {
        disp_tag_set(e, opcode, DISP_STRUCT_PARAMS);
        // The default name is stored in the caller's own element and stays there after the
        // request.
        if (t->name_off >= 0 && !at<char *>(e, t->name_off))
            at<char *>(e, t->name_off) = strdup("None");
    }
}

disp_ret_rpc *call_opcode(int opcode, disp_id_t *id, void *params, CLIENT *clnt, disp_ret_rpc *ret)
{
    return disp_opcode_table[opcode].stub(id, params, clnt, ret);
}

// The first half of a request: arguments, connection, first call and its
// checks. *id receives the request's id.
errinfo *start(const char *server, int opcode, long timeout, void *params, disp_ret_rpc *ret,
               time_t started, disp_id_t *id, CLIENT **clnt, bool *done)
{
    // This must come first: the next steps write through ret and index the table by opcode.
    if (errinfo *e = check_args(opcode, params, ret))
        return e;
    ret_reset(ret, opcode);
    prepare_params(params, opcode);
    if (errinfo *e = disp_get_client(server, clnt, disp_opcode_service(opcode)))
        return e;
    disp_id_t first{0, 0};
    // The id is taken only after check_reply has shown that full_status exists; on an earlier
    // error it stays zero.
    errinfo *e = check_reply(*clnt, call_opcode(opcode, &first, params, *clnt, ret), opcode);
    if (e)
        return e;
    *id = ret->full_status->disp_id;
    return check_progress(started, timeout, ret->full_status, done);
}

errinfo *run(const char *server, int opcode, long timeout, void *params, disp_ret_rpc *ret,
             int cleanup)
{
    const time_t started = qj_time(nullptr);
    disp_id_t id{0, 0};
    CLIENT *clnt = nullptr;
    bool done = false;
    errinfo *err = start(server, opcode, timeout, params, ret, started, &id, &clnt, &done);
    int pause = 0;
    while (!err && !done) {
        // Polls send one zeroed element instead of the caller's parameters; the id ties them to
        // the running request.
        void *poll = std::calloc(1, disp_opcode_table[opcode].params_size);
        if (!poll) {
            err = msg_create(98721, 55000,
                             "Dispatcher: invalid parameters from user on client side");
            break;
        }
        pause = disp_backoff_next(pause);
        // The deadline is checked only after a reply, so a request can overrun it by a pause and a
        // call.
        qj_sleep_ms(pause);
        // The old reply must be released before the reset, which would otherwise wipe the pointers
        // to it.
        disp_free_contents(ret);
        ret_reset(ret, opcode);
        disp_ret_rpc *r = call_opcode(opcode, &id, poll, clnt, ret);
        // The poll element carries no head word: release it by its type.
        disp_xdr_chain(&__xdr, static_cast<char *>(poll), disp_opcode_table[opcode].params_type);
        // The chain routine leaves the first element to its owner, so it is freed here.
        std::free(poll);
        err = check_reply(clnt, r, opcode);
        if (!err)
            err = check_progress(started, timeout, ret->full_status, &done);
    }
    if (cleanup) {
        // Cleanup also runs after errors and time-outs, and its own failure is logged without
        // changing the result. If no id was ever received, disp_cleanup refuses the zero id before
        // connecting.
        if (errinfo *e = disp_cleanup(server, &id, opcode)) {
            if (e->text && e->text[0])
                disp_log(3, "%s", e->text);
            msg_free(e);
        }
    }
    return err;
}

}  // namespace

int disp_backoff_next(int pause)
{
    // Grows the pause by half within 100 to 20,000 milliseconds: starting from 0 it gives 100,
    // 150, 225, 337, and 20,000 stays at 20,000.
    int next = pause + pause / 2;
    if (next < 100)
        next = 100;
    if (next > 20000)
        next = 20000;
    return next;
}

errinfo *disp_request(const char *server, int opcode, long timeout, void *params, void **out,
                      int cleanup)
{
    DISP_CHECK(out != nullptr, kSrc);
    if (out)
        DISP_CHECK(*out == nullptr, kSrc);
    if (!out || *out)
        return msg_create(98721, 55000, "Dispatcher: invalid parameters from user on client side");
    auto *ret = static_cast<disp_ret_rpc *>(std::calloc(1, sizeof(disp_ret_rpc)));
    if (!ret)
        return msg_create(98721, 55000, "Dispatcher: invalid parameters from user on client side");
    errinfo *err = run(server, opcode, timeout, params, ret, cleanup);
    // Ownership of the result moves to the caller, and clearing the pointer keeps disp_free from
    // releasing it. This can happen together with an error, such as a failed status or a time-out,
    // so *out needs releasing then too.
    if (ret->ret) {
        *out = ret->ret;
        ret->ret = nullptr;
    }
    // A record that was never tagged (bad arguments) is released alone.
    disp_free(ret);
    return err;
}

errinfo *disp_submit(const char *server, int opcode, void *params)
{
    auto *ret = static_cast<disp_ret_rpc *>(std::calloc(1, sizeof(disp_ret_rpc)));
    if (!ret)
        return msg_create(98721, 55000, "Dispatcher: invalid parameters from user on client side");
    disp_id_t id{0, 0};
    CLIENT *clnt = nullptr;
    bool done = false;
    // The huge limit, about 68 years in seconds, keeps the time check from ending a submit. The id
    // and done are dropped, as nothing polls or cleans up afterwards.
    errinfo *err = start(server, opcode, 0x7FFFFFFF, params, ret, qj_time(nullptr), &id, &clnt,
                         &done);
    disp_free(ret);
    return err;
}

errinfo *disp_cleanup(const char *server, const disp_id_t *id, int opcode)
{
    if (!disp_is_valid_id(id))
        return msg_create(202908, 52000, "cleanup failed because ID was invalid");
    CLIENT *clnt = nullptr;
    if (errinfo *e = disp_get_client(server, &clnt, disp_opcode_service(opcode)))
        return e;
    // The stub takes a non-const id, so it gets a copy.
    disp_id_t copy = *id;
    disp_errinfo_p reply{};
    errinfo *err = nullptr;
    if (!clntdisp_cleanup_1(&copy, clnt, &reply)) {
        rpc_err re{};
        CLNT_GETERR(clnt, &re);
        err = re.re_status == RPC_TIMEDOUT
                  ? msg_create(98725, 55000, "Dispatcher: RPC timout error")
                  : clnt_geterrinfo(clnt, nullptr);
    } else if (reply.err) {
        // Copied because the reply that owns this error is released just below.
        err = err_dup(reply.err);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_disp_errinfo_p), &reply);
    return err;
}

#define DISP_REQUEST_DEF(N)                                                                      \
    errinfo *disp_op##N##_request(const char *server, long timeout, disp_op##N##_params *params, \
                                  void **out)                                                    \
    {                                                                                            \
        return disp_request(server, N, timeout, params, out, 1);                                 \
    }
// N serves both as part of each function's name and as the opcode passed on; these wrappers always
// ask for cleanup.
DISP_REQUEST_OPS(DISP_REQUEST_DEF)
#undef DISP_REQUEST_DEF
#define DISP_SUBMIT_DEF(N)                                                        \
    errinfo *disp_op##N##_submit(const char *server, disp_op##N##_params *params) \
    {                                                                             \
        return disp_submit(server, N, params);                                    \
    }
DISP_SUBMIT_OPS(DISP_SUBMIT_DEF)
#undef DISP_SUBMIT_DEF
