// What the job daemon sends on a job channel, from a memory stream: replies
// of every body type, job records, exit statuses, state changes, output
// data, indications and the terminate-by-query reply; and the request
// records as a daemon decodes them. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobreply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 15) {
    case 0:
        fz::roundtrip_mem<job_response>(in.bytes, xdr_job_response);
        break;
    case 1:
        fz::roundtrip_mem<job_details>(in.bytes, xdr_job_details);
        break;
    case 2:
        fz::roundtrip_mem<job_exit_status>(in.bytes, xdr_job_exit_status);
        break;
    case 3:
        fz::roundtrip_mem<job_update_state_args>(in.bytes, xdr_job_update_state_args);
        break;
    case 4:
        fz::roundtrip_mem<ssnchnl_job_stdio_msg>(in.bytes, xdr_ssnchnl_job_stdio_msg);
        break;
    case 5:
        fz::roundtrip_mem<job_indication_args>(in.bytes, xdr_job_indication_args);
        break;
    case 6:
        fz::roundtrip_mem<job_indicationV2_args>(in.bytes, xdr_job_indicationV2_args);
        break;
    case 7:
        fz::roundtrip_mem<terminate_job_by_query_resp>(in.bytes, xdr_terminate_job_by_query_resp);
        break;
    case 8:
        fz::roundtrip_mem<init_job_args>(in.bytes, xdr_init_job_with_attrs_args);
        break;
    case 9:
        fz::roundtrip_mem<create_job_args>(in.bytes, xdr_create_job_with_attrs_args);
        break;
    case 10:
        fz::roundtrip_mem<resdb_query_jobdb_v2_args>(in.bytes, xdr_resdb_query_jobdb_v2_args);
        break;
    case 11:
        fz::roundtrip_mem<send_ss_stats_args>(in.bytes, xdr_send_ss_stats_args);
        break;
    case 12:
        fz::roundtrip_mem<ss_stats_ids_args>(in.bytes, xdr_ss_stats_ids_args);
        break;
    case 13:
        fz::roundtrip_mem<job_update_notify_args>(in.bytes, xdr_job_update_notify_args);
        break;
    case 14:
        fz::roundtrip_mem<add_job_args>(in.bytes, xdr_add_job_with_attrs_args);
        break;
    }
    return 0;
}
