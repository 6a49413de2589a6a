// Gathering the wizard's view of a script: the CONNECT, ALLOCATE CHANNEL,
// BACKUP and SEND passes over the model.
#include "backup/oracle/rman/rman_info.h"

#include <strings.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/save/tqv_path.h"
#include "oracle/qxora_options.h"

namespace {

tqv_error_t fail(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, RMAN_XLATE_AREA, code, msgnum, text);
}

tqv_error_t nomem(const char *fn)
{
    return tqv_error_create(fn, RMAN_XLATE_AREA, RMAN_XLATE_NOMEM);
}

bool is_sbt(const char *type)
{
    return type && (strcasecmp(type, "sbt") == 0 || strcasecmp(type, "sbttape") == 0 ||
                    strcasecmp(type, "sbt_tape") == 0);
}

std::string text_of(const char *t)
{
    return t ? t : "";
}

void set_text(char **slot, const char *text)
{
    free(*slot);
    *slot = text ? strdup(text) : nullptr;
}

// The step between its entry and exit lines in the script's log.
template <class F>
tqv_error_t logged(tqv_logger_t logger, const char *fn, F step)
{
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = step();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

template <class F>
void each_command(rman_script *script, F f)
{
    for (rman_block *b = script->first; b; b = b->next)
        for (rman_command *c = b->first; c; c = c->next)
            f(b, c);
}

struct credentials {
    std::string user, password, service;
    bool operator==(const credentials &o) const
    {
        return user == o.user && password == o.password && service == o.service;
    }
};

tqv_error_t gather_connect(rman_script *script, rman_xlate_info_t *info)
{
    static const char fn[] = "rman_xlate_gather_CONNECT_info";
    bool has_target = false, has_catalog = false;
    credentials target, catalog;
    std::vector<credentials> channels;
    tqv_error_t err = nullptr;
    each_command(script, [&](rman_block *, rman_command *c) {
        if (err)
            return;
        if (c->type == RMAN_CONNECT) {
            auto *r = static_cast<rman_connect *>(c->record);
            const bool is_target = r->type && strcmp(r->type, "target") == 0;
            if (!is_target && !(r->type && strcmp(r->type, "catalog") == 0)) {
                err = tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_BAD_CONNECT, 65102,
                                      "The connect type '%s' is not supported.", ARGDESC_STRING,
                                      text_of(r->type).c_str());
                return;
            }
            if (!r->user || !r->password || !r->service) {
                err = fail(fn, RMAN_XLATE_BAD_CONNECT, 68577,
                           "All connection information must be specified in the "
                           "'user/password@service' format.");
                return;
            }
            (is_target ? target : catalog) = {r->user, r->password, r->service};
            (is_target ? has_target : has_catalog) = true;
        } else if (c->type == RMAN_ALLOCATE_CHANNEL) {
            auto *a = static_cast<rman_allocate_channel *>(c->record);
            if (!a->channel || !*a->channel) {
                err = nomem(fn);
                return;
            }
            const alloc_connect *own = nullptr;
            for (alloc_operand *o = a->operands ? a->operands->first : nullptr; o; o = o->next)
                if (o->kind == ALLOC_CONNECT)
                    own = static_cast<const alloc_connect *>(o->value);
            if (own) {
                if (!own->user || !*own->user || !own->password || !*own->password ||
                    !own->service || !*own->service) {
                    err = nomem(fn);
                    return;
                }
                channels.push_back({own->user, own->password, own->service});
            } else if (has_target) {
                channels.push_back(target);
            } else {
                err = fail(fn, RMAN_XLATE_NO_CONNECT, 65876,
                           "A channel was allocated but the connect string was not specified.");
            }
        }
    });
    if (err)
        return err;
    for (size_t i = 1; i < channels.size(); ++i)
        if (!(channels[i] == channels[i - 1]))
            return fail(fn, RMAN_XLATE_BAD_CONNECT, 65877,
                        "All the channels must use the same user name, password and network "
                        "service.");
    if (!channels.empty()) {
        target = channels.back();
        has_target = true;
    }
    if (has_target) {
        set_text(&info->target_user, target.user.c_str());
        set_text(&info->target_password, target.password.c_str());
        set_text(&info->target_service, target.service.c_str());
    }
    if (has_catalog) {
        set_text(&info->catalog_user, catalog.user.c_str());
        set_text(&info->catalog_password, catalog.password.c_str());
        set_text(&info->catalog_service, catalog.service.c_str());
    }
    return nullptr;
}

