// The register block of a camera's custom (Format 7) image modes. The camera implementation
// owns one per camera and attaches it with the others; the Format 7 operations come with the
// streaming work.
#pragma once

#include "library/foundation/IOBase.h"

namespace Korvex2 {

class Format7 : public IOBase {
  public:
    Format7();
    ~Format7() override;
};

}  // namespace Korvex2
