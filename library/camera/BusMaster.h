// The process-wide bus master: the list of cameras on the 1394, USB and GigE buses, the list of
// 1394 nodes, the user's bus-event callbacks and the per-camera generation counters. One worker
// thread enumerates the buses again whenever a bus reset or a rescan asks for it, works out which
// cameras arrived and left, and starts the callbacks. Every BusManager and camera holds one
// reference (Singleton<BusMaster>).
//
// Threads: the holders' threads call any public operation; the worker runs the passes; the 1394
// and USB notification threads call HandleBusEvent; callback threads call the user's functions.
// Lock order, outermost first: singleton mutex (acquire and release only), API mutex, then one of
// the enumeration, callback, state and generation mutexes, then an interface's own mutex. No lock
// is held while waiting for another thread that could want it: the worker stops the notification
// threads and closes the interfaces of cameras that left with no lock held, and callback removal
// waits with no lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "library/camera/BusCallbackEntry.h"
#include "library/camera/BusLayer.h"
#include "library/camera/BusMasterHandle.h"
#include "library/camera/Singleton.h"
#include "library/foundation/Error.h"
#include "library/foundation/Hal1394Usb.h"
#include "library/foundation/HardwareInterface.h"
#include "library/foundation/TopologyNode.h"
#include "library/foundation/Types.h"

namespace Korvex2 {

class BusMaster : public Singleton<BusMaster>, public std::enable_shared_from_this<BusMaster> {
  public:
    // How long Initialize waits for the worker's confirmation, and how long the last release
    // waits for the worker to end. Tests shorten them with SetWaitLimits.
    static constexpr std::chrono::milliseconds kInitConfirmationTimeout{40000};
    static constexpr std::chrono::milliseconds kWorkerJoinTimeout{5000};
    static void SetWaitLimits(std::chrono::milliseconds confirmation,
                              std::chrono::milliseconds join);

    // Capacities of one enumeration as passed to the hardware layers.
    static constexpr uint32_t k1394CameraCapacity = 256;
    static constexpr uint32_t k1394NodeCapacity = 256;
    static constexpr uint32_t kUsbCameraCapacity = 128;
    static constexpr uint32_t kGigECameraCapacity = 128;

    // Builds an idle bus master over the current bus layer (CurrentBusLayer); starts no thread.
    BusMaster();
    ~BusMaster() override;
    BusMaster(const BusMaster&) = delete;
    BusMaster& operator=(const BusMaster&) = delete;

    // ---- Lifecycle ----
    // Starts the worker unless one runs and waits for it to confirm its first enumeration and
    // its notification threads: Ok; type 11 when the worker could not start; type 5 when no
    // confirmation came in time (the worker then ends by itself).
    Error Initialize();
    bool IsInitialized();
    void SetInitialized(bool initialized);
    bool IsStopRequested();

    // ---- Bus events and callbacks ----
    Error RegisterCallback(BusEventCallback callback, BusEventType callbackType,
                           void* pCallbackData, CallbackHandle* pCallbackHandle);
    // Once this returns no call of the registration begins, and a call under way has returned
    // (unless it is the caller's own call).
    Error UnregisterCallback(CallbackHandle callbackHandle);
    void IncrementGeneration(uint32_t serialNumber);
    // The number of times the camera with this serial number arrived or left since the bus
    // master was made; 0 for a serial number never seen. Any thread.
    int32_t GetGeneration(uint32_t serialNumber);
    // The notification threads' handler (HALBusEventCallback); context is the key the worker
    // registered its bus master under, so a thread that outlives its stop never reaches a bus
    // master that is gone.
    static void HandleBusEvent(BusEventType event, void* context, InterfaceType interfaceType,
                               uint32_t word1, uint32_t word2, uint32_t word3);

    // ---- Queries ----
    Error GetNumberOfCameras(uint32_t* pNumDevices);
    Error GetNumberOfDevices(uint32_t* pNumDevices);
    Error GetCameraFromIndex(uint32_t index, NRVGuid* pGuid);
    Error GetDeviceFromIndex(uint32_t index, NRVGuid* pGuid);
    Error GetCameraFromSerialNumber(uint32_t serialNumber, NRVGuid* pGuid);
    Error GetSerialNumberFromIndex(uint32_t index, uint32_t* pSerialNumber);
    Error GetCameraFromIpAddress(uint32_t ipAddress, NRVGuid* pGuid);
    // The interface of a camera (searched first) or 1394 node. It is shared: it stays a valid
    // object for as long as the caller keeps it, also after the device left (its operations then
    // fail with the hardware layer's status).
    Error GetInterfaceFromGuid(NRVGuid guid, std::shared_ptr<HardwareInterface>* pInterface);
    Error GetInterfaceTypeFromGuid(NRVGuid guid, InterfaceType* pInterfaceType);
    Error ReadPhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                          uint32_t* pValue);
    Error WritePhyRegister(NRVGuid guid, uint32_t page, uint32_t port, uint32_t address,
                           uint32_t value);
    Error FireBusReset(const NRVGuid* pGuid);
    // Asks the worker for a pass. Remembered when the worker is busy: a pass starts after it.
    Error RescanBus();

