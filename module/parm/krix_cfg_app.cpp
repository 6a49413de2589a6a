// Application queries on a parsed namespaced configuration file and its parameter lists.
#include "module/parm/krix_cfg_app.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "liblocal/text/qjencode.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_install.h"
#include "module/parm/tqv_parm.h"
#include "qvr/lib/rap/resource.h"

const char *const Secondary_sections[] = {"SECONDARY_SYSTEM", nullptr};

// Left is the name as written inside SECONDARY_SYSTEM, right the parameter it becomes, so
// DEVICE_HOST there sets DEVICE_HOST_SECONDARY. The null pair ends the scan in read_section_form
// and must stay last.
const char *const Primary_to_secondary_parms_map[][2] = {
    {"DEVICE_HOST", "DEVICE_HOST_SECONDARY"},
    {"ZVLINK_USER", "ZVLINK_USER_SECONDARY"},
    {"DEVICE_PATH", "DEVICE_PATH_SECONDARY"},
    {"ZVLINK_PASSWORD", "ZVLINK_PASSWORD_SECONDARY"},
    {"ZVLINK_FC", "ZVLINK_FC_SECONDARY"},
    {"DEVICE_FC_SERVICE", "DEVICE_FC_SERVICE_SECONDARY"},
    {"RESTORE_DEVICE_POOL", "RESTORE_DEVICE_POOL_SECONDARY"},
    {"ZVVDISK_USER", "ZVVDISK_USER_SECONDARY"},
    {"DEVICE_POOL", "DEVICE_POOL_SECONDARY"},
    {"ZVVDISK_PASSWORD", "ZVVDISK_PASSWORD_SECONDARY"},
    {"MAXVANE_TIERX_RESTORE_SG", "MAXVANE_TIERX_RESTORE_SG_SECONDARY"},
    {nullptr, nullptr},
};

namespace {

constexpr int CFG_APP_ERR_CODE = 53000;
constexpr int CFG_PARM_ERR_CODE = 55000;
constexpr int CFG_MEM_ERR_CODE = 15012;
// The longest UTF-8 text set_pair accepts from a conversion; its buffer is one byte larger for the
// terminator.
constexpr size_t UTF8_BUF_SIZE = 12287;

struct detect_entry {
    const char *key;
    uint32_t type;
};

// The order matters: IQ_USER must stand before SYBASE, because the scan stops at IQ and so accepts
// a file that sets both keys.
constexpr detect_entry Detect_by_key[] = {
    {"INSTHOME", KRIX_APP_DB2},
    {"INFORMIXDIR", KRIX_APP_INFORMIX},
    {"Notes_ExecDirectory", KRIX_APP_LOTUS},
    {"MYSQL_CFG_FILE", KRIX_APP_MYSQL},
    {"ORACLE_HOME", KRIX_APP_ORACLE},
    {"IQ_USER", KRIX_APP_IQ},
    {"SYBASE", KRIX_APP_SYBASE},
};

val *all_names(tqv_cfg_parse_data_t *parse_data)
{
    if (!parse_data)
        return nullptr;
    // The parse data keeps a current position that other queries move, so it is put back to the
    // root before the names are collected.
    tqv_cfg_parse_data_point_to_root(parse_data);
    return tqv_cfg_parse_data_get_child_names(parse_data);
}

}  // namespace

void da_parms_list_destroy(da_parms_list_t *list)
{
    while (list) {
        // The link is read before the element that holds it is freed.
        da_parms_list_t *next = list->next;
        list->app_type = 0;
        tqv_parms_list_destroy(list->parms);
        reslist_free(list->resources);
        free(list);
        list = next;
    }
}

int krix_cfg_is_multi_instance(tqv_cfg_parse_data_t *parse_data)
{
    val *names = all_names(parse_data);
    int multi = 0;
    // One name that is no application type is enough to decide, so the scan stops there. A file
    // without names, or no parse data, gives 0.
    for (val *v = names; v; v = v->next) {
        if (str_to_app_type(v->text) == KRIX_APP_NONE) {
            tqv_logger_msg_no_nl_level(
                parse_data->logger, 5,
                "Multiple instance config detected due to non-application namespace '%s'\n",
                v->text);
            multi = 1;
            break;
        }
    }
    vallist_free(names);
    return multi;
}

