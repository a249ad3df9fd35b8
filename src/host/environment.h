// The environment of this process, as the command interpreter reads it.
#pragma once

namespace dalven::host {

// The entries "NAME=VALUE" of the environment, in UTF-8, ending with a null
// entry; they stay for the whole run.
const char* const* process_environment();

}  // namespace dalven::host
