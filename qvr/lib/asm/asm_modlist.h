// The internal modules as the walker looks them up: the registry's lists
// (every module's save entry with its options, its recover entry with its
// recover, verify and filter functions, in lookup order) and the file
// module's recover defaults of the handle table.
#pragma once

// Hands both to the walker (asm_registry_set_lists,
// svrc_set_recover_defaults); the lists are constant and live as long as
// the program. Runs when a program that links it starts, and again from
// asm_layer_install; not while other threads use the walker.
void asm_modlist_install();
