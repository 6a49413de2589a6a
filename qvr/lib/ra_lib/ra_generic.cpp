// The framework's generic messages: "get plugin", "set locale", "set debug",
// "encrypt version", "is virtual", "is dr supported", "switch users" and
// "get base install dir".
#include "qvr/lib/ra_lib/ra_generic.h"

#include <security/pam_appl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_print.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/debug.h"
#include "messages/locale.h"
#include "messages/msglog.h"
#include "qvr/lib/cluster/clu_mapfile.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr const char *kMissing = "18904:Required attribute missing";

gt_obj_t *out_of_memory()
{
    return gt_error_create(__FILE__, __LINE__, 16, 24);
}

// A new reply object of the kind; absent when it cannot be built.
gt_obj_t *reply_object(const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!gt_obj_alloc(__FILE__, __LINE__, &obj) || !obj)
        return nullptr;
    if (!gt_obj_setstring(obj, "object_type", type)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

// Appends obj (taking it) or frees it and gives the out-of-memory error.
gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj, bool filled = true)
{
    if (!obj || !filled || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return out_of_memory();
    }
    return nullptr;
}

// The catalogue directory of a locale: the catalogue's own name, else (no
// catalogue installed) the locale's language.
std::string catalogue_dir(const char *locale)
{
    const std::string mapped = qj_map_locale(locale);
    if (mapped != "en" || !locale || strncasecmp(locale, "en", 2) == 0 ||
        std::strcmp(locale, "C") == 0 || strncasecmp(locale, "POSIX", 5) == 0)
        return mapped;
    const std::string l = locale;
    return l.substr(0, l.find_first_of("_.@"));
}

// The whole file into a new opaque value; absent when it cannot be read.
gt_val_t *read_jar(const std::string &path, off_t size)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::vector<char> bytes(static_cast<size_t>(size));
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    gt_val_t *v = nullptr;
    if (!whole || !gt_val_create_opaque(&v, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return nullptr;
    return v;
}

// Adds one jar; false ends the plug-in with the out-of-memory error. A
// missing localised sibling is skipped.
bool add_jar(gt_attr_t *jars, const std::string &dir, const std::string &name, bool sibling)
{
    const std::string path = dir + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        DPRINTF(1, "could not open plugin %s\n", path.c_str());
        return sibling;
    }
    gt_val_t *v = read_jar(path, st.st_size);
    if (!v) {
        DPRINTF(1, "could not open plugin\n");
        return false;
    }
    if (!gt_attr_addvalptr(jars, v)) {
        gt_val_free(v);
        return false;
    }
    return true;
}

