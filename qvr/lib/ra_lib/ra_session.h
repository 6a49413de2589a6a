// The remote agent's session key and IV, as the console server hands them
// over at start.
//
// State: copies of CVN_ENCRYPT_KEY and CVN_ENCRYPT_IV (hexadecimal texts, each
// absent when the variable was unset), taken once per console session by the
// serving frame on the main thread; the cipher reads them from any thread
// afterwards. Never written to a message or debug line.
#pragma once

// Copies CVN_ENCRYPT_KEY and CVN_ENCRYPT_IV, replacing earlier copies, and
// sets both variables to empty texts, so that a child started later finds
// them empty. Called on the main thread before any thread of the agent runs.
void ra_lib_take_session_keys();
// The copies, or absent; valid until the next take or release.
const char *ra_lib_session_key_text();
const char *ra_lib_session_iv_text();
// Frees the copies (the end of the program frame).
void ra_lib_release_session_keys();
