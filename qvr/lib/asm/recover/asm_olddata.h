// The old data forms: the default module's chunked form (XDR booleans,
// each true one followed by a counted byte string of at most 9000 bytes,
// ended by a false one) and the holey module's recover of its own form.
#pragma once

struct svsess_t;
struct sfhead;
struct uca;
struct fhandle_t;

// Writes the chunks through f (offset grows by each write) up to the end
// marker; a bad stream leaves f->status ERROR, a failed write skips the
// remaining chunks and raises it. The checksum stays in the stream.
void uasm_recover_data(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);

// The holey module's recover function: the default recover with the old
// holey form's reader (holey_recover_data).
int holey_recover(svsess_t *ctx, sfhead *h, uca *attrs);