gt_obj_t *get_plugin(gt_obj_t *request, gt_objlist_t *reply, ra_plugin_lookup_fn lookup)
{
    const char *locale = qj_get_my_locale();
    const std::string loc = locale ? locale : "en";
    const std::string catdir = catalogue_dir(locale);
    const bool english = strcasecmp(catdir.c_str(), "en") == 0;
    DPRINTF(7, "plugin locale %s, catalogue directory %s\n", loc.c_str(), catdir.c_str());
    const char *feature = gt_obj_getstring(request, "features");
    if (!feature)
        return gt_error_new(16, 41, 1, kMissing);

    gt_vallist_t jars = nullptr;
    gt_val_t *classname = nullptr;
    if (gt_obj_t *err = lookup(feature, &jars, &classname)) {
        if (Debug > 0)
            gt_error_print(err);
        gt_vallist_free(jars);
        gt_val_free(classname);
        return err;
    }
    const char *main_class = classname ? gt_val_getstring(classname) : nullptr;
    if (!jars || gt_vallist_count(jars) == 0 || !main_class) {
        gt_vallist_free(jars);
        gt_val_free(classname);
        DPRINTF(1, "FEATURE %s NOT SUPPORTED\n", feature);
        return nullptr;
    }
    gt_obj_t *plugin = reply_object("plugin");
    gt_attr_t *contents = gt_attr_new("plugin jars", 7, nullptr, 0);
    bool ok = plugin && contents && gt_obj_setstring(plugin, "main classname", main_class);
    gt_val_free(classname);
    const char *origin = find_origin(qj_get_argv0());
    if (ok && !origin) {
        DPRINTF(1, "failed to find origin\n");
        ok = false;
    }
    if (ok) {
        const std::string dir = origin;
        DPRINTF(6, "Searching for the plugin jar files...\n");
        gt_val_t *v = nullptr;
        gt_cursor_t cursor;
        gt_cursor_init(&cursor);
        while (ok && gt_vallist_next(jars, &v, &cursor) && v) {
            const char *name = gt_val_getstring(v);
            ok = name && add_jar(contents, dir, name, false);
            if (ok && !english) {
                const std::string sibling = ra_find_localized_jar(dir, name, loc, catdir);
                if (!sibling.empty())
                    ok = add_jar(contents, dir, sibling, true);
            }
        }
    }
    gt_vallist_free(jars);
    if (ok && gt_obj_addattr(plugin, contents)) {
        gt_attr_free(contents);
        return append(reply, plugin);
    }
    gt_attr_free(contents);
    gt_obj_free(plugin);
    return out_of_memory();
}

gt_obj_t *set_locale(gt_obj_t *request)
{
    const char *locale = gt_obj_getstring(request, "locale value");
    if (!locale)
        return gt_error_new(16, 41, 1, kMissing);
    DPRINTF(1, "Changing Locale to %s\n", locale);
    qj_change_locale(locale);
    return nullptr;
}

gt_obj_t *set_debug(gt_obj_t *request)
{
    gt_val_t *v = nullptr;
    if (gt_obj_firstval(request, "debug value", &v) && v) {
        const int level = gt_val_getint(v);
        debugprintf_0("Setting Debug to %d\n", level);
        Debug = level;
    }
    return nullptr;
}

gt_obj_t *encrypt_version(gt_objlist_t *reply)
{
    gt_obj_t *obj = reply_object("encrypt version");
    return append(reply, obj, obj && gt_obj_setint(obj, "encrypt version", 1));
}

gt_obj_t *is_virtual(gt_obj_t *request, gt_objlist_t *reply)
{
    const char *client = gt_obj_getstring(request, "client name");
    if (!client)
        return nullptr;
    const bool virt = clu_is_localvirthost_zq(client) != 0;
    gt_obj_t *obj = reply_object("is virtual");
    bool ok = obj && gt_obj_setbool(obj, "is virtual", virt ? 1 : 0);
    if (ok && virt) {
        char host[257] = "";
        qj_gethostname(host, sizeof host - 1);
        ok = gt_obj_setstring(obj, "physical host", host);
    }
    return append(reply, obj, ok);
}

gt_obj_t *is_dr_supported(gt_objlist_t *reply)
{
    gt_obj_t *obj = reply_object("is dr supported");
    return append(reply, obj, obj && gt_obj_setbool(obj, "is dr supported", 0));
}

gt_obj_t *switch_users(gt_obj_t *request)
{
    const char *user = gt_obj_getstring(request, "remote user");
    const char *password = gt_obj_getstring(request, "password");
    if (!user || !password)
        return gt_error_new(2, 41, 1, kMissing);
    return ra_switch_user(user, password);
}

gt_obj_t *base_install_dir(gt_objlist_t *reply)
{
    const char *dir = find_qvrinstancedir();
    if (!dir || !*dir)
        return nullptr;
    gt_obj_t *obj = reply_object("get base install dir");
    return append(reply, obj, obj && gt_obj_setstring(obj, "get base install dir", dir));
}

