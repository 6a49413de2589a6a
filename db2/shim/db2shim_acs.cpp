// The ACS pass-through: the full library in DB2's process, its control block swapped in per call.
#include "db2/shim/db2shim_acs.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "db2/shim/krix_std_logger.h"

namespace {

// Looks up one function and stores it in a slot of type F. The slot is written only on success, so
// a failed lookup leaves it null in the zeroed instance.
template <typename F>
bool map_one(krix_std_logger *logger, void *handle, const char *name, F *slot)
{
    // Clears any earlier loader error, so that what is reported after dlsym belongs to this
    // lookup.
    dlerror();
    void *at = dlsym(handle, name);
    krix_std_logger_dl_err(logger, "dlsym", at == nullptr);
    krix_std_logger_msg_level(logger, 7, "Map the function '%s' to the address: %p.", name, at);
    if (!at) {
        krix_std_logger_msg_level(logger, 1, "%s is failed with returned %d.", name, -1);
        return false;
    }
    *slot = reinterpret_cast<F>(at);
    return true;
}

// The && chain stops at the first name not found, leaving that slot and the later ones null; hence
// one all_mapped flag covers the whole table. Lookup goes through the library's handle, because
// this file defines functions of the same names and a process-wide search could find those
// instead.
bool map_all(krix_std_logger *logger, acs_library_instance *v)
{
    void *h = v->handle;
    return map_one(logger, h, "db2ACSQueryApiVersion", &v->QueryApiVersion) &&
           map_one(logger, h, "db2ACSInitialize", &v->Initialize) &&
           map_one(logger, h, "db2ACSTerminate", &v->Terminate) &&
           map_one(logger, h, "db2ACSBeginOperation", &v->BeginOperation) &&
           map_one(logger, h, "db2ACSEndOperation", &v->EndOperation) &&
           map_one(logger, h, "db2ACSBeginQuery", &v->BeginQuery) &&
           map_one(logger, h, "db2ACSGetNextObject", &v->GetNextObject) &&
           map_one(logger, h, "db2ACSEndQuery", &v->EndQuery) &&
           map_one(logger, h, "db2ACSPartition", &v->Partition) &&
           map_one(logger, h, "db2ACSPrepare", &v->Prepare) &&
           map_one(logger, h, "db2ACSSnapshot", &v->Snapshot) &&
           map_one(logger, h, "db2ACSVerify", &v->Verify) &&
           map_one(logger, h, "db2ACSDelete", &v->Delete) &&
           map_one(logger, h, "db2ACSStoreMetaData", &v->StoreMetaData) &&
           map_one(logger, h, "db2ACSRetrieveMetaData", &v->RetrieveMetaData);
}

// Gives DB2 the short text and the log the longer one. The argument line is itself a format string
// and must hold exactly one %s, for caller.
void fail_check(krix_std_logger *logger, db2ACS_ReturnCode *rc, const char *text, const char *line,
                const char *caller)
{
    if (rc) {
        rc->returnCode = 2;
        snprintf(rc->description, sizeof rc->description, "%s", text);
    }
    krix_std_logger_msg_level(logger, 1, line, caller);
}

void options_level(krix_std_logger *logger, const db2ACS_CB *cb)
{
    const char *text = static_cast<const char *>(cb->options.data);
    if (!text || cb->options.size == 0)
        return;
    if (text[0] == '@') {
        // The options need not end in a zero, so the length is bounded by their size less the '@'.
        // With size 5 and "@/a/b" the path is the four characters "/a/b"; a lone '@' gives an
        // empty path.
        std::string path(text + 1, strnlen(text + 1, cb->options.size - 1u));
        krix_std_logger_msg_level(logger, 7,
                                  "The 'ctrlBlock->options' uses the string '%s' as options.",
                                  path.c_str());
        krix_std_logger_set_level_from_cfg(logger, path.c_str());
    } else {
        krix_std_logger_msg_level(logger, 7,
                                  "The 'ctrlBlock->options' uses memory as options: %p, %d bytes.",
                                  cb->options.data, static_cast<int>(cb->options.size));
        krix_std_logger_set_level_from_mem(logger, cb->options.data, cb->options.size);
    }
}

// The cast holds only between a successful db2ACSInitialize and db2ACSTerminate, and not during a
// passed call, when vendorCB holds the full library's own block.
wrapper_cb *session_of(db2ACS_CB *cb)
{
    return cb ? static_cast<wrapper_cb *>(cb->vendorInfo.vendorCB) : nullptr;
}

// One passed-through call: checked, the full library's own block swapped in.
template <typename Call>
int pass(const char *name, db2ACS_CB *cb, db2ACS_ReturnCode *rc, Call call)
{
    // The session is looked up before the check because the logger lives in it. With no session
    // the logger is null, and check_acs_cb then reports the reason through rc.
    wrapper_cb *w = session_of(cb);
    krix_std_logger *logger = w ? w->logger : nullptr;
    krix_std_logger_entry(logger, name);
    int r = check_acs_cb(logger, cb, rc, name);
    if (r != 0) {
        krix_std_logger_msg_level(logger, 1, "check_acs_cb is failed with returned %d.", r);
        return 2;
    }
    acs_library_instance *lib = w->acs_instance;
    // The full library must see the block it made itself, not the shim's wrapper. The swap is
    // visible in cb for the whole call, so calls on one control block must not overlap.
    cb->vendorInfo.vendorCB = lib->vendor_cb;
    r = call(lib);
    // The full library may replace its own block during the call.
    lib->vendor_cb = cb->vendorInfo.vendorCB;
    // The wrapper goes back whatever the call returned. Otherwise the next session_of would take
    // the library's block for a wrapper_cb. The library's own result is then handed to DB2
    // unchanged.
    cb->vendorInfo.vendorCB = w;
    krix_std_logger_exit_int32_err(logger, name, r);
    return r;
}

}  // namespace

