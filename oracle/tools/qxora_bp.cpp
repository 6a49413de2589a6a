// The backup-piece tree: save times placed by their piece's SID resource,
// one RMAN delete run per node, the removed-pieces files read back.
//
// State: a root holds server, client, NLS_LANG, the resource file and the
// index handle; each child holds a key no other child equals, its pieces
// (sorted, names unique), its removed-pieces file (created empty and
// private before RMAN runs) and its run object (none when its set-up
// failed). Children keep their order of creation.
#include "oracle/tools/qxora_bp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "oracle/qxora_meta.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// The returned text still belongs to the attribute, so a caller must copy it before freeing the
// resource or list it came from. A missing attribute and one without values both give null.
const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

// Empty text becomes null, so the rest of the code needs one test for "not set". The null checks
// in qxora_check_backup_piece_tree_key rely on this: a resource holding an empty SID reaches them
// as null and is refused.
char *dup_or_none(const char *s)
{
    return s && *s ? strdup(s) : nullptr;
}

const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// The three optional or possibly missing parts go through or_null because a null must not reach a
// %s conversion. qxora_create_key logs the key before it is checked, so here even the SID can be
// null.
void log_key(tqv_logger_t logger, const qxora_bp_key_t &key)
{
    tqv_logger_msg(logger, "\tSID: %s", or_null(key.sid));
    tqv_logger_msg(logger, "\tOracle Home: %s", or_null(key.oracle_home));
    tqv_logger_msg(logger, "\tTNS Path: %s", or_null(key.tns_admin));
    tqv_logger_msg(logger, "\tLibrary Path: %s", or_null(key.lib_path));
    tqv_logger_msg(logger, "\tConnection File Path: %s", or_null(key.connect_file));
}

// Does nothing for a null error, so callers can pass a result without testing it first. The error
// is not released here; that stays with the caller.
void log_error(tqv_logger_t logger, tqv_error_t err)
{
    if (err)
        tqv_logger_ascii_msg(logger, err);
}

// A parameter resource's first value (none when absent or valueless).
tqv_error_t parameter(qxora_res_file_t *res, const char *name, int *exists, std::string *value)
{
    // The search key is the parameter's name with no value. Two results come back apart from the
    // error: *exists tells whether the resource was found, and *value stays empty if it was found
    // but holds nothing. qxora_init_backup_piece_tree treats these two cases differently.
    attr *key = nullptr;
    attrlist_add(&key, name, nullptr);
    qxora_resource_t *found = nullptr;
    tqv_error_t err = qxora_get_resource_from_res_file(res, QXORA_RES_PARAMETER, key, &found);
    attrlist_free(key);
    *exists = found != nullptr;
    value->clear();
    // The text is copied into the string before the resource that owns it is destroyed below.
    if (found && found->entries && first_value(found->entries))
        *value = first_value(found->entries);
    qxora_destroy_resource(found);
    return err;
}

// RMAN reads a handle inside single quotes, one per line.
int script_safe(const char *name)
{
    // The bytes are read as unsigned so that names outside ASCII pass. Byte 0xC3 is 195 here and
    // is accepted; as a signed char it would be -61, below 0x20, and the name would be refused. A
    // quote would end the quoted handle early, and a control character such as a newline would
    // break the one-per-line form.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p == '\'' || *p < 0x20 || *p == 0x7f)
            return 0;
    // The loop accepts an empty name, so it is refused here.
    return *name != '\0';
}

// The run object and its script, whose storage the run leaves to its owner.
void destroy_run(qxora_RMAN_t *run)
{
    // The script pointer is fetched first because the run can no longer be read once it has been
    // destroyed. A null run gives a null script, and free accepts that.
    qxora_RMAN_script *script = run ? run->script : nullptr;
    qxora_RMAN_destroy(run);
    free(script);
}

}  // namespace

// Returns 1 only for text that can stand inside a single file name: not null or empty, not "." or
// "..", and with no slash or control character. "ORCL" passes, while "../x" fails at its slash.
// Bytes above 0x7f pass, as they are compared unsigned.
int qxora_bp_safe_name_part(const char *text)
{
    if (!text || !*text || !strcmp(text, ".") || !strcmp(text, ".."))
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p == '/' || *p < 0x20 || *p == 0x7f)
            return 0;
    return 1;
}

// Returns a single piece owned by the caller, or null for a null name or when memory runs out.
// calloc leaves the link and the other members zero, so qxora_destroy_backup_pieces can take the
// piece as a list of one.
qxora_backup_piece_t *qxora_create_backup_piece(const char *name, int64_t save_time)
{
    if (!name)
        return nullptr;
    auto *p = static_cast<qxora_backup_piece_t *>(calloc(1, sizeof(qxora_backup_piece_t)));
    if (!p)
        return nullptr;
    // The name is stored in its converted form when the conversion yields one and otherwise as
    // given. qxora_get_removed_backup_pieces converts the names it reads in the same way, so both
    // sides of its comparison have the same form.
    p->name = qxora_bp_name_to_mbt(name);
    if (!p->name)
        p->name = strdup(name);
    if (!p->name) {
        free(p);
        return nullptr;
    }
    p->save_time = save_time;
    return p;
}

// Copies only the name and the save time. The link, ssinfo and volumes stay zero in the copy, so
// the two pieces share no storage and each can be destroyed on its own.
qxora_backup_piece_t *qxora_dup_backup_piece(const qxora_backup_piece_t *piece)
{
    if (!piece || !piece->name)
        return nullptr;
    auto *p = static_cast<qxora_backup_piece_t *>(calloc(1, sizeof(qxora_backup_piece_t)));
    if (!p || !(p->name = strdup(piece->name))) {
        // Reached with p null or with p set but unnamed; free handles both.
        free(p);
        return nullptr;
    }
    p->save_time = piece->save_time;
    return p;
}