void set_debug_parms(attr **into, const attr *from)
{
    for (const char *name : {"QVR_DEBUG_FILE", "QVR_DEBUG_LEVEL"})
        if (const attr *a = attrlist_find(from, name))
            attrlist_setlist(into, a->name, a->values);
}

tqv_error_t gather_allocate(rman_script *script, rman_xlate_info_t *info)
{
    static const char fn[] = "rman_xlate_gather_ALLOCATE_CHANNEL_info";
    struct channel_env {
        std::string name;
        attr *debug = nullptr;
    };
    std::vector<channel_env> envs;
    auto release_all = [&]() {
        for (channel_env &e : envs)
            attrlist_free(e.debug);
    };
    uint64_t most = 0;
    for (rman_block *b = script->first; b; b = b->next) {
        if (!b->in_run)
            continue;
        uint64_t open = 0, at_backup = 0;
        for (rman_command *c = b->first; c; c = c->next) {
            if (c->type == RMAN_RELEASE_CHANNEL && open > 0)
                --open;
            if (c->type == RMAN_BACKUP)
                at_backup = open;
            if (c->type != RMAN_ALLOCATE_CHANNEL)
                continue;
            ++open;
            auto *a = static_cast<rman_allocate_channel *>(c->record);
            if (a->auxiliary)
                info->unsupported_parms = 1;
            if (!is_sbt(a->device_type)) {
                release_all();
                return fail(fn, RMAN_XLATE_UNSUPPORTED, 65101,
                            "The device name must be 'sbt', 'sbttape' or 'sbt_tape'.");
            }
            if (!a->channel || !*a->channel) {
                release_all();
                return nomem(fn);
            }
            envs.push_back({a->channel, nullptr});
            for (alloc_operand *o = a->operands ? a->operands->first : nullptr; o; o = o->next) {
                if (o->kind == ALLOC_MAXOPENFILES || o->kind == ALLOC_MAXPIECESIZE ||
                    o->kind == ALLOC_RATE)
                    info->unsupported_parms = 1;
                if (o->kind == ALLOC_FORMAT)
                    for (rman_string_node *n = static_cast<rman_string_list *>(o->value)->first; n;
                         n = n->next)
                        vallist_addsort_exact(&info->format, n->text);
                if (o->kind == ALLOC_PARMS) {
                    attr *parms = nullptr;
                    if (tqv_error_t err = parms_string_to_attrlist(static_cast<char *>(o->value),
                                                                   &parms)) {
                        release_all();
                        return err;
                    }
                    set_debug_parms(&envs.back().debug, parms);
                    attrlist_free(parms);
                }
            }
        }
        if (at_backup > most)
            most = at_backup;
    }
    info->num_channels = most;
    bool have_debug = false;
    for (auto e = envs.rbegin(); e != envs.rend(); ++e) {
        vallist_add(&info->channels, e->name.c_str());
        if (!have_debug && !info->channel_debug_parms) {
            info->channel_debug_parms = attrlist_dup(e->debug);
            have_debug = info->channel_debug_parms != nullptr;
        } else if (!attrlist_equal(e->debug, info->channel_debug_parms)) {
            info->inconsistent_entries = 1;
        }
    }
    release_all();
    return nullptr;
}

struct backup_summary {
    int archivelog = 0;
    int has_filesperset = 0;
    uint64_t filesperset = 0;
    val *formats = nullptr;
    int has_skip = 0, inaccessible = 0, offline = 0, readonly = 0;
    std::string tag;
    uint64_t backup_type = 0, backup_level = 0;
    int controlfile = 0, database = 0;
    val *datafile_names = nullptr, *datafile_numbers = nullptr, *tablespaces = nullptr;
    // per option of the backed-up items: seen in this command, or marked absent
    bool seen[4] = {}, absent[4] = {};
    ~backup_summary()
    {
        vallist_free(formats);
        vallist_free(datafile_names);
        vallist_free(datafile_numbers);
        vallist_free(tablespaces);
    }
};
enum { SEEN_FILESPERSET, SEEN_FORMAT, SEEN_SKIP, SEEN_TAG };

void set_skip(backup_summary &s, const skip_spec *k)
{
    s.has_skip = 1;
    s.inaccessible |= k->inaccessible;
    s.offline |= k->offline;
    s.readonly |= k->readonly;
}