acs_library_instance *create_acs_library_instance(krix_std_logger *logger, const char *path)
{
    if (!path) {
        krix_std_logger_null_pointer(logger, "library_pathname");
        return nullptr;
    }
    // Zeroed memory matters: a null handle and an unset all_mapped are what check_acs_cb and the
    // destroy function go by before or after a failed load.
    auto *v = static_cast<acs_library_instance *>(calloc(1, sizeof(acs_library_instance)));
    // If the path cannot be copied the half-made instance is freed, so the caller gets either a
    // complete instance or null.
    if (v && !(v->path = strdup(path))) {
        free(v);
        v = nullptr;
    }
    return v;
}

int load_acs_library(krix_std_logger *logger, acs_library_instance *v)
{
    if (!v) {
        krix_std_logger_null_pointer(logger, "lib_instance");
        return -1;
    }
    if (!v->path) {
        krix_std_logger_null_pointer(logger, "lib_instance->lib_pathname");
        return -1;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a backup.
    // RTLD_GLOBAL offers the library's symbols to libraries loaded later.
    v->handle = dlopen(v->path, RTLD_NOW | RTLD_GLOBAL);
    if (!v->handle) {
        krix_std_logger_dl_err(logger, "dlopen", 1);
        return -1;
    }
    // On a missing function the handle stays open and -1 is returned; the caller still has to
    // destroy the instance, which closes it.
    v->all_mapped = map_all(logger, v);
    return v->all_mapped ? 0 : -1;
}

void destory_acs_library_instance(krix_std_logger *logger, acs_library_instance *v)
{
    if (!v) {
        krix_std_logger_null_pointer(logger, "lib_instance");
        return;
    }
    // The handle is null when dlopen failed or was never tried. A failing dlclose is only logged
    // and the memory is freed all the same, so the instance must not be used again in either case.
    if (v->handle && dlclose(v->handle) != 0)
        krix_std_logger_dl_err(logger, "dlclose", 1);
    free(v->path);
    free(v);
}

int check_acs_cb(krix_std_logger *logger, db2ACS_CB *cb, db2ACS_ReturnCode *rc, const char *caller)
{
    // Cleared before the checks, so a successful check hands the full library a blank record with
    // nothing left from an earlier call.
    if (rc)
        memset(rc, 0, sizeof *rc);
    wrapper_cb *w = session_of(cb);
    acs_library_instance *lib = w ? w->acs_instance : nullptr;
    // The order runs from the outside in, and each test relies on the ones before it: lib->handle
    // may be read only once cb, the wrapper and the instance are known to exist.
    if (!cb)
        fail_check(logger, rc, "The input ctrlBlock is NULL.",
                   "Function '%s': the input ctrlBlock is NULL.", caller);
    else if (!w)
        fail_check(logger, rc, "The input wrapper_cb_p is NULL.",
                   "Function '%s': the input wrapper_cb_p is NULL.", caller);
    else if (!lib)
        fail_check(logger, rc, "The input vendor_p is NULL.",
                   "Function '%s': the input vendor_p is NULL.", caller);
    else if (!lib->handle)
        fail_check(logger, rc, "The ACS library is not loaded.",
                   "Function '%s': the ACS library is not loaded.", caller);
    else if (!lib->all_mapped)
        fail_check(logger, rc, "The ACS library is not mapped.",
                   "Function '%s': the ACS library functions are not mapped.", caller);
    else
        return 0;
    return 2;
}

int db2ACSQueryApiVersion()
{
    // This call gets no control block, so there is no session to borrow from. Logger and library
    // are set up for this one question and released again before returning.
    krix_std_logger *logger = nullptr;
    krix_std_logger_create("libkrixdb2", &logger);
    krix_std_logger_entry(logger, "db2ACSQueryApiVersion");
    char path[4096];
    get_db2_acs_lib_pathname(path, sizeof path);
    // Stays 0 when the instance cannot be made or the library cannot be loaded, so 0 is the answer
    // on failure.
    int version = 0;
    acs_library_instance *lib = create_acs_library_instance(logger, path);
    if (!lib) {
        krix_std_logger_msg_level(
            logger, 1, "create_acs_library_instance is failed for wrapper control block ");
    } else {
        int r = load_acs_library(logger, lib);
        if (r != 0)
            krix_std_logger_msg_level(logger, 1, "load_acs_library is failed with returned %d.", r);
        else
            version = lib->QueryApiVersion();
        destory_acs_library_instance(logger, lib);
    }
    krix_std_logger_exit_int32(logger, "db2ACSQueryApiVersion", version);
    krix_std_logger_destroy(logger);
    return version;
}

int db2ACSInitialize(db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    krix_std_logger *logger = nullptr;
    // The options are applied to the logger before the library is loaded, so the level they choose
    // already covers the loading and mapping messages.
    krix_std_logger_create("libkrixdb2", &logger);
    if (cb)
        options_level(logger, cb);
    krix_std_logger_entry(logger, "db2ACSInitialize");
    auto *w = static_cast<wrapper_cb *>(calloc(1, sizeof(wrapper_cb)));
    char path[4096];
    get_db2_acs_lib_pathname(path, sizeof path);
    // This is the result when the wrapper or the instance cannot be allocated; the later branches
    // replace it with their own code.
    int r = -1;
    if (w)
        w->acs_instance = create_acs_library_instance(logger, path);
    if (!w || !w->acs_instance) {
        krix_std_logger_msg_level(logger, 1, "creation of ACS lib instnace is failed");
    } else if ((r = load_acs_library(logger, w->acs_instance)) != 0) {
        krix_std_logger_msg_level(logger, 1, "load_acs_library is failed with returned %d.", r);
    } else if (!cb) {
        // Without a control block there is nowhere to keep a session. The library's own answer is
        // returned, and the cleanup below releases what was made here.
        r = w->acs_instance->Initialize(cb, rc);
    } else if ((r = w->acs_instance->Initialize(cb, rc)) != 0) {
        // Leaves no pointer behind, so a later call on this block finds no session and is refused
        // by check_acs_cb.
        cb->vendorInfo.vendorCB = nullptr;
        krix_std_logger_msg_level(
            logger, 1,
            "The db2ACSInitialize returned %d with not valid 'ctrlBlock->vendorInfo.vendorCB'.", r);
    } else {
        // From here the session owns the logger and the loaded library, and the early return skips
        // the cleanup. db2ACSTerminate releases both. The library's block is saved before the
        // wrapper takes its place in cb.
        w->logger = logger;
        w->acs_instance->vendor_cb = cb->vendorInfo.vendorCB;
        cb->vendorInfo.vendorCB = w;
        krix_std_logger_exit_int32(logger, "db2ACSInitialize", 0);
        return 0;
    }
    // Shared by all failures. The logger goes last, because unloading the library may still write
    // to it.
    if (w && w->acs_instance)
        destory_acs_library_instance(logger, w->acs_instance);
    free(w);
    krix_std_logger_exit_int32_err(logger, "db2ACSInitialize", r);
    krix_std_logger_destroy(logger);
    return r;
}

int db2ACSTerminate(db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    wrapper_cb *w = session_of(cb);
    krix_std_logger *logger = w ? w->logger : nullptr;
    krix_std_logger_entry(logger, "db2ACSTerminate");
    int checked = check_acs_cb(logger, cb, rc, "db2ACSTerminate");
    int r = 0;
    if (checked != 0) {
        krix_std_logger_msg_level(logger, 1, "check_acs_cb is failed with returned %d.", checked);
    } else {
        // The swap is done by hand rather than through pass, because the wrapper is about to be
        // freed and must not be put back. Afterwards cb holds whatever the library left there.
        cb->vendorInfo.vendorCB = w->acs_instance->vendor_cb;
        r = w->acs_instance->Terminate(cb, rc);
    }
    // Runs even when the check failed on a session whose library is not loaded, so its memory is
    // still released. The library is unloaded only after its Terminate has returned. The logger
    // was copied out earlier because free(w) takes away the only other pointer to it.
    if (w) {
        if (w->acs_instance)
            destory_acs_library_instance(logger, w->acs_instance);
        krix_std_logger_exit_int32(logger, "db2ACSTerminate", checked);
        free(w);
        krix_std_logger_destroy(logger);
    }
    return r;
}

int db2ACSBeginOperation(uint32_t operation, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    // The lambda captures by reference, which holds because pass runs it before returning and
    // never stores it. The other pass-through functions rely on the same.
    return pass("db2ACSBeginOperation", cb, rc,
                [&](acs_library_instance *l) { return l->BeginOperation(operation, cb, rc); });
}

int db2ACSEndOperation(uint32_t endAction, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSEndOperation", cb, rc,
                [&](acs_library_instance *l) { return l->EndOperation(endAction, cb, rc); });
}