// Releases the piece and everything linked after it. The next pointer is read before the node is
// freed. A null list is allowed, which lets callers clean up without testing whether a piece was
// ever made.
void qxora_destroy_backup_pieces(qxora_backup_piece_t *list)
{
    while (list) {
        qxora_backup_piece_t *next = list->next;
        list->save_time = -1;
        free(list->name);
        tqv_free_ssinfo_t(list->ssinfo);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &list->volumes);
        free(list);
        list = next;
    }
}

// Inserts a copy of the piece in strcmp order; the caller keeps its own. Adding "B" to a list of
// "A" and "C" passes "A", stops at "C" because the comparison turns negative, and links the copy
// between them. On failure the list is unchanged.
tqv_error_t qxora_add_backup_piece(qxora_backup_piece_t **list, const qxora_backup_piece_t *piece)
{
    static const char fn[] = "qxora_add_backup_piece";
    if (!list)
        return tqv_error_raise(fn, QXORA_AREA_BPLIST, 13, 24292,
                               "The QXORA backup piece list is NULL");
    qxora_backup_piece_t *copy = qxora_dup_backup_piece(piece);
    if (!copy)
        return tqv_error_raise(fn, QXORA_AREA_BPLIST, 3, 24293,
                               "The QXORA backup piece could not be duplicated.");
    // Pieces named QXORA_UNKNOWN_PIECE are the exception to unique names: several may stand on one
    // list, a new one going after those already there. Their save times are then what tells them
    // apart.
    const bool unknown = strcmp(copy->name, QXORA_UNKNOWN_PIECE) == 0;
    // Walking the address of each link, not the nodes, makes an insert at the head, in the middle
    // or at the end the same two assignments, and an empty list needs no special case.
    qxora_backup_piece_t **at = list;
    for (; *at; at = &(*at)->next) {
        const int c = strcmp(copy->name, (*at)->name);
        if (c < 0)
            break;
        // The order is sorted, so an equal name is met before any greater one and the duplicate is
        // caught before anything is linked. The copy has to be released here because no list owns
        // it yet.
        if (c == 0 && !unknown) {
            qxora_destroy_backup_pieces(copy);
            return tqv_error_raise(fn, QXORA_AREA_BPLIST, 120, 24294,
                                   "The QXORA backup piece is already on the list.");
        }
    }
    copy->next = *at;
    *at = copy;
    return nullptr;
}

// Both the name and the save time must match, since unknown pieces can share a name. The result
// points into the list and is not a copy. A null piece or an empty list gives null.
qxora_backup_piece_t *qxora_find_backup_piece(qxora_backup_piece_t *list,
                                              const qxora_backup_piece_t *piece)
{
    for (; piece && list; list = list->next)
        if (!qxora_strcmp(list->name, piece->name) && list->save_time == piece->save_time)
            return list;
    return nullptr;
}

// All five parts must agree, the optional ones included: two keys with the same SID and
// ORACLE_HOME but different TNS paths belong to different nodes and so to different RMAN runs.
int qxora_bp_keys_equal(const qxora_bp_key_t &a, const qxora_bp_key_t &b)
{
    return !qxora_strcmp(a.sid, b.sid) && !qxora_strcmp(a.oracle_home, b.oracle_home) &&
           !qxora_strcmp(a.tns_admin, b.tns_admin) && !qxora_strcmp(a.lib_path, b.lib_path) &&
           !qxora_strcmp(a.connect_file, b.connect_file);
}

// Overwrites the target's pointers without freeing them, so the target must be empty, like the
// zeroed node in qxora_get_backup_piece_tree_node. Empty parts are copied as null.
void qxora_dup_key(const qxora_bp_key_t &from, qxora_bp_key_t *to)
{
    to->sid = dup_or_none(from.sid);
    to->oracle_home = dup_or_none(from.oracle_home);
    to->tns_admin = dup_or_none(from.tns_admin);
    to->lib_path = dup_or_none(from.lib_path);
    to->connect_file = dup_or_none(from.connect_file);
}

// The key is reset after its parts are freed, so destroying it again is harmless. The struct
// itself is not freed, because it may be a local variable or a member of a tree node.
void qxora_destroy_key(qxora_bp_key_t *key)
{
    if (!key)
        return;
    free(key->sid);
    free(key->oracle_home);
    free(key->tns_admin);
    free(key->lib_path);
    free(key->connect_file);
    *key = qxora_bp_key_t{};
}

// SID, ORACLE_HOME and the connect file are required because the later steps use them without
// testing: the RMAN environment, the path of its bin directory and the script's include. The TNS
// path and library path may be null, and are then left out of the environment.
tqv_error_t qxora_check_backup_piece_tree_key(const qxora_bp_key_t *key)
{
    static const char fn[] = "qxora_check_backup_piece_tree_key";
    if (!key)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24331, "The QXORA backup piece key is NULL.");
    if (!key->sid)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24332,
                               "The QXORA backup piece key has no SID.");
    if (!key->oracle_home)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24333,
                               "The QXORA backup piece key has no ORACLE_HOME");
    if (!key->connect_file)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24334,
                               "The QXORA backup piece key has no CONNECT_FILE");
    return nullptr;
}

