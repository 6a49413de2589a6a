// The fixture base of the Lotus tests that run against the stand-in
// libnotes.so: a directory of the test's own (the stand-in's control
// directory), a logger, the Lotus parameter list and an open Notes session
// installed as the process's.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "backup/lotus/notes_sess.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/testfiles.h"

class NotesSessionTest : public testing::Test {
protected:
    // Makes the directory (stem names it) with the sub-directories given,
    // then the logger, the list and the session. Call through
    // ASSERT_NO_FATAL_FAILURE.
    void open_session(const char *stem, std::initializer_list<const char *> subdirs = {})
    {
        dir_ = testutil::make_temp_dir(stem);
        for (const char *d : subdirs)
            mkdir((dir_ + "/" + d).c_str(), 0700);
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms_, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
        ASSERT_EQ(notes_sess_create("krixsave", parms_, nullptr, 0, logger_, &session_), nullptr);
        Notes_session = session_;
    }
    void close_session()
    {
        Notes_session = nullptr;
        notes_sess_destroy(session_);
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        unsetenv("NOTES_STAND_DIR");
        testutil::remove_tree(dir_);
    }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
    notes_sess *session_ = nullptr;
};
