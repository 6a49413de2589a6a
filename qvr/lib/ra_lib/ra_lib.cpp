// The remote-agent frame: options, serving the console channel, dispatch.
#include "qvr/lib/ra_lib/ra_lib.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_print.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/ra_fslib/ra_fslib.h"
#include "qvr/lib/ra_lib/ra_async.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/ra_lib/ra_generic.h"
#include "qvr/lib/ra_lib/ra_install.h"
#include "qvr/lib/ra_lib/ra_session.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "rpc/lib/ssn/ssn_msg.h"

namespace {

constexpr uint32_t kReplyMsg = 1001;
constexpr int kPollMs = 5000;

int disconnect_flag = 0;
qj_mutex *callback_mutex = nullptr;
ra_lib_callback_fn progress_callback = nullptr;

struct Options {
    bool usage_error = false;
    bool install = false;
    bool uninstall = false;
    bool quit = false;
};

bool read_level(const char *text, int *level)
{
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            std::fprintf(stderr, "Invalid integer: %s.\n", text);
            return false;
        }
    }
    const long value = *text ? std::strtol(text, nullptr, 10) : 0;
    if (value < 0 || value > 9 || std::strlen(text) > 9) {
        std::fprintf(stderr, "%ld must be within the range[%d,%d]\n", value, 0, 9);
        return false;
    }
    *level = static_cast<int>(value);
    return true;
}

Options read_options(int argc, char **argv)
{
    Options o;
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt(argc, argv, ":D:Ciu")) != -1;) {
        switch (c) {
        case 'D': {
            int level = 0;
            if (read_level(optarg, &level))
                Debug = level;
            else
                o.usage_error = true;
            break;
        }
        case 'C':
            o.quit = true;
            return o;
        case 'i':
            o.install = true;
            break;
        case 'u':
            o.uninstall = true;
            break;
        case ':':
            std::fprintf(stderr, "Option -%c requires an operand\n", optopt);
            o.usage_error = true;
            break;
        default:
            std::fprintf(stderr, "Unknown option: -%c\n", optopt);
            o.usage_error = true;
            break;
        }
    }
    for (int i = optind; i < argc; ++i) {
        std::fprintf(stderr, "Non-option argument: %s\n", argv[i]);
        o.usage_error = true;
    }
    if (o.install && o.uninstall)
        o.usage_error = true;
    return o;
}

// The flag file that turns an agent's debug output up without -D.
void debug_flag_file()
{
    const char *dir = find_qvrdebugdir();
    if (!dir)
        return;
    const std::string flag = std::string(dir) + "/qvrfsra_D9";
    if (access(flag.c_str(), F_OK) == 0) {
        Debug = 9;
        debugprintf_0("Setting Debug to %d\n", Debug);
    }
}

[[noreturn]] void end_program(int status)
{
    ra_lib_release_session_keys();
    gt_obj_free(ra_message_handler("ra shutdown", nullptr, nullptr));
    if (callback_mutex)
        qj_mutex_destroy(callback_mutex);
    callback_mutex = nullptr;
    DPRINTF(2, "Remote Agent Ending*********\n");
    qj_exit(status);
}

bool is_one_of(const char *type, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (std::strcmp(type, name) == 0)
            return true;
    return false;
}

// The envelope of one request: the error, else the (enciphered) reply list.
void send_reply(ssnchnl *channel, const gt_obj_t *request, gt_obj_t *error, gt_objlist_t list,
                errinfo **sent)
{
    ra_msg_t msg{};
    if (error) {
        if (!gt_error_translate(nullptr, error))
            DPRINTF(1, "Unable to translate Error Return\n");
        msg.kind = RA_MSG_ERROR;
        msg.u.error = error;
        if (Debug > 2)
            gt_obj_print(error);
    } else {
        ra_encrypt_reply(request, list);
        msg.kind = RA_MSG_REPLY;
        msg.u.list = list;
        DPRINTF(2, "Sending Response\n");
        if (Debug > 2 && list)
            gt_objlist_print(list);
    }
    *sent = channel->ops->sendmsg(channel, kReplyMsg, SSNCHNL_NOREPLY, &msg,
                                  reinterpret_cast<xdrproc_t>(xdr_ra_msg_t));
}

errinfo *callback_lock_error(int number, const char *format)
{
    const int why = errno;
    return msg_create(number, why + 13000, format, ARGDESC_ERRSTR, std::strerror(why));
}

qj_mutex *the_callback_mutex()
{
    static qj_mutex *made = qj_mutex_new();
    return callback_mutex ? callback_mutex : made;
}

}  // namespace

int ra_lib_disconnected()
{
    return disconnect_flag;
}

errinfo *ra_lib_set_callback(ra_lib_callback_fn callback, ra_lib_callback_fn *previous)
{
    qj_mutex *m = the_callback_mutex();
    if (!m || qj_mutex_lock(m) != 0)
        return callback_lock_error(182682, "Unable to lock ra_lib_callback_mutex: %s\n");
    if (previous)
        *previous = progress_callback;
    progress_callback = callback;
    if (qj_mutex_unlock(m) != 0)
        return callback_lock_error(182683, "Unable to unlock ra_lib_callback_mutex: %s\n");
    return nullptr;
}

errinfo *ra_lib_run_callback(void *arg)
{
    qj_mutex *m = the_callback_mutex();
    if (!m || qj_mutex_lock(m) != 0)
        return progress_callback
                   ? callback_lock_error(182682, "Unable to lock ra_lib_callback_mutex: %s\n")
                   : nullptr;
    errinfo *result = progress_callback ? progress_callback(arg) : nullptr;
    if (qj_mutex_unlock(m) != 0)
        return callback_lock_error(182683, "Unable to unlock ra_lib_callback_mutex: %s\n");
    return result;
}

