// The record of one IEEE-1394 or USB device or bus node as the 1394/USB hardware layer keeps it,
// the driver interfaces it comes from, the drivers' request codes and speed flags. Made by the
// enumerators (Hal1394Usb), owned by the interface built over it, freed by HAL_FreeDevice.
#pragma once

#include <cstdint>

#include "library/foundation/Types.h"

namespace Korvex2 {

enum class HALDeviceKind : uint32_t {
    Ieee1394CameraA = 0,
    Ieee1394Imaging = 1,
    Ieee1394CameraB = 2,
    Ieee1394Bus = 3,  // one record per node on the bus of the interface
    UsbCamera = 4,
    UsbNode = 5,  // one record per node behind the interface
};

// Interface classes of the drivers, by kind, and the classes only watched or skipped.
namespace DeviceClass {
constexpr const char* kIeee1394CameraA = "{001E7512-235D-447C-B75C-764DCA5ECB35}";
constexpr const char* kIeee1394Imaging = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr const char* kIeee1394CameraB = "{EB7ADA4F-BBB0-4159-AD93-85712CC6F61D}";
constexpr const char* kIeee1394Bus = "{B5EF701F-7947-4D07-8CAD-C84A57A998FB}";
constexpr const char* kUsbCamera = "{03BD78D8-1F03-4336-A589-D7E6DFF0A3A8}";
constexpr const char* kUsbNode = "{BA067D62-24C2-4FFA-95FA-7F800BB39EBF}";
// Watched by the 1394 notification thread; never enumerated; speed setting is skipped on it.
constexpr const char* kIeee1394Other = "{676C0E2A-314D-49C7-B131-30E1E416D189}";
// Setup classes of the host controllers (controller lookup) and the 1394 bus class.
constexpr const char* kIeee1394HostSetup = "{6BDD1FC1-810F-11D0-BEC7-08002BE2092F}";
constexpr const char* kUsbHostSetup = "{36FC9E60-C465-11CF-8056-444553540000}";

// The class of a kind (kinds 0 to 5).
const char* ForKind(HALDeviceKind kind);
}  // namespace DeviceClass

// Device events that the drivers send on a device's event connection (handle broadcasts).
namespace DeviceEvent {
constexpr const char* kNodeArrival = "{54F8CD88-218A-492D-95A5-A9851D529F4D}";
constexpr const char* kNodeRemoval = "{3B32947F-3838-4466-89D5-F7BF5A0DDA53}";
constexpr const char* kBusError = "{1790EA81-779F-49A3-880E-4E4C45779109}";
}  // namespace DeviceEvent

// The drivers' I/O control codes.
constexpr uint32_t CAMDRV_IOCTL_ASYNC_READ = 0x222008;
constexpr uint32_t CAMDRV_IOCTL_ASYNC_WRITE = 0x22200C;
constexpr uint32_t CAMDRV_IOCTL_GET_CYCLE_TIME = 0x222038;
constexpr uint32_t CAMDRV_IOCTL_GET_HOST_INFO = 0x22204C;
constexpr uint32_t CAMDRV_IOCTL_GET_MAX_SPEED = 0x222058;
constexpr uint32_t CAMDRV_IOCTL_SET_SPEED = 0x22205C;
constexpr uint32_t CAMDRV_IOCTL_GET_CONFIG_INFO = 0x222060;
constexpr uint32_t CAMDRV_IOCTL_BUS_RESET = 0x222064;
constexpr uint32_t CAMDRV_IOCTL_GET_GENERATION = 0x222068;
constexpr uint32_t CAMDRV_IOCTL_ISO_STOP = 0x222100;
constexpr uint32_t CAMDRV_IOCTL_ISO_RECEIVE = 0x222126;
constexpr uint32_t CAMDRV_IOCTL_ISO_SETUP = 0x22212C;
constexpr uint32_t CAMDRV_IOCTL_GET_NODE_ADDRESS = 0x222130;
constexpr uint32_t CAMDRV_IOCTL_READ_PHY = 0x222138;
constexpr uint32_t CAMDRV_IOCTL_GET_BUS_IDS = 0x22213C;
constexpr uint32_t CAMDRV_IOCTL_ISO_STOP_LISTEN = 0x222140;
constexpr uint32_t CAMDRV_IOCTL_ISO_LISTEN = 0x22215C;
constexpr uint32_t CAMDRV_IOCTL_NODE_PRECHECK = 0x222170;
constexpr uint32_t CAMDRV_IOCTL_NODE_CAMERA_TEST = 0x222174;

// The drivers' single-bit speed codes.
namespace SpeedFlag {
constexpr uint32_t kS100 = 1;
constexpr uint32_t kS200 = 2;
constexpr uint32_t kS400 = 4;
constexpr uint32_t kS800 = 8;
constexpr uint32_t kS1600 = 16;
constexpr uint32_t kS3200 = 32;
constexpr uint32_t kUsb = 0x1000;
}  // namespace SpeedFlag

// Node addresses: node number in bits 5-0, bus number in bits 15-6 (0x3FF = the local bus).
constexpr uint16_t kNodeNumberMask = 0x3F;
constexpr uint16_t kLocalBus = 0x3FF;
inline uint16_t NodeNumberOf(uint16_t nodeAddress) { return nodeAddress & kNodeNumberMask; }
inline uint16_t BusNumberOf(uint16_t nodeAddress) { return nodeAddress >> 6; }
inline uint16_t MakeNodeAddress(uint16_t bus, uint16_t node) {
    return uint16_t((bus << 6) | (node & kNodeNumberMask));
}

struct IsoPrivateInfo;  // the stream engine's own record
struct IsoSetupRecord;  // the stream engine's set-up record

struct HALDeviceRecord {
    static constexpr uint32_t kTextSize = 1024;

    HALDeviceKind kind = HALDeviceKind::Ieee1394CameraA;
    char devicePath[kTextSize] = {};
    // Kinds 3 and 5: member index in the class list; kinds 0-2: -1; node records of the node
    // enumeration: the second bus-identity word.
    uint32_t interfaceIndex = 0;
    uint16_t nodeAddress = 0;
    // Kinds 3 and 5 and node records: the first bus-identity word; kinds 0-2 and 4: the index of
    // the parent controller.
    uint32_t hostIndex = 0;
    char deviceId[kTextSize] = {};
    uint32_t isoChannel = 0;
    uint8_t bandwidthAllocation = 1;
    uint32_t isoBufferBytes = 0;
    uint32_t isoPacketSize = 0;
    void* isoReceiveHandle = nullptr;  // stream: the stream engine's kept connection
    uint32_t isoSegmentSize = 0;
    uint32_t isoNotifications = 0;
    IsoPrivateInfo* isoPrivate = nullptr;
    IsoSetupRecord* isoSetup = nullptr;
};

}  // namespace Korvex2
