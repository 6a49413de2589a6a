// Puts the walker's own operations behind the save-stream seam
// (savestream/asm_seam.h): the recover error counter and the Emitter's
// keep-alive; installs the directory traversal behind Asm_walk and the
// walker's answer to sv_cr_enabled. Programs that run the walker call it
// once before their threads.
#pragma once

void asm_layer_install();
