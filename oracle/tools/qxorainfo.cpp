// krixpieceinfo: options, the piece files, the volume query and the
// disk-backup query with its printed report.
#include "oracle/tools/qxorainfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <getopt.h>
#include <strings.h>

#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/session/tqv_qx_sess.h"
#include "module/util/tqv_buffer.h"
#include "module/util/tqv_init.h"
#include "oracle/qxora_auth.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr int AREA_VOLS = 117;
constexpr int AREA_FILE = 118;
constexpr int AREA_MD = 111;
constexpr uint32_t ERR = MSG_STDERR;
inline constexpr char MD_NAME[] = "RMAN:/backup_metadata";

tqv_error_t check_args(const char *fn, const qxora_backup_piece_t *list, const char *server,
                       const char *client)
{
    if (!list)
        return tqv_error_raise(fn, AREA_VOLS, 13, 24288, "The backup piece list is empty.");
    if (!server || !*server)
        return tqv_error_raise(fn, AREA_VOLS, 13, 23880, "The QX server name is NULL.");
    if (!client || !*client)
        return tqv_error_raise(fn, AREA_VOLS, 13, 23881, "The QX client name is NULL.");
    return nullptr;
}

}  // namespace

void qxorainfo_usage(tqv_logger_t logger, const char *program)
{
    tqv_logger_msg(logger,
                   "\nusage: %s [-s server] [-c client] [volume_query_options | "
                   "disk_backup_query_options]\nvolume_query_options: [-f file_name] "
                   "backup_piece_1 backup_piece_2 ...\ndisk_backup_query_options: -L [-D dbname] "
                   "[-t time]",
                   program);
}

tqv_error_t qxorainfo_get_bps_from_file(tqv_logger_t logger, qxora_backup_piece_t **list,
                                        const char *file)
{
    static const char fn[] = "qxorainfo_get_bps_from_file";
    if (!list)
        return tqv_error_raise(fn, AREA_FILE, 3, 24255,
                               "INTERNAL ERROR: The pointer to the backup piece list is NULL.");
    if (!file || !*file)
        return tqv_error_raise(fn, AREA_FILE, 16, 24256, "The file name provided is NULL.");
    FILE *f = fopen(file, "re");
    if (!f)
        return tqv_error_raise(fn, AREA_FILE, 16, 31655, "The file '%s' could not be opened.",
                               ARGDESC_FILE, file);
    qxora_backup_piece_t *head = nullptr, **tail = &head;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        const size_t n = strlen(line);
        if (n && line[n - 1] == '\n')
            line[n - 1] = '\0';
        if (strstr(line, "%n")) {
            // The file's line is data, never a format.
            tqv_logger_msg(logger, "%s",
                           render_string(33014, nullptr,
                                         "\nFound invalid input '%%%%n'.  Skipping current line "
                                         "of %s.\n",
                                         ARGDESC_FILE, file));
            continue;
        }
        qxora_backup_piece_t *p = qxora_create_backup_piece(line, -1);
        if (!p)
            continue;
        *tail = p;
        tail = &p->next;
    }
    fclose(f);
    if (head) {
        qxora_destroy_backup_pieces(*list);
        *list = head;
    }
    return nullptr;
}

tqv_error_t qxora_backup_piece_get_volumes(qxora_backup_piece_t *list, const char *server,
                                           const char *client)
{
    static const char fn[] = "qxora_backup_piece_get_volumes";
    if (tqv_error_t err = check_args(fn, list, server, client))
        return err;
    tqv_index_t idx = tqv_index_create(nullptr, server, client, 25, 0);
    if (!idx)
        return tqv_error_create(fn, AREA_VOLS, TQV_ERR_NOMEM);
    tqv_error_t err = nullptr;
    for (qxora_backup_piece_t *p = list; p && !err; p = p->next) {
        tqv_free_ssinfo_t(p->ssinfo);
        p->ssinfo = nullptr;
        err = tqv_index_lookup(idx, p->name, p->save_time, 0,
                               TQV_INDEX_CFX | TQV_INDEX_SS | TQV_INDEX_VOLS, &p->ssinfo);
        if (err && err->code == TQV_ERR_NOT_FOUND) {
            tqv_error_destroy(err);
            err = nullptr;
        }
    }
    tqv_index_destroy(idx);
    return err;
}

