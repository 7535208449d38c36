// The GVCP register operations that only a GigE camera answering GVCP offers. GigEInterface
// implements it; IOBase reaches it by a type test on the attached interface.
#pragma once

#include <cstdint>

#include "library/foundation/Types.h"

namespace Korvex2 {

class GvcpRegisterAccess {
public:
    virtual ~GvcpRegisterAccess() = default;
    virtual HALResult WriteGVCPRegister(uint32_t address, uint32_t value) = 0;
    virtual HALResult ReadGVCPRegister(uint32_t address, uint32_t* value) = 0;
    virtual HALResult ReadGVCPRegisterBlock(uint32_t address, uint32_t* buffer,
                                            uint32_t quadlets) = 0;
};

}  // namespace Korvex2
