// Job objects: a named job whose members all end when the tool's last handle
// to it closes. The tool creates the job, the backend joins it by name before
// its start-up, and the tool asks about membership, counts the active
// processes and terminates them.
#ifndef CORVANE_OPS_JOB_H
#define CORVANE_OPS_JOB_H

#include <stdint.h>

#include "../sys/sys.h"
#include "outcome.h"

// *job is the caller's on success; nothing is held otherwise.
op_outcome ops_create_job(sys_text name, sys_job** job);
op_outcome ops_join_job(sys_text name);
op_outcome ops_job_member(sys_job* job, uint32_t pid, bool* member);
op_outcome ops_job_count(sys_job* job, uint32_t* active);
op_outcome ops_terminate_job(sys_job* job);

#endif