tqv_error_t qxora_backup_piece_get_vols(qxora_backup_piece_t *list, const char *server,
                                        const char *client)
{
    static const char fn[] = "qxora_backup_piece_get_vols";
    if (tqv_error_t err = check_args(fn, list, server, client))
        return err;
    tqv_qx_sess_t sess = tqv_qx_sess_create(nullptr, server, client, "QXORA Restore Info Session",
                                            25, 0);
    if (!sess)
        return tqv_error_create(fn, AREA_VOLS, TQV_ERR_NOMEM);
    char user[256] = "";
    getusername(user, sizeof user);
    tqv_error_t err = tqv_qx_sess_open_mmd_restore(sess, user, nullptr, 25, nullptr,
                                                   static_cast<uint64_t>(-1), -1, 0, 0, nullptr, 1);
    if (!err && !qvr_volumes_supported())
        err = tqv_error_raise(fn, AREA_VOLS, 5, 24289,
                              "The QX server does not support the qvr_volume() call.");
    for (qxora_backup_piece_t *p = list; p && !err; p = p->next) {
        if (!p->ssinfo || !p->ssinfo->ss)
            continue;
        const ss_t *ss = p->ssinfo->ss;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &p->volumes);
        p->volumes = volumes_reply{};
        errinfo *e = nullptr;
        const bool wide = get_qvr_t_varp()->volumes_proc != 31;
        if (wide) {
            ssreq req{ss->ss_time, 0, ss->ss_size, 0};
            ssreqa reqs{1, &req};
            e = qvr_volumes(&reqs, &p->volumes);
        } else {
            ssreq32 req{static_cast<time_t>(ss->ss_time), 0,
                        static_cast<unsigned long>(ss->ss_size), 0};
            ssreqa32 reqs{1, &req};
            e = qvr_volumes32(&reqs, &p->volumes);
        }
        if (e) {
            err =
                tqv_error_raise(fn, AREA_VOLS, 5, wide ? 24290 : 24291,
                                wide ? "The call to qvr_volumes() failed with the message:\n\t%s"
                                     : "The call to qvr_volumes32() failed with the message:\n\t%s",
                                ARGDESC_STRING, e->text ? e->text : "");
            err_free(e);
        }
    }
    if (tqv_error_t c = tqv_qx_sess_close(sess, nullptr, err ? 1 : 0))
        tqv_error_destroy(c);
    tqv_qx_sess_destroy(sess);
    return err;
}

void qxorainfo_print_volumes(const qxora_backup_piece_t *list, tqv_logger_t logger)
{
    for (const qxora_backup_piece_t *p = list; p; p = p->next) {
        tqv_logger_msg(logger, "%s:", p->name ? p->name : "NULL");
        std::vector<std::string> vols;
        for (uint32_t i = 0; i < p->volumes.vr_disps.disp_len; ++i) {
            const char *text = p->volumes.vr_disps.disp_val[i].d_name;
            const std::string all = text ? text : "";
            for (size_t at = 0; at < all.size();) {
                size_t end = all.find(", ", at);
                if (end == std::string::npos)
                    end = all.size();
                std::string v = all.substr(at, end - at);
                v = v.substr(0, v.find(" at "));
                if (!v.empty())
                    vols.push_back(v);
                at = end + 2;
            }
        }
        if (vols.empty()) {
            tqv_logger_msg(
                logger, "%s",
                msg_lit_create(14118, "No volumes found in the media database...continuing.\n"));
        } else {
            const std::string t = p->ssinfo && p->ssinfo->ss
                                      ? std::to_string(p->ssinfo->ss->ss_time)
                                      : "0";
            for (const std::string &v : vols)
                tqv_logger_msg(logger, "\t%s (%s %s)", v.c_str(), msg_lit_create(5956, "save time"),
                               t.c_str());
        }
        tqv_logger_msg(logger, " ");
    }
}

int qxorainfo_compare_datafiles(const qxora_md_datafile *a, const qxora_md_datafile *b)
{
    const int c = strcasecmp(a->tablespace ? a->tablespace : "",
                             b->tablespace ? b->tablespace : "");
    return c ? c : strcasecmp(a->file_name ? a->file_name : "", b->file_name ? b->file_name : "");
}

int qxorainfo_compare_archlogs(const qxora_md_archlog *a, const qxora_md_archlog *b)
{
    return a->first_change < b->first_change ? -1 : a->first_change > b->first_change ? 1 : 0;
}