// Builds the key in a local variable and hands it over only once it has passed the check, so on
// failure *key is untouched and nothing is left to free. On success the caller owns the strings
// and must call qxora_destroy_key. The root serves only for its logger and may be null.
tqv_error_t qxora_create_key(qxora_bp_tree_t *root, const qxora_resource_t *sid,
                             qxora_bp_key_t *key)
{
    static const char fn[] = "qxora_create_key";
    if (!sid)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24640, "The QXORA resource is NULL.");
    tqv_logger_t log = root ? root->logger : nullptr;
    tqv_logger_msg(log, "%s: Building the key.", fn);
    qxora_bp_key_t k{};
    k.sid = dup_or_none(first_value(attrlist_find(sid->entries, "QVR_ORACLE_SID")));
    k.oracle_home = dup_or_none(first_value(attrlist_find(sid->entries, "QVR_ORACLE_HOME")));
    k.tns_admin = dup_or_none(first_value(attrlist_find(sid->entries, "QVR_ORACLE_TNS_ADMIN")));
    k.lib_path = dup_or_none(first_value(attrlist_find(sid->entries, "QVR_ORACLE_LIB_PATH")));
    k.connect_file = dup_or_none(
        first_value(attrlist_find(sid->entries, "QVR_ORACLE_CONNECT_FILE")));
    tqv_logger_msg(log, "%s: The contents of the key are:", fn);
    log_key(log, k);
    if (tqv_error_t err = qxora_check_backup_piece_tree_key(&k)) {
        qxora_destroy_key(&k);
        return err;
    }
    *key = k;
    return nullptr;
}

// The new root has a logger and nothing else. It must go through qxora_init_backup_piece_tree
// before other calls, because qxora_check_backup_piece_tree refuses a root without server, client,
// resource file and index.
qxora_bp_tree_t *qxora_create_backup_piece_tree(tqv_logger_t logger)
{
    auto *t = static_cast<qxora_bp_tree_t *>(calloc(1, sizeof(qxora_bp_tree_t)));
    if (t)
        t->logger = logger;
    return t;
}

// Serves the root and the children alike. Each kind leaves the other's members null: a child has
// no index or resource file, and the root has no key, pieces or run.
static void destroy_node(qxora_bp_tree_t *n)
{
    free(n->server);
    free(n->client);
    qxora_destroy_key(&n->key);
    qxora_destroy_backup_pieces(n->pieces);
    // A file RMAN never wrote is not left behind.
    if (n->removed_file)
        qj_shared_remove(n->removed_file, 0);
    free(n->removed_file);
    free(n->nls_lang);
    destroy_run(n->rman);
    qxora_destroy_res_file(n->res_file);
    tqv_index_destroy(n->index);
    free(n);
}

// The root is simply the first node of the chain, so one loop frees it and then the children. Any
// pointer obtained from qxora_get_backup_piece_tree_node is invalid afterwards.
void qxora_destroy_backup_piece_tree(qxora_bp_tree_t *root)
{
    while (root) {
        qxora_bp_tree_t *next = root->next;
        destroy_node(root);
        root = next;
    }
}

// Entry check for the functions that take a root. It also catches a child passed by mistake, since
// a child has a key and the root must not. A root that passes has non-null server and client
// strings, which qxora_add_send_to_RMAN_args_for_bpt_node depends on.
tqv_error_t qxora_check_backup_piece_tree(const qxora_bp_tree_t *root)
{
    static const char fn[] = "qxora_check_backup_piece_tree";
    if (!root)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24301,
                               "The QXORA backup piece tree handle has not been allocated.");
    if (root->key.sid || root->key.oracle_home || root->key.tns_admin || root->key.lib_path ||
        root->key.connect_file)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24302,
                               "The QXORA backup piece tree root node has key.");
    if (root->pieces)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24303,
                               "The QXORA backup piece tree root node has backup pieces.");
    if (!root->server)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24304,
                               "The server is not set in the QXORA backup piece tree root node.");
    if (!root->client)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24305,
                               "The client is not set in the QXORA backup piece tree root node.");
    if (!root->res_file)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24306,
                               "The QXORA backup piece tree root node does not have an QXORA "
                               "resource file handle.");
    if (!root->index)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24307,
                               "The QXORA backup piece tree root node does not have an QXORA "
                               "index handle.");
    return nullptr;
}

// Both names are checked before the old ones are freed, so a refused call leaves the root as it
// was. A later failure returns with the root partly filled; what was created stays attached to it
// and is released with the tree.
tqv_error_t qxora_init_backup_piece_tree(qxora_bp_tree_t *root, const char *server,
                                         const char *client)
{
    static const char fn[] = "qxora_init_backup_piece_tree";
    if (!root)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24295,
                               "The QXORA backup piece tree is NULL.");
    if (!client || !*client)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24296, "The QVR client is NULL.");
    if (!server || !*server)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24297, "The QVR server is NULL.");
    free(root->server);
    free(root->client);
    root->server = strdup(server);
    root->client = strdup(client);
    tqv_logger_t log = root->logger;
    tqv_logger_msg(log, "%s: The server is set to '%s'.", fn, server);
    tqv_logger_msg(log, "%s: The client is set to '%s'.", fn, client);
    tqv_logger_msg(log, "%s: Creating the QXORA index handle.", fn);
    root->index = tqv_index_create(log, server, client, 25, 0);
    if (!root->index)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24664, "The QXORA index handle is NULL.");
    tqv_logger_msg(log, "%s: Creating the QXORA resource file handle.", fn);
    root->res_file = qxora_create_res_file(log);
    if (!root->res_file)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24299,
                               "The QXORA resource file handle is NULL.");
    tqv_logger_msg(log, "%s: Getting the QVR_ORACLE_NLS_LANG from the QXORA resource file.", fn);
    int exists = 0;
    std::string value;
    // The resource has to exist, but its value may be empty. A missing QVR_ORACLE_NLS_LANG is an
    // error, while one without a value is only logged and leaves nls_lang null, so RMAN is later
    // given no NLS_LANG entry.
    if (tqv_error_t err = parameter(root->res_file, "QVR_ORACLE_NLS_LANG", &exists, &value))
        return err;
    if (!exists)
        return tqv_error_raise(fn, QXORACAT_AREA, 3, 24343,
                               "The '%s' QXORA resource is not in the QXORA resource file.",
                               ARGDESC_STRING, "QVR_ORACLE_NLS_LANG");
    if (!value.empty()) {
        root->nls_lang = strdup(value.c_str());
        tqv_logger_msg(log, "%s: The NLS_LANG is %s.", fn, root->nls_lang);
    } else {
        tqv_logger_msg(log, "%s: The QVR_ORACLE_NLS_LANG was not set.", fn);
    }
    return nullptr;
}

