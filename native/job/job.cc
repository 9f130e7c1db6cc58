// The five job functions over the rules of ops/job.cc. One record serves them
// all: a name for createJob and joinJob, the held job for the other three.
#include "job.h"

#include "../ops/job.h"
#include "../support/call_args.h"

// Creates or joins a job by name, and queries or terminates a job that JavaScript already holds.
// Creating leaves a bare job in the record, which the encode step wraps into a handle; the other
// three operations take a job handle back through decode_job. Answers such as membership and the
// count pass from the work step to the encode step in fields of the record.
struct job_call {
  call_header header;
  sys_text name;
  native_resource* job;
  uint64_t pid;
  sys_job* created;
  bool member;
  uint32_t active;
};

// The cast relies on the header being the first member of job_call, so the pointer to it is also
// the pointer to the record.
static job_call* job_call_of(call_header* call) { return reinterpret_cast<job_call*>(call); }

// The text read here is given back by release_job_call, so it lasts through the work step.
static op_outcome decode_name(napi_env env, const napi_value* argv, call_header* call) {
  return op_outcome_of(read_string_arg(env, argv[0], &job_call_of(call)->name));
}

// Serves the count and the termination as it is, and is the first half of decode_member. The kind
// passed to call_hold asks for a job handle, not a file system one.
static op_outcome decode_job(napi_env env, const napi_value* argv, call_header* call) {
  return op_outcome_of(call_hold(env, call, argv[0], RESOURCE_KIND_JOB, &job_call_of(call)->job));
}

// The job comes first, so a bad job is reported whatever the PID is. A PID
// must fit 32 bits: a wrapped number would name another process.
static op_outcome decode_member(napi_env env, const napi_value* argv, call_header* call) {
  op_outcome outcome = decode_job(env, argv, call);
  if (op_failed(outcome)) return outcome;
  // A PID of 4294967296 is refused here; the cast in work_member would turn it into 0.
  return op_outcome_of(
      read_integer_arg(env, argv[1], UINT32_MAX, OUTCOME_INVALID_PID, &job_call_of(call)->pid));
}

static void work_create(call_header* call) {
  job_call* self = job_call_of(call);
  call->outcome = ops_create_job(self->name, &self->created);
}

// Joining stores nothing but the outcome, so the caller gets no handle from it.
static void work_join(call_header* call) { call->outcome = ops_join_job(job_call_of(call)->name); }

static void work_member(call_header* call) {
  job_call* self = job_call_of(call);
  call->outcome =
      ops_job_member(self->job->job, static_cast<uint32_t>(self->pid), &self->member);
}

static void work_count(call_header* call) {
  job_call* self = job_call_of(call);
  call->outcome = ops_job_count(self->job->job, &self->active);
}

static void work_terminate(call_header* call) {
  call->outcome = ops_terminate_job(job_call_of(call)->job->job);
}

// From here the record owns the job; on failure wrap_job closed it.
static napi_value encode_created(napi_env env, call_header* call) {
  job_call* self = job_call_of(call);
  napi_value value = NULL;
  sys_job* created = self->created;
  // Cleared before the wrapping: wrap_job closes the job when it fails, and release_job_call would
  // otherwise close it again.
  self->created = NULL;
  call->outcome = wrap_job(env, created, &value);
  return value;
}

static napi_value encode_member(napi_env env, call_header* call) {
  napi_value result = NULL;
  napi_get_boolean(env, job_call_of(call)->member, &result);
  return result;
}

static napi_value encode_count(napi_env env, call_header* call) {
  napi_value result = NULL;
  napi_create_uint32(env, job_call_of(call)->active, &result);
  return result;
}

static void release_job_call(call_header* call) {
  job_call* self = job_call_of(call);
  release_string_arg(&self->name);
  // A job still in the record was created but never handed to wrap_job, so nothing else would
  // close it.
  if (self->created != NULL) sys_close_job(self->created);
  self->created = NULL;
}

const op_binding CREATE_JOB_OP = {1, sizeof(job_call), decode_name, work_create, encode_created,
                                  NULL, release_job_call};
const op_binding JOIN_JOB_OP = {1, sizeof(job_call), decode_name, work_join, encode_undefined,
                                NULL, release_job_call};
// The only one of the five with two arguments, the job and the PID.
const op_binding JOB_MEMBER_OP = {2, sizeof(job_call), decode_member, work_member, encode_member,
                                  NULL, release_job_call};
const op_binding JOB_COUNT_OP = {1, sizeof(job_call), decode_job, work_count, encode_count, NULL,
                                 release_job_call};
// Decodes like JOB_COUNT_OP, but its work step ends the job and there is no number to return.
const op_binding TERMINATE_JOB_OP = {1, sizeof(job_call), decode_job, work_terminate,
                                     encode_undefined, NULL, release_job_call};

napi_value js_createJob(napi_env env, napi_callback_info info) {
  job_call call;
  return call_now(env, info, &CREATE_JOB_OP, &call.header);
}

napi_value js_joinJob(napi_env env, napi_callback_info info) {
  job_call call;
  return call_now(env, info, &JOIN_JOB_OP, &call.header);
}

napi_value js_jobMember(napi_env env, napi_callback_info info) {
  job_call call;
  return call_now(env, info, &JOB_MEMBER_OP, &call.header);
}

napi_value js_jobCount(napi_env env, napi_callback_info info) {
  job_call call;
  return call_now(env, info, &JOB_COUNT_OP, &call.header);
}

napi_value js_terminateJob(napi_env env, napi_callback_info info) {
  job_call call;
  return call_now(env, info, &TERMINATE_JOB_OP, &call.header);
}
