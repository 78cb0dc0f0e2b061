// Mounting, serving and unmounting through libfuse.
#pragma once

#include "command_line.h"
#include "operations.h"

namespace pelidor::mount {

// Mounts `context`'s volume read-only on line.mountPoint, detaches unless
// line.foreground, serves until unmounted or signalled (SIGINT, SIGTERM,
// SIGHUP), then unmounts. Returns the process's exit status; a failure to
// mount is reported on standard error.
int Serve(MountContext& context, const CommandLine& line);

}  // namespace pelidor::mount
