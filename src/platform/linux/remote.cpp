// Remote holders on Linux: not read yet.
#include "platform/remote.h"

namespace quorvel::platform {

std::shared_ptr<RemoteSources> system_remote_sources() { return std::make_shared<NoRemoteSources>(); }

}  // namespace quorvel::platform