int db2ACSBeginQuery(db2ACS_QueryInput *queryInput, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    // If the library changes its block here, pass keeps the new one in the instance, so
    // db2ACSGetNextObject and db2ACSEndQuery continue with it.
    return pass("db2ACSBeginQuery", cb, rc,
                [&](acs_library_instance *l) { return l->BeginQuery(queryInput, cb, rc); });
}

int db2ACSGetNextObject(db2ACS_QueryOutput *queryOutput, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    // A non-zero code from the library, whatever its meaning, reaches DB2 as it is; only a failed
    // check puts the shim's own 2 in its place.
    return pass("db2ACSGetNextObject", cb, rc,
                [&](acs_library_instance *l) { return l->GetNextObject(queryOutput, cb, rc); });
}

int db2ACSEndQuery(db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSEndQuery", cb, rc,
                [&](acs_library_instance *l) { return l->EndQuery(cb, rc); });
}

int db2ACSPartition(db2ACS_PathList *pathList, db2ACS_CreateObjectInfo *createObjInfo,
                    db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSPartition", cb, rc, [&](acs_library_instance *l) {
        return l->Partition(pathList, createObjInfo, cb, rc);
    });
}

int db2ACSPrepare(db2ACS_GroupList *groupList, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSPrepare", cb, rc,
                [&](acs_library_instance *l) { return l->Prepare(groupList, cb, rc); });
}