gt_obj_t *ra_lib_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    DPRINTF(2, "message handler got %s\n", msgtype);
    gt_obj_t *error = nullptr;
    if (ra_fslib_is_message(msgtype)) {
        error = ra_fslib_message_handler(msgtype, request, reply);
    } else if (ra_lib_is_generic_message(msgtype)) {
        error = ra_lib_generic_message(msgtype, request, reply, ra_plugin_lookup);
    } else if (is_one_of(msgtype, {"connect index", "list index", "earliest index", "search index",
                                   "get versions", "get volumes", "non browser lib get volumes"})) {
        // The framework's own messages this build does not serve yet.
        error = gt_error_create(__FILE__, __LINE__, 8, 49);
    } else {
        error = ra_message_handler(msgtype, request, reply);
    }
    ra_flush_async_queue();
    return error;
}

errinfo *ra_lib_msg_callback(ssnchnl *channel, void *, const ssnchnl_message_header *)
{
    ra_clear_cancelled();
    gt_obj_t *request = nullptr;
    gt_obj_t *error = nullptr;
    gt_objlist_t list = nullptr;
    errinfo *undecoded = channel->ops->getbody(channel, &request,
                                               reinterpret_cast<xdrproc_t>(xdr_ra_request));
    if (undecoded) {
        err_free(undecoded);
        xdr_ra_request(&__xdr, &request);
    } else {
        if (Debug > 2 && request)
            gt_obj_print(request);
        ra_crypt_attrs(request, RA_DECIPHER);
        const char *type = gt_obj_getstring(request, "message type");
        if (!type) {
            error = gt_error_create(__FILE__, __LINE__, 16, 24);
            DPRINTF(1, "missing message type\n");
        } else {
            if (std::strcmp(type, "disconnect") == 0)
                disconnect_flag = 1;
            gt_objlist_alloc(&list);
            error = ra_lib_message_handler(type, request, &list);
        }
    }
    errinfo *sent = nullptr;
    send_reply(channel, request, error, error ? nullptr : list, &sent);
    gt_obj_free(error);
    gt_objlist_free(list);
    xdr_ra_request(&__xdr, &request);
    return sent;
}

int ra_lib_serve()
{
    ra_lib_take_session_keys();
    const char *fds = qj_getenv("QVR_STD_MSG_FD");
    if (!fds || !*fds)
        return 1;
    ssnchnl *channel = create_msgssn_envstring(fds);
    if (!channel)
        return 1;
    if (errinfo *err = ssncommon_set_callback(channel, 0, ra_lib_msg_callback, nullptr)) {
        err_free(err);
        return 1;
    }
    if (!ra_async_start(channel))
        return 1;
    while (!disconnect_flag) {
        const int ready = ssn_poll(kPollMs);
        if (ready < 0) {
            const int why = errno;
            svc_time_reset();
            if (why != EINTR)
                msg_print(86954, why + 15000, MSG_STDERR, "Input/output multiplexing error: %s\n",
                          ARGDESC_ERRSTR, std::strerror(why));
        } else if (ready == 0) {
            svc_time_reset();
        }
        // A console that went away never sends "disconnect".
        if (!disconnect_flag && !ssn_find(channel))
            return 1;
    }
    return 0;
}

void ra_lib_main(int argc, char **argv)
{
    // "get plugin" finds the jars beside the program.
    if (!qj_get_argv0() && argc > 0)
        qj_set_argv0(argv[0]);
    callback_mutex = qj_mutex_new();
    if (!callback_mutex) {
        char why[256];
        msg_print(182684, 53000, MSG_STDERR, "Unable to create ra callback mutex: %s\n",
                  ARGDESC_ERRSTR, qj_error_get_message(why, sizeof why));
        end_program(1);
    }
    DPRINTF(2, "Remote Agent Starting*********\n");
    const Options o = read_options(argc, argv);
    if (o.quit)
        qj_exit(1);
    if (o.usage_error) {
        std::fprintf(stderr, "usage: %s [-i | -u]\n", argv[0]);
        end_program(1);
    }
    if (o.install || o.uninstall)
        end_program(
            ra_lib_install_resource(argv[0], o.install ? RA_INSTALL_CREATE : RA_INSTALL_DELETE));
    debug_flag_file();
    // Started by hand without the console's channel: say so before any server is asked.
    if (const char *fds = qj_getenv("QVR_STD_MSG_FD"); !fds || !*fds) {
        std::fprintf(stderr, "No console channel: QVR_STD_MSG_FD is not set.\n");
        std::fprintf(stderr, "usage: %s [-i | -u]\n", argv[0]);
        end_program(1);
    }
    // The server connections' deadlines as the user set them
    // (QVR_MMD_SEND_TIMEOUT, QVR_MMD_RECV_TIMEOUT): a wizard waits for each
    // answer. A value that is no number of seconds is refused here.
    if (errinfo *e = mm_load_deadlines()) {
        std::fprintf(stderr, "%s\n", e->text ? e->text : "");
        err_free(e);
        end_program(1);
    }
    // Each attempt of the credential exchange with the server waits no
    // longer than a request (its own default is a day).
    rap_set_auth_attempt_timeout(mm_deadlines().recv_sec);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    qvrlib_init_nowait(host);
    qj_set_progname(argv[0]);
    end_program(ra_lib_serve());
}
