// The walker's skip of the rest of a save file, behind the save-stream
// seam's consume_filedata: every reader ends a file it gives up on here, so
// one bad file never leaves the stream out of step.
#pragma once

#include <cstdint>

struct XDR;

// Largest piece of a section body skipped at once, and of an old-form chunk.
constexpr uint32_t ASM_CONSUME_PIECE = 9000;

// Reads and drops the save file's remaining data: ASDF sections up to the
// end section (asdf set) or old-form chunks up to the false marker, then
// the checksum when with_checksum is set (read, not checked). A DMF restore
// stream of the thread is reset first. True when the end marker was reached
// and the checksum, when asked for, was read. In copy-and-stub mode the
// skipped sections and the checksum go to the copy as well.
bool asm_consume_filedata(XDR *xdrs, int with_checksum, int asdf);