int db2ACSSnapshot(uint32_t action, uint64_t objectID, db2ACS_ReadList *readList, db2ACS_CB *cb,
                   db2ACS_ReturnCode *rc)
{
    // The call reuses the cb given to pass, in which the library's block is already swapped in;
    // passing any other control block would miss the swap.
    return pass("db2ACSSnapshot", cb, rc, [&](acs_library_instance *l) {
        return l->Snapshot(action, objectID, readList, cb, rc);
    });
}

int db2ACSVerify(db2ACS_PostObjectInfo *postObjInfo, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSVerify", cb, rc,
                [&](acs_library_instance *l) { return l->Verify(postObjInfo, cb, rc); });
}

int db2ACSDelete(uint64_t objectID, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSDelete", cb, rc,
                [&](acs_library_instance *l) { return l->Delete(objectID, cb, rc); });
}

int db2ACSStoreMetaData(db2ACS_MetaData *metaData, db2ACS_CB *cb, db2ACS_ReturnCode *rc)
{
    return pass("db2ACSStoreMetaData", cb, rc,
                [&](acs_library_instance *l) { return l->StoreMetaData(metaData, cb, rc); });
}

int db2ACSRetrieveMetaData(db2ACS_MetaData *metaData, uint64_t objectID, db2ACS_CB *cb,
                           db2ACS_ReturnCode *rc)
{
    // The order of arguments follows the library's slot, with metaData before objectID. The
    // metadata goes straight between DB2's memory and the library, and the shim neither copies nor
    // inspects it.
    return pass("db2ACSRetrieveMetaData", cb, rc, [&](acs_library_instance *l) {
        return l->RetrieveMetaData(metaData, objectID, cb, rc);
    });
}