void qxorainfo_print_disk_backup_info(tqv_logger_t logger, qxora_backup_metadata *md,
                                      int64_t save_time)
{
    tqv_logger_msg(logger, "\t%s",
                   render_string(93086, nullptr, "Database name: %s", ARGDESC_STRING,
                                 md->db_name ? md->db_name : ""));
    char when[600] = "";
    i18n_date_time(static_cast<time_t>(save_time), when, sizeof when);
    tqv_logger_msg(logger, "\t%s",
                   render_string(93087, nullptr, "Backup time: %s", ARGDESC_STRING, when));
    tqv_logger_msg(logger, "\t%s:",
                   msg_lit_create(93088, "List of objects included in the same backup session"));
    tqv_logger_msg(logger, "\t%s", msg_lit_create(92943, "List of database files"));
    std::vector<qxora_md_datafile *> files;
    for (qxora_md_datafile *d = md->datafiles; d; d = d->next) {
        bool dup = false;
        for (const qxora_md_datafile *f : files)
            dup = dup || qxorainfo_compare_datafiles(f, d) == 0;
        if (!dup)
            files.push_back(d);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](auto *a, auto *b) { return qxorainfo_compare_datafiles(a, b) < 0; });
    if (files.empty())
        tqv_logger_msg(logger, "\t\t**%s**", msg_lit_create(2384, "None"));
    for (const qxora_md_datafile *d : files)
        tqv_logger_msg(logger, "\t\tLevel:%s,\tSCN:%s,\tName:%s,\tTablespace:%s",
                       d->incr_type ? d->incr_type : "",
                       std::to_string(d->checkpoint_change).c_str(),
                       d->file_name ? d->file_name : "", d->tablespace ? d->tablespace : "");
    if (md->controlfile)
        tqv_logger_msg(logger, "\t\t%s", msg_lit_create(92944, "Control file is included."));
    if (md->spfile)
        tqv_logger_msg(logger, "\t\t%s",
                       msg_lit_create(92945, "Server parameter file is included."));
    tqv_logger_msg(logger, "\t%s", msg_lit_create(92946, "List of archived redo logs"));
    std::vector<qxora_md_archlog *> logs;
    for (qxora_md_archlog *l = md->archlogs; l; l = l->next)
        logs.push_back(l);
    std::stable_sort(logs.begin(), logs.end(),
                     [](auto *a, auto *b) { return qxorainfo_compare_archlogs(a, b) < 0; });
    if (logs.empty())
        tqv_logger_msg(logger, "\t\t**%s**", msg_lit_create(2384, "None"));
    for (const qxora_md_archlog *l : logs)
        tqv_logger_msg(logger, "\t\tThread:%s,\tLow SCN:%s,\tNext SCN:%s",
                       std::to_string(l->thread).c_str(), std::to_string(l->first_change).c_str(),
                       std::to_string(l->next_change).c_str());
    tqv_logger_msg(logger, "\n\t%s:",
                   msg_lit_create(93089, "List of savesets generated by the same backup session"));
    for (const val *v = md->pieces; v; v = v->next)
        tqv_logger_msg(logger, "\t\t%s", v->text);
    tqv_logger_msg(logger, "\t%s", msg_lit_create(92948, "(SCN is Oracle System Change Number)"));
}

