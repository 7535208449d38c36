/* A plain C client of the camera library's C interface, compiled as C: proves the header is C
 * and drives a whole session the way the firmware loader's link does. */
#include "tests/camera/Kx2CClient.h"

#include <stddef.h>
#include <string.h>

#include "library/camera/kx2.h"

/* Each call gets a null context, or a null pContext for creation, and a comparison in C yields 0
   or 1, so the sum counts the calls that did not answer 7. */
int kx2c_NullContextAnswers(void) {
    kx2Guid guid;
    kx2CameraInfo info;
    uint32_t buffer[2] = {0, 0};
    int failures = 0;
    failures += kx2DestroyContext(NULL) != 7;
    failures += kx2GetCameraFromIndex(NULL, 0, &guid) != 7;
    failures += kx2GetCameraFromSerialNumber(NULL, 1, &guid) != 7;
    failures += kx2Connect(NULL, &guid) != 7;
    failures += kx2GetCameraInfo(NULL, &info) != 7;
    failures += kx2WriteRegisterBlock(NULL, 0xFFFF, 0, buffer, 2) != 7;
    failures += kx2ReadRegisterBlock(NULL, 0xFFFF, 0, buffer, 2) != 7;
    failures += kx2CreateContext(NULL) != 7;
    return failures;
}

/* Each step runs only while result is still 0, so the first failing call's code is what comes
   back. */
int kx2c_Session(uint32_t serialNumber, uint16_t addressHigh, uint32_t addressLow,
                 uint32_t* pInfoSerial, uint32_t* pTile) {
    kx2Context context = NULL;
    kx2Guid guid;
    kx2CameraInfo info;
    const uint32_t written[4] = {0x01020304u, 0xA5A5A5A5u, 0u, 0xFFFFFFFFu};
    uint32_t read[4] = {0, 0, 0, 0};
    int result = kx2CreateContext(&context);
    if (result != 0) return 100 + result;
    result = kx2GetCameraFromSerialNumber(context, serialNumber, &guid);
    if (result == 0) result = kx2Connect(context, &guid);
    if (result == 0) result = kx2GetCameraInfo(context, &info);
    if (result == 0) {
        *pInfoSerial = info.serialNumber;
        *pTile = info.bayerTilePattern;
        result = kx2WriteRegisterBlock(context, addressHigh, addressLow, written, 4);
    }
    if (result == 0) result = kx2ReadRegisterBlock(context, addressHigh, addressLow, read, 4);
    /* All 16 bytes are compared, so a single wrong quadlet anywhere in the block gives 200. */
    if (result == 0 && memcmp(read, written, sizeof read) != 0) result = 200;
    /* The context is destroyed on every path once it was created; a failed destroy replaces only a
       success, as 300. */
    if (kx2DestroyContext(context) != 0 && result == 0) result = 300;
    return result;
}