tqv_error_t gather_backup_operands(rman_backup *b, backup_summary &s, rman_xlate_info_t *info)
{
    static const char fn[] = "rman_xlate_gather_BACKUP_operand_info";
    for (backup_operand *o = b->operands ? b->operands->first : nullptr; o; o = o->next) {
        switch (o->kind) {
        case BOP_CHANNEL:
        case BOP_CHECK_LOGICAL:
        case BOP_COPIES:
        case BOP_DISKRATIO:
        case BOP_DURATION:
        case BOP_DB_FILE_NAME_CONVERT:
        case BOP_FORCE:
        case BOP_FOR_RECOVER_OF:
        case BOP_KEEP:
        case BOP_MAXSETSIZE:
        case BOP_NOT_BACKED_UP:
        case BOP_NOCHECKSUM:
        case BOP_NOEXCLUDE:
        case BOP_POOL:
        case BOP_REUSE:
        case BOP_VALIDATE:
            info->unsupported_parms = 1;
            break;
        case BOP_PROXY:
            info->proxy = 1;
            break;
        case BOP_AS:
            break;
        case BOP_DEVICE_TYPE:
            if (!is_sbt(static_cast<const char *>(o->value))) {
                info->unsupported_parms = 1;
                return fail(fn, RMAN_XLATE_UNSUPPORTED, 65878,
                            "The device type in backup commands must be set to sbt_tape.");
            }
            break;
        case BOP_FILESPERSET:
            s.has_filesperset = 1;
            s.filesperset = *static_cast<uint64_t *>(o->value);
            break;
        case BOP_FORMAT:
            for (rman_string_node *n = static_cast<rman_string_list *>(o->value)->first; n;
                 n = n->next)
                vallist_addsort_exact(&s.formats, n->text);
            break;
        case BOP_FULL:
            s.backup_type = 1;
            break;
        case BOP_INCREMENTAL: {
            auto *i = static_cast<incremental_spec *>(o->value);
            if (i->has_scn) {
                info->unsupported_parms = 1;
            } else {
                s.backup_type = i->cumulative ? 3 : 2;
                s.backup_level = i->level;
            }
            break;
        }
        case BOP_SKIP:
            set_skip(s, static_cast<skip_spec *>(o->value));
            break;
        case BOP_TAG:
            s.tag = text_of(static_cast<const char *>(o->value));
            break;
        }
    }
    return nullptr;
}

void gather_spec_operands(backup_spec_operand_list *list, backup_summary &s,
                          rman_xlate_info_t *info)
{
    if (!list)
        return;
    auto inconsistent = [&]() { info->inconsistent_entries = 1; };
    for (backup_spec_operand *o = list->first; o; o = o->next) {
        switch (o->kind) {
        case BSOP_FILESPERSET: {
            uint64_t n = *static_cast<uint64_t *>(o->value);
            if (s.absent[SEEN_FILESPERSET] ||
                (s.seen[SEEN_FILESPERSET] && s.has_filesperset && s.filesperset != n))
                return inconsistent();
            s.seen[SEEN_FILESPERSET] = true;
            s.has_filesperset = 1;
            s.filesperset = n;
            break;
        }
        case BSOP_FORMAT:
            if (s.absent[SEEN_FORMAT])
                return inconsistent();
            s.seen[SEEN_FORMAT] = true;
            for (rman_string_node *n = static_cast<rman_string_list *>(o->value)->first; n;
                 n = n->next)
                vallist_addsort_exact(&info->format, n->text);
            break;
        case BSOP_INCLUDE_CURRENT_CONTROLFILE:
            if (static_cast<include_controlfile_spec *>(o->value)->for_standby)
                info->unsupported_parms = 1;
            else
                s.controlfile = 1;
            break;
        case BSOP_SKIP:
            if (s.absent[SEEN_SKIP])
                return inconsistent();
            s.seen[SEEN_SKIP] = true;
            set_skip(s, static_cast<skip_spec *>(o->value));
            break;
        case BSOP_TAG: {
            std::string tag = text_of(static_cast<const char *>(o->value));
            if (s.absent[SEEN_TAG] || (s.seen[SEEN_TAG] && s.tag != tag))
                return inconsistent();
            s.seen[SEEN_TAG] = true;
            s.tag = tag;
            break;
        }
        default:
            info->unsupported_parms = 1;
            break;
        }
    }
    for (int i = 0; i < 4; ++i)
        if (!s.seen[i])
            s.absent[i] = true;
}

