// krixdocrestore: the newest backup of one Notes database (up to a recover
// time) restored into a temporary area, its transaction logs replayed, the
// documents the live database lost copied back, the copy deleted.
//
// State: one notes_doc_t per process, used by its one thread; recoverPaths,
// phrases and the parameter list are owned; recov is the data-path context
// with krixdocrestore's target steps; recoverTime is -1 until a -t time.
#pragma once

#include <cstdint>
#include <string>

#include "lotus/recov_ctx.h"

struct notes_doc_t {
    explicit notes_doc_t(tqv_logger_t logger_in);
    ~notes_doc_t();
    notes_doc_t(const notes_doc_t &) = delete;
    notes_doc_t &operator=(const notes_doc_t &) = delete;

    tqv_parms_list_t *parms = nullptr;  // owned
    std::string client;
    int64_t debugLevel = 0;
    std::string tempArea;         // QVR_RELOCATION_DEST, else the applications' tmp directory
    val *recoverPaths = nullptr;  // owned; the first is the live database
    std::string server;
    int64_t recoverTime = -1;
    int32_t deleteAfterRestore = 1;
    std::string configFile;
    val *phrases = nullptr;  // owned
    std::string debugFile;
    qxlotus_recov_t recov;
    tqv_logger_t logger;  // borrowed
};

// krixdocrestore's target steps: the temporary area and the object's last
// name component; a log keeps its temporary name.
extern const qxlotus_recov_target Doc_restore_target;

// The whole program: 0 restored, 36 failed, 1 without a logger.
int notes_doc_main(int argc, char **argv);
void notes_doc_usage();
// Options, configuration file, environment, fields, checks, environment
// for Notes and the data-path context; the first failure is the result.
errinfo *notes_doc_get_parameters(notes_doc_t *ctx, int argc, char **argv);
errinfo *notes_doc_getopt(notes_doc_t *ctx, int argc, char **argv);
errinfo *notes_doc_verify_server_and_client(notes_doc_t *ctx);
// 28975 without a database, 28976 without a recover time.
errinfo *notes_doc_check_parameters(notes_doc_t *ctx);
// Restore, replay, copy; the temporary copy is deleted only after a
// successful copy with QVR_DELETE_AFTER_RESTORE. Exceptions become the result.
errinfo *performRestore(notes_doc_t *ctx);
// The first item of the recover paths restored into the temporary area and
// its logs replayed; *restored (the caller frees) the save record's file
// name. Not found when the paths give no item.
errinfo *RestoreFile(qxlotus_recov_t *ctx, char **restored);
// Sets the interrupt flag the document comparisons test.
void notes_doc_signal_handler(int signal_number);