// Goes from save time to index entry, from there to the piece's metadata, from that to the SID,
// and from the SID to its resource. On success the caller owns both *sid and *piece. On failure
// both are null, since they are cleared first and *sid is set only at the very end.
tqv_error_t qxora_get_SID_resource_and_backup_piece(qxora_bp_tree_t *root, int64_t save_time,
                                                    qxora_resource_t **sid,
                                                    qxora_backup_piece_t **piece)
{
    static const char fn[] = "qxora_get_SID_resource_and_backup_piece";
    *sid = nullptr;
    *piece = nullptr;
    if (tqv_error_t err = qxora_check_backup_piece_tree(root))
        return err;
    // -1 stands for no valid save time, the same value qxora_destroy_backup_pieces leaves in a
    // piece it releases.
    if (save_time == -1)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24308, "Invalid save time.");
    tqv_logger_t log = root->logger;
    // The error arguments are passed as text, so the time is formatted once for all of them. The
    // longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, well
    // within 32.
    char st[32];
    snprintf(st, sizeof st, "%lld", static_cast<long long>(save_time));
    tqv_logger_msg(log, "%s: Doing a lookup of time %s", fn, st);
    tqv_ssinfo_s *info = nullptr;
    tqv_error_t err = tqv_index_lookup(root->index, nullptr, save_time, 0, TQV_INDEX_CFX, &info);
    if (err)
        return err;
    if (!info || !info->match) {
        tqv_free_ssinfo_t(info);
        return tqv_error_raise(fn, QXORA_AREA_BPT, 9, 24311,
                               "No index entry could be located for save time '%lu'.",
                               ARGDESC_SAVETIME, st);
    }
    // This points into info, so info must stay allocated until the piece has copied the name. That
    // is why each early return frees it separately and the normal path frees it only after the
    // piece is made.
    const char *name = info->match->sr_filename;
    if (!name || !*name) {
        tqv_free_ssinfo_t(info);
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24312,
                               "The QXORA index entry for save time '%lu' does not have a name.",
                               ARGDESC_SAVETIME, st);
    }
    tqv_logger_msg(log, "%s: An index record was found with a backup piece name of '%s'.", fn,
                   name);
    tqv_logger_msg(log, "%s: Getting the meta data.", fn);
    qxora_metadata_t *meta = qxora_create_metadata(log);
    if (!meta) {
        tqv_free_ssinfo_t(info);
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24313,
                               "The QXORA meta data handle could not be created.");
    }
    std::string sid_text;
    err = qxora_get_metadata(meta, root->index, name, info);
    // The magic number decides the layout of the record: the cast to sbtpc_magic2_t below is valid
    // only after it has matched SBTPC_MAGIC2.
    if (!err && meta->magic != SBTPC_MAGIC2) {
        err = tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24314,
                              "The QXORA metadata has the invalid magic number %lu.", ARGDESC_LONG,
                              std::to_string(meta->magic).c_str());
    } else if (!err) {
        const auto *rec = static_cast<const sbtpc_magic2_t *>(meta->record);
        // The SID is copied out because the record goes away with the metadata. A missing record,
        // a null SID and an empty one all end as an empty string and give the same error.
        if (rec && rec->sid)
            sid_text = rec->sid;
        if (sid_text.empty())
            err = tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24315,
                                  "The QXORA metadata for save time '%lu' does not have an ORACLE "
                                  "SID.",
                                  ARGDESC_SAVETIME, st);
    }
    qxora_destroy_metadata(meta);
    if (err) {
        tqv_free_ssinfo_t(info);
        return err;
    }
    tqv_logger_msg(log, "%s: The SID for backup piece '%s' is '%s'.", fn, name, sid_text.c_str());
    tqv_logger_msg(log, "%s: Getting the QXORA resource for SID '%s'.", fn, sid_text.c_str());
    attr *key = nullptr;
    attrlist_add(&key, "QVR_ORACLE_SID", sid_text.c_str());
    qxora_resource_t *found = nullptr;
    err = qxora_get_resource_from_res_file(root->res_file, QXORA_RES_SID, key, &found);
    attrlist_free(key);
    // The lookup can succeed without finding anything, so a null result is turned into an error of
    // its own.
    if (!err && !found)
        err = tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24316,
                              "The QXORA resource for the SID '%s' could not be located.",
                              ARGDESC_STRING, sid_text.c_str());
    if (!err) {
        *piece = qxora_create_backup_piece(name, save_time);
        if (!*piece)
            err = tqv_error_create(fn, QXORA_AREA_BPT, TQV_ERR_NOMEM);
    }
    tqv_free_ssinfo_t(info);
    if (err) {
        // Reached with a resource in hand when only the piece could not be made. It is released
        // here because *sid has not been set and the caller could not free it.
        qxora_destroy_resource(found);
        return err;
    }
    *sid = found;
    return nullptr;
}