    // ---- Topology ----
    Error GetTopology(TopologyNode* pNode);
    static Error BuildSelfIdTopology(TopologyNode* pNode, uint32_t quadletCount,
                                     const uint32_t* quadlets);

    // ---- Enumeration (the worker's steps; public for their own tests) ----
    static Error Enumerate1394Cameras(BusLayer& layer, HandleList* list);
    static Error EnumerateUsbCameras(BusLayer& layer, HandleList* list);
    static Error EnumerateGigECameras(BusLayer& layer, HandleList* list);
    static Error Enumerate1394Devices(BusLayer& layer, HandleList* list);
    // The three camera buses in parallel, joined in the order 1394, USB, GigE.
    Error EnumerateCameras(HandleList* target);
    Error EnumerateDevices(HandleList* target);
    // Keeps in `current` every camera still in `fresh`, appends the newcomers (listed in
    // `arrived`, which points into `current`) and moves the cameras that left to `removed`.
    static Error UpdateCameraList(BusLayer& layer, HandleList* current, HandleList* fresh,
                                  std::vector<BusMasterHandle*>* arrived, HandleList* removed);

  protected:
    void StopForRelease() override;
    void FinishRelease() override;

  private:
    using CallbackList = std::vector<std::shared_ptr<BusCallbackEntry>>;

    static void WorkerMain(std::shared_ptr<BusMaster> self);
    void RunWorkerThread();
    bool StartWorker();
    void RunPasses();
    // One pass under the API mutex; hands back the handles of the cameras that left (also the
    // pass's own handles when it stops early), which the caller closes with no lock held.
    bool RunPass(HandleList* removed);
    void EndWorker();
    bool StartAbandoned();
    void RequestPass();
    Error FireCallbacks(const CallbackList& list, uint32_t serialNumber);
    CallbackList* CallbackListFor(BusEventType type);
    BusMasterHandle* FindHandle(const NRVGuid& guid);

    const std::shared_ptr<BusLayer> layer_;

    // The API mutex: serialises Initialize, every query, callback registration and every pass
    // of the worker. Guards the camera list and the device list (Initialize's worker installs
    // its first lists while Initialize holds it and waits).
    std::mutex apiMutex_;
    HandleList cameraList_;
    HandleList deviceList_;

    // Guards the three callback lists; taken after the API mutex, and alone by the last release
    // (which must not wait for a pass of a worker that outlives it).
    std::mutex callbackMutex_;
    CallbackList arrivalCallbacks_;
    CallbackList removalCallbacks_;
    CallbackList busResetCallbacks_;
    std::thread worker_;  // touched by Initialize (under apiMutex_) and by the last release

    // Held by EnumerateCameras for one enumeration, so two never overlap.
    std::mutex enumerationMutex_;

    // Guards generations_.
    std::mutex generationMutex_;
    std::map<uint32_t, int32_t> generations_;

    // The state mutex guards the flags below; the worker waits on wakeUp_, Initialize on
    // confirmation_, the last release on workerEnded_. Every flag is set under it, so no
    // notification is lost when nobody waits at that moment.
    std::mutex stateMutex_;
    std::condition_variable wakeUp_;
    std::condition_variable confirmation_;
    std::condition_variable workerEnded_;
    bool initialized_ = false;
    bool stopRequested_ = false;  // set once, by the last release
    bool passPending_ = false;    // a bus reset or rescan not yet served by a pass
    bool confirmed_ = false;      // the running worker confirmed its start (or its failure)
    bool abandoned_ = false;      // Initialize stopped waiting for the running worker
    bool workerRunning_ = false;
    int32_t workerErrorCode_ = 0;

    // The notification threads and the key they report with (see HandleBusEvent); touched only
    // by the worker thread.
    std::unique_ptr<BusEventWatch> watch1394_;
    std::unique_ptr<BusEventWatch> watchUsb_;
    void* eventKey_ = nullptr;
};

}  // namespace Korvex2
