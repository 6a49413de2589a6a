// A remote agent for the framework's tests: "echo" answers the request's
// "value" and deciphered "password"; "fail" returns an error; "list" makes
// "count" objects, in parts when the request is asynchronous; "env" reports
// CVN_ENCRYPT_KEY as its children see it; "debug" reports the debug level
// and the user id;
// the feature "wizard" has two jars, "broken" fails; everything else goes to
// the common file handler. It prints as every agent does (UTF-8 unless a
// stream is declared the user's). The end of the program touches
// RA_TEST_SHUTDOWN_FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/text/qjprint.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "qvr/lib/ra_lib/ra_async.h"
#include "qvr/lib/ra_lib/ra_crypt.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"

namespace {

gt_obj_t *reply_object(const char *type)
{
    gt_obj_t *obj = nullptr;
    gt_obj_alloc(__FILE__, __LINE__, &obj);
    gt_obj_setstring(obj, "object_type", type);
    return obj;
}

gt_obj_t *list_entries(gt_obj_t *request, gt_objlist_t *reply)
{
    const bool async = ra_is_message_async(request);
    const int count = gt_obj_getint(request, "count");
    int since_part = 0;
    for (int i = 0; i < count; ++i) {
        gt_obj_t *entry = reply_object("entry");
        gt_obj_setint(entry, "index", i);
        gt_objlist_addobjptr(reply, entry);
        if (++since_part > 999 && async) {
            if (errinfo *err = ra_send_async_reply(request, *reply)) {
                *reply = nullptr;
                gt_objlist_alloc(reply);
                return gt_error_from_errinfo(__FILE__, __LINE__, err);
            }
            *reply = nullptr;
            gt_objlist_alloc(reply);
            since_part = 0;
        }
        if (ra_is_cancelled())
            break;
    }
    return nullptr;
}

}  // namespace

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    if (std::strcmp(msgtype, "ra shutdown") == 0) {
        if (const char *file = std::getenv("RA_TEST_SHUTDOWN_FILE"))
            if (FILE *f = std::fopen(file, "w"))
                std::fclose(f);
        return comm_message_handler(msgtype, request, reply);
    }
    if (std::strcmp(msgtype, "echo") == 0) {
        gt_obj_t *obj = reply_object("echo");
        const char *value = gt_obj_getstring(request, "value");
        const char *password = gt_obj_getstring(request, "password");
        gt_obj_setstring(obj, "value", value ? value : "");
        gt_obj_setstring(obj, "password", password ? password : "<none>");
        gt_objlist_addobjptr(reply, obj);
        return nullptr;
    }
    if (std::strcmp(msgtype, "env") == 0) {
        gt_obj_t *obj = reply_object("env");
        const char *key = std::getenv("CVN_ENCRYPT_KEY");
        gt_obj_setstring(obj, "key", key ? (*key ? "set" : "empty") : "unset");
        gt_objlist_addobjptr(reply, obj);
        return nullptr;
    }
    if (std::strcmp(msgtype, "debug") == 0) {
        gt_obj_t *obj = reply_object("debug");
        gt_obj_setint(obj, "level", Debug);
        gt_obj_setint(obj, "uid", static_cast<int32_t>(getuid()));
        gt_objlist_addobjptr(reply, obj);
        return nullptr;
    }
    if (std::strcmp(msgtype, "fail") == 0)
        return gt_error_new(4, 43, 1, "12345:Cannot open %s", ARGDESC_STRING, "db.cfg");
    if (std::strcmp(msgtype, "list") == 0)
        return list_entries(request, reply);
    return comm_message_handler(msgtype, request, reply);
}

attr *ra_plugin_attrs()
{
    attr *attrs = nullptr;
    attrlist_set(&attrs, "name", "test agent");
    return attrs;
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    if (std::strcmp(feature, "broken") == 0)
        return gt_error_new(4, 43, 1, "12346:No wizard for %s", ARGDESC_STRING, feature);
    if (std::strcmp(feature, "unnamed") == 0) {
        // Jars without a main class: no plug-in to send.
        gt_vallist_addvalptr(jars, gt_val_new_string("ratest.jar"));
        return nullptr;
    }
    if (std::strcmp(feature, "wizard") != 0)
        return nullptr;
    gt_vallist_addvalptr(jars, gt_val_new_string("ratest.jar"));
    gt_vallist_addvalptr(jars, gt_val_new_string("ratest_res.jar"));
    *classname = gt_val_new_string("com.example.TestWizard");
    return nullptr;
}

int main(int argc, char **argv)
{
    *printby_utf8() = 1;
    ra_lib_main(argc, argv);
}