void gather_specs(tqv_logger_t logger, rman_backup *b, backup_summary &s, rman_xlate_info_t *info)
{
    auto operands = [&](backup_spec_operand_list *list) {
        logged(logger, "rman_xlate_gather_BACKUP_spec_operand_info", [&]() -> tqv_error_t {
            gather_spec_operands(list, s, info);
            return nullptr;
        });
    };
    for (backup_spec *spec = b->specs ? b->specs->first : nullptr; spec; spec = spec->next) {
        switch (spec->kind) {
        case BSPEC_ARCHIVELOG: {
            auto *a = static_cast<archivelog_record_spec *>(spec->value);
            s.archivelog = 1;
            if (!a->all || a->like || a->like_pattern || a->range)
                info->unsupported_parms = 1;
            break;
        }
        case BSPEC_CURRENT_CONTROLFILE:
            s.controlfile = 1;
            break;
        case BSPEC_DATABASE:
            s.database = 1;
            break;
        case BSPEC_DATAFILE:
            for (datafile_item *i = static_cast<datafile_spec *>(spec->value)->first; i;
                 i = i->next) {
                if (i->kind == DATAFILE_NUMBER)
                    vallist_add(&s.datafile_numbers,
                                std::to_string(*static_cast<uint64_t *>(i->value)).c_str());
                else
                    vallist_add(&s.datafile_names, static_cast<const char *>(i->value));
            }
            break;
        case BSPEC_TABLESPACE:
            if (s.database) {
                info->inconsistent_entries = 1;
                return;
            }
            for (rman_string_node *n = static_cast<rman_string_list *>(spec->value)->first; n;
                 n = n->next)
                vallist_add(&s.tablespaces, n->text);
            break;
        default:
            info->unsupported_parms = 1;
            continue;  // its own options are not looked at
        }
        operands(spec->operands);
    }
    if (b->plus_archivelog) {
        s.archivelog = 1;
        operands(b->plus_archivelog_operands);
    }
}

// The summary's datafile names through their path links into datafiles; a
// name that does not resolve keeps all of this summary's names out.
tqv_error_t add_datafile_paths(const backup_summary &s, rman_xlate_info_t *info)
{
    val *resolved = nullptr;
    for (const val *v = s.datafile_names; v; v = v->next) {
        char *path = nullptr;
        tqv_error_t err = tqv_expand_inpath_links(v->text, nullptr, &path);
        if (err) {
            vallist_free(resolved);
            if (err->code == 36) {
                tqv_error_destroy(err);
                info->unresolved_paths = 1;
                return nullptr;
            }
            return err;
        }
        vallist_add(&resolved, path);
        free(path);
    }
    for (const val *v = resolved; v; v = v->next)
        vallist_addsort(&info->datafiles, v->text);
    vallist_free(resolved);
    return nullptr;
}

