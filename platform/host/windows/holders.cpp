// Windows's sharing mode refuses the open of a file another program writes: nothing to look for.
#include "platform/host/holders.h"

namespace host {

std::vector<Holder> writers_of(const FileIdentity&) { return {}; }

}  // namespace host
