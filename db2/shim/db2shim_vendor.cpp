// The shim's vendor entry points and the request engine behind them.
#include "db2/shim/db2shim_vendor.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db2/shim/db2cn_channel.h"
#include "db2/shim/db2cn_proc.h"
#include "db2/shim/krix_std_logger.h"

namespace {

struct Operation {
    int32_t code;
    const char *name, *comms_text;
    size_t body_size, rc_at;
};

constexpr Operation kInit{DB2CN_OP_SQLUVINT, "sqluvint", "wrap-int comms error.", DB2CN_OPEN_BODY,
                          DB2CN_OPEN_RC_AT};
constexpr Operation kEnd{DB2CN_OP_SQLUVEND, "sqluvend", "wrap-end comms error.", DB2CN_END_BODY,
                         DB2CN_END_RC_AT};
constexpr Operation kPut{DB2CN_OP_SQLUVPUT, "sqluvput", "wrap-put comms error.", DB2CN_DATA_BODY,
                         DB2CN_DATA_RC_AT};
constexpr Operation kGet{DB2CN_OP_SQLUVGET, "sqluvget", "wrap-get comms error.", DB2CN_DATA_BODY,
                         DB2CN_DATA_RC_AT};
constexpr Operation kDel{DB2CN_OP_SQLUVDEL, "sqluvdel", "wrap-del comms error.", DB2CN_OPEN_BODY,
                         DB2CN_OPEN_RC_AT};
constexpr Operation kNext{DB2CN_OP_GETNEXTOBJ, "db2VendorGetNextObj", "wrap-next comms error.",
                          DB2CN_NEXT_BODY, DB2CN_NEXT_RC_AT};

// The outcome of one exchange as DB2 will read it.
enum class Verdict { failed, cn_error, result };

// Sends body, copies the reply's Return_code into rc and judges the head.
// *code is what DB2 gets unless the caller overrides it.
Verdict exchange(krix_std_logger *logger, wrapper_cb *cb, const Operation &op,
                 std::vector<unsigned char> &body, Return_code *rc, int *code, db2cn_msg_head *head)
{
    *head = {op.code, static_cast<int32_t>(op.body_size), 0, 0};
    if (remote_process_message(logger, cb->db2cn, head, sizeof *head, body.data(), body.size(),
                               false) != 0) {
        krix_std_logger_msg_level(logger, 1, "Unable to process the %s request.", op.name);
        *code = SQLUV_IO_ERROR;
        set_Return_code(rc, SQLUV_IO_ERROR, op.comms_text);
        return Verdict::failed;
    }
    deserialize_Return_code(body.data() + op.rc_at, rc);
    const bool end_first = op.code == DB2CN_OP_SQLUVEND && head->result != 0;
    if (head->cn_error != 0 && !end_first) {
        krix_std_logger_msg_level(logger, 1, "The db2cn returned '%d' for the %s request.",
                                  head->cn_error, op.name);
        *code = SQLUV_IO_ERROR;
        if (rc->return_code == 0)
            set_Return_code(rc, SQLUV_IO_ERROR, "db2cn comms error.");
        return Verdict::cn_error;
    }
    *code = head->result;
    return Verdict::result;
}

void options_level(krix_std_logger *logger, const Init_input *in)
{
    if (!in || !in->options || in->size_options == 0)
        return;
    const char *text = static_cast<const char *>(in->options);
    if (text[0] == '@') {
        std::string path(text + 1, strnlen(text + 1, in->size_options - 1u));
        krix_std_logger_msg_level(logger, 7, "The 'Init_input' use the string '%s' as options.",
                                  text);
        krix_std_logger_set_level_from_cfg(logger, path.c_str());
    } else {
        krix_std_logger_msg_level(logger, 7,
                                  "The 'Init_input' uses memory as options: %p, %d bytes.",
                                  in->options, static_cast<int>(in->size_options));
        krix_std_logger_set_level_from_mem(logger, in->options, in->size_options);
    }
}

// Logger, options' level, entry trace and a new control block.
wrapper_cb *open_call(Init_input *in, const char *name)
{
    krix_std_logger *logger = nullptr;
    krix_std_logger_create("libkrixdb2", &logger);
    options_level(logger, in);
    krix_std_logger_entry(logger, name);
    auto *cb = static_cast<wrapper_cb *>(calloc(1, sizeof(wrapper_cb)));
    if (cb)
        cb->logger = logger;
    else
        krix_std_logger_destroy(logger);
    return cb;
}

void close_call(wrapper_cb *cb, const char *name, int code)
{
    krix_std_logger *logger = cb->logger;
    destroy_db2cn_instance(logger, cb, name);
    destory_data_channel(logger, cb);
    free(cb);
    krix_std_logger_exit_int32_err(logger, name, code);
    krix_std_logger_destroy(logger);
}

int process_sqluvint(krix_std_logger *logger, wrapper_cb *cb, std::vector<unsigned char> &body,
                     Init_output *out, Return_code *rc, int *code)
{
    db2cn_msg_head head;
    Verdict v = exchange(logger, cb, kInit, body, rc, code, &head);
    if (v == Verdict::failed)
        return -1;
    if (v == Verdict::result) {
        krix_std_logger_msg_level(logger, 7, "The remote sqluvint returned '%d'.", head.result);
        deserialize_Init_output(body.data() + DB2CN_OPEN_OUTPUT_AT, out);
    }
    return 0;
}

// The session-open body; false (25, "options is too big.") before any
// connector is sought when DB2's options cannot be carried.
bool open_body(krix_std_logger *logger, Init_input *in, Return_code *rc,
               std::vector<unsigned char> &body)
{
    body.assign(DB2CN_OPEN_BODY, 0);
    if (serialize_Init_input(logger, in, body.data()) == 0)
        return true;
    set_Return_code(rc, SQLUV_IO_ERROR, "options is too big.");
    return false;
}

// The data body of a put or get; false (25) when no channel can hold it.
bool prepare_data(krix_std_logger *logger, wrapper_cb *cb, const Data *data, int *code,
                  std::vector<unsigned char> &body)
{
    if (data->buff_size < 0 || (data->buff_size > 0 && !data->dataptr) ||
        create_data_channel(logger, cb,
                            static_cast<uint64_t>(data->buff_size ? data->buff_size : 1),
                            -1) != 0) {
        *code = SQLUV_IO_ERROR;
        return false;
    }
    serialize_Data(data, body.data());
    serialize_data_channel(cb->channel, body.data() + DB2CN_DATA_CHANNEL_AT);
    return true;
}

int data_call(const Operation &op, void *handle, Data *data, Return_code *rc)
{
    auto *cb = static_cast<wrapper_cb *>(handle);
    krix_std_logger *logger = cb ? cb->logger : nullptr;
    krix_std_logger_entry(logger, op.name);
    int code = check_vendor_cb(logger, cb, rc, op.name);
    if (code != 0)
        return code;
    if (!data) {
        set_Return_code(rc, SQLUV_IO_ERROR, "the data is NULL.");
        return SQLUV_IO_ERROR;
    }
    std::vector<unsigned char> body(DB2CN_DATA_BODY, 0);
    if (!prepare_data(logger, cb, data, &code, body))
        return code;
    if (op.code == DB2CN_OP_SQLUVPUT &&
        copy_data_into_channel(logger, cb->channel, data->dataptr,
                               static_cast<size_t>(data->buff_size)) != 0)
        return SQLUV_IO_ERROR;
    db2cn_msg_head head;
    if (exchange(logger, cb, op, body, rc, &code, &head) != Verdict::result) {
        krix_std_logger_exit_int32_err(logger, op.name, code);
        return code;
    }
    krix_std_logger_msg_level(logger, 7, "The remote %s returned '%d'.", op.name, head.result);
    Data reply{};
    deserialize_Data(body.data(), &reply);
    if (op.code == DB2CN_OP_SQLUVGET) {
        // The connector's count must fit DB2's buffer and the segment.
        if (reply.actual_buff_size < 0 || reply.actual_buff_size > data->buff_size ||
            static_cast<uint64_t>(reply.actual_buff_size) > cb->channel->size) {
            krix_std_logger_msg_level(logger, 1, "The db2cn returned %d bytes for a buffer of %d.",
                                      reply.actual_buff_size, data->buff_size);
            set_Return_code(rc, SQLUV_IO_ERROR, "db2cn comms error.");
            krix_std_logger_exit_int32_err(logger, op.name, SQLUV_IO_ERROR);
            return SQLUV_IO_ERROR;
        }
        copy_data_from_channel(logger, cb->channel, data->dataptr,
                               static_cast<size_t>(reply.actual_buff_size));
    }
    data->obj_num = reply.obj_num;
    data->buff_size = reply.buff_size;
    data->actual_buff_size = reply.actual_buff_size;
    krix_std_logger_exit_int32(logger, op.name, code);
    return code;
}

}  // namespace