tqv_error_t gather_backup(rman_script *script, rman_xlate_info_t *info)
{
    std::vector<backup_summary> summaries;
    summaries.reserve(64);
    tqv_error_t err = nullptr;
    std::vector<rman_backup *> backups;
    each_command(script, [&](rman_block *, rman_command *c) {
        if (c->type == RMAN_BACKUP)
            backups.push_back(static_cast<rman_backup *>(c->record));
    });
    summaries.resize(backups.size());
    for (size_t i = 0; i < backups.size() && !err; ++i) {
        err = logged(script->logger, "rman_xlate_gather_BACKUP_operand_info",
                     [&] { return gather_backup_operands(backups[i], summaries[i], info); });
        if (!err)
            logged(script->logger, "rman_xlate_gather_BACKUP_spec_info", [&]() -> tqv_error_t {
                gather_specs(script->logger, backups[i], summaries[i], info);
                return nullptr;
            });
    }
    if (err)
        return err;
    const backup_summary *first_walked = nullptr;
    for (auto s = summaries.rbegin(); s != summaries.rend(); ++s) {
        if (info->backup_type == 0) {
            info->backup_type = s->backup_type;
            info->backup_level = s->backup_level;
        } else if (s->backup_type &&
                   (s->backup_type != info->backup_type || s->backup_level != info->backup_level)) {
            info->inconsistent_entries = 1;
            break;
        }
        info->archivelog |= s->archivelog;
        info->database |= s->database;
        info->controlfile |= s->controlfile;
        if (first_walked && ((first_walked->has_filesperset != 0) != (s->has_filesperset != 0) ||
                             (first_walked->formats != nullptr) != (s->formats != nullptr) ||
                             (first_walked->has_skip != 0) != (s->has_skip != 0) ||
                             first_walked->tag.empty() != s->tag.empty())) {
            info->inconsistent_entries = 1;
            break;
        }
        if (s->has_filesperset) {
            info->filesperset_flag = 1;
            info->filesperset = s->filesperset;
        }
        for (const val *v = s->formats; v; v = v->next)
            vallist_addsort(&info->format, v->text);
        if (s->has_skip) {
            if (!first_walked) {
                info->skip_flag = 1;
                info->inaccessible = s->inaccessible;
                info->offline = s->offline;
                info->readonly = s->readonly;
            } else if (!info->skip_flag || info->inaccessible != s->inaccessible ||
                       info->offline != s->offline || info->readonly != s->readonly) {
                info->inconsistent_entries = 1;
            }
        }
        if (!s->tag.empty())
            set_text(&info->tag, s->tag.c_str());
        if ((err = logged(script->logger, "rman_xlate_add_datafile_paths",
                          [&] { return add_datafile_paths(*s, info); })))
            return err;
        for (const val *v = s->datafile_numbers; v; v = v->next)
            vallist_add(&info->datafiles, v->text);
        for (const val *v = s->tablespaces; v; v = v->next)
            vallist_add(&info->tablespaces, v->text);
        first_walked = &*s;
    }
    if (vallist_count(info->format) > 1)
        info->inconsistent_entries = 1;
    return nullptr;
}

struct channel_state {
    std::string name;
    attr *attrs = nullptr;
    bool has_send = false, used = false, released = false;
};

void merge_over(attr **into, const attr *from)
{
    for (const attr *a = from; a; a = a->next)
        attrlist_setlist(into, a->name, a->values);
}

