// The recover command's entry and run.
#include "qvr/browser/ttyrecov.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjmount.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/browser/bbb_recover_ops.h"
#include "qvr/browser/directed.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/input_list.h"
#include "qvr/browser/interactive_start.h"
#include "qvr/browser/list_marking.h"
#include "qvr/browser/recover_options.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/recover_steps.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_job.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/browser/saveset/child_recovers.h"
#include "qvr/browser/saveset/saveset_retrieve.h"
#include "qvr/browser/saveset/ss_recover.h"
#include "qvr/browser/shell/browse_shell.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/server_info.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "backup/save/adhoc_joblog.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

const char *text_or_empty(const char *t)
{
    return t ? t : "";
}

void post_and_free(errinfo *e)
{
    msg_post(MSG_STDERR, e);
    err_free(e);
}

// The first -S value's save-set record, or none after its message.
ss_t *fetch_first(const char *text, int num_bad, const char *bad, int num_none, const char *none)
{
    qjui_t id{};
    uint64_t clone = 0;
    if (!ssid_parse(text, &id, &clone)) {
        msg_print(num_bad, 0, MSG_STDERR, bad, ARGDESC_STRING, text);
        return nullptr;
    }
    ss_t *ss = fetchss_id(&id, 1);
    if (!ss)
        msg_print(num_none, 0, MSG_STDERR, none, ARGDESC_STRING, text);
    return ss;
}

// The list run's tree: the session opened and the list's items and the operands
// marked.
errinfo *buildtree(const std::vector<std::string> &operands)
{
    recover_state *rs = recover_state_get();
    recover_step(STEP_TREE_BUILDING, text_or_empty(rs->client));
    // The list is opened first: one that cannot be read ends the build before
    // the server is asked anything.
    FILE *fp = nullptr;
    list_reader reader{nullptr, rs->list_file, 0};
    if (rs->list_file[0]) {
        fp = strcmp(rs->list_file, "-") == 0 || strcasecmp(rs->list_file, "stdin") == 0
                 ? stdin
                 : fopen(rs->list_file, "r");
        if (!fp)
            return msg_create(69924, 0, "Unable to open file \"%s\": %s\n", ARGDESC_FILE,
                              rs->list_file, ARGDESC_ERRSTR, strerror(errno));
        reader.fp = fp;
    }
    std::vector<char> path(RECOVER_PATH_MAX);
    if (!operands.empty())
        qj_strlcpy(path.data(), operands.front().c_str(), path.size());
    else
        qj_strlcpy(path.data(), "/", path.size());
    if (errinfo *e = recover_session_init(rs->client, rs->server, path.data(), rs->namespace_,
                                          rs->multistream ? 0 : 1)) {
        if (fp && fp != stdin)
            fclose(fp);
        return e;
    }
    list_marking_options o{rs->time_tagged_args != 0, rs->alt_walk != 0, rs->stop_on_error != 0};
    errinfo *e = mark_list_items(fp ? &reader : nullptr, operands, o);
    if (fp && fp != stdin)
        fclose(fp);
    return e;
}

// A save set whose "*BlockBasedBackup" values hold "Yes".
bool is_block_based(const ss_t *ss)
{
    const attr *a = attrlist_find(ss->ss_al, "*BlockBasedBackup");
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        if (strcasecmp(v->text, "Yes") == 0)
            return true;
    return false;
}

// A text copy the option record owns; false (after message 71239) when memory
// runs out.
bool copy_into(char **field, const char *text)
{
    *field = strdup(text);
    if (*field)
        return true;
    msg_print(71239, 0, MSG_STDERR, "Unable to allocate memory.\n");
    return false;
}