tqv_error_t qxorainfo_get_disk_backup_info(tqv_logger_t logger, const char *server,
                                           const char *client, const char *dbname,
                                           int64_t query_time)
{
    static const char fn[] = "qxorainfo_get_disk_backup_info";
    std::string name = MD_NAME;
    if (dbname && *dbname) {
        std::string upper = dbname;
        qj_strupper(upper.data());
        name += "_" + upper + "<0>";
    } else {
        tqv_logger_msg_level(logger, 5, "Database name is not provided.");
    }
    tqv_index_t idx = tqv_index_create(logger, server, client, 25, 0);
    if (!idx)
        return tqv_error_create(fn, AREA_MD, TQV_ERR_NOMEM);
    tqv_logger_msg_level(logger, 5, "The tqv_index_t handle has been created.");
    tqv_ssinfo_s *first = nullptr, *all = nullptr;
    tqv_error_t err = tqv_index_cfx_lookup(idx, name.c_str(), nullptr, &first, 6, query_time, 0);
    if (err && err->code == TQV_ERR_NOT_FOUND) {
        tqv_error_destroy(err);
        err = tqv_error_raise(fn, TQV_AREA_INDEX, 9, 98147,
                              "Could not locate the metadata save file '%s' on the Corvane server "
                              "'%s' for the client '%s'.",
                              ARGDESC_STRING, name.c_str(), ARGDESC_HOST, server, ARGDESC_STRING,
                              client);
    } else if (!err && (!first || !first->count)) {
        err = tqv_error_raise(fn, AREA_MD, 114, 93147, "Could not find a matching record.\n");
    }
    int64_t t = 0;
    if (!err) {
        // The newest record valid at the query time.
        const idxrec6 *rec = first->records[0];
        for (uint32_t i = 1; i < first->count; ++i)
            if (first->records[i]->sr_savetime > rec->sr_savetime)
                rec = first->records[i];
        t = rec->sr_savetime;
        tqv_logger_msg_level(logger, 5, "(save time = %s) %s", std::to_string(t).c_str(),
                             rec->sr_filename ? rec->sr_filename : "");
        err = tqv_index_cfx_lookup(idx, "", nullptr, &all, 1, t, 0);
        if (!err && (!all || !all->count))
            err = tqv_error_raise(fn, AREA_MD, 114, 93147, "Could not find a matching record.\n");
    }
    tqv_buffer_t *chunks = nullptr, *joined = nullptr;
    if (!err) {
        tqv_logger_msg_level(logger, 5, "Retrieved all the index records: %d",
                             static_cast<int>(all->count));
        for (int i = 0; !err; ++i) {
            const std::string tag = "<" + std::to_string(i) + ">";
            tqv_logger_msg_level(logger, 5, "Searching for continued record %s.", tag.c_str());
            const idxrec6 *found = nullptr;
            for (uint32_t k = 0; k < all->count && !found; ++k) {
                const idxrec6 *r = all->records[k];
                if (r->sr_savetime != 0 && r->sr_filename && strstr(r->sr_filename, tag.c_str()))
                    found = r;
            }
            if (!found)
                break;
            err = tqv_buffer_add(&chunks, found->sr_cattr.clientattr_len,
                                 found->sr_cattr.clientattr_val);
        }
        if (!err && !chunks)
            err = tqv_error_raise(fn, AREA_MD, 9, 98147,
                                  "Could not locate the metadata save file '%s' on the Corvane "
                                  "server '%s' for the client '%s'.",
                                  ARGDESC_STRING, (std::string(MD_NAME) + "<0>").c_str(),
                                  ARGDESC_HOST, server, ARGDESC_STRING, client);
        if (!err)
            err = tqv_buffer_join(&joined, chunks);
    }
    if (!err && joined) {
        XDR x{};
        qxora_backup_metadata_msg msg{};
        __qjmo_xdrmem_create(&x, reinterpret_cast<char *>(joined->data),
                             static_cast<int>(joined->length), XDR_DECODE);
        if (!xdr_backup_metadata_msg(&x, &msg) || !msg.metadata) {
            char xa[32], ma[32];
            snprintf(xa, sizeof xa, "%p", static_cast<void *>(&x));
            snprintf(ma, sizeof ma, "%p", static_cast<void *>(&msg));
            err = tqv_error_raise(fn, AREA_MD, 7, 92941,
                                  "The backup metadata could not be XDR'd.\n\txdrm: 0x%p\n\tmd: "
                                  "0x%p",
                                  ARGDESC_POINTER, xa, ARGDESC_POINTER, ma);
        } else {
            qxorainfo_print_disk_backup_info(logger, msg.metadata, t);
        }
        XDR f{};
        f.x_op = XDR_FREE;
        xdr_backup_metadata_msg(&f, &msg);
        free(msg.metadata);
    }
    tqv_buffer_destroy(chunks);
    tqv_buffer_destroy(joined);
    tqv_free_ssinfo_t(first);
    tqv_free_ssinfo_t(all);
    tqv_index_destroy(idx);
    return err;
}

