/* Entry points of the C-compiled client of the C interface, for the tests that drive it. */
#ifndef KX2_TESTS_CAMERA_KX2_C_CLIENT_H
#define KX2_TESTS_CAMERA_KX2_C_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of functions that did not answer 7 for a null context (or null pContext). */
int kx2c_NullContextAnswers(void);
/* Creates a context, finds the camera by serial number, connects, reads its information, writes
 * four quadlets at the address and reads them back, destroys the context. 0 on success; else
 * the failing function's code (100 + code for the creation, 200 for a mismatch). */
int kx2c_Session(uint32_t serialNumber, uint16_t addressHigh, uint32_t addressLow,
                 uint32_t* pInfoSerial, uint32_t* pTile);

#ifdef __cplusplus
}
#endif

#endif