int krix_cfg_has_namespace(tqv_cfg_parse_data_t *parse_data, const char *name)
{
    if (!name)
        return 0;
    val *names = all_names(parse_data);
    int found = 0;
    // The comparison is case-sensitive and the scan ends at the first match.
    for (val *v = names; v && !found; v = v->next)
        found = strcmp(v->text, name) == 0;
    vallist_free(names);
    if (found)
        tqv_logger_msg_no_nl_level(parse_data->logger, 5,
                                   "Detected the namespace '%s' in the configuration file.\n",
                                   name);
    return found;
}

val *krix_cfg_get_app_namespaces(tqv_cfg_parse_data_t *parse_data)
{
    val *names = all_names(parse_data);
    val *apps = nullptr;
    val *tail = nullptr;
    // Keeps the order of the file and repeats a name that occurs twice. read_config relies on this
    // order: the first name belongs to the head of the chain and the others get elements of their
    // own.
    for (val *v = names; v; v = v->next)
        if (str_to_app_type(v->text) != KRIX_APP_NONE)
            vallist_append(&apps, &tail, v->text);
    vallist_free(names);
    return apps;
}

errinfo *krix_cfg_get_app_type_from_parms(tqv_cfg_parse_data_t *parse_data, uint32_t *type)
{
    uint32_t found = KRIX_APP_NONE;
    if (parse_data) {
        tqv_cfg_parse_data_point_to_root(parse_data);
        for (const detect_entry &e : Detect_by_key) {
            if (!tqv_cfg_parse_data_is_value_set(parse_data, e.key))
                continue;
            // Tested before the new type is taken. ORACLE_HOME with SYBASE fails here, and so does
            // ORACLE_HOME with IQ_USER, while IQ_USER with SYBASE gives IQ because the loop ends
            // before SYBASE is looked at.
            if (found != KRIX_APP_NONE)
                return msg_create(72346, CFG_APP_ERR_CODE,
                                  "Failed to determine application type. The application %d "
                                  "is also configured as %d.",
                                  ARGDESC_INT, std::to_string(found).c_str(), ARGDESC_INT,
                                  std::to_string(e.type).c_str());
            found = e.type;
            if (found == KRIX_APP_IQ)
                break;
        }
    }
    if (found == KRIX_APP_NONE)
        return msg_create(170596, CFG_APP_ERR_CODE,
                          "Unable to determine the application type from the configuration "
                          "file.");
    // Written only on success, so a failed call leaves the caller's type alone.
    if (type)
        *type = found;
    return nullptr;
}