// Finds the child with this key or appends a new one. The node stays owned by the tree. A new
// child has no logger of its own, which is why the functions taking a node also take the root.
tqv_error_t qxora_get_backup_piece_tree_node(qxora_bp_tree_t *root, const qxora_bp_key_t *key,
                                             qxora_bp_tree_t **node)
{
    static const char fn[] = "qxora_get_backup_piece_tree_node";
    if (tqv_error_t err = qxora_check_backup_piece_tree(root))
        return err;
    if (!key)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24317, "The backup piece tree key is NULL.");
    // The search starts after the root, whose key is empty by rule. If no key matches, the loop
    // ends on the last null link, which is where the new node is attached, so children keep their
    // order of creation.
    qxora_bp_tree_t **at = &root->next;
    for (; *at; at = &(*at)->next)
        if (qxora_bp_keys_equal((*at)->key, *key)) {
            tqv_logger_msg(root->logger, "%s: Found a backup piece key match.", fn);
            *node = *at;
            return nullptr;
        }
    tqv_logger_msg(root->logger, "%s: Creating a new node for this key.", fn);
    auto *n = static_cast<qxora_bp_tree_t *>(calloc(1, sizeof(qxora_bp_tree_t)));
    if (!n)
        return tqv_error_create(fn, QXORA_AREA_BPT, TQV_ERR_NOMEM);
    // The node gets its own copy of the key, so the caller still has to destroy the one it passed.
    qxora_dup_key(*key, &n->key);
    *at = n;
    *node = n;
    return nullptr;
}

// Files one save time under the node for its key. Pieces whose SID resources give equal keys share
// a node and so one RMAN run. Each step runs only if the one before succeeded; a save time whose
// piece name the node already holds returns the duplicate error, except for unknown pieces.
tqv_error_t qxora_add_node_to_backup_piece_tree(qxora_bp_tree_t *root, int64_t save_time)
{
    static const char fn[] = "qxora_add_node_to_backup_piece_tree";
    if (tqv_error_t err = qxora_check_backup_piece_tree(root))
        return err;
    if (save_time == -1)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 18294, "The save time is invalid.");
    tqv_logger_t log = root->logger;
    tqv_logger_msg(log, "%s: Getting the SID resource and backup piece.", fn);
    qxora_resource_t *sid = nullptr;
    qxora_backup_piece_t *piece = nullptr;
    tqv_error_t err = qxora_get_SID_resource_and_backup_piece(root, save_time, &sid, &piece);
    qxora_bp_key_t key{};
    if (!err) {
        tqv_logger_msg(log, "%s: Creating the backup piece key.", fn);
        err = qxora_create_key(root, sid, &key);
    }
    qxora_bp_tree_t *node = nullptr;
    if (!err) {
        tqv_logger_msg(log, "%s: Looking for a tree node that has this key.", fn);
        err = qxora_get_backup_piece_tree_node(root, &key, &node);
    }
    if (!err) {
        tqv_logger_msg(log, "%s: Adding the backup piece to the tree.", fn);
        err = qxora_add_backup_piece(&node->pieces, piece);
    }
    // All paths after the lookup end here. The node and its list hold copies of the key and the
    // piece, so the originals are released on success as well as on failure.
    qxora_destroy_key(&key);
    qxora_destroy_resource(sid);
    qxora_destroy_backup_pieces(piece);
    return err;
}

// Sets *nocatalog to 1 unless a line of the connect file contains "rcvcat" or "catalog" in lower
// case. "connect target /" leaves it at 1. A line with "nocatalog" contains "catalog" too and
// gives 0. On error *nocatalog is not written.
tqv_error_t qxora_check_connect_strings(const char *connect_file, int *nocatalog)
{
    static const char fn[] = "qxora_check_connect_strings";
    if (!connect_file || !*connect_file)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24323,
                               "The QXORA connect file name is NULL.");
    // The "e" asks for close-on-exec, so a program started while the file is open does not inherit
    // the descriptor.
    FILE *f = fopen(connect_file, "re");
    if (!f) {
        // errno is saved at once, because the calls that build the error could change it.
        const int e = errno;
        return tqv_error_raise(fn, QXORA_AREA_BPT, 16, 31656,
                               "The connect file called '%s' could not be opened (%d).",
                               ARGDESC_FILE, connect_file, ARGDESC_INT, std::to_string(e).c_str());
    }
    *nocatalog = 1;
    char line[8192];
    while (fgets(line, sizeof line, f)) {
        bool blank = true;
        for (const char *p = line; *p && blank; ++p)
            blank = isspace(static_cast<unsigned char>(*p)) != 0;
        if (blank)
            continue;
        if (strstr(line, "rcvcat") || strstr(line, "catalog")) {
            *nocatalog = 0;
            break;
        }
    }
    fclose(f);
    return nullptr;
}

