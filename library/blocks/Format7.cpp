// The custom image-mode block: for now only its construction as an unattached IOBase block.
#include "library/blocks/Format7.h"

namespace Korvex2 {

Format7::Format7() = default;
Format7::~Format7() = default;

}  // namespace Korvex2
