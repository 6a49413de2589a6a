// The connector's handlers, request loop, watchdog and exit clean-up.
#include "db2/tools/db2cn_serve.h"

#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "db2/shim/db2cn_channel.h"
#include "db2/shim/db2cn_library.h"
#include "db2/shim/krix_std_logger.h"
#include "liblocal/text/qjtime.h"

namespace {

// Where the exit paths (exit handler, SIGTERM, watchdog) find the segment.
std::atomic<void *> attached_address{nullptr};
// 0 is a valid segment id, so -1 marks that none is attached.
std::atomic<int> attached_shmid{-1};

// The exchanges empty both variables as they read them. When two exit paths overlap, each value
// goes to just one of them, and a second call finds nothing to do.
void remove_attached_segment()
{
    void *at = attached_address.exchange(nullptr);
    int id = attached_shmid.exchange(-1);
    if (at)
        shmdt(at);
    // Removal only marks the segment; the system frees it when the last process detaches.
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// _exit skips the atexit handlers, so the removal registered there would not run and is called
// here first. SIGTERM is 15, which makes the status 143.
extern "C" void on_sigterm(int sig)
{
    remove_attached_segment();
    _exit(128 + sig);
}

// Shared by the request loop and the watchdog thread. The watchdog reads parent, which is set
// before it starts, and watch, which is atomic; the other members belong to the loop. A descriptor
// of -1 is closed. persistent lasts from an open through its data calls to the end of the session.
struct Connector {
    krix_std_logger *logger = nullptr;
    int request_fd = -1, response_fd = -1;
    wrapper_cb *cb = nullptr;
    Init_output persistent{};
    time_t started = 0;
    std::atomic<bool> watch{true};
    int parent = 0;
};

// Must follow whatever attaches or detaches a channel. Otherwise the exit paths would act on an
// old address, or leave the new segment behind. A null cb or channel clears both values.
void note_channel(const wrapper_cb *cb)
{
    const data_channel *c = cb ? cb->channel : nullptr;
    attached_address = c ? c->address : nullptr;
    attached_shmid = c ? c->shmid : -1;
}

// A process whose parent dies gets a new parent, so getppid stops matching. Signal 0 sends nothing
// and only asks whether the process exists; a refusal for lack of rights still means that it does.
// A parent of 0 or less counts as gone.
bool parent_alive(int parent)
{
    return parent > 0 && getppid() == parent && !(kill(parent, 0) != 0 && errno == ESRCH);
}

void watchdog(Connector *cn)
{
    while (cn->watch) {
        // Fifty slices of 100 ms put about five seconds between two checks of the parent, while a
        // cleared watch is noticed after one slice, so the join at the end is short.
        for (int slice = 0; slice < 50 && cn->watch; ++slice)
            qj_sleep_ms(100);
        if (cn->watch && !parent_alive(cn->parent)) {
            // _exit runs no atexit handler, so the segment has to go first.
            remove_attached_segment();
            _exit(129);
        }
    }
}

// The head is the request's own, with its result fields filled in, so opt_code and body_size go
// back unchanged. It must precede the body. A return of -1 ends the request loop; a library's
// error does not, as it travels inside the head.
int reply(Connector *cn, db2cn_msg_head *head, const std::vector<unsigned char> *body)
{
    if (write_cn_pipe(cn->logger, cn->response_fd, head, sizeof *head, "reply") < 0) {
        krix_std_logger_msg_level(cn->logger, 1, "Unable to send the reponse message head.");
        return -1;
    }
    if (body &&
        write_cn_pipe(cn->logger, cn->response_fd, body->data(), body->size(), "reply") < 0) {
        krix_std_logger_msg_level(cn->logger, 1, "Unable to send the reponse message body.");
        return -1;
    }
    return 0;
}

// The body of an operation whose size is fixed; false ends the connector.
bool read_body(Connector *cn, const db2cn_msg_head *head, size_t size,
               std::vector<unsigned char> *body)
{
    // The library instance exists only after the init operation, so a request that needs a body
    // and comes earlier ends the connector.
    if (!cn->cb->vend_instance) {
        krix_std_logger_null_pointer(cn->logger, "vend_instance_p");
        return false;
    }
    // The pipe carries no separators. With a wrong size, the start of the next head could no
    // longer be found.
    if (head->body_size != static_cast<int32_t>(size)) {
        krix_std_logger_msg_level(cn->logger, 1, "The size '%d' in the message head is incorrect.",
                                  head->body_size);
        return false;
    }
    body->assign(size, 0);
    // Once a head has arrived its body is due within this time. The wait for the head itself, in
    // serve, is given no deadline.
    const int64_t deadline = qj_monotonic_us() + DB2CN_CONTROL_REPLY_US;
    if (read_cn_pipe(cn->logger, cn->request_fd, body->data(), size, "read_body", deadline) < 0) {
        krix_std_logger_msg_level(cn->logger, 1,
                                  "Received message is '%d' bytes, expected '%d' bytes.", 0,
                                  static_cast<int>(size));
        return false;
    }
    return true;
}

int handle_init(Connector *cn, db2cn_msg_head *head)
{
    char path[4096];
    get_db2_vendor_lib_pathname(path, sizeof path);
    cn->cb->vend_instance = create_vend_library_instance(cn->logger, path);
    // Stays -1 when the instance could not be created, so the answer reports a failure without a
    // load having been tried.
    int r = -1;
    if (!cn->cb->vend_instance)
        krix_std_logger_msg_level(cn->logger, 1, "Unable to create the shared library instance.");
    else if ((r = load_vend_library(cn->logger, cn->cb->vend_instance)) != 0)
        krix_std_logger_msg_level(cn->logger, 1, "Unable to load the shared library '%s'.", path);
    // Failures of the connector itself go into cn_error; result is for what a library function
    // returned.
    head->cn_error = r;
    // A library that did not load ends the connector after its answer.
    return reply(cn, head, nullptr) == 0 && r == 0 ? 0 : -1;
}

// One body layout serves sqluvint and sqluvdel. Only the opening call keeps the library's session
// pointer for the later put, get, next and end calls and sends the Init_output back. A delete
// sends its return code and then clears the persistent record.
int handle_open(Connector *cn, db2cn_msg_head *head, bool del)
{
    std::vector<unsigned char> body;
    if (!read_body(cn, head, DB2CN_OPEN_BODY, &body))
        return -1;
    vend_library_instance *lib = cn->cb->vend_instance;
    Init_input in;
    DB2_info session;
    create_dummy_Init_input(body.data(), &in, &session);
    Return_code rc{};
    const char *name = del ? "sqluvdel" : "sqluvint";
    krix_std_logger_msg_level(cn->logger, 7, "Calling %s.", name);
    int r = del ? lib->sqluvdel(&in, &cn->persistent, &rc)
                : lib->sqluvint(&in, &cn->persistent, &rc);
    krix_std_logger_msg_level(cn->logger, 7, "Returned from %s with '%d'.", name, r);
    head->result = r;
    if (!del) {
        lib->session = cn->persistent.pVendorCB;
        serialize_Init_output(&cn->persistent, body.data() + DB2CN_OPEN_OUTPUT_AT);
    }
    serialize_Return_code(&rc, body.data() + DB2CN_OPEN_RC_AT);
    int sent = reply(cn, head, &body);
    if (del)
        cn->persistent = {};
    return sent;
}

int handle_end(Connector *cn, db2cn_msg_head *head)
{
    std::vector<unsigned char> body;
    if (!read_body(cn, head, DB2CN_END_BODY, &body))
        return -1;
    vend_library_instance *lib = cn->cb->vend_instance;
    int32_t action;
    // Copied bytewise because the body is a plain byte buffer with no promise of alignment.
    memcpy(&action, body.data() + DB2CN_END_ACTION_AT, sizeof action);
    Return_code rc{};
    krix_std_logger_msg_level(cn->logger, 7, "Calling sqluvend.");
    int r = lib->sqluvend(action, lib->session, &cn->persistent, &rc);
    krix_std_logger_msg_level(cn->logger, 7, "Returned from sqluvend with '%d'.", r);
    head->result = r;
    serialize_Return_code(&rc, body.data() + DB2CN_END_RC_AT);
    int sent = reply(cn, head, &body);
    // The session is forgotten whatever sqluvend returned, so the next open starts from a zeroed
    // record.
    cn->persistent = {};
    lib->session = nullptr;
    return sent;
}

// The body holds DB2's Data record and the descriptor of a shared segment. The attach step fills
// local from them, and only local is handed to the library. A failed attach is answered with an
// I/O error and the loop goes on; only a failure of the pipe or of the body ends it.
int handle_data(Connector *cn, db2cn_msg_head *head, bool put)
{
    std::vector<unsigned char> body;
    if (!read_body(cn, head, DB2CN_DATA_BODY, &body))
        return -1;
    vend_library_instance *lib = cn->cb->vend_instance;
    Data request{}, local{};
    memcpy(&request, body.data(), sizeof request);
    data_channel descriptor{};
    deserialize_data_channel(body.data() + DB2CN_DATA_CHANNEL_AT, &descriptor);
    Return_code rc{};
    int attached = krixdb2conn_attach_data_channel(cn->logger, cn->cb, &descriptor, &request,
                                                   &local);
    // Called before the result is looked at, so the exit paths also know the state that a failed
    // attach left.
    note_channel(cn->cb);
    if (attached != 0) {
        krix_std_logger_msg_level(cn->logger, 1, "Unable to attach to the data channel.");
        set_Return_code(&rc, SQLUV_IO_ERROR, "attach data channel error.");
        head->cn_error = -1;
    } else {
        const char *name = put ? "sqluvput" : "sqluvget";
        krix_std_logger_msg_level(cn->logger, 7, "Calling %s.", name);
        int r = put ? lib->sqluvput(lib->session, &local, &rc)
                    : lib->sqluvget(lib->session, &local, &rc);
        krix_std_logger_msg_level(cn->logger, 7, "Returned from %s with '%d'.", name, r);
        // A put counts only with 0; a get also with 21, 22 and 23.
        const bool counts = put ? r == 0 : (r == 0 || r == 21 || r == 22 || r == 23);
        // Only the three leading numbers go back. The rest of the record stays as the shim sent
        // it.
        if (counts)
            memcpy(body.data(), &local, 12);  // obj_num, buff_size, actual_buff_size
        // A put passes on whatever the library returned. A get with another code, 30 for example,
        // leaves result alone and sets cn_error to -1.
        if (put || counts) {
            head->result = r;
        } else {
            krix_std_logger_msg_level(cn->logger, 1, "Unable to prepare the read memory.");
            // The library's description names the cause (a CRC mismatch, a
            // deadline): DB2 writes it to db2diag, so it stays.
            if (rc.return_code == 0 || !rc.description[0])
                set_Return_code(&rc, SQLUV_IO_ERROR, "get read memory error.");
            head->cn_error = -1;
        }
    }
    serialize_Return_code(&rc, body.data() + DB2CN_DATA_RC_AT);
    return reply(cn, head, &body);
}

// Gives one object per request. The body that came in is read only to keep the pipe in step and is
// then overwritten. The library's return code goes back unchanged, so the caller decides when the
// list has ended.
int handle_next(Connector *cn, db2cn_msg_head *head)
{
    std::vector<unsigned char> body;
    if (!read_body(cn, head, DB2CN_NEXT_BODY, &body))
        return -1;
    vend_library_instance *lib = cn->cb->vend_instance;
    db2VendorQueryInfo info{};
    Return_code rc{};
    krix_std_logger_msg_level(cn->logger, 7, "Calling db2VendorGetNextObj.");
    int r = lib->db2VendorGetNextObj(lib->session, &info, &rc);
    krix_std_logger_msg_level(cn->logger, 7, "Returned from db2VendorGetNextObj with '%d'.", r);
    head->result = r;
    serialize_db2VendorQueryInfo(&info, body.data());
    serialize_Return_code(&rc, body.data() + DB2CN_NEXT_RC_AT);
    return reply(cn, head, &body);
}

// Gives up the shared segment but keeps the library and its session, so later requests can attach
// again. A connector 3600 seconds old or more answers -1, one of 3599 seconds answers 0; the loop
// goes on in both cases.
int handle_deactive(Connector *cn, db2cn_msg_head *head)
{
    krixdb2conn_detach_data_channel(cn->logger, cn->cb);
    note_channel(cn->cb);
    head->result = qj_time(nullptr) - cn->started >= 3600 ? -1 : 0;
    return reply(cn, head, nullptr);
}

// Can be called twice: the freed cb becomes null and closed descriptors become -1. The detach
// needs cb and must come before it is freed.
int handle_fini(Connector *cn)
{
    if (cn->cb) {
        krixdb2conn_detach_data_channel(cn->logger, cn->cb);
        note_channel(cn->cb);
        // The library itself stays loaded until the process ends.
        if (vend_library_instance *lib = cn->cb->vend_instance) {
            free(lib->path);
            free(lib);
        }
        free(cn->cb);
        cn->cb = nullptr;
    }
    int r = 0;
    for (int *fd : {&cn->request_fd, &cn->response_fd}) {
        if (*fd == -1)
            continue;
        r = close(*fd);
        if (r != 0)
            krix_std_logger_std_err(cn->logger, "close", errno);
        *fd = -1;
    }
    return r;
}

// A nonzero return ends the connector, so handlers keep it for pipe, body and load failures.
int dispatch(Connector *cn, db2cn_msg_head *head)
{
    switch (head->opt_code) {
    case DB2CN_OP_INIT:
        return handle_init(cn, head);
    case DB2CN_OP_ACTIVE:
        head->result = 0;
        return reply(cn, head, nullptr);
    case DB2CN_OP_SQLUVINT:
        return handle_open(cn, head, false);
    case DB2CN_OP_SQLUVEND:
        return handle_end(cn, head);
    case DB2CN_OP_SQLUVPUT:
    case DB2CN_OP_SQLUVGET:
        return handle_data(cn, head, head->opt_code == DB2CN_OP_SQLUVPUT);
    case DB2CN_OP_SQLUVDEL:
        return handle_open(cn, head, true);
    case DB2CN_OP_GETNEXTOBJ:
        return handle_next(cn, head);
    case DB2CN_OP_DEACTIVE:
        return handle_deactive(cn, head);
    default:
        return 0;  // unknown operations are ignored
    }
}

int serve(Connector *cn)
{
    for (;;) {
        // Zeroed for each request, so no result of the one before can leak into an answer.
        db2cn_msg_head head{};
        if (read_cn_pipe(cn->logger, cn->request_fd, &head, sizeof head,
                         "krixdb2conn_get_msg_head") < 0) {
            krix_std_logger_msg_level(cn->logger, 1, "Unable to read the message head.");
            return 1;
        }
        // This operation gets no reply, as the clean-up closes the response pipe.
        if (head.opt_code == DB2CN_OP_FINI)
            return handle_fini(cn) == 0 ? 0 : 1;
        // Operations the connector does not know are never answered.
        if (dispatch(cn, &head) != 0)
            return 1;
    }
}

}  // namespace

// argv[1] and argv[2] are the request and response descriptors, argv[3] the parent's process id
// and argv[4] the log level.
int krixdb2conn_run(char **argv)
{
    static Connector cn;
    cn.started = qj_time(nullptr);
    setenv("DB2CN_PATHNAME", argv[0], 1);
    atexit(remove_attached_segment);
    // A write to a pipe whose reader is gone then fails with an error that reply can report, where
    // the signal would kill the process before its clean-up.
    signal(SIGPIPE, SIG_IGN);
    krix_std_logger_create("krixdb2conn", &cn.logger);
    krix_std_logger_entry(cn.logger, "main");
    // Set before the watchdog starts, since that thread reads it without a lock.
    cn.parent = atoi(argv[3]);
    struct sigaction term {};
    term.sa_handler = on_sigterm;
    sigaction(SIGTERM, &term, nullptr);
    std::thread dog;
    try {
        dog = std::thread(watchdog, &cn);
    } catch (...) {
        // Served without a watchdog.
    }
    cn.cb = static_cast<wrapper_cb *>(calloc(1, sizeof(wrapper_cb)));
    cn.request_fd = atoi(argv[1]);
    cn.response_fd = atoi(argv[2]);
    krix_std_logger_set_level(cn.logger, atoi(argv[4]));
    int status = cn.cb ? serve(&cn) : 1;
    // Still set when serve left through a failure; after the closing operation it is null and
    // there is nothing more to release.
    if (cn.cb)
        handle_fini(&cn);
    // Must precede the join, or the watchdog would keep looping and the join would not return. The
    // thread has to be joined, as destroying a joinable std::thread terminates the program.
    cn.watch = false;
    if (dog.joinable())
        dog.join();
    krix_std_logger_exit_int32(cn.logger, "main", status);
    krix_std_logger_destroy(cn.logger);
    return status;
}