// The option record of the one block-based save set, from the run state and its
// record; none after the message that says why.
bbb_options *fill_bbb_options(const bbb_recover_ops *ops, const ss_t *ss)
{
    recover_state *rs = recover_state_get();
    bbb_options *o = ops->alloc_options();
    if (!o)
        return nullptr;
    o->target = rs->image_target;
    o->mount_mode = rs->mount_action;
    if (!copy_into(&o->saveset_name, text_or_empty(ss->ss_name)) ||
        !copy_into(&o->ssid, rs->first_ssid)) {
        ops->free_options(o);
        return nullptr;
    }
    o->is_vhdx = ops->is_vhdx_saveset(ss);
    o->bat_offset = ops->get_vhdx_bat_offset(ss);
    o->bat_length = ops->get_vhdx_bat_length(ss);
    o->start_volume_offset = ops->get_start_volume_offset(ss);
    o->backup_volume_length = ops->get_backup_volume_length(ss);
    o->saveset_size = ss->ss_size;
    o->save_time = ss->ss_time;
    o->answer = rs->overwrite_letter ? rs->overwrite_letter : 'E';
    if (rs->list_file[0]) {
        if (!copy_into(&o->input_file, rs->list_file)) {
            ops->free_options(o);
            return nullptr;
        }
        o->mount_mode = 2;
    }
    if (rs->relocate_given && !copy_into(&o->destination, text_or_empty(rs->relocate_dir))) {
        ops->free_options(o);
        return nullptr;
    }
    return o;
}

// The one block-based save set through the installed recover: the option record,
// the recover, its outcome and the time it took.
void one_block_based_run(const bbb_recover_ops *ops, const ss_t *ss)
{
    recover_state *rs = recover_state_get();
    const char *name = text_or_empty(ss->ss_name);
    const char *client = text_or_empty(rs->client && rs->client[0] ? rs->client : rs->local_host);
    recover_step(STEP_PLATFORM, name, rs->first_ssid, client);
    if (!is_bbb_supported_os()) {
        msg_print(179056, 0, MSG_STDERR,
                  "Restore of block based backups is not supported on this platform.");
        rs->exit_status = -1;
        return;
    }
    recover_step(STEP_OPTION_VALUES, name, rs->first_ssid, client);
    bbb_options *o = fill_bbb_options(ops, ss);
    if (!o) {
        rs->exit_status = -1;
        return;
    }
    const time_t start = qj_time(nullptr);
    DPRINTF(1, "Calling BBBRecover.\n");
    recover_step(STEP_BBB_START, name, rs->first_ssid, client);
    errinfo *e = ops->recover(rs->stop_on_error, o, rs->server);
    const time_t end = qj_time(nullptr);
    ops->free_options(o);
    if (e) {
        msg_print(179062, 0, MSG_STDERR,
                  "Unable to perform the recovery of the block based backup save set '%s'.\n",
                  ARGDESC_STRING, rs->first_ssid);
        msg_print(179063, 0, MSG_STDERR, "Recovery of the save set failed with an error: %s.\n",
                  ARGDESC_STRING, e->text ? e->text : "");
        err_free(e);
        rs->exit_status = -1;
        return;
    }
    msg_print(179061, 0, MSG_STDOUT,
              "Recovery of the block based backup save set '%s' completed successfully.\n",
              ARGDESC_STRING, rs->first_ssid);
    const long long elapsed = std::max<long long>(1, static_cast<long long>(end - start));
    msg_print(155692, 0, MSG_STDOUT,
              "Total time taken for recovery of the save set %s : %d hr(s) %02d min(s) %02d "
              "sec(s)\n",
              ARGDESC_STRING, rs->first_ssid, ARGDESC_INT, std::to_string(elapsed / 3600).c_str(),
              ARGDESC_INT, std::to_string(elapsed / 60 % 60).c_str(), ARGDESC_INT,
              std::to_string(elapsed % 60).c_str());
    rs->exit_status = 0;
}

