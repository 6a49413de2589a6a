// The agent record's life: creation, owned texts and the final release.
#include "backup/oracle/qxora_agent.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "backup/oracle/rmanrun/qxora_rman_script.h"

// Allocates the agent record, replaces its owned texts, and releases it with everything it owns.
// qxora_agent_create hands out a zeroed record, so a text slot starts as null and can go straight
// to qxora_agent_set_text. qxora_agent_destroy undoes it all: it wipes the passwords through
// qxora_agent_clear_credentials, then frees the remaining texts, the lists, the script object and
// the record itself.
qxora_agent_t *qxora_agent_create(tqv_logger_t logger, tqv_logger_t debug_logger, char **argv)
{
    auto *a = static_cast<qxora_agent_t *>(calloc(1, sizeof(qxora_agent_t)));
    if (!a)
        return nullptr;
    a->logger = logger;
    a->debug_logger = debug_logger;
    a->argv = argv;
    a->asof_time = -1;
    a->since_time = -1;
    a->rman_start = -1;
    a->rman_end = -1;
    // Zero is a valid descriptor, so -1 marks none open; the capture's teardown tests out_fd
    // before it restores anything.
    a->out_fd = -1;
    a->saved_stdout = -1;
    a->saved_stderr = -1;
    return a;
}

// Copies text before freeing the old value, so text may point into *slot itself, and a failed copy
// leaves the old value in place.
int qxora_agent_set_text(char **slot, const char *text)
{
    char *copy = text ? strdup(text) : nullptr;
    if (text && !copy)
        return 0;
    free(*slot);
    *slot = copy;
    return 1;
}

void qxora_agent_clear_secret(char **slot)
{
    if (*slot) {
        // explicit_bzero is not optimised away, as a plain memset just before free can be.
        explicit_bzero(*slot, strlen(*slot));
        free(*slot);
        *slot = nullptr;
    }
}

void qxora_agent_clear_credentials(qxora_agent_t *a)
{
    for (char **s : {&a->target_user, &a->target_service, &a->catalog_user, &a->catalog_service}) {
        free(*s);
        *s = nullptr;
    }
    qxora_agent_clear_secret(&a->target_password);
    qxora_agent_clear_secret(&a->catalog_password);
}

void qxora_agent_destroy(qxora_agent_t *a)
{
    if (!a)
        return;
    qxora_agent_clear_credentials(a);
    char **texts[] = {&a->date_file,
                      &a->saveset_name,
                      &a->client,
                      &a->group,
                      &a->masquerade,
                      &a->server,
                      &a->browse_time_text,
                      &a->retention_time_text,
                      &a->data_volume_pool,
                      &a->vss_options,
                      &a->oracle_home,
                      &a->oracle_user,
                      &a->oracle_sid,
                      &a->tns_admin,
                      &a->rman_arguments,
                      &a->path,
                      &a->database_name,
                      &a->connection_file,
                      &a->backup_piece_file,
                      &a->tmp_dir,
                      &a->precmd,
                      &a->postcmd,
                      &a->rman_script_path,
                      &a->msglog,
                      &a->proxy_log_path,
                      &a->dedup_node,
                      &a->qxpath,
                      &a->nls_lang};
    for (char **t : texts)
        free(*t);
    // The send text is wiped like a password, not just freed like the texts above.
    qxora_agent_clear_secret(&a->send_full);
    for (attr *l : {a->ruv_opts, a->proxy_attrs, a->rman_env, a->qvrkxo_attrs, a->rman_attrs,
                    a->script_attrs})
        attrlist_free(l);
    vallist_free(a->ruv_opts_values);
    vallist_free(a->backup_pieces);
    if (a->rman_script) {
        // Two steps: the destroy call does not free the object's own memory, which is done here.
        qxora_RMAN_script_destroy(a->rman_script);
        free(a->rman_script);
    }
    qxora_destroy_res_file(a->res_file);
    free(a);
}