int check_vendor_cb(krix_std_logger *logger, wrapper_cb *cb, Return_code *rc, const char *caller)
{
    if (!cb) {
        if (rc)
            set_Return_code(rc, 2, "the wrapper is NULL.");
        krix_std_logger_msg_level(logger, 1, "Function '%s': the wrapper_cb_p is NULL.", caller);
        return 2;
    }
    if (!cb->db2cn) {
        if (rc)
            set_Return_code(rc, 2, "the db2cn is NULL.");
        krix_std_logger_msg_level(logger, 1, "Function '%s': the p_db2cn_cb is NULL.", caller);
        return 2;
    }
    return 0;
}

int sqluvint(Init_input *in, Init_output *out, Return_code *rc)
{
    if (!in || !out || !rc) {
        if (rc)
            set_Return_code(rc, SQLUV_IO_ERROR, "the input is NULL.");
        return SQLUV_IO_ERROR;
    }
    wrapper_cb *cb = open_call(in, "sqluvint");
    if (!cb) {
        set_Return_code(rc, SQLUV_IO_ERROR, "Unable to start db2cn.");
        return SQLUV_IO_ERROR;
    }
    krix_std_logger *logger = cb->logger;
    int code = SQLUV_IO_ERROR;
    std::vector<unsigned char> body;
    if (!open_body(logger, in, rc, body))
        code = SQLUV_IO_ERROR;
    else if (create_db2cn_instance(logger, cb, "sqluvint") != 0)
        set_Return_code(rc, SQLUV_IO_ERROR, "Unable to start db2cn.");
    else
        process_sqluvint(logger, cb, body, out, rc, &code);
    if (code == SQLUV_OK) {
        out->pVendorCB = cb;
        return code;
    }
    close_call(cb, "sqluvint", code);
    return code;
}