// Block-based save sets: several go to one child recover each; one alone goes to
// the block-based recover when the program carries it.
void block_based_run(const ss_t *first)
{
    recover_state *rs = recover_state_get();
    int count = 0;
    for (const val *v = rs->ssid_list; v; v = v->next)
        ++count;
    const bbb_recover_ops *ops = bbb_recover_installed();
    if (count < 2 && ops) {
        one_block_based_run(ops, first);
        return;
    }
    if (count < 2) {
        msg_print(179062, 0, MSG_STDERR,
                  "Unable to perform the recovery of the block based backup save set '%s'.\n",
                  ARGDESC_STRING, rs->first_ssid);
        msg_print(179063, 0, MSG_STDERR, "Recovery of the save set failed with an error: %s.\n",
                  ARGDESC_STRING, "the block-based recover is not available");
        rs->exit_status = -1;
        return;
    }
    msg_print(179051, 0, MSG_STDOUT, "Files from multiple save sets have been selected.\n");
    recover_step(STEP_SEVERAL_SAVESETS, text_or_empty(rs->client));
    const int total = rs->relocate_given ? 10 : 9;
    msg_print(179751, 0, MSG_STDERR,
              "This is the main recovery with PID %d that invokes multiple recoveries for files "
              "selected from each specified save set. Updating the total number of steps for the "
              "main recovery from %d to %d.\n",
              ARGDESC_INT, std::to_string(rs->pid).c_str(), ARGDESC_INT,
              std::to_string(rs->step_total).c_str(), ARGDESC_INT, std::to_string(total).c_str());
    rs->step_total = total;
    if (errinfo *e = run_ssid_recovers(rs->server, rs->ssid_list, rs->relocate_dir,
                                       rs->list_file)) {
        msg_print(179054, 0, MSG_STDERR,
                  "Unable to perform recovery of the block based backup. Reason: %s.\n",
                  ARGDESC_STRING, e->text ? e->text : "");
        err_free(e);
        rs->exit_status = -1;
        return;
    }
    msg_print(140420, 0, MSG_STDOUT,
              "Recovery of files from multiple save sets completed successfully.\n");
    rs->exit_status = 0;
}

void release_run()
{
    recover_state *rs = recover_state_get();
    if (exclude_enabled())
        reset_exclude();
    recover_state_reset();
    (void)rs;
}

// One run of the recover program and the values its steps share. A step
// that fails sets the exit status and failed, which ends the run.
struct recover_run {
    recover_state *rs;
    const char *prog;
    bool failed = false;
    ss_t *first = nullptr;
    // -c, as the save-set mode must know it (the client is filled in later).
    bool client_given = false;
    std::vector<std::string> operands{};
    const char *client_text = "";
    bool list_dispatch = false;
    // "*BlockBasedBackup" has a value: no ad hoc job log is kept for the save set.
    bool bbb_attribute = false;

    void end_run(int status)
    {
        rs->exit_status = status;
        failed = true;
    }
    void parse_command_line(int argc, char **argv);
    void exclusions_and_input();
    void check_target_and_mmdb();
    void fetch_first_saveset();
    void check_first_ssid();
    void start_job();
    void set_up_ssids();
    void set_browse_dir();
    void relocate();
    void recover_saveset_mode();
    void recover_list();
    int finish();
};

// The options and the operands; a wrong command line answers before any
// server is asked.
void recover_run::parse_command_line(int argc, char **argv)
{
    recover_step(STEP_START, rs->local_host);
    rs->flat_relocate = 0;
    rs->multistream = 0;
    const recover_parse_result parsed = recover_parse_options(argc, argv);
    client_given = rs->client != nullptr;
    for (int i = optind; i < argc; ++i)
        operands.emplace_back(argv[i]);
    if (parsed == RECOVER_PARSE_FAILED) {
        end_run(255);
    } else if (parsed == RECOVER_PARSE_USAGE) {
        recover_usage(prog);
        end_run(255);
    } else if (errinfo *e = check_server_independent_recover()) {
        post_and_free(e);
        end_run(255);
    }
    client_text = text_or_empty(rs->client);
}

// The exclusion files, and the input of a graphical caller.
void recover_run::exclusions_and_input()
{
    if (rs->server_independent) {
        if (!rs->server)
            rs->server = strdup(rs->local_host);
        if (!rs->client)
            rs->client = strdup(rs->local_host);
    }
    if (rs->first_ssid[0])
        recover_step(STEP_EXCLUSION_SAVESET, rs->first_ssid, client_text);
    else
        recover_step(STEP_EXCLUSION_FILES, client_text);
    if (exclude_file_count() > 0) {
        if (rs->directed && exclude_files_relative()) {
            msg_print(179734, 0, MSG_STDERR,
                      "For directed recovery, specify the full pathnames for the exclusion "
                      "files.\n");
            rs->usage_error = 1;
        } else if (!load_exclude_files()) {
            rs->usage_error = 1;
        }
    }
    if (!recover_open_gui_input())
        end_run(255);
    else
        recover_line_buffer_output();
}