tqv_error_t gather_send(rman_script *script, rman_xlate_info_t *info)
{
    static const char fn[] = "rman_xlate_gather_SEND_info";
    std::vector<channel_state> channels;  // oldest first
    tqv_error_t err = nullptr;
    bool inconsistent = false;
    auto find = [&](const char *name) -> channel_state * {
        for (auto c = channels.rbegin(); c != channels.rend(); ++c)
            if (c->name == text_of(name))
                return &*c;
        return nullptr;
    };
    auto parse_into = [&](const char *text, attr **into, bool keep_debug) -> tqv_error_t {
        attr *parsed = nullptr;
        if (tqv_error_t e = parms_string_to_attrlist(text, &parsed))
            return e;
        for (const attr *a = parsed; a; a = a->next)
            if (keep_debug || (strcasecmp(a->name, "QVR_DEBUG_FILE") != 0 &&
                               strcasecmp(a->name, "QVR_DEBUG_LEVEL") != 0))
                attrlist_setlist(into, a->name, a->values);
        attrlist_free(parsed);
        return nullptr;
    };
    each_command(script, [&](rman_block *, rman_command *c) {
        if (err || inconsistent)
            return;
        if (c->type == RMAN_ALLOCATE_CHANNEL) {
            auto *a = static_cast<rman_allocate_channel *>(c->record);
            if (!a->channel || !*a->channel) {
                err = nomem(fn);
                return;
            }
            channel_state ch{a->channel};
            attr *parms = nullptr, *sends = nullptr;
            for (alloc_operand *o = a->operands ? a->operands->first : nullptr; o && !err;
                 o = o->next) {
                if (o->kind == ALLOC_PARMS)
                    err = parse_into(static_cast<char *>(o->value), &parms, false);
                if (o->kind == ALLOC_SEND) {
                    ch.has_send = true;
                    err = parse_into(static_cast<char *>(o->value), &sends, true);
                }
            }
            if (ch.has_send)
                info->allocate_channel_contains_send = 1;
            merge_over(&parms, sends);
            attrlist_free(sends);
            ch.attrs = parms;
            channels.push_back(std::move(ch));
        } else if (c->type == RMAN_BACKUP) {
            auto *b = static_cast<rman_backup *>(c->record);
            std::vector<std::string> named;
            for (backup_operand *o = b->operands ? b->operands->first : nullptr; o; o = o->next)
                if (o->kind == BOP_CHANNEL)
                    named.push_back(text_of(static_cast<const char *>(o->value)));
            if (named.empty()) {
                for (channel_state &ch : channels)
                    if (!ch.released)
                        ch.used = true;
            }
            for (const std::string &n : named) {
                channel_state *ch = find(n.c_str());
                if (!ch) {
                    inconsistent = true;
                    return;
                }
                if (!ch->released)
                    ch->used = true;
            }
        } else if (c->type == RMAN_RELEASE_CHANNEL) {
            auto *r = static_cast<rman_release_channel *>(c->record);
            for (channel_state &ch : channels)
                if (ch.name == text_of(r->channel))
                    ch.released = true;
        } else if (c->type == RMAN_SEND) {
            auto *s = static_cast<rman_send *>(c->record);
            if (!s->attributes)
                return;
            if (s->parms)
                info->unsupported_parms = 1;
            std::vector<channel_state *> set;
            if (s->channels) {
                for (rman_string_node *n = s->channels->first; n; n = n->next) {
                    channel_state *ch = find(n->text);
                    if (!ch || ch->released) {
                        inconsistent = true;
                        return;
                    }
                    set.push_back(ch);
                }
            } else {
                if (s->device_types)
                    for (rman_string_node *n = s->device_types->first; n; n = n->next)
                        if (!is_sbt(n->text)) {
                            err = fail(fn, RMAN_XLATE_UNSUPPORTED, 65110,
                                       "We can only support device types 'sbt', 'sbttape' or "
                                       "'sbt_tape'.");
                            return;
                        }
                for (channel_state &ch : channels)
                    if (!ch.released)
                        set.push_back(&ch);
                if (set.empty()) {
                    inconsistent = true;
                    return;
                }
            }
            for (channel_state *ch : set) {
                if (!ch->used)
                    merge_over(&ch->attrs, s->attributes);
                else if (!attrlist_subset(s->attributes, ch->attrs)) {
                    inconsistent = true;
                    return;
                }
            }
        }
    });
    if (!err && inconsistent)
        info->inconsistent_entries = 1;
    if (!err && !inconsistent) {
        for (size_t i = channels.size(); i-- > 1;)
            if (channels[i].used && !attrlist_equal(channels[i].attrs, channels[i - 1].attrs)) {
                info->inconsistent_entries = 1;
                inconsistent = true;
                break;
            }
        if (!inconsistent)
            for (channel_state &ch : channels)
                if (ch.used) {
                    info->send_parms = attrlist_dup(ch.attrs);
                    break;
                }
    }
    for (channel_state &ch : channels)
        attrlist_free(ch.attrs);
    return err;
}

}  // namespace

tqv_error_t rman_xlate_info(rman_script *script, rman_xlate_info_t **info)
{
    static const char fn[] = "rman_xlate_info";
    if (!script)
        return fail(fn, RMAN_XLATE_NULL, 65098, "No RMAN script was specified.");
    tqv_logger_entry_msg(script->logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(script->logger, fn, err);
        return err;
    };
    if (!script->first)
        return done(fail(fn, RMAN_XLATE_EMPTY, 65099, "The RMAN script has no command blocks."));
    bool any = false;
    for (rman_block *b = script->first; b; b = b->next)
        any = any || b->first;
    if (!any)
        return done(fail(fn, RMAN_XLATE_EMPTY, 65100, "The RMAN script has no commands."));
    auto *record = static_cast<rman_xlate_info_t *>(calloc(1, sizeof(rman_xlate_info_t)));
    if (!record)
        return done(nomem(fn));
    struct Pass {
        const char *name;
        tqv_error_t (*run)(rman_script *, rman_xlate_info_t *);
    };
    tqv_error_t err = logged(script->logger, "rman_xlate_gather_CONNECT_info",
                             [&] { return gather_connect(script, record); });
    if (!err) {
        for (const Pass &pass : {Pass{"rman_xlate_gather_ALLOCATE_CHANNEL_info", gather_allocate},
                                 Pass{"rman_xlate_gather_BACKUP_info", gather_backup},
                                 Pass{"rman_xlate_gather_SEND_info", gather_send}}) {
            tqv_error_destroy(err);
            err = logged(script->logger, pass.name, [&] { return pass.run(script, record); });
            if (err && err->code == RMAN_XLATE_UNSUPPORTED)
                break;
        }
    }
    if (err && err->code == RMAN_XLATE_UNSUPPORTED) {
        rman_xlate_info_free(record);
        record = nullptr;
    }
    if (info)
        *info = record;
    else
        rman_xlate_info_free(record);
    return done(err);
}

