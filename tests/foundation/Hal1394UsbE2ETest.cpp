// The 1394/USB hardware layer and interfaces end to end against virtual cameras over the
// driver stand-in's real sockets: enumeration, register and memory access, retries, the
// generation check, bus events and the enumeration switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/IEEE1394Interface.h"
#include "library/foundation/UsbInterface.h"
#include "platform/SystemQuery.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/VirtualCamera.h"

using namespace Korvex2;
using kx2vcam::CameraModel;
using kx2vcam::DriverFace;
using kx2vcam::DriverFaceOptions;

namespace {

// Bounds every wait in this file at five seconds: EventLog::Take and WaitUntil both give up after
// it, so a missing event or connection fails an expectation instead of hanging the test run.
constexpr auto kWait = std::chrono::seconds(5);

// Owns the records that the enumeration calls fill in. It holds 16 null slots and passes `count`
// as the capacity; each enumeration call replaces `count` with the number found, which the tests
// then check.
struct Records {
    std::vector<HALDeviceRecord*> list = std::vector<HALDeviceRecord*>(16, nullptr);
    uint32_t count = 16;
    // Passes every slot to HAL_FreeDevice, including slots never filled and slots emptied by Take.
    ~Records() {
        for (auto* r : list) HAL_FreeDevice(r);
    }
    // Moves a record out to a new owner, such as a UsbInterface or IEEE1394Interface, and leaves
    // null in its slot so the destructor does not free it as well.
    HALDeviceRecord* Take(size_t i) { return std::exchange(list[i], nullptr); }
    // Dereferences the slot without a check, so callers assert `count` before indexing.
    HALDeviceRecord& operator[](size_t i) { return *list[i]; }
};

using Event = std::tuple<BusEventType, InterfaceType, uint32_t, uint32_t, uint32_t>;

// Collects bus events; the callback runs on the notification thread.
class EventLog {
  public:
    // `context` is the EventLog passed to the start call. Each event is appended under the lock
    // and every waiting Take is woken, so events keep the order the notification thread delivered
    // them in.
    static void Callback(BusEventType event, void* context, InterfaceType type, uint32_t w1,
                         uint32_t w2, uint32_t w3) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->events_.emplace_back(event, type, w1, w2, w3);
        log->changed_.notify_all();
    }
    // The next `n` events, or fewer when they do not come in time.
    std::vector<Event> Take(size_t n) {
        // Waits until at least `n` events are queued or kWait runs out. It then removes the oldest
        // `k` and leaves any later ones for the next Take. For example, if only one event arrives
        // within five seconds of Take(2), a one-element vector comes back and the comparison with
        // the expected pair fails.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kWait, [&] { return events_.size() >= n; });
        size_t k = std::min(n, events_.size());
        std::vector<Event> out(events_.begin(), events_.begin() + long(k));
        events_.erase(events_.begin(), events_.begin() + long(k));
        return out;
    }
    // Used after a bus event thread is stopped to show that no unexpected events were queued.
    size_t Pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

  private:
    std::mutex mutex_;  // guards events_
    std::condition_variable changed_;
    std::vector<Event> events_;
};