// The server, a directed recover's target and the media database.
void recover_run::check_target_and_mmdb()
{
    if (!rs->server && !rs->server_independent)
        rs->server = qvr_findserver(rs->local_host, nullptr, rs->debug_level > 1);
    if (rs->directed && !rs->usage_error) {
        if (rs->noop_count > 0) {
            msg_print(179735, 0, MSG_STDERR, "The -n option is not valid with the -R option.\n");
            rs->usage_error = 1;
        } else {
            recover_step(STEP_REMOTE_TARGET, text_or_empty(rs->recover_target), rs->first_ssid,
                         client_text);
            const char letter = rs->overwrite_letter;
            if (!qvr_is_valid_client(rs->server, rs->recover_target)) {
                msg_print(67088, 0, MSG_STDERR,
                          "Recover target %s is not properly configured on Corvane server %s\n",
                          ARGDESC_STRING, text_or_empty(rs->recover_target), ARGDESC_STRING,
                          text_or_empty(rs->server));
                end_run(255);
            } else if (!is_client_ndmp(rs->server, rs->recover_target) &&
                       !(letter == 'N' || letter == 'O' || letter == 'R' || letter == 'Y')) {
                msg_print(97650, 0, MSG_STDERR,
                          "For directed recovers, the -i flag must be supplied. Valid arguments "
                          "are R, N, O or Y.\n");
                rs->usage_error = 1;
            } else if (rs->stop_on_error) {
                msg_print(6540, 0, MSG_STDERR,
                          "For directed recovers, the -u flag is not valid.\n");
                rs->usage_error = 1;
            }
        }
    }
    if (rs->first_ssid[0])
        recover_step(STEP_MMDB_SAVESET, text_or_empty(rs->server), rs->first_ssid, client_text);
    else
        recover_step(STEP_MMDB_FILES, text_or_empty(rs->server), client_text);
    if (rs->ssid_list || rs->annotation_list) {
        mmdb_server(rs->server);
        mmdb_control(1);
        if (mmdb_getstatus() < 0) {
            errinfo *why = mmdb_get_error();
            msg_print(69926, 0, MSG_STDERR, "Cannot contact media database on %s: %s\n",
                      ARGDESC_STRING, text_or_empty(rs->server), ARGDESC_STRING,
                      why && why->text ? why->text : "");
            end_run(255);
        }
    }
}

// The first save set named by id, which sets the count of steps.
void recover_run::fetch_first_saveset()
{
    if (rs->first_ssid[0]) {
        first = fetch_first(rs->first_ssid, 179739, "Save set ID '%s' is invalid.\n", 179740,
                            "Unable to find a save set with the save set ID '%s'.\n");
        if (!first)
            end_run(255);
        else
            choose_step_total_for_saveset(first);
    } else {
        choose_step_total_without_saveset();
    }
}

void print_bbb_usage()
{
    if (const bbb_recover_ops *ops = bbb_recover_installed())
        ops->usage();
}