// Gives the run a "nocatalog" argument when the connect file names no catalog. Otherwise the
// argument list is left alone, and the send step that follows starts it. The node's run object
// must already exist.
tqv_error_t qxora_set_RMAN_connect_string_for_backup_piece_tree_node(qxora_bp_tree_t *root,
                                                                     qxora_bp_tree_t *node)
{
    static const char fn[] = "qxora_set_RMAN_connect_string_for_backup_piece_tree_node";
    int nocatalog = 1;
    if (tqv_error_t err = qxora_check_connect_strings(node->key.connect_file, &nocatalog))
        return err;
    if (!nocatalog)
        return nullptr;
    tqv_logger_msg(root->logger, "%s: We are running in 'nocatalog' mode.", fn);
    val *args = nullptr;
    vallist_add(&args, "nocatalog");
    tqv_error_t err = qxora_set_RMAN_args(node->rman, args);
    vallist_free(args);
    return err;
}

// Passes server, client and removed-pieces file to RMAN in a send command. With srv1, cli1 and
// /tmp/f the second argument reads 'QVR_ENV=(QVR_SERVER=srv1, QVR_CLIENT=cli1,
// QVR_CATALOG_SYNCH=TRUE, QVR_CATALOG_SYNCH_FILE=/tmp/f)', the single quotes being part of it. The
// removed-pieces file must be set first, as a null cannot be joined to the string.
tqv_error_t qxora_add_send_to_RMAN_args_for_bpt_node(qxora_bp_tree_t *root, qxora_bp_tree_t *node)
{
    const std::string text =
        std::string("'QVR_ENV=(QVR_SERVER=") + root->server + ", QVR_CLIENT=" + root->client +
        ", QVR_CATALOG_SYNCH=TRUE, QVR_CATALOG_SYNCH_FILE=" + node->removed_file + ")'";
    val *args = nullptr;
    val *tail = nullptr;
    vallist_append(&args, &tail, "send");
    vallist_append(&args, &tail, text.c_str());
    // An existing "nocatalog" argument must be kept, so the send pair is added when the run
    // already has arguments and set as the whole list when it has none. This is why the connect
    // string step comes first.
    tqv_error_t err = node->rman->arg_count ? qxora_add_RMAN_args(node->rman, args)
                                            : qxora_set_RMAN_args(node->rman, args);
    vallist_free(args);
    return err;
}

// ORACLE_SID and ORACLE_HOME are set without a test because the key check has guaranteed them. The
// others are added only when they have a value, so RMAN does not get an empty setting in place of
// none.
tqv_error_t qxora_set_RMAN_env_for_backup_piece_tree_node(qxora_bp_tree_t *root,
                                                          qxora_bp_tree_t *node)
{
    static const char fn[] = "qxora_set_RMAN_env_for_backup_piece_tree_node";
    tqv_logger_msg(root->logger, "%s: Setting the RMAN environment.", fn);
    attr *env = nullptr;
    attrlist_add(&env, "ORACLE_SID", node->key.sid);
    attrlist_add(&env, "ORACLE_HOME", node->key.oracle_home);
    if (root->nls_lang && *root->nls_lang)
        attrlist_add(&env, "NLS_LANG", root->nls_lang);
    if (node->key.tns_admin)
        attrlist_add(&env, "TNS_ADMIN", node->key.tns_admin);
    if (node->key.lib_path)
        attrlist_add(&env, "LD_LIBRARY_PATH", node->key.lib_path);
    // The SBT library in RMAN finds the same fixed places as this program.
    if (!qj_sysroot().empty())
        attrlist_add(&env, "KRIX_SYSROOT", qj_sysroot().c_str());
    tqv_error_t err = qxora_set_RMAN_env(node->rman, env);
    attrlist_free(env);
    return err;
}

// Builds the script in the order RMAN needs: include the connect file, allocate a channel, one
// change command per piece, release the channel. The first error skips the remaining steps.
tqv_error_t qxora_create_RMAN_script_for_backup_piece_tree_node(qxora_bp_tree_t *root,
                                                                qxora_bp_tree_t *node)
{
    static const char fn[] = "qxora_create_RMAN_script_for_backup_piece_tree_node";
    qxora_RMAN_script *script = qxora_RMAN_script_new(root->logger, nullptr, 0, 0);
    if (!script)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24321,
                               "Could not create QXORA RMAN script handle.");
    tqv_error_t err = qxora_RMAN_script_INCLUDE_FILE(script, node->key.connect_file);
    if (!err)
        err = qxora_RMAN_script_ALLOCATE_CHANNEL(script, nullptr);
    for (qxora_backup_piece_t *p = node->pieces; p && !err; p = p->next) {
        // One unusable name must not cost the other pieces their run, so it is logged and left
        // out. As RMAN is never asked to delete that piece, qxora_backup_piece_tree_do_removal
        // reports it as failed unless the removed-pieces file names it.
        if (!script_safe(p->name)) {
            tqv_logger_msg(root->logger, "%s: The backup piece name '%s' cannot be given to RMAN.",
                           fn, p->name);
            continue;
        }
        tqv_logger_msg(root->logger, "We are passing the name %s\n", p->name);
        err = qxora_RMAN_script_CHANGE(script, p->name);
    }
    if (!err)
        err = qxora_RMAN_script_RELEASE(script);
    if (!err) {
        tqv_logger_msg(root->logger, "%s: The RMAN script is:", fn);
        qxora_RMAN_script_print(root->logger, script);
        err = qxora_set_RMAN_script(node->rman, script);
    }
    // On failure the script is released here, contents first and then its storage. After success
    // the run holds it and destroy_run frees it.
    if (err) {
        qxora_RMAN_script_destroy(script);
        free(script);
    }
    return err;
}

