// The call stack of an XBSA session and the call frame every XBSA routine runs in.
#include "xbsa/qxbsa_session.h"

#include <cstring>
#include <initializer_list>

#include "xbsa/qxbsa_argtrace.h"
#include "xbsa/qxbsa_message.h"

namespace {

// Keeps a stack of the calls a session is running or has left open, and uses it to decide which
// XBSA routine may come next. _qxbsa_enter checks the order against the nearest XBSA entry, pushes
// the new call and traces it; _qxbsa_return traces the result and pops. A successful BSAInit,
// BSABeginTxn or BSACreateObject stays on the stack after it returns, so the stack doubles as the
// session's state. It fills downward: top is QXBSA_STACK_SIZE when empty and 0 when full. A call
// whose push succeeded needs its matching _qxbsa_return, or later order checks see a stale entry.
bool valid(qxbsa_session_t *s)
{
    return s && s->magic == QXBSA_MAGIC;
}

const char *name_of(int id)
{
    return qxbsa_function_name(id);
}

bool is_one_of(int id, std::initializer_list<int> ids)
{
    for (int i : ids)
        if (i == id)
            return true;
    return false;
}

// Tells when the order check empties the error list: on each call, only when the order is right,
// only when the previous XBSA call is BSAInit or BSABeginTxn, or not at all.
enum clearing { ALWAYS, WHEN_VALID, WHEN_P_INIT_OR_BEGIN, NEVER };

}  // namespace

// --- stack ---

int _qxbsa_init_qxbsa_sequence_t(qxbsa_session_t *s, qxbsa_sequence_t *stack)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!stack) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "sequence_p", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    memset(stack, 0, sizeof *stack);
    // Empty means top is one past the last slot, so the zeroed entries are not read as calls.
    stack->top = QXBSA_STACK_SIZE;
    stack->magic = QXBSA_MAGIC;
    return 0;
}

int _qxbsa_check_qxbsa_sequence_t(qxbsa_session_t *s, qxbsa_sequence_t *stack)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!stack || stack->magic != QXBSA_MAGIC) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "qxbsa_sequence_t",
                       stack ? "(has a bad magic number)" : "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    // QXBSA_STACK_SIZE itself is in range because it marks an empty stack. Code that reads
    // entries[top] must therefore test for it first.
    if (stack->top < 0 || stack->top > QXBSA_STACK_SIZE) {
        _qxbsa_message(s, QXBSA_RC_OUT_OF_RANGE, QXBSA_FORM_LONG, "qxbsa_sequence_t", 0,
                       static_cast<int>(stack->top), QXBSA_STACK_SIZE);
        return QXBSA_RC_OUT_OF_RANGE;
    }
    return 0;
}

// Searches from *index towards older entries, skipping internal helper routines that share the
// stack. *index is both the start and the result; when nothing is found it keeps its value and
// *previous becomes QXBSA_FN_MIN.
int _qxbsa_find_previous_xbsa_function(int *previous, int *index, const qxbsa_stack_entry *entries)
{
    for (int i = *index; i >= 0 && i < QXBSA_STACK_SIZE; ++i) {
        if (_qxbsa_is_xbsa_function(entries[i].function_id)) {
            *previous = entries[i].function_id;
            *index = i;
            return 0;
        }
    }
    *previous = QXBSA_FN_MIN;
    return QXBSA_RC_SEQUENCE_STACK_OVERFLOW;
}

int _qxbsa_find_function(qxbsa_session_t *s, int *index, qxbsa_sequence_t *stack, int id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_check_qxbsa_sequence_t(s, stack))
        return r;
    // Starting at top leaves out popped slots and finds the most recent call of that id first.
    for (int i = stack->top; i < QXBSA_STACK_SIZE; ++i) {
        if (stack->entries[i].function_id == id) {
            if (index)
                *index = i;
            return BSA_RC_MATCH_EXISTS;
        }
    }
    // Slot 0 is also a real position when the stack is full, so callers must judge by the return
    // code and not by the index.
    if (index)
        *index = 0;
    return BSA_RC_NO_MATCH;
}