// The first save set's id and record taken afresh, and the arguments a block-based
// save set allows.
void recover_run::check_first_ssid()
{
    if (!(rs->first_ssid[0] && !indexbr_get()->retrieve_mode))
        return;
    recover_step(STEP_SSID_CHECK, rs->first_ssid, client_text);
    qjui_t id{};
    uint64_t clone = 0;
    if (!ssid_parse(rs->first_ssid, &id, &clone)) {
        msg_print(179043, 0, MSG_STDERR, "Save set ID '%s' is not valid.\n", ARGDESC_STRING,
                  rs->first_ssid);
        end_run(255);
        return;
    }
    recover_step(STEP_SSID_RECORD, rs->first_ssid, client_text);
    if (first)
        ss_rec_free(first);
    first = fetchss_id(&id, 1);
    if (!first) {
        msg_print(91206, 0, MSG_STDERR, "No Saveset found with saveset ID %s\n", ARGDESC_STRING,
                  rs->first_ssid);
        end_run(255);
        return;
    }
    const char *bbb = attrlist_getvalue(first->ss_al, "*BlockBasedBackup");
    bbb_attribute = bbb && *bbb;
    if (bbb_attribute && (!operands.empty() || rs->usage_error)) {
        msg_print(176883, 0, MSG_STDERR, "An error occurred in parsing the arguments.\n");
        print_bbb_usage();
        end_run(255);
        return;
    }
    const bool block_based = bbb_attribute && is_block_based(first);
    const char *winvane = attrlist_getvalue(first->ss_al, "*BlockBasedBackup Winvane APP");
    if ((winvane && *winvane) || !block_based || !rs->interactive) {
        if (rs->file_level_bbb && !block_based) {
            msg_print(177854, 0, MSG_STDERR,
                      "The -w option must not be specified for recovery of non-block based "
                      "backup save sets.\n");
            rs->usage_error = 1;
        }
    } else if (!rs->image_target && !rs->file_level_bbb && rs->mount_action == 3) {
        // A -k mount, unmount or list names what to do with the image as well.
        msg_print(176884, 0, MSG_STDERR,
                  "The -w option must be specified for file level recovery of block based "
                  "backup save sets.\n");
        print_bbb_usage();
        end_run(255);
    }
}

// The recover job at the job daemon.
void recover_run::start_job()
{
    if (!(!rs->ui_variant && (!rs->interactive || rs->saveset_mode) && !rs->server_independent))
        return;
    recover_step(STEP_JOB, client_text);
    if (!bbb_attribute)
        adhoc_joblog_start();
    if (!rs->list_from_k) {
        if (errinfo *e = recover_job_start(rs->server)) {
            if (rs->verbose > 1)
                msg_print(0, 0, MSG_STDERR,
                          "Warning: Failed to initialize recover job with qvrjobd: %s\n",
                          ARGDESC_STRING, e->text ? e->text : "");
            err_free(e);
        } else {
            rs->job_started = 1;
            if (adhoc_joblog_is_active()) {
                qvr_t *t = get_qvr_t_varp();
                adhoc_joblog_finish(t->ssnchn, t->jobid);
            }
        }
    }
}

// Every save set named by id or by annotation.
void recover_run::set_up_ssids()
{
    for (val *v = rs->annotation_list; v && !failed && !rs->usage_error; v = v->next) {
        if (errinfo *e = annotation_recover_setup(rs->server, v->text)) {
            post_and_free(e);
            end_run(255);
        }
    }
    for (val *v = rs->ssid_list; v && !failed && !rs->usage_error; v = v->next) {
        if (errinfo *e = ssid_recover_setup(rs->server, v->text)) {
            post_and_free(e);
            end_run(255);
        }
    }
}

// The directory the browse starts in.
void recover_run::set_browse_dir()
{
    if (rs->directed && !rs->usage_error) {
        setHome("/");
        indexbr_from_index_path("/", rs->browse_dir, sizeof rs->browse_dir);
    } else if (!setHome(nullptr)) {
        msg_print(179048, 0, MSG_STDERR, "Unable to obtain the current working directory.\n");
        end_run(255);
    } else {
        from_native_path(getHome(), rs->browse_dir, sizeof rs->browse_dir);
    }
}

// The relocation directory, the destination every entry is written below.
void recover_run::relocate()
{
    if (!(rs->relocate_given && rs->relocate_dir))
        return;
    if (!rs->server_copy && rs->server)
        rs->server_copy = strdup(rs->server);
    if (!rs->client)
        rs->client = strdup(rs->local_host);
    recover_step(STEP_RELOCATION, rs->relocate_dir, text_or_empty(rs->client));
    std::vector<char> dir(RECOVER_PATH_MAX);
    from_native_path(rs->relocate_dir, dir.data(), dir.size());
    if (set_recover_destination(dir.data()) != 0) {
        msg_print(43668, 0, MSG_STDERR, "Cannot relocate to directory %s: %s\n", ARGDESC_STRING,
                  rs->relocate_dir, ARGDESC_STRING, strerror(errno));
        end_run(255);
    }
}