void rman_xlate_info_free(rman_xlate_info_t *info)
{
    if (!info)
        return;
    vallist_free(info->format);
    free(info->tag);
    for (char *t : {info->target_user, info->target_password, info->target_service,
                    info->catalog_user, info->catalog_password, info->catalog_service})
        free(t);
    attrlist_free(info->send_parms);
    vallist_free(info->channels);
    attrlist_free(info->channel_debug_parms);
    vallist_free(info->tablespaces);
    vallist_free(info->datafiles);
    free(info);
}

void rman_xlate_info_print(tqv_logger_t logger, const rman_xlate_info_t *info)
{
    if (!logger || !info)
        return;
    auto yes = [](int32_t v) { return v == 1 ? "TRUE" : "FALSE"; };
    auto text = [](const char *t) { return t ? t : "NULL"; };
    auto secret = [](const char *t) { return t ? "******" : "NULL"; };
    tqv_logger_msg(logger, "\n");
    tqv_logger_msg(logger, "inconsistent_entries:\t%s\n", yes(info->inconsistent_entries));
    tqv_logger_msg(logger, "unsupported_parms:\t%s\n", yes(info->unsupported_parms));
    tqv_logger_msg(logger, "proxy:\t\t\t%s\n", yes(info->proxy));
    tqv_logger_msg(logger, "unresolved_paths:\t%s\n", yes(info->unresolved_paths));
    tqv_logger_msg(logger, "allocate_channel_contains_send:\t%s\n",
                   yes(info->allocate_channel_contains_send));
    tqv_logger_msg(logger, "filesperset_flag:\t%s\n", yes(info->filesperset_flag));
    tqv_logger_msg(logger, "filesperset:\t\t%" PRIu64 "\n", info->filesperset);
    if (info->format)
        tqv_logger_msg(logger, "format:\t\t\t%s\n", info->format->text);
    else
        tqv_logger_msg(logger, "format:\t\t\tNULL\n");
    tqv_logger_msg(logger, "skip_flag:\t\t%s\n", yes(info->skip_flag));
    tqv_logger_msg(logger, "inaccessible:\t\t%s\n", yes(info->inaccessible));
    tqv_logger_msg(logger, "offline:\t\t%s\n", yes(info->offline));
    tqv_logger_msg(logger, "readonly:\t\t%s\n", yes(info->readonly));
    tqv_logger_msg(logger, "tag:\t\t\t%s\n", text(info->tag));
    tqv_logger_msg(logger, "target_user:\t\t%s\n", text(info->target_user));
    tqv_logger_msg(logger, "target_password:\t%s\n", secret(info->target_password));
    tqv_logger_msg(logger, "target_service:\t\t%s\n", text(info->target_service));
    tqv_logger_msg(logger, "catalog_user:\t\t%s\n", text(info->catalog_user));
    tqv_logger_msg(logger, "catalog_password:\t%s\n", secret(info->catalog_password));
    tqv_logger_msg(logger, "catalog_service:\t%s\n", text(info->catalog_service));
    tqv_logger_msg(logger, "archivelog:\t\t%s\n", yes(info->archivelog));
    tqv_logger_msg(logger, "controlfile:\t\t%s\n", yes(info->controlfile));
    tqv_logger_msg(logger, "database:\t\t%s\n", yes(info->database));
    tqv_logger_msg(logger, "datafiles:\n");
    for (const val *v = info->datafiles; v; v = v->next)
        tqv_logger_msg(logger, "\t%s\n", v->text);
    tqv_logger_msg(logger, "tablespaces:\n");
    for (const val *v = info->tablespaces; v; v = v->next)
        tqv_logger_msg(logger, "\t%s\n", v->text);
    tqv_logger_msg(logger, "num_channels:\t\t%" PRIu64 "\n", info->num_channels);
    tqv_logger_msg(logger, "send_parms:\n");
    tqv_logger_attrlist(logger, info->send_parms);
    tqv_logger_msg(logger, "\n");
}