int _qxbsa_push_function(qxbsa_session_t *s, qxbsa_sequence_t *stack, int id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_check_qxbsa_sequence_t(s, stack)) {
        int top = stack ? stack->top : 0;
        _qxbsa_message(s, QXBSA_RC_SEQUENCE_STACK_UNDERFLOW, QXBSA_FORM_LONG, top - 1, top,
                       name_of(id), "unknown function");
        return r;
    }
    int top = stack->top;
    // The stack grows towards 0, so one push too many would take top to -1; that is why a full
    // stack is reported as underflow and an empty one, in _qxbsa_do_pop, as overflow.
    if (top == 0) {
        // Every entry is in use: refuse instead of overwriting the oldest.
        _qxbsa_message(s, QXBSA_RC_SEQUENCE_STACK_UNDERFLOW, QXBSA_FORM_LONG, -1, 0, name_of(id),
                       name_of(stack->entries[0].function_id));
        return QXBSA_RC_SEQUENCE_STACK_UNDERFLOW;
    }
    // Levels count up from the oldest call: the first push goes to slot QXBSA_STACK_SIZE - 1 with
    // level 0, the next to the slot below it with level 1.
    int level = top == QXBSA_STACK_SIZE ? 0 : stack->entries[top].level + 1;
    --stack->top;
    stack->entries[stack->top] = {level, id};
    return 0;
}

int _qxbsa_do_pop(qxbsa_session_t *s, int *popped, qxbsa_sequence_t *stack)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_check_qxbsa_sequence_t(s, stack)) {
        int top = stack ? stack->top : 0;
        _qxbsa_message(s, QXBSA_RC_SEQUENCE_STACK_OVERFLOW, QXBSA_FORM_LONG, top + 1, top,
                       "unknown function");
        return r;
    }
    if (stack->top == QXBSA_STACK_SIZE) {
        _qxbsa_message(s, QXBSA_RC_SEQUENCE_STACK_OVERFLOW, QXBSA_FORM_LONG, QXBSA_STACK_SIZE + 1,
                       QXBSA_STACK_SIZE, name_of(QXBSA_FN_MIN));
        return QXBSA_RC_SEQUENCE_STACK_OVERFLOW;
    }
    if (popped)
        *popped = stack->entries[stack->top].function_id;
    // The slot is reset before top moves past it, so no old id remains in the unused part.
    stack->entries[stack->top] = {0, QXBSA_FN_MIN};
    ++stack->top;
    return 0;
}

// Takes the finished call off the stack, or leaves it there when its result opens a state that
// later calls depend on. The closing routines also remove the entry they close. After BSAInit and
// BSABeginTxn succeed on an empty stack, for example, BSAInit stays at level 0 and BSABeginTxn at
// level 1.
int _qxbsa_pop_function(qxbsa_session_t *s, qxbsa_sequence_t *stack, int result)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_check_qxbsa_sequence_t(s, stack))
        return r;
    int top_id = stack->top < QXBSA_STACK_SIZE ? stack->entries[stack->top].function_id
                                               : QXBSA_FN_MIN;
    int popped = QXBSA_FN_MIN;
    switch (top_id) {
    case QXBSA_FN_BSABeginTxn:
    case QXBSA_FN_BSACreateObject:
    case QXBSA_FN_BSAInit:
        // Success leaves the entry as the open session, transaction or object; a failed call
        // opened nothing and is popped.
        if (result == 0)
            return 0;
        return _qxbsa_do_pop(s, &popped, stack);
    case QXBSA_FN_BSAGetObject:
        // Only BSA_RC_MORE_DATA keeps the object open for BSAGetData. With any other result, 0
        // included, the entry goes, and a following BSAEndData finds BSABeginTxn beneath it.
        if (result == BSA_RC_MORE_DATA)
            return 0;
        return _qxbsa_do_pop(s, &popped, stack);
    case QXBSA_FN_BSAEndData: {
        // The first pop removes BSAEndData itself, the second the object it closes. Init, Begin,
        // Create, EndData thus becomes Init, Begin.
        if (int r = _qxbsa_do_pop(s, &popped, stack))
            return r;
        if (int r = _qxbsa_do_pop(s, &popped, stack))
            return r;
        if (popped == QXBSA_FN_BSACreateObject || popped == QXBSA_FN_BSAGetObject)
            return 0;
        // The second pop took an entry that is not an object, so it is put back. BSABeginTxn is
        // accepted here because a BSAGetObject that delivered everything at once has already left
        // the stack.
        _qxbsa_push_function(s, stack, popped);
        return popped == QXBSA_FN_BSABeginTxn ? 0 : BSA_RC_ABORT_SYSTEM_ERROR;
    }
    case QXBSA_FN_BSAEndTxn: {
        if (int r = _qxbsa_do_pop(s, &popped, stack))
            return r;
        // A refused BSAEndTxn removes only itself; the transaction stays open.
        if (result == BSA_RC_BAD_CALL_SEQUENCE)
            return 0;
        // Looked up before unwinding, so that a stack without a transaction is not emptied.
        if (_qxbsa_find_function(s, nullptr, stack, QXBSA_FN_BSABeginTxn) != BSA_RC_MATCH_EXISTS)
            return BSA_RC_BAD_CALL_SEQUENCE;
        int last = QXBSA_FN_MIN;
        // Drops everything down to and including BSABeginTxn, so an object still open goes with
        // its transaction: Init, Begin, Create becomes Init.
        while (true) {
            if (_qxbsa_do_pop(s, &popped, stack) != 0) {
                if (last != QXBSA_FN_MIN)
                    _qxbsa_push_function(s, stack, last);
                return BSA_RC_ABORT_SYSTEM_ERROR;
            }
            last = popped;
            if (popped == QXBSA_FN_BSABeginTxn)
                return 0;
        }
    }
    case QXBSA_FN_BSATerminate: {
        if (int r = _qxbsa_do_pop(s, &popped, stack))
            return r;
        if (int r = _qxbsa_do_pop(s, &popped, stack))
            return r;
        if (popped == QXBSA_FN_BSAInit)
            return 0;
        // Something other than BSAInit, such as an open transaction, lies beneath: it is put back
        // and the call reports an error, so the session keeps its state.
        _qxbsa_push_function(s, stack, popped);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    default:
        return _qxbsa_do_pop(s, &popped, stack);
    }
}

