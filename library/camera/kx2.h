/* The camera library's C interface: one context holds a bus manager and a camera; each function
 * returns 0 on success, 1 when a context could not be built, 7 for an invalid context or
 * argument, and otherwise the library's error type. Plain C: C and C++ callers include it. */
#ifndef KX2_CAMERA_KX2_H
#define KX2_CAMERA_KX2_H

#include <stdint.h>

#include "library/blocks/kx2CameraInfo.h"

#ifdef __cplusplus
#include "library/foundation/Types.h"
/* In C++ the identifier is the library's own type; C sees the same four words. */
typedef Korvex2::NRVGuid kx2Guid;
extern "C" {
#else
typedef struct kx2Guid {
    uint32_t value[4];
} kx2Guid;
#endif

/* Opaque: the record behind it belongs to the library. */
typedef struct kx2ContextRecord* kx2Context;

/* 0 and *pContext set; 1 and *pContext null when the context could not be built; 9 and
 * *pContext null when its bus manager could not attach to the buses; 7 for a null pContext. */
int kx2CreateContext(kx2Context* pContext);
/* Destroys the bus manager, then the camera (which disconnects it), then the record. */
int kx2DestroyContext(kx2Context context);
int kx2GetCameraFromIndex(kx2Context context, uint32_t index, kx2Guid* pGuid);
int kx2GetCameraFromSerialNumber(kx2Context context, uint32_t serialNumber, kx2Guid* pGuid);
/* A null pGuid connects the first camera the library lists. */
int kx2Connect(kx2Context context, kx2Guid* pGuid);
/* Fills *pCameraInfo also when reading failed: then with what was read, or the unset values. */
int kx2GetCameraInfo(kx2Context context, kx2CameraInfo* pCameraInfo);
/* Absolute 48-bit addresses; length in quadlets. */
int kx2WriteRegisterBlock(kx2Context context, uint16_t addressHigh, uint32_t addressLow,
                          const uint32_t* pBuffer, uint32_t length);
int kx2ReadRegisterBlock(kx2Context context, uint16_t addressHigh, uint32_t addressLow,
                         uint32_t* pBuffer, uint32_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KX2_CAMERA_KX2_H */
