// The ACS configuration list: its sources, snapshot metadata and the texts
// made from DB2's session information.
#include "db2/acs/acs_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "db2/qvrdb2_params.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/app/krix_product.h"
#include "module/parm/kxwu_serialize.h"

namespace {

// The cast to unsigned char is required: toupper is undefined for negative values, which a plain
// char can have for bytes above 127. Null gives an empty string.
std::string upper(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Bounded copy of a fixed DB2 text field, which need not end in a NUL.
std::string field(const char *text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

}  // namespace

// A first value that is blank counts as not set, even if further values follow it.
const char *acs_cfg_value(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v && !all_whitespace(v) ? v : nullptr;
}

bool acs_cfg_is(const attr *list, const char *name, const char *text)
{
    return attrlist_hasattr(list, name, text) != 0;
}

// Data beginning with "@" names a configuration file; anything else is read as a serialised list.
// For "@/a/b" with its NUL the size is 6, so strnlen looks at 5 bytes after the "@" and the path
// is "/a/b".
errinfo *acs_cfg_from_options(const db2ACS_Options &options, attr **out)
{
    *out = nullptr;
    const char *data = static_cast<const char *>(options.data);
    if (data && options.size > 0 && data[0] == '@') {
        // The path ends at the first NUL or at the end of DB2's block.
        const std::string path(data + 1, strnlen(data + 1, options.size - 1));
        // The reader may have filled part of the list before it failed, so that part is freed and
        // the caller gets none.
        if (errinfo *err = kxdb2utl_process_cfg_file(path.c_str(), out)) {
            attrlist_free(*out);
            *out = nullptr;
            return err;
        }
    } else if (data && options.size > 0) {
        kxwu_attrlist_deserialize(out, data, options.size);
    }
    // Catches empty options as well as a source that gave no list.
    if (!*out)
        return msg_create(125491, 53000,
                          "The configuration attribute resource is invalid. Verify the settings "
                          "of the configuration file.\n");
    return nullptr;
}

void acs_cfg_set_agent_metadata(attr **list)
{
    char text[12296];
    val *values = nullptr;
    val *tail = nullptr;
    std::snprintf(text, sizeof text, "%s=%s %s", "__AGENT-NAME__", product_get_module_nickname(),
                  "DB2");
    vallist_add2(&values, &tail, text);
    std::snprintf(text, sizeof text, "%s=%s", "__AGENT-VERSION__", product_get_version());
    vallist_add2(&values, &tail, text);
    std::snprintf(text, sizeof text, "%s=%s", "__CONSISTENCY_TYPE__", "app-consistent");
    vallist_add2(&values, &tail, text);
    attrlist_setlist(list, "QVR_SNAP_METADATA", values);
    vallist_free(values);
}

// Expects acs_cfg_set_agent_metadata to have run if the agent values are wanted too. Each call
// appends two more values, so it belongs once to a backup.
void acs_cfg_add_application_metadata(attr **list, const db2ACS_SessionInfo &session,
                                      const db2ACS_CreateObjectInfo &create)
{
    val *values = nullptr;
    val *tail = nullptr;
    // attrlist_setlist replaces the whole value list, so the present values are collected first
    // and the new ones put behind them. A value found by acs_cfg_value also ensures that
    // attrlist_find has an entry to return.
    if (acs_cfg_value(*list, "QVR_SNAP_METADATA"))
        for (const val *v = attrlist_find(*list, "QVR_SNAP_METADATA")->values; v; v = v->next)
            vallist_add2(&values, &tail, v->text);
    char text[2048];
    std::snprintf(text, sizeof text, "%s=%s v%d.%d.0.%d", "__APPLICATION-VERSION__", "DB2",
                  static_cast<int>(create.db2ID.version), static_cast<int>(create.db2ID.release),
                  static_cast<int>(create.db2ID.level));
    vallist_add2(&values, &tail, text);
    const std::string ts = field(create.object.details.timestamp,
                                 sizeof create.object.details.timestamp);
    std::snprintf(text, sizeof text, "%s=%s", "__APPLICATION-INFO__",
                  acs_application_info(session, ts.c_str()).c_str());
    vallist_add2(&values, &tail, text);
    attrlist_setlist(list, "QVR_SNAP_METADATA", values);
    vallist_free(values);
}

std::string acs_node_text(int partition, bool saveset_form)
{
    if (partition < 0 && !saveset_form)
        return "<unknown node#>";
    char text[32];
    // The precision counts digits without the sign, so 12 gives "NODE0012" while -1, with three
    // digits, gives "NODE-001". Both are eight characters long.
    std::snprintf(text, sizeof text, "NODE%.*d", partition < 0 ? 3 : 4, partition);
    return text;
}

// Empty instance and database names are replaced by placeholders, so the text keeps its four
// parts. A null timestamp leaves the last part empty. The result is cut to 1023 characters.
std::string acs_application_info(const db2ACS_SessionInfo &session, const char *timestamp)
{
    std::string instance = upper(field(session.instance, sizeof session.instance).c_str());
    std::string db = upper(field(session.db, sizeof session.db).c_str());
    if (instance.empty())
        instance = "<unknown instance>";
    if (db.empty())
        db = "<unknown database>";
    std::string info = instance + "." + acs_node_text(session.dbPartitionNum, false) + "." + db +
                       "." + (timestamp ? timestamp : "");
    return info.substr(0, 1023);
}

// timestamp must not be null here, unlike in acs_application_info. A configured base name is taken
// as written, without upper-casing, and then carries neither instance, node nor database. The
// result is cut to 1037 characters.
std::string acs_saveset_name(const attr *list, const db2ACS_SessionInfo &session,
                             const char *timestamp)
{
    std::string name;
    if (const char *base = acs_cfg_value(list, "QVR_SAVESET_NAME"))
        name = std::string(base) + "." + timestamp;
    else
        name = "ACS." + upper(field(session.instance, sizeof session.instance).c_str()) + "." +
               acs_node_text(session.dbPartitionNum, true) + "." +
               upper(field(session.db, sizeof session.db).c_str()) + "." + timestamp;
    return name.substr(0, 1037);
}