// --- order check, prologue, epilogue ---

int _qxbsa_check_xbsa_sequence(qxbsa_session_t *s, qxbsa_sequence_t *stack, int id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (int r = _qxbsa_check_qxbsa_sequence_t(s, stack))
        return r;
    // Internal helpers may run at any point. Returning here also keeps them from clearing errors
    // that the XBSA call around them has recorded.
    if (!_qxbsa_is_xbsa_function(id))
        return 0;
    int p = QXBSA_FN_MIN, index = stack->top;
    if (_qxbsa_find_previous_xbsa_function(&p, &index, stack->entries) != 0) {
        // A session left by a dry run holds no call, and must still be freeable.
        if (id == QXBSA_FN_BSAInit || id == QXBSA_FN_BSATerminate) {
            qxbsa_clear_errorlist();
            return 0;
        }
        return BSA_RC_BAD_CALL_SEQUENCE;
    }
    const int INIT = QXBSA_FN_BSAInit, BEGIN = QXBSA_FN_BSABeginTxn;
    bool ok = false;
    clearing clear = ALWAYS;
    int invalid = BSA_RC_BAD_CALL_SEQUENCE;
    // p is the nearest XBSA entry still on the stack, not simply the last routine called: a
    // finished BSASendData has been popped, so the next one again sees BSACreateObject.
    switch (id) {
    case QXBSA_FN_BSABeginTxn:
        ok = p == INIT;
        break;
    case QXBSA_FN_BSAChangeToken:
        ok = is_one_of(p, {BEGIN, INIT});
        clear = WHEN_VALID;
        break;
    case QXBSA_FN_BSACreateObject:
    case QXBSA_FN_BSACreateObjectF:
        ok = p == BEGIN;
        break;
    case QXBSA_FN_BSADeleteObject:
        ok = is_one_of(p, {BEGIN, INIT});
        break;
    case QXBSA_FN_BSAEndData:
        ok = is_one_of(p, {QXBSA_FN_BSACreateObject, QXBSA_FN_BSAGetObject, BEGIN});
        break;
    case QXBSA_FN_BSAEndTxn:
        ok = is_one_of(p, {BEGIN, QXBSA_FN_BSADeleteObject});
        // With an object open inside a transaction, p is BSACreateObject and the order is wrong,
        // yet BSABeginTxn is found further down. QXBSA_RC_ABORT_SEQUENCE then lets _qxbsa_enter go
        // on, so that the return can unwind the transaction.
        if (!ok)
            invalid = _qxbsa_find_function(s, nullptr, stack, BEGIN) == BSA_RC_MATCH_EXISTS
                          ? static_cast<int>(QXBSA_RC_ABORT_SEQUENCE)
                          : static_cast<int>(BSA_RC_NO_MATCH);
        break;
    case QXBSA_FN_BSAGetData:
        ok = p == QXBSA_FN_BSAGetObject;
        break;
    case QXBSA_FN_BSAGetEnvironment:
        ok = is_one_of(p, {BEGIN, INIT});
        break;
    case QXBSA_FN_BSAGetNextQueryObject:
        ok = true;
        clear = WHEN_P_INIT_OR_BEGIN;
        break;
    case QXBSA_FN_BSAGetObject:
    case QXBSA_FN_BSAGetObjectF:
        ok = p == BEGIN;
        break;
    case QXBSA_FN_BSAInit:
        // Getting this far means an XBSA call is already on the stack; a first BSAInit was
        // accepted above.
        ok = false;
        break;
    case QXBSA_FN_BSAMarkObjectInactive:
        ok = is_one_of(p, {BEGIN, INIT});
        clear = WHEN_VALID;
        break;
    case QXBSA_FN_BSAQueryApiVersion:
        ok = true;
        clear = NEVER;
        break;
    case QXBSA_FN_BSAQueryObject:
        ok = is_one_of(p, {BEGIN, INIT, QXBSA_FN_BSAGetObject, QXBSA_FN_BSAMarkObjectInactive});
        clear = WHEN_P_INIT_OR_BEGIN;
        break;
    case QXBSA_FN_BSASendData:
        ok = p == QXBSA_FN_BSACreateObject;
        break;
    case QXBSA_FN_BSASetEnvironment:
        ok = p == INIT;
        break;
    case QXBSA_FN_BSATerminate:
        ok = true;
        break;
    default:
        ok = true;
        clear = NEVER;
        break;
    }
    bool do_clear = clear == ALWAYS || (clear == WHEN_VALID && ok) ||
                    (clear == WHEN_P_INIT_OR_BEGIN && (p == INIT || p == BEGIN));
    if (do_clear)
        qxbsa_clear_errorlist();
    return ok ? 0 : invalid;
}