namespace {

std::string trim(const std::string &text)
{
    size_t b = 0, e = text.size();
    // The cast is needed because isspace is undefined for a negative char, which bytes above 127
    // can be.
    while (b < e && isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

// Removes one pair of equal quotes around the whole text. A text of a single quote character, or
// with different quotes at its ends, comes back unchanged.
std::string unquote(const std::string &text)
{
    if (text.size() >= 2) {
        char q = text.front();
        if ((q == '"' || q == '\'' || q == '`') && text.back() == q)
            return text.substr(1, text.size() - 2);
    }
    return text;
}

// A comma right after a backslash does not count: "a,b" gives true and "a\,b" gives false.
bool has_unescaped_comma(const std::string &value)
{
    for (size_t i = 0; i < value.size(); ++i)
        if (value[i] == ',' && (i == 0 || value[i - 1] != '\\'))
            return true;
    return false;
}

// Rewrites the spellings of QVR_BACKUP_LEVEL that an application stores differently: for Lotus
// "txnlogs" or "1" becomes "txnlog", for Sybase and IQ "cumulative" becomes "1". Other names and
// values pass through.
std::string level_mapped(uint32_t app_type, const char *name, const std::string &value)
{
    if (strcmp(name, "QVR_BACKUP_LEVEL") != 0)
        return value;
    if ((app_type == KRIX_APP_LOTUS || app_type == KRIX_APP_LOTUS_DAOS) &&
        (strcasecmp(value.c_str(), "txnlogs") == 0 || strcasecmp(value.c_str(), "1") == 0))
        return "txnlog";
    if ((app_type == KRIX_APP_SYBASE || app_type == KRIX_APP_IQ) &&
        strcasecmp(value.c_str(), "cumulative") == 0)
        return "1";
    return value;
}

// Sets one pair; section_form skips unsupported names and maps no levels.
errinfo *set_pair(tqv_parms_list_t *list, const char *raw_name, const char *raw_value,
                  uint32_t app_type, bool section_form)
{
    // The trimmed copy owns the text that name points to, so it has to live until the end of the
    // function.
    std::string name_s = trim(raw_name ? raw_name : "");
    const char *name = name_s.c_str();
    int32_t state = tqv_parms_list_get_state(list, name);
    // An ignored parameter is skipped without an error in both forms. An unsupported one is
    // skipped only in the section form; otherwise it goes on and a refusal by the list becomes the
    // record.
    if (state == TQV_PARM_IGNORED || (section_form && state == TQV_PARM_UNSUPPORTED))
        return nullptr;
    std::string value = raw_value ? raw_value : "";
    int32_t type = tqv_parms_list_get_type(list, name);
    // Must run before the backslashes are dropped below, since afterwards an escaped comma could
    // not be told from a separator. SNAPSHOT_OBJECTS may hold commas, and so may the two device
    // paths when the server type is 1.
    if (type != 0 && type != TQV_PARM_VALLIST && has_unescaped_comma(value) &&
        strcmp(name, "SNAPSHOT_OBJECTS") != 0 &&
        !(get_backup_server_type() == 1 &&
          (strcasecmp(name, "DEVICE_PATH") == 0 || strcasecmp(name, "DEVICE_PATH_SECONDARY") == 0)))
        return msg_create(28723, CFG_APP_ERR_CODE,
                          "The parameter '%s' cannot have more than one value.", ARGDESC_STRING,
                          name);
    if (!is_utf8_mbs(value.c_str())) {
        std::string out(UTF8_BUF_SIZE + 1, '\0');
        size_t len = 0;
        // When the conversion fails the value is kept in its original bytes and no error is
        // raised.
        if (qj_mbs_to_utf8s(out.data(), value.c_str(), UTF8_BUF_SIZE, &len) == 0)
            value = out.c_str();
    }
    std::string unescaped;
    // Drops a backslash only when a comma follows, so "a\,b\c" becomes "a,b\c".
    for (size_t i = 0; i < value.size(); ++i)
        if (!(value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ','))
            unescaped.push_back(value[i]);

    tqv_error_t err;
    if (type == TQV_PARM_VALLIST) {
        val *values = nullptr;
        val *tail = nullptr;
        size_t start = 0;
        // Splits at each comma, then trims and unquotes each piece: "a, 'b'" gives a and b. An
        // empty piece is appended too, so "a,,b" makes three values and an empty text makes one
        // empty value.
        while (true) {
            size_t comma = unescaped.find(',', start);
            std::string piece = unescaped.substr(start, comma == std::string::npos
                                                            ? std::string::npos
                                                            : comma - start);
            vallist_append(&values, &tail, unquote(trim(piece)).c_str());
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        err = tqv_parms_list_set(list, name, values);
        vallist_free(values);
    } else {
        // Blanks are trimmed before the quotes come off, so blanks inside the quotes survive.
        std::string text = unquote(trim(unescaped));
        if (!section_form)
            text = level_mapped(app_type, name, text);
        err = tqv_parms_list_set(list, name, text.c_str());
    }
    if (!err)
        return nullptr;
    // A value the list already holds is no failure: the new one is dropped and null is returned.
    // This is how settings made before the file was read take precedence over it.
    errinfo *record = nullptr;
    if (err->code == TQV_ERR_NOT_FOUND)
        record = msg_create(72422, CFG_PARM_ERR_CODE, "The parameter '%s' is not supported.",
                            ARGDESC_STRING, name);
    else if (err->code != TQV_ERR_ALREADY_SET)
        record = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return record;
}

errinfo *no_memory()
{
    return msg_create(72159, CFG_MEM_ERR_CODE, "Memory allocation failure!");
}

errinfo *read_app_pairs(tqv_parms_list_t *list, tqv_cfg_parse_data_t *parse_data,
                        const char *instance, uint32_t app_type)
{
    tqv_cfg_parse_data_point_to_root(parse_data);
    // Collects the pairs that apply to this instance and application into a list of its own, freed
    // below.
    qj_list *pairs = tqv_cfg_parse_data_flatten(parse_data, instance, app_type_to_str(app_type));
    if (!pairs)
        return no_memory();
    errinfo *record = nullptr;
    // Stops at the first pair that fails. Pairs set before it stay in the list, and read_config
    // undoes them.
    for (qj_node *n = pairs->first; n && !record; n = n->next)
        record = set_pair(list, static_cast<const char *>(n->key),
                          static_cast<const char *>(n->data), app_type, false);
    qj_list_destroy(pairs);
    return record;
}

// Reads a file made of sections. The pairs are separated into primary ones and those of
// SECONDARY_SYSTEM, the latter are renamed through the map and merged into the primary list, and
// that list is then set pair by pair.
errinfo *read_section_form(tqv_parms_list_t *list, tqv_cfg_parse_data_t *parse_data,
                           uint32_t app_type)
{
    tqv_cfg_parse_data_point_to_root(parse_data);
    qj_list *primary = tqv_cfg_pair_list_new();
    qj_list *secondary = tqv_cfg_pair_list_new();
    errinfo *record = nullptr;
    if (!primary || !secondary ||
        tqv_cfg_parse_data_flatten2(parse_data->current, primary, Secondary_sections, secondary) !=
            0)
        record = msg_create(159378, CFG_MEM_ERR_CODE, "Parse result cannot be understood!");
    for (qj_node *n = secondary && !record ? secondary->first : nullptr; n && !record;
         n = n->next) {
        std::string name = trim(static_cast<const char *>(n->key));
        // A secondary name that is not in the map is dropped without a message.
        for (size_t i = 0; Primary_to_secondary_parms_map[i][0]; ++i) {
            if (strcasecmp(name.c_str(), Primary_to_secondary_parms_map[i][0]) != 0)
                continue;
            char *key = strdup(Primary_to_secondary_parms_map[i][1]);
            char *value = strdup(static_cast<const char *>(n->data));
            void *old_key = nullptr, *old_value = nullptr;
            // On success the list owns key and value and hands back the pair it displaced, which
            // is freed below; on failure the two copies are still ours. A DEVICE_HOST_SECONDARY
            // written among the primary pairs is thus overridden by DEVICE_HOST from the section.
            if (!key || !value || qj_list_replace(primary, key, &old_key, value, &old_value) != 0) {
                free(key);
                free(value);
                record = msg_create(159379, CFG_MEM_ERR_CODE,
                                    "Cannot translate the secondary parameters!");
            }
            free(old_key);
            free(old_value);
            break;
        }
    }
    // Runs after the merge, so both kinds of parameter go through the same checks in set_pair.
    for (qj_node *n = primary && !record ? primary->first : nullptr; n && !record; n = n->next)
        record = set_pair(list, static_cast<const char *>(n->key),
                          static_cast<const char *>(n->data), app_type, true);
    if (primary)
        qj_list_destroy(primary);
    if (secondary)
        qj_list_destroy(secondary);
    return record;
}

// Parses the file, then fills the head of the chain from the first application and appends an
// element for each further one. Every exit after the parse passes through done, which either keeps
// the result or puts the chain back.
errinfo *read_config(tqv_logger_t logger, const char *path, const char *instance,
                     da_parms_list_t *chain, int allow_multi)
{
    if (!chain)
        return msg_create(72241, CFG_APP_ERR_CODE,
                          "Unexpected parameters received during configuration file parsing.");
    tqv_cfg_parse_data_t *data = tqv_cfg_parse_data_new(logger);
    if (!data)
        return msg_create(72159, CFG_APP_ERR_CODE, "Memory allocation failure!");
    errinfo *record = tqv_parse_config_file(path, &data);
    val *apps = nullptr;
    tqv_parms_list_t *kept = nullptr;
    // The type and the last element are noted before anything is changed, because the failure path
    // needs both to undo the work.
    const uint32_t type_before = chain->app_type;
    da_parms_list_t *tail_before = chain;
    while (tail_before->next)
        tail_before = tail_before->next;
    if (record)
        goto done;
    // The list as it was, to restore on any later failure and to start
    // further applications from.
    kept = tqv_parms_list_dupe(chain->parms);
    if (!kept) {
        record = msg_create(72426, CFG_APP_ERR_CODE, "Could not duplicate the parameter list.");
        goto done;
    }
    tqv_cfg_parse_data_point_to_root(data);
    if (tqv_cfg_ns_tree_is_section_based(data->current)) {
        // Only Oracle and DB2 get their table added here; for other types the list is used as the
        // caller prepared it.
        if (chain->app_type == KRIX_APP_ORACLE || chain->app_type == KRIX_APP_DB2)
            record = add_app_parmlist(chain->operation, chain->app_type, chain->parms);
        if (!record)
            record = read_section_form(chain->parms, data, chain->app_type);
        goto done;
    }
    // Tested before the chain is touched.
    if (!allow_multi && krix_cfg_is_multi_instance(data)) {
        record =
            msg_create(99402, CFG_PARM_ERR_CODE,
                       "Configuration files that specify multiple instances cannot be used.\n");
        goto done;
    }
    {
        // The names and types live in a block of their own because C++ does not let the jumps to
        // done pass over initialized variables in the same scope.
        apps = krix_cfg_get_app_namespaces(data);
        uint32_t file_type = apps ? str_to_app_type(apps->text) : KRIX_APP_NONE;
        // Only the first application in the file is compared with the caller's type, and only when
        // both are known.
        if (file_type != KRIX_APP_NONE && chain->app_type != KRIX_APP_NONE &&
            file_type != chain->app_type) {
            record = msg_create(72425, CFG_APP_ERR_CODE,
                                "The application type specified in the configuration file (%s) "
                                "does not match the application type passed on the command line "
                                "(%s).",
                                ARGDESC_STRING, app_type_to_str(file_type), ARGDESC_STRING,
                                app_type_to_str(chain->app_type));
            goto done;
        }
        // Without a type from the caller the first application namespace decides, and without such
        // a namespace the keys the file sets.
        if (chain->app_type == KRIX_APP_NONE) {
            chain->app_type = file_type;
            if (file_type == KRIX_APP_NONE &&
                (record = krix_cfg_get_app_type_from_parms(data, &chain->app_type)))
                goto done;
        }
        // The table has to be added before the pairs are read, since set_pair asks the list for
        // the state and type of each name.
        if ((record = add_app_parmlist(chain->operation, chain->app_type, chain->parms)))
            goto done;
        if ((record = read_app_pairs(chain->parms, data, instance, chain->app_type)))
            goto done;
        da_parms_list_t *last = chain;
        while (last->next)
            last = last->next;
        // The first name was read into the head above, so the loop starts at the second.
        for (val *v = apps ? apps->next : nullptr; v && v->text[0]; v = v->next) {
            uint32_t type = str_to_app_type(v->text);
            da_parms_list_t *element = static_cast<da_parms_list_t *>(calloc(1, sizeof *element));
            // Duplicated from the list as it was before the file, so the first application's
            // values do not leak into the next one.
            if (element)
                element->parms = tqv_parms_list_dupe(kept);
            if (!element || !element->parms) {
                da_parms_list_destroy(element);
                record = msg_create(72426, CFG_APP_ERR_CODE,
                                    "Could not duplicate the parameter list.");
                break;
            }
            // Further elements are set up for backup whatever the operation of the head is.
            element->operation = KRIX_OP_BACKUP;
            element->app_type = type;
            record = add_app_parmlist(KRIX_OP_BACKUP, type, element->parms);
            if (!record) {
                // Lotus_DAOS takes values the Lotus list may already hold.
                if (type == KRIX_APP_LOTUS_DAOS)
                    tqv_error_destroy(tqv_parms_list_set_mode(element->parms, 0));
                record = read_app_pairs(element->parms, data, instance, type);
                // The mode is put back to 1 even when reading the pairs failed.
                if (type == KRIX_APP_LOTUS_DAOS)
                    tqv_error_destroy(tqv_parms_list_set_mode(element->parms, 1));
            }
            if (record) {
                da_parms_list_destroy(element);
                break;
            }
            // Linked only once complete. A failed element is freed on its own, while those linked
            // earlier are released through tail_before at done.
            last->next = element;
            last = element;
        }
    }
done:
    if (record && kept) {
        // Nothing of a failed file stays: the caller's head keeps its
        // identity and gets back the nodes it had.
        std::swap(chain->parms->next, kept->next);
        chain->app_type = type_before;
        da_parms_list_destroy(tail_before->next);
        tail_before->next = nullptr;
    }
    vallist_free(apps);
    tqv_parms_list_destroy(kept);
    tqv_cfg_parse_data_destroy(data);
    return record;
}

}  // namespace

// Wraps read_config in entry and exit messages, so each of its many exits is logged once with its
// record.
errinfo *getConfigFileParms(tqv_logger_t logger, const char *path, const char *instance,
                            da_parms_list_t *chain, int allow_multi)
{
    static const char fn[] = "getConfigFileParms";
    tqv_logger_entry_msg(logger, fn);
    errinfo *record = read_config(logger, path, instance, chain, allow_multi);
    tqv_logger_exit_msg_errinfo(logger, fn, record);
    return record;
}
