#include "job.h"

op_outcome ops_create_job(sys_text name, sys_job** job) {
  sys_job* made = NULL;
  *job = NULL;
  // An unnamed job could be joined by no backend, which is all a job is for.
  if (name.count == 0) return op_outcome_of(OUTCOME_INVALID_JOB_NAME);
  sys_error error = sys_job_create(name, &made);
  // A name that some job holds already is never adopted: its members and
  // limits are not this tool's to take over.
  if (error.code == SYS_EXISTS) return op_outcome_of(OUTCOME_JOB_EXISTS);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_CREATE_JOB, error);
  // Only kill-on-close is set: no limits on count, memory, time, priority or
  // affinity, and no breakaway, so every process a member starts is a member.
  error = sys_job_set_kill_on_close(made);
  if (sys_failed(error)) {
    sys_close_job(made);
    return op_system_failure(OUTCOME_CANNOT_CONSTRAIN_JOB, error);
  }
  *job = made;
  return OP_SUCCEEDED;
}

op_outcome ops_join_job(sys_text name) {
  sys_job* job = NULL;
  sys_error error = sys_job_open(name, &job);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_OPEN_JOB, error);
  error = sys_job_join(job);
  // The process keeps no handle to the job: the tool's handle alone decides
  // how long the members live.
  sys_close_job(job);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_JOIN_JOB, error);
  return OP_SUCCEEDED;
}

op_outcome ops_job_member(sys_job* job, uint32_t pid, bool* member) {
  sys_process* process = NULL;
  *member = false;
  sys_error error = sys_process_open(pid, &process);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_INSPECT_PROCESS, error);
  error = sys_job_contains(job, process, member);
  sys_process_close(process);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_INSPECT_MEMBERSHIP, error);
  return OP_SUCCEEDED;
}

op_outcome ops_job_count(sys_job* job, uint32_t* active) {
  *active = 0;
  sys_error error = sys_job_count(job, active);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_QUERY_JOB, error);
  return OP_SUCCEEDED;
}

op_outcome ops_terminate_job(sys_job* job) {
  // The job and its record stay open: the tool may still count, ask and close.
  sys_error error = sys_job_terminate(job);
  if (sys_failed(error)) return op_system_failure(OUTCOME_CANNOT_STOP_JOB, error);
  return OP_SUCCEEDED;
}