int _qxbsa_do_enter(qxbsa_session_t *s, qxbsa_sequence_t *stack, int id)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    int level = 0;
    // Works out the level the push will assign, because the entry message is written before the
    // push.
    if (stack && stack->top >= 0 && stack->top < QXBSA_STACK_SIZE)
        level = stack->entries[stack->top].level + 1;
    _qxbsa_message(s, QXBSA_ENTER, QXBSA_FORM_LONG, id, level, name_of(id));
    int r = _qxbsa_push_function(s, stack, id);
    if (r == 0)
        return 0;
    // A refused push gets no _qxbsa_return, so the leaving message is written here to pair with
    // the entering one.
    const char *rname = nullptr;
    _qxbsa_find_result_string(s, &rname, r);
    _qxbsa_message(s, QXBSA_LEAVE, QXBSA_FORM_LONG, id, level, name_of(id), rname, r);
    return r == QXBSA_RC_BAD_PARAMETER ? BSA_RC_BAD_HANDLE : BSA_RC_ABORT_SYSTEM_ERROR;
}

// Opens the frame of a routine. A wrong order is answered before anything is pushed, so the caller
// must then not call _qxbsa_return.
extern "C" int _qxbsa_enter(qxbsa_session_t *s, int id, ...)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_check_xbsa_sequence(s, &s->stack, id);
    if (r == BSA_RC_BAD_CALL_SEQUENCE)
        return r;
    if (r != 0 && r != QXBSA_RC_ABORT_SEQUENCE)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    int e = _qxbsa_do_enter(s, &s->stack, id);
    if (e != 0)
        return e;
    va_list args;
    va_start(args, id);
    _qxbsa_print_args(s, id, args);
    va_end(args);
    // r is 0 or QXBSA_RC_ABORT_SEQUENCE here. In the second case the frame is open although the
    // result is not 0.
    return r;
}

extern "C" int _qxbsa_return(qxbsa_session_t *s, int result, ...)
{
    if (!valid(s))
        return result;
    int id = QXBSA_FN_MIN, level = 0;
    // The id and level come from the top entry, so they must be read before the pop below.
    if (s->stack.top >= 0 && s->stack.top < QXBSA_STACK_SIZE) {
        id = s->stack.entries[s->stack.top].function_id;
        level = s->stack.entries[s->stack.top].level;
    }
    const char *rname = nullptr;
    _qxbsa_find_result_string(s, &rname, result);
    _qxbsa_message(s, QXBSA_LEAVE, QXBSA_FORM_LONG, id, level, name_of(id), rname, result);
    // Output arguments are traced only for results that count as successful.
    if (result == 0 || result == BSA_RC_MORE_DATA || result == BSA_RC_NO_MORE_DATA) {
        va_list args;
        va_start(args, result);
        _qxbsa_print_args(s, id, args);
        va_end(args);
    }
    // The pop sees the routine's own result, which decides whether the entry stays. If the pop
    // fails, its error replaces that result.
    int p = _qxbsa_pop_function(s, &s->stack, result);
    if (p == 0 || p == BSA_RC_MORE_DATA || p == BSA_RC_NO_MORE_DATA)
        return result;
    return p == QXBSA_RC_BAD_PARAMETER ? BSA_RC_BAD_HANDLE : BSA_RC_ABORT_SYSTEM_ERROR;
}