int sqluvput(void *handle, Data *data, Return_code *rc)
{
    return data_call(kPut, handle, data, rc);
}

int sqluvget(void *handle, Data *data, Return_code *rc)
{
    return data_call(kGet, handle, data, rc);
}

int sqluvend(int32_t action, void *handle, Init_output *out, Return_code *rc)
{
    auto *cb = static_cast<wrapper_cb *>(handle);
    krix_std_logger *logger = cb ? cb->logger : nullptr;
    krix_std_logger_entry(logger, "sqluvend");
    int code = check_vendor_cb(logger, cb, rc, "sqluvend");
    if (code == 0) {
        std::vector<unsigned char> body(DB2CN_END_BODY, 0);
        if (out)
            serialize_Init_output(out, body.data());
        memcpy(body.data() + DB2CN_END_ACTION_AT, &action, sizeof action);
        db2cn_msg_head head;
        Verdict v = exchange(logger, cb, kEnd, body, rc, &code, &head);
        if (v == Verdict::result && code != 0)
            krix_std_logger_msg_level(logger, 1, "The remote sqluvend returned '%d'.", code);
        // The session is over whatever the end's code (its handle is cleared
        // below): its record goes too, or each failed end leaks one.
        if (v == Verdict::result && out) {
            free_vendor_session(out);
            out->reserve = nullptr;
        }
    }
    if (out)
        out->pVendorCB = nullptr;
    if (!cb)
        return code;
    close_call(cb, "sqluvend", code);
    return code;
}

int sqluvdel(Init_input *in, Init_output *out, Return_code *rc)
{
    if (!in || !rc) {
        if (rc)
            set_Return_code(rc, SQLUV_IO_ERROR, "the input is NULL.");
        return SQLUV_IO_ERROR;
    }
    // Without a vendor device data record there is nothing to delete.
    if (!out)
        return SQLUV_OK;
    wrapper_cb *cb = open_call(in, "sqluvdel");
    if (!cb) {
        set_Return_code(rc, SQLUV_IO_ERROR, "Unable to start db2cn.");
        return SQLUV_IO_ERROR;
    }
    krix_std_logger *logger = cb->logger;
    int code = SQLUV_IO_ERROR;
    std::vector<unsigned char> body;
    if (!open_body(logger, in, rc, body)) {
        code = SQLUV_IO_ERROR;
    } else if (create_db2cn_instance(logger, cb, "sqluvdel") != 0) {
        set_Return_code(rc, SQLUV_IO_ERROR, "Unable to start db2cn.");
    } else {
        db2cn_msg_head head;
        exchange(logger, cb, kDel, body, rc, &code, &head);
    }
    close_call(cb, "sqluvdel", code);
    return code;
}

int db2VendorGetNextObj(void *handle, db2VendorQueryInfo *info, Return_code *rc)
{
    auto *cb = static_cast<wrapper_cb *>(handle);
    krix_std_logger *logger = cb ? cb->logger : nullptr;
    krix_std_logger_entry(logger, "db2VendorGetNextObj");
    int code = check_vendor_cb(logger, cb, rc, "db2VendorGetNextObj");
    if (code != 0)
        return code;
    std::vector<unsigned char> body(DB2CN_NEXT_BODY, 0);
    db2cn_msg_head head;
    if (exchange(logger, cb, kNext, body, rc, &code, &head) == Verdict::result && info)
        deserialize_db2VendorQueryInfo(body.data(), info);
    krix_std_logger_exit_int32(logger, "db2VendorGetNextObj", code);
    return code;
}

int db2VendorQueryApiVersion(uint32_t *version)
{
    if (version)
        *version = 10050000;
    return 0;
}
