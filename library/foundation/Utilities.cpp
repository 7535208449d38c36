// Fills the system-information record from the hardware layer's queries.
#include "library/foundation/Utilities.h"

#include <initializer_list>

namespace Korvex2 {

static const char* const kErrorModule = "Utilities";

namespace {
// 5 (not implemented) leaves the field as it was and counts as success.
bool QueryFailed(HALResult result) { return result != 0 && result != HalStatus::kNotImplemented; }

Error QueryError(HALResult result) {
    return KX2_ERROR(ErrorType::LowLevelFailure,
                     "Low level failure reading the system Info. Error: 0x%x.",
                     static_cast<unsigned>(result));
}
}  // namespace

// The default SystemQueries call the hardware layer's own functions; the two-argument form lets
// each query be replaced.
Error Utilities::QuerySystemInfo(SystemInfo* pSystemInfo) {
    return QuerySystemInfo(pSystemInfo, SystemQueries());
}

// Runs the queries in a fixed order and stops at the first that fails, returning its error. Fields
// filled by earlier queries stay written, and later ones keep their old contents.
Error Utilities::QuerySystemInfo(SystemInfo* info, const SystemQueries& q) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "pSystemInfo cannot be equal to NULL.");
    }
    // An unanswered kind counts as "anything else", never as a Linux kind.
    int32_t osKind = 15;
    // The buffer's capacity goes in through length; it is set again before each text query.
    size_t length = sizeof info->osDescription;
    HALResult result = q.osDescription(&osKind, info->osDescription, &length);
    if (QueryFailed(result)) return QueryError(result);
    // Runs even when the description query answered not implemented, so the type then comes from
    // the default kind.
    info->osType = OsTypeFromKind(osKind);

    int32_t flag = -1;
    result = q.platformFlag(&flag);
    if (QueryFailed(result)) return QueryError(result);
    // Taken only on a plain success with 0 or 1; any other value leaves platformFlag unchanged.
    if (result == 0 && (flag == 0 || flag == 1)) info->platformFlag = flag;

    result = q.physicalMemory(&info->physicalMemoryMB);
    if (QueryFailed(result)) return QueryError(result);

    length = sizeof info->cpuDescription;
    result = q.cpuDescription(info->cpuDescription, &length);
    if (QueryFailed(result)) return QueryError(result);

    result = q.processorCount(&info->processorCount);
    if (QueryFailed(result)) return QueryError(result);

    for (char* text : {info->extraText1, info->extraText2, info->extraText3}) {
        // Reset on every pass because the query receives length by pointer; all three buffers are
        // offered extraText1's size.
        length = sizeof info->extraText1;
        result = q.unsupportedText(text, &length);
        if (QueryFailed(result)) return QueryError(result);
    }

    result = q.extraValues(&info->extraValue1, &info->extraValue2);
    if (QueryFailed(result)) return QueryError(result);
    return ErrorOk();
}

}  // namespace Korvex2
