// The fixed video-mode block: for now only its construction as an unattached IOBase block.
#include "library/blocks/DcamFormat.h"

namespace Korvex2 {

DcamFormat::DcamFormat() = default;
DcamFormat::~DcamFormat() = default;

}  // namespace Korvex2