// The save-set mode: whole save sets, directed or here, block-based or not.
void recover_run::recover_saveset_mode()
{
    const bool image_target = rs->image_target && rs->image_target[0] &&
                              rs->image_target[0] != ' ' && rs->image_target[0] != '\t';
    if (rs->usage_error || (!rs->saveset_mode && !image_target)) {
        list_dispatch = true;
    } else if (!rs->saveset_mode) {
        msg_print(204035, 0, MSG_STDERR,
                  "Image recovery target volume for block based backup was specified, but save "
                  "set ID (or clone ID) was not specified.\n");
        end_run(255);
    } else {
        rs->exit_status = 0;
        if (client_given || rs->time_given || rs->namespace_given) {
            rs->usage_error = 1;
            list_dispatch = true;
        } else if (rs->directed) {
            std::vector<char *> ops;
            for (std::string &p : operands)
                ops.push_back(p.data());
            ops.push_back(nullptr);
            const char *word = itoitype(static_cast<uint32_t>(rs->namespace_));
            if (errinfo *e = directed_recover(rs->server_copy ? rs->server_copy : rs->server,
                                              rs->client, rs->recover_target, rs->relocate_dir,
                                              word, 1, nullptr, rs->ssid_list, ops.data(),
                                              rs->passphrase_list, rs->noop_count,
                                              rs->debug_level)) {
                msg_print(179753, 0, MSG_STDERR, "Unable to recover the save sets: %s.\n",
                          ARGDESC_STRING, e->text ? e->text : "");
                err_free(e);
                rs->exit_status = -1;
                failed = true;
            }
        } else {
            *getPerm() = indexbr_get()->retrieve_mode && public_archives_enabled(rs->server) ? 1
                                                                                             : 3;
            if (rs->relocate_given)
                recover_step_silent();
            if (first)
                recover_step(STEP_BBB_CHECK_SAVESET, text_or_empty(first->ss_name), rs->first_ssid,
                             client_text);
            const bbb_recover_ops *bbb = bbb_recover_installed();
            if (first && (bbb ? bbb->is_bbb_ssid(first) : is_block_based(first))) {
                block_based_run(first);
                failed = rs->exit_status != 0;
            } else {
                if (first)
                    recover_step(STEP_FS_SAVESET_RECORD, text_or_empty(first->ss_name),
                                 rs->first_ssid, client_text);
                else
                    recover_step(STEP_FS_SAVESET_BARE);
                std::vector<char *> paths;
                for (std::string &p : operands)
                    paths.push_back(p.data());
                paths.push_back(nullptr);
                uint32_t result = 0;
                errinfo *e = recover_savesets(paths.data(), rs->stop_on_error, &result,
                                              rs->relocate_dir);
                rs->exit_status = static_cast<int32_t>(result);
                if (e) {
                    if (rs->exit_status == 0)
                        rs->exit_status = -1;
                    msg_print(179753, 0, MSG_STDERR, "Unable to recover the save sets: %s.\n",
                              ARGDESC_STRING, e->text ? e->text : "");
                    err_free(e);
                    failed = true;
                } else {
                    rs->exit_status = clamp_exit_status(rs->exit_status);
                }
            }
        }
    }
}

// A staging pool only a save set named by -S can use: a browse says it goes unused,
// as the save-set recover does.
void say_pool_unused(const recover_state *rs)
{
    if (rs->staging_pool_given && rs->staging_pool)
        msg_print(0, 0, MSG_STDERR,
                  "Ignoring '-l %s': only block-based save sets named by -S are staged\n",
                  ARGDESC_STRING, rs->staging_pool);
}