// Reads the names written during the run and adds a copy of each matching piece of the node to
// *removed. The file is then deleted and its name cleared, so it can be read only once per node.
// An error at the end can therefore come with pieces already in *removed, and the caller still has
// to use and free them.
tqv_error_t qxora_get_removed_backup_pieces(qxora_bp_tree_t *root, qxora_bp_tree_t *node,
                                            qxora_backup_piece_t **removed)
{
    static const char fn[] = "qxora_get_removed_backup_pieces";
    if (!removed)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24326, "The backup piece list is NULL.");
    if (!node->removed_file)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24327,
                               "The removed pieces file name is NULL.");
    tqv_logger_msg(root->logger, "%s: Opening file '%s' to get the list of removed backup pieces.",
                   fn, node->removed_file);
    // The file lies in the shared temporary directory: only the run's own.
    int fd = -1;
    // The result is judged by fd alone, which keeps its -1 when nothing was opened.
    qj_shared_open(node->removed_file, O_RDONLY, 0, 0, &fd);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        const int e = errno;
        // When fdopen fails it leaves the descriptor open, so it is closed here. After it
        // succeeds, fclose closes both.
        if (fd >= 0)
            close(fd);
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 31658,
                               "The removed pieces file '%s' could not be opened (%d).",
                               ARGDESC_FILE, node->removed_file, ARGDESC_INT,
                               std::to_string(e).c_str());
    }
    val *names = nullptr;
    val *tail = nullptr;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        // Guarantees at least one character below, so that line[n - 1] cannot fall before the
        // buffer.
        if (!line[0])
            continue;
        tqv_logger_msg(root->logger, "%s: Backup piece '%s' succeeded.", fn, line);
        // Only a newline is dropped: a last line without one keeps its text.
        const size_t n = strlen(line);
        // For "abc" and a newline, n is 4 and line[3] becomes the terminator.
        if (line[n - 1] == '\n')
            line[n - 1] = '\0';
        char *mbt = qxora_bp_name_to_mbt(line);
        vallist_append(&names, &tail, mbt ? mbt : line);
        free(mbt);
    }
    fclose(f);
    // The node's pieces drive the search, not the names in the file. A name the node does not hold
    // is ignored, one listed twice still yields one piece, and the save time comes from the node,
    // as the file gives only names. Upper and lower case count as equal.
    for (qxora_backup_piece_t *p = node->pieces; p; p = p->next) {
        bool found = false;
        for (const val *v = names; v && !found; v = v->next)
            found = strcasecmp(v->text, p->name) == 0;
        if (!found)
            continue;
        if (tqv_error_t err = qxora_add_backup_piece(removed, p)) {
            log_error(root->logger, err);
            tqv_error_destroy(err);
        }
    }
    vallist_free(names);
    tqv_logger_msg(root->logger, "%s: Unlinking file '%s'.", fn, node->removed_file);
    // If the file cannot be deleted its name stays in the node, and destroy_node tries again.
    // After success the name is cleared so that nothing removes that path a second time.
    if (qj_shared_remove(node->removed_file, 0) != 0)
        return tqv_error_raise(fn, QXORA_AREA_BPT, 13, 31657,
                               "The removed pieces file '%s' could not be removed.", ARGDESC_FILE,
                               node->removed_file);
    free(node->removed_file);
    node->removed_file = nullptr;
    return nullptr;
}

// The node's private, empty removed-pieces file, made before RMAN runs so
// that nobody else can have planted one under its name.
static tqv_error_t make_removed_file(qxora_bp_tree_t *root, qxora_bp_tree_t *node)
{
    static const char fn[] = "qxora_backup_piece_tree_do_removal";
    // The SID becomes part of a file name, so one containing a slash, which would point to another
    // directory, is refused before the path is built.
    if (!qxora_bp_safe_name_part(node->key.sid))
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24354,
                               "The SID '%s' cannot be part of a file name.", ARGDESC_STRING,
                               node->key.sid ? node->key.sid : "");
    char name[4096];
    const int n = snprintf(name, sizeof name, "qxora_bp_%s_%lu", node->key.sid,
                           static_cast<unsigned long>(getpid()));
    // snprintf returns the length the full text needs without its terminator, so a result equal to
    // the buffer size already means the name was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        tqv_logger_msg(root->logger, "The name of the removed pieces file could not be created.");
        return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24300,
                               "The name of the removed pieces file could not be created.");
    }
    char *path = path_concat(find_qvrapps_tmpdir().shown(), name);
    if (!path)
        return tqv_error_create(fn, QXORA_AREA_BPT, TQV_ERR_NOMEM);
    qj_shared_remove(path, 0);  // a stale file of an earlier run of this pid
    int fd = -1;
    // O_EXCL makes creation fail if the name exists again after the removal above, and mode 0600
    // keeps other users from reading or writing the file.
    if (qj_shared_open(path, O_WRONLY | O_CREAT | O_EXCL, 0600, 0, &fd) != 0) {
        const int e = errno;
        tqv_error_t err = tqv_error_raise(fn, QXORA_AREA_BPT, 16, 31659,
                                          "The removed pieces file '%s' could not be created (%d).",
                                          ARGDESC_FILE, path, ARGDESC_INT,
                                          std::to_string(e).c_str());
        free(path);
        return err;
    }
    // Only the file's existence is needed here. RMAN gets its name through the send command, and
    // it is opened again for reading after the run.
    close(fd);
    node->removed_file = path;
    return nullptr;
}

