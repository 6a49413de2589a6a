// The call stack of an XBSA session and the call frame every XBSA routine
// runs in, over the session record (qxbsa_handle.h) and the messages that
// trace it.
#pragma once

#include "xbsa/qxbsa_handle.h"
#include "xbsa/qxbsa_message.h"

extern "C" {
int _qxbsa_enter(qxbsa_session_t *s, int id, ...);
int _qxbsa_return(qxbsa_session_t *s, int result, ...);
}

// Runs body inside the call frame of routine id: a bad handle answers BSA_RC_BAD_HANDLE and an
// entry the stack refuses its code, without running body; else body's result, as the frame
// returns it.
template <class Body>
int qxbsa_framed(qxbsa_session_t *s, int id, Body body)
{
    if (_qxbsa_check_bsahandle(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_enter(s, id))
        return r;
    return _qxbsa_return(s, body());
}

int _qxbsa_do_enter(qxbsa_session_t *s, qxbsa_sequence_t *stack, int id);
int _qxbsa_check_xbsa_sequence(qxbsa_session_t *s, qxbsa_sequence_t *stack, int id);
int _qxbsa_find_previous_xbsa_function(int *previous, int *index, const qxbsa_stack_entry *entries);
int _qxbsa_find_function(qxbsa_session_t *s, int *index, qxbsa_sequence_t *stack, int id);
int _qxbsa_push_function(qxbsa_session_t *s, qxbsa_sequence_t *stack, int id);
int _qxbsa_pop_function(qxbsa_session_t *s, qxbsa_sequence_t *stack, int result);
int _qxbsa_do_pop(qxbsa_session_t *s, int *popped, qxbsa_sequence_t *stack);
int _qxbsa_init_qxbsa_sequence_t(qxbsa_session_t *s, qxbsa_sequence_t *stack);
int _qxbsa_check_qxbsa_sequence_t(qxbsa_session_t *s, qxbsa_sequence_t *stack);