// PAM's conversation: the first prompt gets a copy of the password.
int converse(int count, const pam_message **, pam_response **out, void *data)
{
    if (count <= 0)
        return PAM_CONV_ERR;
    auto *answers = static_cast<pam_response *>(std::calloc(count, sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        answers[i].resp = strdup(i == 0 ? static_cast<const char *>(data) : "");
        if (!answers[i].resp) {
            for (int j = 0; j < i; ++j) {
                explicit_bzero(answers[j].resp, std::strlen(answers[j].resp));
                std::free(answers[j].resp);
            }
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *out = answers;
    return PAM_SUCCESS;
}

bool password_accepted(const char *service, const char *user, const char *password)
{
    pam_conv conv{converse, const_cast<char *>(password)};
    pam_handle_t *pamh = nullptr;
    int rc = pam_start(service, user, &conv, &pamh);
    if (rc != PAM_SUCCESS) {
        msg_print(142243, 0, MSG_STDERR, "Unable to initialize PAM: %s\n", ARGDESC_STRING,
                  pam_strerror(pamh, rc));
        if (pamh)
            pam_end(pamh, rc);
        return false;
    }
    rc = pam_authenticate(pamh, 0);
    if (rc == PAM_SUCCESS)
        DPRINTF(3, "Passwords match\n");
    else
        DPRINTF(1, "Passwords do not match: %s\n", pam_strerror(pamh, rc));
    pam_end(pamh, rc);
    return rc == PAM_SUCCESS;
}

}  // namespace

std::string ra_find_localized_jar(const std::string &dir, const std::string &jar,
                                  const std::string &locale, const std::string &catdir)
{
    const size_t dot = jar.find(".jar");
    if (jar.find("_res") == std::string::npos || dot == std::string::npos)
        return {};
    const std::string base = jar.substr(0, dot);
    const std::string tail = jar.substr(dot);
    const std::string first = base + "_" + locale + tail;
    struct stat st {};
    if (stat((dir + first).c_str(), &st) == 0)
        return first;
    DPRINTF(7, "could not find plugin %s\n", (dir + first).c_str());
    return base + "_" + catdir + tail;
}

gt_obj_t *ra_switch_user(const char *user, const char *password)
{
    bool accepted = false;
    for (const char *service : {"check_pass", "system-auth", "common-auth"})
        if ((accepted = password_accepted(service, user, password)))
            break;
    spawn_user_context *context =
        accepted ? build_spawn_user_context_initgroups(user, static_cast<uid_t>(-1)) : nullptr;
    if (!context) {
        DPRINTF(1, "Failed to get user context\n");
        return gt_error_new(16, 36, 1, "80865:User name or password or both are not correct");
    }
    const int switched = set_process_user(context);
    free_spawn_user_context(context);
    if (!switched) {
        msg_print(75919, 0, MSG_STDERR, "Failed to change user context, continuing...");
        return gt_error_new(2, 36, 1, "17024:Unable to connect to server");
    }
    return nullptr;
}

int ra_lib_is_generic_message(const char *msgtype)
{
    for (const char *name :
         {"get plugin", "set locale", "set debug", "encrypt version", "is virtual",
          "is dr supported", "switch users", "get base install dir"})
        if (std::strcmp(msgtype, name) == 0)
            return 1;
    return 0;
}

gt_obj_t *ra_lib_generic_message(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply,
                                 ra_plugin_lookup_fn lookup)
{
    const std::string t = msgtype;
    if (t == "get plugin")
        return get_plugin(request, reply, lookup);
    if (t == "set locale")
        return set_locale(request);
    if (t == "set debug")
        return set_debug(request);
    if (t == "encrypt version")
        return encrypt_version(reply);
    if (t == "is virtual")
        return is_virtual(request, reply);
    if (t == "is dr supported")
        return is_dr_supported(reply);
    if (t == "switch users")
        return switch_users(request);
    if (t == "get base install dir")
        return base_install_dir(reply);
    return gt_error_create(__FILE__, __LINE__, 8, 23);
}