template <typename Predicate>
bool WaitUntil(Predicate predicate) {
    // Polls the predicate every 5 ms. It returns true as soon as the predicate holds, and false
    // once the five-second deadline has passed with the predicate still false.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Every DriverFace made through this fixture is created under the fixture's device root, so the
// HAL calls in each test only see that test's virtual devices.
class Hal1394UsbE2ETest : public ::testing::Test {
  protected:
    // Builds options from a kind and two bus words. In the tests below, kind 4 faces appear in USB
    // enumeration and kind 3 faces in 1394 enumeration; the words come back as host and interface
    // indexes on the records.
    std::unique_ptr<DriverFace> Face(std::vector<std::shared_ptr<CameraModel>> cameras, int kind,
                                     uint32_t word1 = 0, uint32_t word2 = 0) {
        DriverFaceOptions options;
        options.kind = kind;
        options.deviceRoot = root_.Root();
        options.busWord1 = word1;
        options.busWord2 = word2;
        return Face(std::move(cameras), options);
    }
    std::unique_ptr<DriverFace> Face(std::vector<std::shared_ptr<CameraModel>> cameras,
                                     DriverFaceOptions options) {
        // Always overwritten, so options built by a caller cannot point a face outside the test's
        // root.
        options.deviceRoot = root_.Root();
        std::string error;
        auto face = DriverFace::Create(std::move(cameras), options, &error);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
        // returning void. On failure the error text is logged and null is returned.
        EXPECT_NE(face, nullptr) << error;
        return face;
    }

    // Supplies Root() for every face and, through Write, the settings text used by the
    // enumeration-switch test.
    kx2test::DeviceRootScope root_;
};

// Builds an expected event tuple, with the three words defaulting to zero as they do for events
// without bus words.
Event E(BusEventType t, InterfaceType i, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0) {
    return Event{t, i, w1, w2, w3};
}

TEST_F(Hal1394UsbE2ETest, EnumeratesTwoUsbCamerasAndOne1394Camera) {
    // Three faces: two USB faces made with kind 4 and one 1394 bus made with kind 3, whose bus
    // words 2 and 9 show up below as the record's host index.
    auto usbA = kx2vcam::MakeVirtualCamera(0xABC001, "Model U");
    auto usbB = kx2vcam::MakeVirtualCamera(0xABC002, "Model U");
    auto fw = kx2vcam::MakeVirtualCamera(0x00123456, "Model F");
    auto faceA = Face({usbA}, 4);
    auto faceB = Face({usbB}, 4);
    auto faceF = Face({fw}, 3, 2, 9);

    Records usb;
    ASSERT_EQ(HAL_UsbEnumerateCameras(usb.list.data(), &usb.count), 0);
    ASSERT_EQ(usb.count, 2u);
    EXPECT_EQ(usb[0].kind, HALDeviceKind::UsbCamera);
    EXPECT_STREQ(usb[0].deviceId, "USB\\VID_F3A1&PID_0001\\00ABC001");
    EXPECT_STREQ(usb[1].deviceId, "USB\\VID_F3A1&PID_0001\\00ABC002");
    EXPECT_STREQ(usb[0].devicePath, faceA->Path().c_str());
    // USB records report node address 0, while the 1394 camera below reports 0xFFC0, which is bus
    // 0x3FF shifted left six bits with node 0.
    EXPECT_EQ(usb[0].nodeAddress, 0);
    EXPECT_EQ(usb[0].hostIndex, 0u);
    EXPECT_EQ(usb[1].bandwidthAllocation, 1);

    Records fire;
    ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
    ASSERT_EQ(fire.count, 1u);
    EXPECT_EQ(fire[0].kind, HALDeviceKind::Ieee1394Bus);
    EXPECT_STREQ(fire[0].deviceId, "NORVALIS&MODEL_F&000A4B5800123456");
    EXPECT_STREQ(fire[0].devicePath, faceF->Path().c_str());
    EXPECT_EQ(fire[0].nodeAddress, 0xFFC0);
    EXPECT_EQ(fire[0].interfaceIndex, 0u);
    // The host index matches the face's first bus word, 2.
    EXPECT_EQ(fire[0].hostIndex, 2u);
}

TEST_F(Hal1394UsbE2ETest, DeviceKindsAndNodeKindsGiveTheirRecords) {
    auto device = kx2vcam::MakeVirtualCamera(0x777, "Cam D");
    auto nodeA = kx2vcam::MakeVirtualCamera(0x888, "Cam N");
    auto nodeB = kx2vcam::MakeVirtualCamera(0x889, "Cam N");
    auto usbNode = kx2vcam::MakeVirtualCamera(0x999, "Cam U");
    // Kind 0 yields an Ieee1394CameraA record and kind 5 a UsbNode record, as the expectations
    // below show; two cameras share the kind 3 bus.
    auto f0 = Face({device}, 0);
    auto f3 = Face({nodeA, nodeB}, 3, 1, 4);
    auto f5 = Face({usbNode}, 5, 6, 0);

    Records fire;
    ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
    ASSERT_EQ(fire.count, 3u);
    EXPECT_EQ(fire[0].kind, HALDeviceKind::Ieee1394CameraA);
    EXPECT_STREQ(fire[0].deviceId, "1394\\0A4B58&CAM0\\0A4B580000000777");
    // Unlike the bus camera records, this kind 0 record carries 0xFFFFFFFF as its interface index
    // and host index 0.
    EXPECT_EQ(fire[0].interfaceIndex, 0xFFFFFFFFu);
    EXPECT_EQ(fire[0].hostIndex, 0u);
    // Cameras on one bus take consecutive node numbers: the first gets 0xFFC0 and the second
    // 0xFFC1.
    EXPECT_EQ(fire[1].nodeAddress, 0xFFC0);
    EXPECT_EQ(fire[2].nodeAddress, 0xFFC1);
    EXPECT_STREQ(fire[2].deviceId, "NORVALIS&CAM_N&000A4B5800000889");

    Records usb;
    ASSERT_EQ(HAL_UsbEnumerateCameras(usb.list.data(), &usb.count), 0);
    ASSERT_EQ(usb.count, 1u);
    EXPECT_EQ(usb[0].kind, HALDeviceKind::UsbNode);
    // The host index comes from word1 6 of the kind 5 face.
    EXPECT_EQ(usb[0].hostIndex, 6u);
    EXPECT_STREQ(usb[0].deviceId, "NORVALIS&CAM_U&000A4B5800000999");

    // The bus of two cameras and the host: one root record for the host node.
    Records nodes;
    // The host follows the two cameras (nodes 0 and 1), so its address is bus 0x3FF with node 2.
    // Its interface index 4 and host index 1 are the bus words of f3.
    ASSERT_EQ(HAL_1394EnumerateNodes(nodes.list.data(), &nodes.count), 0);
    ASSERT_EQ(nodes.count, 1u);
    EXPECT_EQ(nodes[0].nodeAddress, MakeNodeAddress(0x3FF, 2));
    EXPECT_EQ(nodes[0].interfaceIndex, 4u);
    EXPECT_EQ(nodes[0].hostIndex, 1u);
}

// Both buses through their interfaces: configuration, quadlets and blocks up to the largest
// payload in the register space and the boot monitor's memory.
TEST_F(Hal1394UsbE2ETest, RegistersAndMemoryRoundTrip) {
    auto usbCam = kx2vcam::MakeVirtualCamera(0x00C0FFEE, "Model U");
    auto fwCam = kx2vcam::MakeVirtualCamera(0x00BEEF01, "Model F");
    auto usbFace = Face({usbCam}, 4);
    auto fwFace = Face({fwCam}, 3);
    Records usb, fire;
    ASSERT_EQ(HAL_UsbEnumerateCameras(usb.list.data(), &usb.count), 0);
    ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
    ASSERT_EQ(usb.count, 1u);
    ASSERT_EQ(fire.count, 1u);
    // Ownership of each record moves into its interface through Take, so Records does not free
    // them again.
    std::shared_ptr<HardwareInterface> interfaces[2] = {
        std::make_shared<UsbInterface>(usb.Take(0)),
        std::make_shared<IEEE1394Interface>(fire.Take(0))};
    std::shared_ptr<CameraModel> cameras[2] = {usbCam, fwCam};

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "USB" : "1394");
        auto& hw = *interfaces[i];
        auto& camera = *cameras[i];
        // The lengths go in as buffer capacities of 512 bytes.
        uint32_t offset = 0, vendorId = 0, serial = 0, vendorLength = 512, modelLength = 512;
        char vendor[512], model[512];
        ASSERT_EQ(hw.GetConfigInfo(&offset, &vendorId, &serial, vendor, model, &vendorLength,
                                   &modelLength),
                  0);
        EXPECT_EQ(offset, 0xF00000u);
        EXPECT_EQ(vendorId, 0x0A4B58u);
        EXPECT_EQ(serial, camera.SerialNumber());
        EXPECT_STREQ(vendor, "Norvalis");
        EXPECT_STREQ(model, i == 0 ? "Model U" : "Model F");
        uint32_t needVendor = 0, needModel = 0;
        // With null buffers the call returns 23 and still fills in the lengths needed. The vendor
        // length is at least 8 because "Norvalis" has eight characters.
        EXPECT_EQ(hw.GetConfigInfo(&offset, &vendorId, &serial, nullptr, nullptr, &needVendor,
                                   &needModel),
                  23);
        EXPECT_GE(needVendor, 8u);

        uint32_t busOptions = 0;
        ASSERT_EQ(hw.ReadQuadlet(0xF0000408, 0xFFFF, &busOptions), 0);
        // The bus options quadlet encodes the maximum payload as a power of two. The asserted 1024
        // means the field at bits 12–15 is 9, since 2 << 9 = 1024. That payload, as 256 quadlets,
        // is the largest block tried below.
        const uint32_t maxPayload = 2u << ((busOptions >> 12) & 0xF);
        ASSERT_EQ(maxPayload, 1024u);

        ASSERT_EQ(hw.WriteQuadlet(0xF0F00800, 0xFFFF, 0x82000123, false), 0);
        // Reads the model directly, so a write that only reached a cache inside the interface
        // would fail here.
        EXPECT_EQ(camera.PeekQuadlet(0xFFFF, 0xF0F00800), 0x82000123u);
        uint32_t value = 0;
        ASSERT_EQ(hw.ReadQuadlet(0xF0F00800, 0xFFFF, &value), 0);
        EXPECT_EQ(value, 0x82000123u);

        for (uint16_t space : {uint16_t(0xFFFF), uint16_t(0xD001)}) {
            SCOPED_TRACE(space);
            // Space 0xFFFF is the register space and 0xD001 is the boot monitor's memory, each
            // tested at its own base address.
            const uint32_t address = space == 0xFFFF ? 0xF0F01000 : 0x00010000;
            // Sizes of one quadlet, an odd count of 7, and the full payload.
            for (uint32_t quadlets : {1u, 7u, maxPayload / 4}) {
                std::vector<uint32_t> out(quadlets), in(quadlets, 0);
                // Each quadlet differs by position and by space, so a shifted or crossed write
                // shows up. For example, q = 0 in space 0xFFFF gives 0x01020304 + 0xFFFF =
                // 0x01030303.
                for (uint32_t q = 0; q < quadlets; ++q) out[q] = 0x01020304u * (q + 1) + space;
                ASSERT_EQ(hw.WriteBlock(address, space, out.data(), quadlets), 0);
                ASSERT_EQ(hw.ReadBlock(address, space, in.data(), quadlets), 0);
                EXPECT_EQ(in, out);
                // Checks that the last quadlet landed at the right offset in the model. For 256
                // quadlets that is address + 1020.
                EXPECT_EQ(camera.PeekQuadlet(space, address + 4 * (quadlets - 1)),
                          out[quadlets - 1]);
            }
        }
        EXPECT_EQ(hw.Close(), 0);
        // A second Close still returns 0.
        EXPECT_EQ(hw.Close(), 0);  // nothing left to free
        // After Close, an access returns 2.
        EXPECT_EQ(hw.ReadQuadlet(0xF0F00800, 0xFFFF, &value), 2);
    }
}

