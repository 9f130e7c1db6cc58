// The file is read between two identity snapshots, and the read fails when
// they differ, so the caller never receives a torn or substituted file.
#include "read.h"

#include "identity.h"

enum read_requests {
  // Asks again for what is still missing; the end of the file is a change.
  READ_UNTIL_COUNT,
  // Exactly one request, also for zero bytes; a short count is a change, never
  // made up by a second request.
  READ_ONCE,
};

// The first snapshot of a guarded read: a regular file with exactly one link,
// so that no other name can reach the bytes while they are read.
static bool admit_file(sys_file* file, sys_identity* before) {
  return !sys_failed(take_snapshot(file, before)) && before->kind == SYS_ENTRY_FILE &&
         before->nlink == 1;
}

static op_outcome read_failure(sys_read_step step, sys_error error) {
  return op_system_failure(step == SYS_READ_POSITION ? OUTCOME_CANNOT_SEEK : OUTCOME_READ_FAILED,
                           error);
}

// count bytes from offset into the sink's room, kept only when a second
// snapshot shows the object of before unchanged.
static op_outcome read_between_snapshots(sys_file* file, const sys_identity* before,
                                         uint64_t offset, size_t count, read_requests requests,
                                         const byte_sink* sink) {
  size_t done = 0;
  size_t got = 0;
  sys_read_step step = SYS_READ_TRANSFER;
  sys_error error = SYS_SUCCESS;
  sys_identity after;
  unsigned char* bytes = NULL;
  if (!sink->allocate(sink->context, count, &bytes)) return op_outcome_of(OUTCOME_NO_MEMORY);
  // Each request asks for exactly the bytes still missing, so nothing past the
  // size of the first snapshot is read even when the file grows meanwhile.
  if (requests == READ_ONCE) {
    error = sys_read_at(file, offset, bytes, count, &done, &step);
    if (sys_failed(error)) return read_failure(step, error);
  } else {
    while (done < count) {
      error = sys_read_at(file, offset + done, bytes + done, count - done, &got, &step);
      if (sys_failed(error)) return read_failure(step, error);
      if (got == 0) break;
      done += got;
    }
  }
  if (done != count || sys_failed(take_snapshot(file, &after)) ||
      !snapshot_unchanged(before, &after)) {
    return op_outcome_of(OUTCOME_FILE_CHANGED);
  }
  return OP_SUCCEEDED;
}

op_outcome ops_read(sys_file* file, uint64_t limit, const byte_sink* sink) {
  sys_identity before;
  if (!admit_file(file, &before) || before.size > limit) return op_outcome_of(OUTCOME_UNSAFE_READ);
  // The size is at most the limit, so it fits every count.
  return read_between_snapshots(file, &before, 0, static_cast<size_t>(before.size),
                                READ_UNTIL_COUNT, sink);
}

op_outcome ops_read_chunk(sys_file* file, uint64_t offset, uint64_t length,
                          const byte_sink* sink) {
  sys_identity before;
  if (!admit_file(file, &before) || offset > before.size) {
    return op_outcome_of(OUTCOME_UNSAFE_CHUNK_READ);
  }
  uint64_t remaining = before.size - offset;
  size_t count = static_cast<size_t>(remaining < length ? remaining : length);
  return read_between_snapshots(file, &before, offset, count, READ_ONCE, sink);
}
