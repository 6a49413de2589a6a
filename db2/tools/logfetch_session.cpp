// The log fetch's binding of a DB2 vendor library and its session for one log.
#include "db2/tools/logfetch_session.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjreplace.h"
#include "messages/debug.h"
#include "module/app/krix_install.h"

namespace {

void *g_library = nullptr;

template <typename F>
F bind(void *lib, const char *name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

// The session record of one log, its texts owned here.
struct SessionRecord {
    DB2_info info{};
    std::string id = "SQL10057", version = "10", release = "05", level = "7", type = "0",
                sequence = "0", action, filename, instance, database, options;
};

// False when the run's configuration could not be made (its cause written).
bool initialize_sqluvint(sqluv_call_block *block, const logfetch_session_args *a, SessionRecord *r)
{
    tqv_logger_msg_level(a->logger, 5, "Entering function: initialize_sqluvint(0x%p)",
                         static_cast<void *>(block));
    r->action = a->action ? a->action : "T";
    r->filename = a->db2_file_name ? a->db2_file_name : "";
    r->instance = a->instance ? a->instance : "";
    r->database = a->database ? a->database : "";
    DB2_info &s = r->info;
    s.DB2_id = r->id.data(), s.version = r->version.data(), s.release = r->release.data();
    s.level = r->level.data(), s.action = r->action.data(), s.filename = r->filename.data();
    s.db2instance = r->instance.data(), s.type = r->type.data(), s.dbname = r->database.data();
    s.alias = r->database.data(), s.sequence = r->sequence.data();
    s.max_bytes_per_txn = 32768;
    s.nodename = r->instance.data();
    s.nodeNum = static_cast<int16_t>(a->node);
    block->in = Init_input{};
    block->in.DB2_session = &s;
    block->in.num_sessions = 1;
    tqv_logger_msg_level(a->logger, 5, "Filename: %s", s.filename);
    tqv_logger_msg_level(a->logger, 5, "DB ALIAS: %s", s.alias);
    tqv_logger_msg_level(a->logger, 5, "NODENAME: %s", s.nodename);
    if (a->cfg) {
        const std::string &path = logfetch_cfg_write(a->cfg);
        if (path.empty())
            return false;
        r->options = "@" + path;
        block->in.options = r->options.data();
        block->in.size_options = static_cast<uint16_t>(r->options.size() + 1);
        tqv_logger_msg_level(a->logger, 5, "CFG FILE: %s", path.c_str());
    }
    tqv_logger_msg_level(a->logger, 5, "Leaving function: initialize_sqluvint(): rc = %d", 0);
    return true;
}

// sqluvint; the run's configuration, read by then, goes at once.
int start_session(const db2_vendor_functions *f, sqluv_call_block *block,
                  const logfetch_session_args *a)
{
    const int code = f->sqluvint(&block->in, &block->out, &block->rc);
    if (a->cfg)
        logfetch_cfg_remove(a->cfg);
    return code;
}

int execute_sqluvint(const logfetch_session_args *a, const db2_vendor_functions *f,
                     sqluv_call_block *block, int *code)
{
    tqv_logger_t logger = a->logger;
    tqv_logger_msg_level(logger, 5, "Entering function: execute_sqluvint(0x%p)",
                         static_cast<const void *>(f));
    *code = start_session(f, block, a);
    int rc = *code == 0 ? 0 : -1;
    tqv_logger_msg_level(logger, 5, "Leaving function: execute_sqluvint(0x%p) rc = %d",
                         static_cast<const void *>(f), rc);
    return rc;
}

void execute_sqluvend(tqv_logger_t logger, const db2_vendor_functions *f, sqluv_call_block *block)
{
    tqv_logger_msg_level(logger, 5, "Entering function: execute_sqluvend(0x%p, 0x%p)",
                         static_cast<const void *>(f), static_cast<void *>(block));
    if (block->out.pVendorCB && f->sqluvend)
        f->sqluvend(0, block->out.pVendorCB, &block->out, &block->rc);
    block->out = Init_output{};
    tqv_logger_msg_level(logger, 5, "Leaving function: execute_sqluvend(): rc = %d", 0);
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w, n -= static_cast<size_t>(w);
    }
    return true;
}

// The library's answer to one read of a log.
enum class Chunk { More, End, Absent, Failed };

Chunk judge(int code, int32_t got, int32_t size, bool any)
{
    if (got < 0 || got > size)
        return Chunk::Failed;
    if (code == SQLUV_MORE_DATA)
        return Chunk::More;
    if (code == SQLUV_OK || code == SQLUV_ENDOFMEDIA || code == SQLUV_ENDOFMEDIA_NO_DATA)
        return Chunk::End;
    // Nothing read yet: perhaps no such log. The connector answers every
    // failed read with 25, a lookup that found nothing as much as a broken
    // stream, so a query decides (fetch_one_file).
    if (!any && got == 0)
        return Chunk::Absent;
    return Chunk::Failed;
}

// The library's words for a failed call: its return text, else its code.
std::string library_cause(int code, const Return_code &rc)
{
    const std::string text(rc.description, strnlen(rc.description, sizeof rc.description));
    return !text.empty() ? text : "sqluvget() returned " + std::to_string(code);
}

// Reads the log into a temporary beside path, renamed to it only with every
// chunk written and an end code of the library: a failed read leaves what
// path held (the log -F was to replace) as it was, and nothing beside it.
// *cause says why a log failed, or what the library said when it gave no byte.
logfetch_result copy_log(const db2_vendor_functions *f, sqluv_call_block *block,
                         const logfetch_session_args *a, const std::string &path,
                         std::string *cause)
{
    tqv_logger_t logger = a->logger;
    auto exists_already = [&] {
        tqv_logger_msg_level(logger, 2,
                             "Output file '%s' already exists. Use the -F option to "
                             "overwrite files during the retrieval.\n",
                             path.c_str());
        *cause = "the output file exists and -F was not given";
        return LOGFETCH_FAILED;
    };
    // What a killed run of this log left beside it goes first.
    qj_replace_sweep(path.c_str(), [&](const std::string &name) {
        tqv_logger_msg_level(logger, 3, "Removing '%s', which an ended run left beside '%s'.",
                             name.c_str(), path.c_str());
        return true;
    });
    struct stat st {};
    if (!a->overwrite && lstat(path.c_str(), &st) == 0)
        return exists_already();
    qj_replace_t out;
    if (qj_replace_open(&out, path.c_str()) != 0) {
        *cause = strerror(errno);
        tqv_logger_msg_level(logger, 0, "Unable to open the output file '%s' for writing.\n",
                             path.c_str());
        return LOGFETCH_FAILED;
    }
    tqv_logger_msg_level(logger, 5, "qj_fopen(%s) = %p", path.c_str(),
                         reinterpret_cast<void *>(static_cast<intptr_t>(out.fd)));
    tqv_logger_msg_level(logger, 5, "Entering function: execute_sqluvget(0x%p, 0x%p)",
                         static_cast<const void *>(f), static_cast<void *>(block));
    Data data{};
    data.buff_size = LOGFETCH_BUFFER_SIZE;
    data.dataptr = a->buffer;
    tqv_logger_msg_level(logger, 5, "Max returned data size = %i", data.buff_size);
    bool any = false;
    Chunk c = Chunk::More;
    while (c == Chunk::More) {
        data.actual_buff_size = 0;
        tqv_logger_msg_level(logger, 5, "Calling sqluvget() to get data chunk.");
        int code = f->sqluvget(block->out.pVendorCB, &data, &block->rc);
        tqv_logger_msg_level(logger, 5, "actual_buff_size = %d", data.actual_buff_size);
        if (data.actual_buff_size > data.buff_size)
            tqv_logger_msg_level(logger, 5, "actual_buff_size = %d exceeds buff_size = %d",
                                 data.actual_buff_size, data.buff_size);
        c = judge(code, data.actual_buff_size, data.buff_size, any);
        if (c == Chunk::Failed)
            tqv_logger_msg_level(logger, 1, "sqluvget() returned %d: %.29s", code,
                                 block->rc.description);
        // An Absent read here is a failed code with no byte (judge).
        if (c == Chunk::Failed || c == Chunk::Absent)
            *cause = data.actual_buff_size > data.buff_size
                         ? "the library gave more than the buffer holds"
                         : library_cause(code, block->rc);
        if (c == Chunk::Failed || c == Chunk::Absent || data.actual_buff_size == 0)
            continue;
        any = true;
        if (!write_all(out.fd, a->buffer, static_cast<size_t>(data.actual_buff_size))) {
            *cause = strerror(errno);
            tqv_logger_msg_level(logger, 5, "fwrite(%s)", cause->c_str());
            tqv_logger_msg_level(logger, 0, "Error occurred in writing to the file '%s'.",
                                 path.c_str());
            c = Chunk::Failed;
        }
    }
    if (c == Chunk::End && !any)
        c = Chunk::Absent;
    if (c == Chunk::End) {
        // The mode a log created in place had.
        qj_replace_set_created_mode(&out, 0666);
        if (qj_replace_commit(&out, a->overwrite ? 0 : QJ_REPLACE_KEEP_EXISTING) != 0) {
            if (errno == EEXIST)
                return exists_already();
            *cause = strerror(errno);
            tqv_logger_msg_level(logger, 0, "Error occurred in writing to the file '%s'.",
                                 path.c_str());
            return LOGFETCH_FAILED;
        }
        tqv_logger_msg_level(logger, 5, "Call sqluvget() != SQLUV_MORE_DATA.");
        tqv_logger_msg_level(logger, 5, "Leaving function: execute_sqluvget(): rc = %d", 0);
        return LOGFETCH_RETRIEVED;
    }
    return c == Chunk::Absent ? LOGFETCH_ABSENT : LOGFETCH_FAILED;
}

int next_object(const db2_vendor_functions *f, void *cb, db2VendorQueryInfo *q, Return_code *rc)
{
    return f->db2VendorGetNextObj(cb, q, rc);
}

// A query session for the log's name: true with *stored when the library
// answered, false when the query itself failed.
bool log_is_stored(const db2_vendor_functions *f, const logfetch_session_args *a, bool *stored)
{
    if (!f->db2VendorGetNextObj)
        return false;
    SessionRecord record;
    sqluv_call_block block{};
    if (!initialize_sqluvint(&block, a, &record))
        return false;
    record.action = "L";
    record.info.action = record.action.data();
    if (start_session(f, &block, a) != 0 || !block.out.pVendorCB) {
        execute_sqluvend(a->logger, f, &block);
        return false;
    }
    *stored = false;
    int r = SQLUV_MORE_DATA;
    for (int calls = 0; r == SQLUV_MORE_DATA && calls < 100000; ++calls) {
        db2VendorQueryInfo q{};
        r = next_object(f, block.out.pVendorCB, &q, &block.rc);
        q.filename[sizeof q.filename - 1] = '\0';
        if (r == SQLUV_MORE_DATA && strcmp(q.filename, a->db2_file_name) == 0)
            *stored = true;
    }
    execute_sqluvend(a->logger, f, &block);
    tqv_logger_msg_level(a->logger, 5, "The query for '%s' ended with %d: %s.", a->db2_file_name, r,
                         *stored ? "stored" : "not stored");
    return r == SQLUV_ENDOFDATA || r == SQLUV_MORE_DATA;
}

logfetch_result execute_sqluvget(const db2_vendor_functions *f, sqluv_call_block *block,
                                 const logfetch_session_args *a, std::string *cause)
{
    if (!a->output_name || !*a->output_name) {
        tqv_logger_msg_level(a->logger, 0, "The backup file name is not constructed.");
        return LOGFETCH_FAILED;
    }
    if (!a->destination || !*a->destination) {
        tqv_logger_msg_level(a->logger, 0, "The destination directory is not provided.");
        return LOGFETCH_FAILED;
    }
    std::string path = std::string(a->destination) + "/" + a->output_name;
    if (path.size() >= LOGFETCH_NAME_MAX) {
        *cause = strerror(ENAMETOOLONG);
        return LOGFETCH_FAILED;
    }
    tqv_logger_msg_level(a->logger, 5, "Backup output name = %s", path.c_str());
    return copy_log(f, block, a, path, cause);
}

// The log's verdict line: the cause beside the name when there is one.
void unable_to_retrieve(const logfetch_session_args *a, const std::string &cause)
{
    const char *name = a->output_name ? a->output_name : "";
    if (cause.empty())
        tqv_logger_msg_level(a->logger, 0, "Unable to retrieve the backup image '%s'.", name);
    else
        tqv_logger_msg_level(a->logger, 0, "Unable to retrieve the backup image '%s': %s.", name,
                             cause.c_str());
}

char *formatted(const char *format, int32_t number, size_t head, const char *range_text,
                const char *format_text, int status)
{
    if (number < 0 || number > 9999999) {
        debugprintf_0("%s", range_text);
        exit(status);
    }
    char buf[32];
    int n = snprintf(buf, sizeof buf, format, number);
    if (n < 0 || strspn(buf + 1, "0123456789") + 1 != head) {
        debugprintf_0("%s", format_text);
        exit(status);
    }
    return strdup(buf);
}

}  // namespace