int qxorainfo_program(int argc, char **argv)
{
    char *mes_dir = find_krix_mes_dir();
    errinfo *init = tqv_init("qvr-qxora", mes_dir, argc, argv);
    free(mes_dir);
    if (init) {
        msg_post(2, init);
        err_free(init);
        return 1;
    }
    tqv_logger_t logger = tqv_logger_create("stderr", TQV_LOG_NEWLINE, 0);
    const char *program = argv[0] ? argv[0] : "krixpieceinfo";
    const char opts[] = "+c:f:s:t:D:L";
    const qj_optscan scan = qj_scan_options(argc, argv, opts);
    if (scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, program);
        qxorainfo_usage(logger, program);
        tqv_logger_destroy(logger);
        return scan.kind == QJ_OPTSCAN_HELP ? 0 : 1;
    }
    char host[12288] = "";
    qj_getlocalhost(host, sizeof host);
    std::string server, client, dbname;
    int64_t query_time = -1;
    bool disk = false, from_file = false;
    qxora_backup_piece_t *pieces = nullptr;
    int status = -1;
    optind = 1;
    opterr = 0;
    for (int c; status < 0 && (c = getopt(argc, argv, opts)) != -1;) {
        switch (c) {
        case 's':
            server = optarg;
            break;
        case 'c':
            client = optarg;
            break;
        case 'D':
            dbname = optarg;
            break;
        case 'L':
            disk = true;
            break;
        case 't': {
            const time_t t = qvr_getdate(optarg);
            if (t == static_cast<time_t>(-1)) {
                msg_print(93148, 2, ERR, "Ignoring bad time value, '%s'.\n", ARGDESC_STRING,
                          optarg);
                query_time = qj_time(nullptr);
            } else {
                query_time = t;
            }
            break;
        }
        case 'f': {
            from_file = true;
            if (tqv_error_t err = qxorainfo_get_bps_from_file(logger, &pieces, optarg)) {
                tqv_logger_i18n_msg(logger, err);
                tqv_error_destroy(err);
            }
            break;
        }
        default:
            qxorainfo_usage(logger, program);
            status = 1;
        }
    }
    const int first = optind;
    optind = 1;
    if (status < 0 && disk && from_file) {
        msg_print(93149, 5, ERR,
                  "The '-f' and '-L' are mutually exclusive. Specify only one of these options.\n");
        qxorainfo_usage(logger, program);
        status = 1;
    }
    if (server.empty())
        server = host;
    if (client.empty())
        client = host;
    const bool operands = first < argc && argv[first][0];
    if (status < 0 && !operands && !disk) {
        msg_print(93150, 5, ERR,
                  "Either the volume_query_options or disk_backup_query_options option must be "
                  "provided.\n");
        qxorainfo_usage(logger, program);
        status = 1;
    } else if (status < 0 && operands && disk) {
        msg_print(92995, 5, ERR, "Unexpected arguments: '%s'.\n", ARGDESC_STRING, argv[first]);
        qxorainfo_usage(logger, program);
        status = 1;
    }
    if (status < 0) {
        // The environment's deadlines bound the queries' waits on the
        // server; one that is no number of seconds stops the run.
        if (errinfo *bad = mm_load_deadlines()) {
            msg_print(0, 5, ERR, "%s\n", ARGDESC_STRING, bad->text ? bad->text : "");
            err_free(bad);
            status = 1;
        }
    }
    if (status < 0) {
        qvrlib_init(server.c_str());
        product_whatinfo();
        // The SBT library's identity, whose key is never logged.
        qxora_sbt_authinit(server.c_str());
    }
    if (status < 0 && disk) {
        if (query_time == -1)
            query_time = qj_time(nullptr);
        if (tqv_error_t err = qxorainfo_get_disk_backup_info(logger, server.c_str(), client.c_str(),
                                                             dbname.c_str(), query_time)) {
            tqv_logger_i18n_msg(logger, err);
            tqv_error_destroy(err);
        }
        status = 0;
    } else if (status < 0) {
        qxora_backup_piece_t **tail = &pieces;
        while (*tail)
            tail = &(*tail)->next;
        for (int i = first; i < argc; ++i) {
            *tail = qxora_create_backup_piece(argv[i], -1);
            if (*tail)
                tail = &(*tail)->next;
        }
        if (tqv_error_t err = qxora_backup_piece_get_volumes(pieces, server.c_str(),
                                                             client.c_str())) {
            tqv_logger_i18n_msg(logger, err);
            tqv_error_destroy(err);
            status = 4;
        } else if ((err = qxora_backup_piece_get_vols(pieces, server.c_str(), client.c_str()))) {
            tqv_logger_i18n_msg(logger, err);
            tqv_error_destroy(err);
            status = 5;
        } else {
            qxorainfo_print_volumes(pieces, logger);
            status = 0;
        }
    }
    qxora_destroy_backup_pieces(pieces);
    tqv_logger_destroy(logger);
    if (errinfo *end = tqv_end())
        err_free(end);
    return status;
}