// Files named on the command line, directed or here, or the interactive shell.
void recover_run::recover_list()
{
    if (!list_dispatch)
        return;
    const bool usage = rs->usage_error ||
                       (!rs->interactive && operands.empty() && !rs->list_file[0]) ||
                       (rs->interactive && (operands.size() > 1 || rs->list_file[0]));
    if (!usage)
        say_pool_unused(rs);
    if (usage) {
        recover_usage(prog);
        end_run(255);
    } else if (!rs->interactive) {
        if (rs->relocate_given)
            recover_step_silent();
        recover_step(STEP_FILE_LEVEL, client_text);
        if (errinfo *e = buildtree(operands)) {
            post_and_free(e);
            end_run(254);
        } else if (rs->directed) {
            browse_entry *root = rs->browse_root;
            const char *word = itoitype(static_cast<uint32_t>(rs->namespace_));
            if (errinfo *r = directed_recover(rs->server_copy ? rs->server_copy : rs->server,
                                              rs->client, rs->recover_target, rs->relocate_dir,
                                              word, root ? root->e_namespace : 1, root, nullptr,
                                              nullptr, rs->passphrase_list, rs->noop_count,
                                              rs->debug_level)) {
                msg_print(67095, 0, MSG_STDERR, "Failed to execute directed recover: %s\n",
                          ARGDESC_STRING, r->text ? r->text : "");
                err_free(r);
                end_run(-1);
            } else {
                rs->exit_status = 0;
            }
        } else {
            if (rs->namespace_ == 3)
                *getPerm() = public_archives_enabled(rs->server) ? 1 : 3;
            int result = 0;
            if (errinfo *r = recoverfiles(rs->stop_on_error, 1, nullptr, &result)) {
                msg_print(67847, 0, MSG_STDERR, "Failed to recover files: %s\n", ARGDESC_STRING,
                          r->text ? r->text : "");
                err_free(r);
                end_run(254);
            } else {
                rs->exit_status = clamp_exit_status(result);
            }
        }
    } else {
        const interactive_result r = run_interactive(operands, client_given);
        rs->exit_status = r.status;
        failed = r.failed;
    }
}
// The last step's line, the job's completion and the run's records freed.
int recover_run::finish()
{
    if (failed) {
        recover_step(STEP_FAILURE, rs->local_host);
    } else {
        if (!rs->interactive || indexbr_get()->retrieve_mode)
            recover_step_silent();
        recover_step(STEP_SUCCESS, rs->local_host);
    }
    set_acl_passthrough(0);
    if (rs->job_started && !rs->list_from_k) {
        if (errinfo *e = recover_job_complete(rs->exit_status != 0)) {
            if (rs->verbose > 0)
                msg_print(80318, 0, MSG_STDERR, "Encountered an error finalizing recover job: %s\n",
                          ARGDESC_STRING, e->text ? e->text : "");
            err_free(e);
        }
    }
    if (first)
        ss_rec_free(first);
    const int status = rs->exit_status;
    indexbr_entry_done();
    release_run();
    return status;
}

}  // namespace

int ttyrecov(int argc, char **argv)
{
    recover_state_start_run();
    recover_state *rs = recover_state_get();
    if (!rs->local_host[0])
        gethostname(rs->local_host, sizeof rs->local_host - 1);
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        recover_usage(argc > 0 ? argv[0] : "recover");
        release_run();
        return 0;
    }
    recover_run run{rs, argc > 0 ? argv[0] : "recover"};
    // The media recover program keeps its own signal handlers; every other run, in the same
    // process or not, gets the retrieval's.
    set_cancel_handlers(strcasecmp(run.prog, "qvrmedi_recover") != 0);
    run.parse_command_line(argc, argv);
    for (auto step :
         {&recover_run::exclusions_and_input, &recover_run::check_target_and_mmdb,
          &recover_run::fetch_first_saveset, &recover_run::check_first_ssid,
          &recover_run::start_job, &recover_run::set_up_ssids, &recover_run::set_browse_dir,
          &recover_run::relocate, &recover_run::recover_saveset_mode, &recover_run::recover_list}) {
        if (run.failed)
            break;
        (run.*step)();
    }
    return run.finish();
}
