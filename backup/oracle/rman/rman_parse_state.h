// The process-wide state of one RMAN script parse, shared by the parse
// driver, the grammar's actions and the scanner.
//
// State: `script` is borrowed from the caller of rman_parse; `current_block`
// is always a block the script already owns (only forgotten, never freed
// here); `current_command` and `pending_ignored` are owned here until a
// block takes them. `error` is the parse's outcome. The scanner fields are
// reset at every parse start. One parse at a time in a process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "backup/oracle/rman/rman_script.h"

// Error area and code of every parse failure of the grammar.
constexpr int64_t RMAN_PARSE_AREA = 2048;
constexpr int64_t RMAN_PARSE_CODE = 27;

struct rman_parse_state {
    rman_script *script;
    rman_block *current_block;
    rman_command *current_command;
    rman_string_list *pending_ignored;
    int in_run_block;
    tqv_error_t error;
    // scanner
    int line;
    bool in_braces;
    bool eof_seen;
    FILE *input;
    uint64_t bytes_read;
    bool read_failed;  // a read error, or more than RMAN_SCRIPT_MAX_BYTES
};

extern rman_parse_state Rman_state;

// The scanner cannot go on (its buffer cannot grow); rman_parse catches it.
struct rman_scanner_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The scanner's next token for the parser; its value in the parser's value.
int rman_next_token();
// Points the scanner at the open file, from a clean start.
void rman_scanner_restart(FILE *input);
// Runs the generated parser over the scanner's input; 0 accepted.
int rman_run_parser();
