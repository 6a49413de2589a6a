// The parse driver: one script file through the scanner and the grammar into
// the model, from a clean state every time.
#include <sys/stat.h>

#include <cstdlib>

#include "backup/oracle/rman/rman_parse_actions.h"
#include "backup/oracle/rman/rman_parse_state.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjprint.h"
#include "oracle/qxora_util.h"

namespace {

tqv_error_t not_opened(const char *name)
{
    return tqv_error_raise("rman_parse", RMAN_MODEL_AREA, RMAN_ERR_FILE, 127854,
                           "The file %s could not be opened.", ARGDESC_STRING, name);
}

void start_clean(rman_script *script)
{
    rman_parse_drop_pending();
    Rman_state = rman_parse_state{};
    Rman_state.script = script;
    Rman_state.line = 1;
}

}  // namespace

tqv_error_t rman_parse(rman_script_t *script)
{
    if (!script)
        return tqv_error_raise("rman_parse", RMAN_MODEL_AREA, RMAN_ERR_NULL, 65092,
                               "The RMAN script is NULL.");
    start_clean(script);
    // Only a regular file is a script: a directory would convert to an empty
    // copy and parse as an empty script.
    qj_stat_t sb{};
    if (qj_stat(script->file_name, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        Rman_state.script = nullptr;
        return not_opened(script->file_name);
    }
    char *utf8_path = nullptr;
    if (tqv_error_t err = mb_to_utf8_file(script->file_name, &utf8_path, nullptr)) {
        tqv_error_destroy(err);  // the script's own file is read instead
        utf8_path = nullptr;
    }
    const char *path = utf8_path ? utf8_path : script->file_name;
    tqv_error_t result = nullptr;
    FILE *input = qj_fopen(path, "r", 1);
    if (!input) {
        result = not_opened(script->file_name);
    } else {
        rman_scanner_restart(input);
        try {
            int accepted = rman_run_parser();
            if (!Rman_state.read_failed && accepted == 0 && !Rman_state.error)
                rman_parse_fail(rman_parse_flush_at_end());
        } catch (const rman_scanner_failure &) {
            Rman_state.read_failed = true;
        }
        if (Rman_state.read_failed) {
            // a read error or an oversized file: nothing past it was seen
            tqv_error_destroy(Rman_state.error);
            Rman_state.error = not_opened(script->file_name);
        }
        result = Rman_state.error;
        Rman_state.error = nullptr;
        Rman_state.input = nullptr;
        qj_fclose(input);
    }
    if (utf8_path) {
        qj_unlink(utf8_path);
        free(utf8_path);
    }
    Rman_state.script = nullptr;
    return result;
}

void rman_parse_reset()
{
    rman_parse_drop_pending();
    Rman_state.script = nullptr;
}
