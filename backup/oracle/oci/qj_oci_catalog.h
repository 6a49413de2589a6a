// A registered database's structure read from an RMAN recovery catalogue
// into the same result fields and lists of the OCI database handle that the
// instance queries fill. A database is addressed by its DB_KEY, an
// incarnation by its DBINC_KEY (from the catalogue databases list). Each
// returns 0 or -1; the lists only grow, and rows stored before a failure
// stay. A row whose key column is not a valid non-zero number ends the rows
// with success.
#pragma once

#include <cstdint>

#include "backup/oracle/oci/qj_oci.h"

// The catalogue databases list, then the catalogue's version.
int qj_oci_get_database_info_from_catalog(qj_oci_database *db);
int qj_oci_query_container_datafle_from_catalog(qj_oci_database *db, uint64_t db_key,
                                                uint64_t dbinc_key);
// Every file under the one container "CDB$ROOT".
int qj_oci_query_rootcontainer_datafle_from_catalog(qj_oci_database *db, uint64_t db_key,
                                                    uint64_t dbinc_key);
int qj_oci_query_tablespace_datafile_from_catalog(qj_oci_database *db, uint64_t db_key,
                                                  uint64_t dbinc_key);
int qj_oci_query_temp_file_from_catalog(qj_oci_database *db, uint64_t db_key, uint64_t dbinc_key);
int qj_oci_query_redo_log_from_catalog(qj_oci_database *db, uint64_t db_key, uint64_t dbinc_key);
// 1 when the catalogue lists a pluggable database for the database; 0 also
// when the catalogue's version is below 12 (no statement then) or it fails.
int qj_oci_is_container_db_from_catalog(qj_oci_database *db, uint64_t db_key);
