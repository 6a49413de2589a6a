/* The shared object's own translation unit: its exports come whole from the
 * db2 library. */
const char krix_db2core_library[] = "krixdb2core";