db2_vendor_functions *load_db2_functions(tqv_logger_t logger, const char *path)
{
    tqv_logger_msg_level(logger, 5, "Entering function: load_db2_functions()");
    std::string chosen;
    if (path && *path) {
        chosen = path;
    } else {
        tqv_logger_msg_level(logger, 5, "Entering function: libkrixdb2_fullpath()");
        char *dir = get_krix_lib_pathname(nullptr);
        chosen = std::string(dir ? dir : "") + "/libkrixdb2.so";
        free(dir);
        tqv_logger_msg_level(logger, 5, "Leaving function: libkrixdb2_fullpath(): rc = %s",
                             chosen.c_str());
        tqv_logger_msg_level(logger, 5, "Calling dlopen(%s)", chosen.c_str());
    }
    tqv_logger_msg_level(logger, 5, "load_db2_functions: Entering dlopen()");
    // Kept mapped by dlclose: a library's state may outlive its sessions
    // (the shim's sleeping connectors and their table).
    void *lib = dlopen(chosen.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
        const char *why = dlerror();
        debugprintf_0("dlopen(NULL): failure = %s\n", why ? why : "");
        tqv_logger_msg_level(logger, 0, "dlopen(NULL): failure = %s", why ? why : "");
        return nullptr;
    }
    tqv_logger_msg_level(logger, 5, "dlopen(%s): success", chosen.c_str());
    auto *f = static_cast<db2_vendor_functions *>(calloc(1, sizeof(db2_vendor_functions)));
    if (!f) {
        dlclose(lib);
        return nullptr;
    }
    g_library = lib;
    f->sqluvint = bind<db2_sqluvint_fn>(lib, "sqluvint");
    f->sqluvput = bind<db2_sqluvput_fn>(lib, "sqluvput");
    f->sqluvget = bind<db2_sqluvget_fn>(lib, "sqluvget");
    f->sqluvend = bind<db2_sqluvend_fn>(lib, "sqluvend");
    f->sqluvdel = bind<db2_sqluvdel_fn>(lib, "sqluvdel");
    f->db2VendorGetNextObj = bind<db2_getnextobj_fn>(lib, "db2VendorGetNextObj");
    const void *slots[] = {reinterpret_cast<void *>(f->sqluvint),
                           reinterpret_cast<void *>(f->sqluvput),
                           reinterpret_cast<void *>(f->sqluvget),
                           reinterpret_cast<void *>(f->sqluvend),
                           reinterpret_cast<void *>(f->sqluvdel)};
    const char *names[] = {"sqluvint", "sqluvput", "sqluvget", "sqluvend", "sqluvdel"};
    for (int i = 0; i < 5; ++i) {
        if (slots[i])
            tqv_logger_msg_level(logger, 5, "%s = 0x%p", names[i], slots[i]);
        else if (i == 0)
            tqv_logger_msg_level(logger, 5, "dlsym(0x%p, sqluvint)", lib);
        else
            debugprintf_0("dlsym(0x%p, %s)\n", lib, names[i]);
    }
    tqv_logger_msg_level(logger, 5, "Leaving function: load_db2_functions(): rc = 0x%p",
                         static_cast<void *>(f));
    return f;
}

