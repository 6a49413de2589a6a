// Reading the backup-piece file and listing the disk backups.
#include "backup/oracle/qxora_pieces.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr char CLIENT_PREFIX[] = "client: ";

}  // namespace

void qxora_agent_read_backup_piece_file(qxora_agent_t *a, char **client)
{
    static const char fn[] = "qxora_agent_read_backup_piece_file";
    tqv_logger_entry_msg(a->debug_logger, fn);
    const char *path = a->backup_piece_file ? a->backup_piece_file : "";
    std::ifstream in(path);
    if (!in) {
        tqv_logger_msg(a->debug_logger, "Could not open the file %s (%d)", path, errno);
        tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
        return;
    }
    // A second reading (metadata, then staging) must not list a piece twice.
    vallist_free(a->backup_pieces);
    a->backup_pieces = nullptr;
    val *tail = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(CLIENT_PREFIX, 0) == 0) {
            if (client && !(*client && **client)) {
                free(*client);
                *client = strdup(line.c_str() + strlen(CLIENT_PREFIX));
            }
        } else if (!line.empty()) {
            vallist_append(&a->backup_pieces, &tail, line.c_str());
        }
    }
    tqv_logger_msg(a->debug_logger, "The backup_piece_file=%s", path);
    tqv_logger_msg(a->debug_logger, "The client=%s", client && *client ? *client : "");
    tqv_logger_msg(a->debug_logger, "The backup pieces are:");
    for (const val *v = a->backup_pieces; v; v = v->next)
        tqv_logger_msg(a->debug_logger, "\t%s", v->text);
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}