TEST_F(Hal1394UsbE2ETest, CrcErrorsAreRetriedAndFailuresReported) {
    auto camera = kx2vcam::MakeVirtualCamera(0x42, "Model F");
    auto face = Face({camera}, 3);
    Records fire;
    ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
    ASSERT_EQ(fire.count, 1u);
    // The interface owns the record taken from `fire`.
    IEEE1394Interface hw(fire.Take(0));
    camera->PokeQuadlet(0xFFFF, 0xF0F00600, 0x12345678);
    uint32_t value = 0;

    // Three injected CRC errors are absorbed by retries and the read still succeeds. Eleven are
    // not, and the read returns 21.
    camera->CrcErrorNext(3);
    EXPECT_EQ(hw.ReadQuadlet(0xF0F00600, 0xFFFF, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    camera->CrcErrorNext(11);
    EXPECT_EQ(hw.ReadQuadlet(0xF0F00600, 0xFFFF, &value), 21);
    // Clears any injected faults the failed read left over, so they do not carry into the
    // following steps.
    camera->ClearFaults();

    camera->FailNext(1);  // one general failure is tried again
    EXPECT_EQ(hw.ReadQuadlet(0xF0F00600, 0xFFFF, &value), 0);

    const uint32_t block[4] = {1, 2, 3, 4};
    camera->CrcErrorNext(5);
    // Five CRC errors on a block write are also retried. The fourth quadlet, at 0x20000 + 12,
    // holds 4.
    EXPECT_EQ(hw.WriteBlock(0x20000, 0xD001, block, 4), 0);
    EXPECT_EQ(camera->PeekQuadlet(0xD001, 0x2000C), 4u);
    camera->FailNext(1);  // a refused flash write is a failure
    EXPECT_EQ(hw.WriteBlock(0x30000, 0xD001, block, 4), 21);
    // The refused block write left the model's memory untouched.
    EXPECT_EQ(camera->PeekQuadlet(0xD001, 0x3000C), 0u);
    // A dropped transaction also returns 21.
    camera->DropNext(1);
    EXPECT_EQ(hw.WriteBlock(0x30000, 0xD001, block, 4), 21);
    hw.Close();
}

TEST_F(Hal1394UsbE2ETest, GenerationChangeDuringATransactionIsReported) {
    auto camera = kx2vcam::MakeVirtualCamera(0x43, "Model F");
    camera->PokeQuadlet(0xFFFF, 0xF0F00600, 0xA5A5A5A5);
    auto face = Face({camera}, 3);
    // The hook captures the raw pointer; the face owns the hook and is destroyed after it is
    // cleared.
    DriverFace* raw = face.get();
    face->SetRequestHook([raw](const kx2platform::DriverRequest& r, kx2platform::DriverReply*) {
        // Bumps the face's generation during every async read, so each read sees a bus change
        // mid-transaction. The hook returns false and the read goes ahead: the value still arrives
        // alongside result 31.
        if (r.code == CAMDRV_IOCTL_ASYNC_READ) raw->SetGeneration(raw->Generation() + 1);
        return false;
    });
    Records fire;
    ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
    ASSERT_EQ(fire.count, 1u);
    uint32_t value = 0;
    EXPECT_EQ(HAL_1394ReadQuadlet(&fire[0], 0xF0F00600, 0xFFFF, &value), 31);
    EXPECT_EQ(value, 0xA5A5A5A5u);
    face->SetRequestHook(nullptr);
    value = 0;
    // With the hook removed, the generation stays steady and the same read returns 0.
    EXPECT_EQ(HAL_1394ReadQuadlet(&fire[0], 0xF0F00600, 0xFFFF, &value), 0);

    // A driver without the generation request passes the check.
    DriverFaceOptions options;
    options.kind = 0;
    options.generationRequest = false;
    auto other = kx2vcam::MakeVirtualCamera(0x44, "Model F");
    auto plain = Face({other}, options);
    Records again;
    ASSERT_EQ(HAL_1394EnumerateCameras(again.list.data(), &again.count), 0);
    ASSERT_EQ(again.count, 2u);
    // Asserts the kind before indexing, so the write below goes to the face with generationRequest
    // set to false.
    ASSERT_EQ(again[0].kind, HALDeviceKind::Ieee1394CameraA);
    EXPECT_EQ(HAL_1394WriteQuadlet(&again[0], 0xF0F00600, 0xFFFF, 7, false), 0);
    EXPECT_EQ(other->PeekQuadlet(0xFFFF, 0xF0F00600), 7u);
}

TEST_F(Hal1394UsbE2ETest, BusEventsArriveInOrderAndStopIsPrompt) {
    const auto fw = InterfaceType::Ieee1394;
    auto node = kx2vcam::MakeVirtualCamera(0x51, "Model F");
    auto bus = Face({node}, 3, 4, 6);
    EventLog log;
    HALBusEventThreadPtr thread;
    ASSERT_EQ(HAL_1394StartBusEventThread(&thread, &EventLog::Callback, &log), 0);
    ASSERT_NE(thread, nullptr);
    // Events are only delivered once the thread has connected to the face. Triggering them earlier
    // could lose them, so the test waits for the connection first.
    ASSERT_TRUE(WaitUntil([&] { return bus->EventConnectionCount() == 1; }));

    // Removing the node gives a bus reset followed by a removal, both carrying the face's bus
    // words 4 and 6.
    node->SetPresent(false);
    EXPECT_EQ(log.Take(2), (std::vector<Event>{E(BusEventType::BusReset, fw, 4, 6),
                                               E(BusEventType::Removal, fw, 4, 6)}));
    node->SetPresent(true);
    EXPECT_EQ(log.Take(2), (std::vector<Event>{E(BusEventType::BusReset, fw, 4, 6),
                                               E(BusEventType::Arrival, fw, 4, 6)}));
    // A bus error carries its code in the third word.
    bus->SendBusError(0x1F);
    EXPECT_EQ(log.Take(1), std::vector<Event>{E(BusEventType::BusError, fw, 4, 6, 0x1F)});

    // A camera device that appears and goes.
    auto device = Face({kx2vcam::MakeVirtualCamera(0x52, "Model F")}, 0);
    // A kind 0 face yields the same reset-then-arrival pair, but with all words zero.
    EXPECT_EQ(log.Take(2),
              (std::vector<Event>{E(BusEventType::BusReset, fw), E(BusEventType::Arrival, fw)}));
    device.reset();
    EXPECT_EQ(log.Take(2),
              (std::vector<Event>{E(BusEventType::BusReset, fw), E(BusEventType::Removal, fw)}));
    // USB devices are not the 1394 thread's business.
    auto usb = Face({kx2vcam::MakeVirtualCamera(0x53, "Model U")}, 4);

    // Times the stop call to show that it ends well within kStopJoinMs.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL_1394StopBusEventThread(&thread), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(HalLimits::kStopJoinMs / 1000));
    // Stop nulls the handle. No event from the USB face was queued, and a second stop on the null
    // handle returns 1.
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(log.Pending(), 0u);
    EXPECT_EQ(HAL_1394StopBusEventThread(&thread), 1);
}

TEST_F(Hal1394UsbE2ETest, UsbCameraRestartGivesRemovalThenArrival) {
    const auto usbType = InterfaceType::Usb;
    auto camera = kx2vcam::MakeVirtualCamera(0x61, "Model U");
    auto face = Face({camera}, 4);
    EventLog log;
    HALBusEventThreadPtr thread;
    ASSERT_EQ(HAL_UsbStartBusEventThread(&thread, &EventLog::Callback, &log), 0);
    // Waits for the connection so the restart's events are not lost.
    ASSERT_TRUE(WaitUntil([&] { return face->EventConnectionCount() == 1; }));
    // A restart yields two reset-and-change pairs, removal then arrival. Afterwards enumeration
    // finds the camera again.
    camera->Restart(50);
    EXPECT_EQ(log.Take(4),
              (std::vector<Event>{
                  E(BusEventType::BusReset, usbType), E(BusEventType::Removal, usbType),
                  E(BusEventType::BusReset, usbType), E(BusEventType::Arrival, usbType)}));
    Records usb;
    ASSERT_EQ(HAL_UsbEnumerateCameras(usb.list.data(), &usb.count), 0);
    EXPECT_EQ(usb.count, 1u);
    EXPECT_EQ(HAL_UsbStopBusEventThread(&thread), 0);
}

pid_t StartVcam(const std::vector<std::string>& args) {
    // Everything the child needs is prepared before the fork: the child only execs.
    std::vector<char*> argv{const_cast<char*>(KX2_VCAM_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor out of the new program; the stdout made by dup2 does not
    // carry that flag and survives the exec.
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
        execv(KX2_VCAM_PATH, argv.data());
        // _exit rather than exit, so a child whose exec failed does not run the parent's exit
        // handlers or gtest teardown.
        _exit(127);
    }
    // The parent closes its copy; the child keeps its own.
    if (devnull >= 0) close(devnull);
    return pid;
}

TEST_F(Hal1394UsbE2ETest, VirtualCameraProcessesThatStopOrAreKilledAreRemoved) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;
        InterfaceType type;
    };
    const Case cases[] = {
        {"USB camera killed", {"--bus", "usb", "--serial", "0x7001"}, SIGKILL, InterfaceType::Usb},
        {"USB camera stopped", {"--bus", "usb", "--serial", "0x7002"}, SIGTERM, InterfaceType::Usb},
        {"1394 bus killed",
         {"--bus", "1394", "--serial", "0x7003"},
         SIGKILL,
         InterfaceType::Ieee1394},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        HALBusEventThreadPtr thread;
        auto start =
            c.type == InterfaceType::Usb ? HAL_UsbStartBusEventThread : HAL_1394StartBusEventThread;
        {
            // The watch is set up before the program starts: the thread has connected to a
            // device of the program's kind that was there before it started. That device then
            // goes, and its events are taken.
            auto sentinel = Face({kx2vcam::MakeVirtualCamera(0x7FFF, "Model S")},
                                 c.type == InterfaceType::Usb ? 4 : 3);
            ASSERT_EQ(start(&thread, &EventLog::Callback, &log), 0);
            ASSERT_TRUE(WaitUntil([&] { return sentinel->EventConnectionCount() == 1; }));
        }
        // These two events are the sentinel's reset and removal, caused by the face being
        // destroyed when the block ended. Taking them here keeps them out of the process's events.
        ASSERT_EQ(log.Take(2).size(), 2u);
        pid_t pid = StartVcam(c.args);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(log.Take(2), (std::vector<Event>{E(BusEventType::BusReset, c.type),
                                                   E(BusEventType::Arrival, c.type)}));
        Records records;
        if (c.type == InterfaceType::Usb) {
            ASSERT_EQ(HAL_UsbEnumerateCameras(records.list.data(), &records.count), 0);
        } else {
            ASSERT_EQ(HAL_1394EnumerateCameras(records.list.data(), &records.count), 0);
        }
        // The camera the program started is the only one of its kind, since the sentinel is gone.
        EXPECT_EQ(records.count, 1u);
        // The arrival is reported after the thread connected to the device, whose hang-up then
        // tells a killed program's end.
        kill(pid, c.signal);
        int status = 0;
        // Reaps the child so it does not remain as a zombie between cases.
        waitpid(pid, &status, 0);
        EXPECT_EQ(log.Take(2), (std::vector<Event>{E(BusEventType::BusReset, c.type),
                                                   E(BusEventType::Removal, c.type)}));
        Records after;
        if (c.type == InterfaceType::Usb) {
            ASSERT_EQ(HAL_UsbEnumerateCameras(after.list.data(), &after.count), 0);
        } else {
            ASSERT_EQ(HAL_1394EnumerateCameras(after.list.data(), &after.count), 0);
        }
        // Once the program is gone, enumeration finds nothing of its kind.
        EXPECT_EQ(after.count, 0u);
        auto stop =
            c.type == InterfaceType::Usb ? HAL_UsbStopBusEventThread : HAL_1394StopBusEventThread;
        EXPECT_EQ(stop(&thread), 0);
        // Each case starts and stops its own thread with a fresh log, so no events leak between
        // cases.
        EXPECT_EQ(log.Pending(), 0u);
    }
}

TEST_F(Hal1394UsbE2ETest, SwitchesDisableEachBus) {
    auto usbFace = Face({kx2vcam::MakeVirtualCamera(0x81, "Model U")}, 4);
    auto fwFace = Face({kx2vcam::MakeVirtualCamera(0x82, "Model F")}, 3);
    struct Case {
        const char* settings;
        uint32_t usbCount, fwCount;
        bool usbOff, fwOff, gigeOff, strellix;
    };
    const Case cases[] = {
        {"", 1, 1, false, false, false, false},
        {"Disable1394Enumeration=1\n", 1, 0, false, true, false, false},
        {"Disable1394Enumeration=0\n", 1, 1, false, false, false, false},
        {"DisableUSBEnumeration=1\n", 0, 1, true, false, false, false},
        {"DisableGigEEnumeration=1\nEnableStrellixEnumeration=1\n", 1, 1, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case replaces the settings text before enumerating. An empty text and
        // Disable1394Enumeration=0 both leave both buses on.
        root_.Write(c.settings);
        Records usb, fire;
        ASSERT_EQ(HAL_UsbEnumerateCameras(usb.list.data(), &usb.count), 0);
        ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
        EXPECT_EQ(usb.count, c.usbCount);
        EXPECT_EQ(fire.count, c.fwCount);
        EXPECT_EQ(HAL_IsEnumerationDisabled(InterfaceType::Usb), c.usbOff);
        EXPECT_EQ(HAL_IsEnumerationDisabled(InterfaceType::Ieee1394), c.fwOff);
        EXPECT_EQ(HAL_IsEnumerationDisabled(InterfaceType::GigE), c.gigeOff);
        // The Unknown type is reported as not disabled in every case.
        EXPECT_FALSE(HAL_IsEnumerationDisabled(InterfaceType::Unknown));
        EXPECT_EQ(HAL_IsStrellixEnumerationEnabled(), c.strellix);
    }
}

TEST_F(Hal1394UsbE2ETest, UsbInterfaceAnswersFixedResultsForBusOnlyOperations) {
    auto face = Face({kx2vcam::MakeVirtualCamera(0x91, "Model U")}, 4);
    Records usb;
    ASSERT_EQ(HAL_UsbEnumerateCameras(usb.list.data(), &usb.count), 0);
    ASSERT_EQ(usb.count, 1u);
    UsbInterface hw(usb.Take(0));
    uint32_t a = 0, b = 0, c = 0;
    bool flag = false;
    PhyInfo info;
    HALSpeed speed = HALSpeed::S100;
    // Bus-only queries return 20 on USB, and PHY and handle operations return 5; speed and type
    // queries still answer.
    EXPECT_EQ(hw.GetTopologyMap(&a, &b, &c, nullptr), 20);
    EXPECT_EQ(hw.GetNodeInfo(&a, &b, &c), 20);
    EXPECT_EQ(hw.SetBandwidthAllocation(true), 20);
    EXPECT_EQ(hw.GetBandwidthAllocation(&flag), 20);
    EXPECT_EQ(hw.SetSpeed(HALSpeed::S400), 20);
    EXPECT_EQ(hw.ReadPhyRegister(0, 0, 0, &a), 5);
    EXPECT_EQ(hw.WritePhyRegister(0, 0, 0, 0), 5);
    EXPECT_EQ(hw.FireBusReset(), 5);
    EXPECT_EQ(hw.GetPhyInfo(&info), 5);
    EXPECT_EQ(hw.FreeHandle(), 5);
    EXPECT_EQ(hw.GetFastestSpeed(&speed), 0);
    EXPECT_EQ(speed, HALSpeed::Usb);
    EXPECT_EQ(hw.GetInterfaceType(), InterfaceType::Usb);
    EXPECT_FALSE(hw.RequiresBufferSplit());
    // A broadcast write is an ordinary write on USB.
    EXPECT_EQ(hw.WriteQuadlet(0xF0F00614, 0xFFFF, 0x80000000, true), 0);
    EXPECT_EQ(hw.Close(), 0);
}

TEST_F(Hal1394UsbE2ETest, Ieee1394InterfaceQueriesItsNode) {
    struct Case {
        uint32_t phyVendor;
        const char* name;
    };
    // Each PHY vendor id maps to a vendor name, and an id not in the table gives "Unknown".
    const Case cases[] = {{0, "Norvalis"},
                          {0x080028, "Texas Instruments"},
                          {0x00053D, "Agere Systems"},
                          {0x123456, "Unknown"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFaceOptions options;
        options.kind = 3;
        options.busWord1 = 2;
        options.busWord2 = 5;
        options.phyVendorId = c.phyVendor;
        auto face = Face({kx2vcam::MakeVirtualCamera(0xA1, "Model F")}, options);
        Records fire;
        ASSERT_EQ(HAL_1394EnumerateCameras(fire.list.data(), &fire.count), 0);
        ASSERT_EQ(fire.count, 1u);
        IEEE1394Interface hw(fire.Take(0));
        PhyInfo info;
        // Set directly on the interface; GetPhyInfo reports it back as busResets.
        hw.busResetCount = 3;
        ASSERT_EQ(hw.GetPhyInfo(&info), 0);
        EXPECT_STREQ(info.vendorName, c.name);
        EXPECT_EQ(info.numPorts, 3u);
        EXPECT_EQ(info.gapCount, 0x3Fu);
        EXPECT_EQ(info.portStatus[2], 0x80u);
        EXPECT_EQ(info.busResets, 3u);
        // The cycle count stays below 8000, the number of 1394 bus cycles in one second.
        EXPECT_LT(info.cycleTime.cycleCount, 8000u);

        // nodeNumber starts at 9 so the test shows the call overwrites it with 0. The host index 2
        // comes from busWord1.
        uint32_t nodeNumber = 9, host = 0, count = 0;
        ASSERT_EQ(hw.GetTopologyMap(&nodeNumber, &host, &count, nullptr), 0);
        EXPECT_EQ(nodeNumber, 0u);
        EXPECT_EQ(host, 2u);
        EXPECT_EQ(count, 2u);  // the camera and the host
        uint32_t interfaceIndex = 0;
        ASSERT_EQ(hw.GetNodeInfo(&interfaceIndex, &host, &nodeNumber), 0);
        EXPECT_EQ(interfaceIndex, 0u);
        // A null output pointer returns 2 rather than writing.
        EXPECT_EQ(hw.GetNodeInfo(nullptr, &host, &nodeNumber), 2);
        uint16_t address = 0;
        // Shows that SetNodeAddress and GetNodeAddress round-trip the value.
        EXPECT_EQ(hw.SetNodeAddress(0xFFC3), 0);
        ASSERT_EQ(hw.GetNodeAddress(&address), 0);
        EXPECT_EQ(address, 0xFFC3);
        EXPECT_EQ(hw.GetNodeAddress(nullptr), 2);
        HALSpeed speed = HALSpeed::S100;
        ASSERT_EQ(hw.GetFastestSpeed(&speed), 0);
        EXPECT_EQ(speed, HALSpeed::S400);
        EXPECT_EQ(hw.SetSpeed(HALSpeed::S200), 0);
        EXPECT_EQ(hw.FireBusReset(), 0);
        EXPECT_EQ(hw.WritePhyRegister(0, 0, 0, 0), 5);
        EXPECT_EQ(hw.GetInterfaceType(), InterfaceType::Ieee1394);
        EXPECT_EQ(hw.FreeHandle(), 0);
        // After FreeHandle, the node address can no longer be read and the call returns 2.
        EXPECT_EQ(hw.GetNodeAddress(&address), 2);
    }
}

TEST(Ieee1394BufferSplit, NeedsA64BitSystemWithEnoughMemory) {
    struct Case {
        int32_t osKind;
        uint64_t memoryMB;
        bool split;
    };
    // OS kind 5 needs at least 3500 MB to split: 3499 does not. OS kind 4 never splits, even with
    // 8000 MB, and OS kind 1 splits at 4096 MB.
    const Case cases[] = {{5, 3500, true}, {5, 3499, false}, {4, 8000, false}, {1, 4096, true}};
    // The interface takes this empty record, and Close at the end returns 0.
    HALDeviceRecord* record = new HALDeviceRecord();
    IEEE1394Interface hw(record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memoryMB);
        kx2platform::SystemQueryOverride values;
        values.osKind = c.osKind;
        // Converts megabytes to bytes; for example, 3500 << 20 = 3,670,016,000.
        values.physicalMemoryBytes = c.memoryMB << 20;
        kx2platform::SetSystemQueryOverride(values);
        EXPECT_EQ(hw.RequiresBufferSplit(), c.split);
    }
    // Clears the override so later tests read the real system values.
    kx2platform::ResetSystemQueryOverride();
    EXPECT_EQ(hw.Close(), 0);
}

}  // namespace