void close_library(tqv_logger_t logger)
{
    tqv_logger_msg_level(logger, 5, "Entering function: close_library()");
    if (g_library) {
        if (int r = dlclose(g_library); r != 0) {
            const char *why = dlerror();
            fprintf(stderr, "close_library(): dlclose() failure: %d\n", r);
            fprintf(stderr, "close_library(): dlerror = %s\n", why ? why : "");
        } else {
            tqv_logger_msg_level(logger, 5, "close_library(): dlclose(): success");
        }
        g_library = nullptr;
    }
    tqv_logger_msg_level(logger, 5, "Leaving function: close_library()");
}

char *chain_name(int32_t number)
{
    return formatted("C%07d", number, 8, "Error: Chain number out of range\n",
                     "Error: Unable to format log chain CXXXXXXXX\n", 32);
}

char *log_file_name(int32_t number)
{
    char *head = formatted("S%07d", number, 8, "Error: Log number out of range\n",
                           "Error: Unable to format log name SXXXXXXXX\n", 31);
    std::string name = std::string(head) + ".LOG";
    free(head);
    return strdup(name.c_str());
}

logfetch_result fetch_one_file(const db2_vendor_functions *functions, sqluv_call_block *block,
                               const logfetch_session_args *args)
{
    if (!functions || !block || !args) {
        tqv_logger_msg_level(args ? args->logger : nullptr, 0, "%s: Invalid argument.",
                             "fetch_one_file");
        return LOGFETCH_FAILED;
    }
    tqv_logger_t logger = args->logger;
    // An entry point the library lacks is never called.
    if (!functions->sqluvint || !functions->sqluvget || !functions->sqluvend) {
        tqv_logger_msg_level(logger, 0, "The vendor library lacks sqluvint, sqluvget or sqluvend.");
        return LOGFETCH_FAILED;
    }
    tqv_logger_msg_level(logger, 5, "%s: The DB2 file to be retrieved is '%s'.", "fetch_one_file",
                         args->output_name ? args->output_name : "");
    SessionRecord record;
    block->out = Init_output{};
    block->rc = Return_code{};
    logfetch_result result = LOGFETCH_FAILED;
    std::string cause;
    bool read_nothing = false;  // a session that started gave no byte
    int code = 0;
    if (!initialize_sqluvint(block, args, &record)) {
        unable_to_retrieve(args, std::string("the temporary configuration file could not be "
                                             "made: ") +
                                     strerror(errno));
        block->in.DB2_session = nullptr;
        block->in.options = nullptr;
        return LOGFETCH_FAILED;
    }
    if (execute_sqluvint(args, functions, block, &code) != 0) {
        if (code == SQLUV_OBJ_NOT_FOUND)
            result = LOGFETCH_ABSENT;
        else
            cause = library_cause(code, block->rc);
        tqv_logger_msg_level(logger, 1,
                             "Failed to initialize the fetch session.\nCheck the parameters "
                             "setting.");
    } else {
        result = execute_sqluvget(functions, block, args, &cause);
        read_nothing = result == LOGFETCH_ABSENT;
    }
    execute_sqluvend(logger, functions, block);
    block->in.DB2_session = nullptr;
    block->in.options = nullptr;
    if (result == LOGFETCH_ABSENT) {
        // Absent only when the library's query lists no such log.
        bool stored = true;
        if (!log_is_stored(functions, args, &stored)) {
            result = LOGFETCH_FAILED;
            if (cause.empty())
                cause = "the library could not be asked whether the log is stored";
        } else if (stored) {
            result = LOGFETCH_FAILED;
            if (cause.empty())
                cause = "the log is stored but gave no data";
        } else if (read_nothing) {
            tqv_logger_msg_level(logger, 2,
                                 "Could not find or retrieve the backup file '%s'. No data was "
                                 "written. Removing the empty backup file '%s'.",
                                 args->db2_file_name,
                                 (std::string(args->destination ? args->destination : "") + "/" +
                                  (args->output_name ? args->output_name : ""))
                                     .c_str());
        }
    }
    if (result == LOGFETCH_FAILED)
        unable_to_retrieve(args, cause);
    return result;
}