// Works in two passes: every node's run is set up first, then the nodes are run one after another.
// Trouble with one node is logged and its pieces go to *failed, so a null return does not mean
// that everything was deleted; the caller must look at both lists, whose copies it owns. Only a
// bad root or a run handle that cannot be created ends the work early with an error.
tqv_error_t qxora_backup_piece_tree_do_removal(qxora_bp_tree_t *root,
                                               qxora_backup_piece_t **removed,
                                               qxora_backup_piece_t **failed)
{
    static const char fn[] = "qxora_backup_piece_tree_do_removal";
    if (tqv_error_t err = qxora_check_backup_piece_tree(root))
        return err;
    tqv_logger_t log = root->logger;
    tqv_logger_msg(log, "%s: Creating RMAN sessions for the tree nodes.", fn);
    for (qxora_bp_tree_t *node = root->next; node; node = node->next) {
        tqv_logger_msg(log, "%s: Creating an RMAN session for key:", fn);
        log_key(log, node->key);
        tqv_error_t err = make_removed_file(root, node);
        if (err) {
            log_error(log, err);
            tqv_error_destroy(err);
            // The node keeps a null run, which the second pass takes to mean that nothing was
            // deleted, so all its pieces are reported as failed.
            continue;
        }
        tqv_logger_msg(log, "%s: The QXORA removed pieces file location is '%s'.", fn,
                       node->removed_file);
        tqv_logger_msg(log, "%s: Creating the QXORA RMAN handle.", fn);
        node->rman = qxora_RMAN_new(log);
        if (!node->rman)
            return tqv_error_raise(fn, QXORA_AREA_BPT, 3, 24300,
                                   "Could not create QXORA RMAN handle.");
        char dir[4096];
        const int n = snprintf(dir, sizeof dir, "%s%c%s", node->key.oracle_home, '/', "bin");
        if (n < 0 || static_cast<size_t>(n) >= sizeof dir) {
            tqv_logger_msg(log, "%s: The location of RMAN could not be formed.", fn);
            destroy_run(node->rman);
            node->rman = nullptr;
            continue;
        }
        tqv_logger_msg(log, "%s: The location of RMAN is: %s.", fn, dir);
        // The order of these steps matters: the arguments from the connect file must be in place
        // before the send pair is added to them, and each step is skipped once one has failed.
        err = qxora_set_RMAN_location(node->rman, dir);
        if (!err) {
            tqv_logger_msg(log, "%s: Checking the connect strings.", fn);
            err = qxora_set_RMAN_connect_string_for_backup_piece_tree_node(root, node);
        }
        if (!err)
            err = qxora_add_send_to_RMAN_args_for_bpt_node(root, node);
        if (!err) {
            tqv_logger_msg(log, "%s: Setting the RMAN environment.", fn);
            err = qxora_set_RMAN_env_for_backup_piece_tree_node(root, node);
        }
        if (!err) {
            tqv_logger_msg(log, "%s: Creating an RMAN script.", fn);
            err = qxora_create_RMAN_script_for_backup_piece_tree_node(root, node);
        }
        if (err) {
            log_error(log, err);
            tqv_error_destroy(err);
            // A half-prepared run must not be started. Destroying it and clearing the pointer
            // gives the node the same state as one whose file could not be made.
            destroy_run(node->rman);
            node->rman = nullptr;
        }
    }
    for (qxora_bp_tree_t *node = root->next; node; node = node->next) {
        tqv_logger_msg(log, "%s:  Staring the RMAN session for key:", fn);
        log_key(log, node->key);
        // An error from the run is logged but does not stop the node: RMAN may have deleted some
        // pieces before it failed, and the removed-pieces file is still read to find out which.
        tqv_error_t err = node->rman ? qxora_run_RMAN(node->rman, nullptr, nullptr)
                                     : qxora_check_RMAN(node->rman);
        log_error(log, err);
        tqv_error_destroy(err);
        tqv_logger_msg(log, "%s: Getting the list of removed backup pieces for this session.", fn);
        // A fresh list for each node. It stays empty if the file cannot be read, and the loop
        // below then counts all the node's pieces as failed.
        qxora_backup_piece_t *mine = nullptr;
        // Only a file RMAN's run had is read: a node that never ran removed nothing.
        err = node->rman ? qxora_get_removed_backup_pieces(root, node, &mine)
                         : tqv_error_raise(fn, QXORA_AREA_BPT, 13, 24327,
                                           "The removed pieces file name is NULL.");
        log_error(log, err);
        tqv_error_destroy(err);
        // The result list spans all nodes, and a known piece name may appear on it only once. A
        // name already added from another node is logged and skipped.
        for (qxora_backup_piece_t *p = mine; p; p = p->next)
            if (tqv_error_t e = qxora_add_backup_piece(removed, p)) {
                log_error(log, e);
                tqv_error_destroy(e);
            }
        tqv_logger_msg(log, "%s: Getting the list of failed backup pieces for this session.", fn);
        for (qxora_backup_piece_t *p = node->pieces; p; p = p->next) {
            // Whatever the file did not confirm counts as failed. Comparing the save time too
            // keeps unknown pieces apart: with times 100 and 200 under the same name, each is
            // looked up by its own time.
            if (qxora_find_backup_piece(mine, p))
                continue;
            tqv_logger_msg(log, "%s: Backup piece '%s' failed.", fn, p->name);
            if (tqv_error_t e = qxora_add_backup_piece(failed, p)) {
                log_error(log, e);
                tqv_error_destroy(e);
            }
        }
        qxora_destroy_backup_pieces(mine);
    }
    return nullptr;
}
