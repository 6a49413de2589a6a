// Puts the walker's own operations behind the save-stream seam
// (savestream/asm_seam.h): the recover error counter, the Emitter's
// keep-alive, the skip of a save file's rest, the native-recover question
// and the release of the walker's part of the thread blocks; installs the directory traversal behind Asm_walk and the
// walker's answer to sv_cr_enabled, and the internal modules
// (asm_modlist_install) once more.
// Programs that run the walker call it once before their threads.
#pragma once

void asm_layer_install();
