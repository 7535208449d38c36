// The register block of a camera's fixed IIDC video modes and frame rates. The camera
// implementation owns one per camera and attaches it with the others; the mode and rate
// operations come with the streaming work.
#pragma once

#include "library/foundation/IOBase.h"

namespace Korvex2 {

class DcamFormat : public IOBase {
  public:
    DcamFormat();
    ~DcamFormat() override;
};

}  // namespace Korvex2
