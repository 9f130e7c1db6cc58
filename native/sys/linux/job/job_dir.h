// The user's job directory, which only the user can enter, so no process of
// another user can take a job's name first or reach its socket; and the
// socket addresses in it, reached through the checked descriptor itself.
#ifndef CORVANE_SYS_LINUX_JOB_DIR_H
#define CORVANE_SYS_LINUX_JOB_DIR_H

#include <sys/socket.h>
#include <sys/un.h>

#include "../../sys.h"

// Opens the user's job directory, making it when absent: the first of
// $XDG_RUNTIME_DIR, /run/user/<uid>, /run and /tmp that can serve. EIO when
// /proc cannot reach it, since its sockets are addressed through /proc.
sys_error linux_job_directory_open(int* directory);

// The address of the socket named key in the directory open as directory.
void linux_job_socket_address(int directory, const char* key, sockaddr_un* address,
                              socklen_t* length);

#endif
