// Bus master lifecycle (start handshake, worker passes, stop) and bus events: callback
// registration, callback threads, generation counters and the notification threads' handler.
#include "library/camera/BusMaster.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <system_error>

#include "library/camera/DeviceIdentifiers.h"

namespace Korvex2 {

static const char* const kErrorModule = "BusMaster";

namespace {

// Runs `work` on a thread that is detached from its creation and returns 0, or the reason it
// could not start. Detaching a running std::thread races with that thread's own exit in the C
// library here (the exiting thread may free its descriptor while the detach still reads it),
// and callback threads are many and short, so they never go through a detach.
int StartDetachedThread(std::function<void()> work) {
    std::unique_ptr<std::function<void()>> task(new (std::nothrow)
                                                    std::function<void()>(std::move(work)));
    if (!task) return ENOMEM;
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0) return rc;
    rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                std::unique_ptr<std::function<void()>> run(
                    static_cast<std::function<void()>*>(argument));
                (*run)();
                return nullptr;
            },
            task.get());
    }
    pthread_attr_destroy(&attributes);
    if (rc == 0) task.release();  // the thread owns it now
    return rc;
}

std::atomic<int64_t> gConfirmationLimitMs{BusMaster::kInitConfirmationTimeout.count()};
std::atomic<int64_t> gJoinLimitMs{BusMaster::kWorkerJoinTimeout.count()};

// Counts the workers of every bus master that have not ended yet. A worker that outlived its
// bus master's release (it did not end within the join limit) still counts, so a new bus master
// does not start a second worker on the hardware layers' notification slots meanwhile.
class WorkerGate {
  public:
    static void Enter() {
        std::lock_guard<std::mutex> lock(Mutex());
        ++Count();
    }
    static void Leave() {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            --Count();
        }
        Idle().notify_all();
    }
    static bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(Mutex());
        return Idle().wait_until(lock, deadline, [] { return Count() == 0; });
    }

  private:
    // Never destroyed: a worker that outlived its release may still leave the gate while the
    // process ends.
    static std::mutex& Mutex() {
        static std::mutex* mutex = new std::mutex();  // guards Count()
        return *mutex;
    }
    static std::condition_variable& Idle() {
        static std::condition_variable* idle = new std::condition_variable();
        return *idle;
    }
    static int& Count() {
        static int count = 0;
        return count;
    }
};

// The bus masters that notification threads report to, by key. A thread gets a key, not the bus
// master's address: a stop gives up waiting for a thread still in an event after a bounded
// time, and such a thread must then find its bus master alive (it holds a share for the event)
// or gone, never freed memory.
class EventTargets {
  public:
    static void* Add(std::weak_ptr<BusMaster> master) {
        std::lock_guard<std::mutex> lock(Mutex());
        const uintptr_t key = ++Next();
        Targets()[key] = std::move(master);
        return reinterpret_cast<void*>(key);
    }
    static void Remove(void* key) {
        std::lock_guard<std::mutex> lock(Mutex());
        Targets().erase(reinterpret_cast<uintptr_t>(key));
    }
    static std::shared_ptr<BusMaster> Find(void* key) {
        std::lock_guard<std::mutex> lock(Mutex());
        auto it = Targets().find(reinterpret_cast<uintptr_t>(key));
        return it == Targets().end() ? nullptr : it->second.lock();
    }

  private:
    // Never destroyed: a thread left to finish may report while the process ends.
    static std::mutex& Mutex() {
        static std::mutex* mutex = new std::mutex();  // guards Targets() and Next()
        return *mutex;
    }
    static std::map<uintptr_t, std::weak_ptr<BusMaster>>& Targets() {
        static auto* targets = new std::map<uintptr_t, std::weak_ptr<BusMaster>>();
        return *targets;
    }
    static uintptr_t& Next() {
        static uintptr_t next = 0;
        return next;
    }
};

// The trace facility: the texts are formed at their points, nothing is written.
void Trace(const char*, ...) {}

}  // namespace

void BusMaster::SetWaitLimits(std::chrono::milliseconds confirmation,
                              std::chrono::milliseconds join) {
    gConfirmationLimitMs = confirmation.count();
    gJoinLimitMs = join.count();
}

BusMaster::BusMaster() : layer_(CurrentBusLayer()) {}

BusMaster::~BusMaster() {
    // No worker runs any more: either the last release joined it, or the worker itself dropped
    // the last share at its very end.
    {
        std::lock_guard<std::mutex> lock(generationMutex_);
        generations_.clear();
    }
    DeleteHandles(&cameraList_);
    DeleteDeviceHandles(&deviceList_);
    for (CallbackList* list : {&arrivalCallbacks_, &removalCallbacks_, &busResetCallbacks_}) {
        for (auto& entry : *list) entry->Remove();
        list->clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool BusMaster::IsInitialized() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return initialized_;
}

void BusMaster::SetInitialized(bool initialized) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    initialized_ = initialized;
}

bool BusMaster::IsStopRequested() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return stopRequested_;
}

Error BusMaster::Initialize() {
    std::lock_guard<std::mutex> api(apiMutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gConfirmationLimitMs.load());
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (initialized_) return ErrorOk();
    }
    // A worker that is still ending (this bus master's after a failure or a time-out, or the
    // previous bus master's) must be gone before a new one starts.
    if (!WorkerGate::WaitUntilIdle(deadline)) {
        return KX2_ERROR(ErrorType::InitFailed,
                         "Timed out waiting for confirmation of initialization.");
    }
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        workerErrorCode_ = 0;
        confirmed_ = false;
        abandoned_ = false;
        workerRunning_ = true;
    }
    WorkerGate::Enter();
    try {
        worker_ = std::thread(&BusMaster::WorkerMain, shared_from_this());
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            workerRunning_ = false;
        }
        WorkerGate::Leave();
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Could not create the internal thread. Error: 0x%x.",
                         static_cast<unsigned>(e.code().value()));
    }
    std::unique_lock<std::mutex> state(stateMutex_);
    if (!confirmation_.wait_until(state, deadline, [this] { return confirmed_; })) {
        // The worker sees this before it installs anything and ends by itself.
        abandoned_ = true;
        wakeUp_.notify_all();
        return KX2_ERROR(ErrorType::InitFailed,
                         "Timed out waiting for confirmation of initialization.");
    }
    if (workerErrorCode_ != 0) {
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Could not create the internal thread. Error: 0x%x.",
                         static_cast<unsigned>(workerErrorCode_));
    }
    return ErrorOk();
}

void BusMaster::WorkerMain(std::shared_ptr<BusMaster> self) {
    self->RunWorkerThread();
    // When the last release gave up waiting, this is the last share and frees the bus master.
    self.reset();
    WorkerGate::Leave();
}

void BusMaster::RunWorkerThread() {
    if (StartWorker()) RunPasses();
    EndWorker();
}

bool BusMaster::StartAbandoned() {
    std::lock_guard<std::mutex> state(stateMutex_);
    return abandoned_ || stopRequested_;
}

bool BusMaster::StartWorker() {
    {
        // The first enumeration serves every rescan asked for before it.
        std::lock_guard<std::mutex> state(stateMutex_);
        passPending_ = false;
    }
    HandleList cameras;
    HandleList devices;
    int32_t code = 0;
    if (EnumerateCameras(&cameras) != ErrorType::Ok) code = 1;
    if (code == 0 && !StartAbandoned() && EnumerateDevices(&devices) != ErrorType::Ok) code = 1;
    if (code == 0 && !StartAbandoned()) {
        eventKey_ = EventTargets::Add(weak_from_this());
        const HALResult result = layer_->StartBusEvents(
            InterfaceType::Ieee1394, &BusMaster::HandleBusEvent, eventKey_, &watch1394_);
        if (result != HalStatus::kOk) code = result;
    }
    if (code == 0 && !StartAbandoned()) {
        const HALResult result = layer_->StartBusEvents(
            InterfaceType::Usb, &BusMaster::HandleBusEvent, eventKey_, &watchUsb_);
        if (result != HalStatus::kOk) code = result;
    }
    // The GigE layer has no notification thread: GigE changes are seen in passes caused by
    // other events or by a rescan.

    bool started = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (abandoned_ || stopRequested_) {
            // Nobody waits for this start any more; end without installing anything.
        } else if (code != 0) {
            workerErrorCode_ = code;
            initialized_ = false;
            confirmed_ = true;
        } else {
            // Initialize holds the API mutex while it waits, so no reader sees the lists change.
            cameraList_.swap(cameras);
            deviceList_.swap(devices);
            initialized_ = true;
            confirmed_ = true;
            started = true;
        }
    }
    confirmation_.notify_all();
    // The lists of an earlier worker, or this start's lists when they were not installed.
    DeleteHandles(&cameras);
    DeleteDeviceHandles(&devices);
    return started;
}

void BusMaster::RunPasses() {
    std::unique_lock<std::mutex> state(stateMutex_);
    for (;;) {
        wakeUp_.wait(state, [this] { return stopRequested_ || passPending_; });
        if (stopRequested_) return;
        passPending_ = false;
        state.unlock();
        bool goOn;
        HandleList removed;
        {
            std::lock_guard<std::mutex> api(apiMutex_);
            goOn = RunPass(&removed);
        }
        // Closing a camera that left stops its stream, which waits for the stream's turn: done
        // outside the API mutex, so that wait never holds up a bus-manager call.
        DeleteHandles(&removed);
        state.lock();
        if (!goOn) return;
    }
}

bool BusMaster::RunPass(HandleList* removed) {
    HandleList fresh;
    if (EnumerateCameras(&fresh) != ErrorType::Ok || IsStopRequested()) {
        fresh.swap(*removed);
        return false;
    }
    std::vector<BusMasterHandle*> arrived;
    UpdateCameraList(*layer_, &cameraList_, &fresh, &arrived, removed);
    if (IsStopRequested()) return false;
    // A failure to start a callback thread loses that one call, not the bus master: the pass
    // goes on with the other events.
    FireCallbacks(busResetCallbacks_, 0);
    for (auto& handle : *removed) {
        IncrementGeneration(handle->serialNumber);
        FireCallbacks(removalCallbacks_, handle->serialNumber);
    }
    for (BusMasterHandle* handle : arrived) {
        IncrementGeneration(handle->serialNumber);
        FireCallbacks(arrivalCallbacks_, handle->serialNumber);
    }
    return !IsStopRequested();
}

void BusMaster::EndWorker() {
    SetInitialized(false);
    // No lock is held here: a notification thread may be waiting for the API mutex inside
    // HandleBusEvent, and stopping it waits for that thread.
    if (watch1394_) layer_->StopBusEvents(InterfaceType::Ieee1394, &watch1394_);
    if (watchUsb_) layer_->StopBusEvents(InterfaceType::Usb, &watchUsb_);
    watch1394_.reset();
    watchUsb_.reset();
    // A thread the stop gave up on finds no bus master for its later events.
    if (eventKey_ != nullptr) EventTargets::Remove(eventKey_);
    eventKey_ = nullptr;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        workerRunning_ = false;
    }
    workerEnded_.notify_all();
}

void BusMaster::StopForRelease() {
    bool ended;
    {
        std::unique_lock<std::mutex> state(stateMutex_);
        stopRequested_ = true;
        wakeUp_.notify_all();
        ended = workerEnded_.wait_for(state, std::chrono::milliseconds(gJoinLimitMs.load()),
                                      [this] { return !workerRunning_; });
    }
    if (worker_.joinable()) {
        if (ended) {
            worker_.join();
        } else {
            // The worker holds its own share of the bus master and still counts in the worker
            // gate: it finishes against live state and frees the bus master at its end.
            worker_.detach();
        }
    }
}

void BusMaster::FinishRelease() {
    CallbackList entries;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        for (CallbackList* list : {&arrivalCallbacks_, &removalCallbacks_, &busResetCallbacks_}) {
            entries.insert(entries.end(), list->begin(), list->end());
            list->clear();
        }
    }
    // Waits for calls under way with no lock held, so a callback may itself create or destroy
    // bus managers meanwhile.
    for (auto& entry : entries) entry->Remove();
}

void BusMaster::RequestPass() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        passPending_ = true;
    }
    wakeUp_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Callbacks and generations

BusMaster::CallbackList* BusMaster::CallbackListFor(BusEventType type) {
    switch (type) {
        case BusEventType::Arrival:
            return &arrivalCallbacks_;
        case BusEventType::Removal:
            return &removalCallbacks_;
        case BusEventType::BusReset:
            return &busResetCallbacks_;
        default:
            return nullptr;
    }
}

Error BusMaster::RegisterCallback(BusEventCallback callback, BusEventType callbackType,
                                  void* pCallbackData, CallbackHandle* pCallbackHandle) {
    std::lock_guard<std::mutex> api(apiMutex_);
    if (pCallbackHandle == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid callback handle address.");
    }
    if (!IsInitialized()) return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
    std::shared_ptr<BusCallbackEntry> entry;
    try {
        entry = std::make_shared<BusCallbackEntry>(callback, pCallbackData);
    } catch (const std::bad_alloc&) {
        return KX2_ERROR(ErrorType::MemoryAllocationFailed,
                         "Could not allocate memory for callback.");
    }
    std::lock_guard<std::mutex> lock(callbackMutex_);
    CallbackList* list = CallbackListFor(callbackType);
    if (list == nullptr) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid callback type.");
    list->push_back(entry);
    *pCallbackHandle = entry->Handle();
    return ErrorOk();
}

Error BusMaster::UnregisterCallback(CallbackHandle callbackHandle) {
    std::shared_ptr<BusCallbackEntry> entry;
    {
        std::lock_guard<std::mutex> api(apiMutex_);
        if (!IsInitialized()) {
            return KX2_ERROR(ErrorType::NotInitialized, "Object not initialized.");
        }
        if (callbackHandle == nullptr) {
            return KX2_ERROR(ErrorType::InvalidParameter, "Invalid callback handle.");
        }
        std::lock_guard<std::mutex> lock(callbackMutex_);
        for (CallbackList* list : {&arrivalCallbacks_, &removalCallbacks_, &busResetCallbacks_}) {
            for (auto it = list->begin(); it != list->end();) {
                if ((*it)->Handle() == callbackHandle) {
                    entry = *it;
                    it = list->erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (!entry) return KX2_ERROR(ErrorType::InvalidParameter, "Invalid callback handle.");
    }
    // Outside the API mutex: the call under way may itself be waiting for it.
    entry->Remove();
    return ErrorOk();
}

Error BusMaster::FireCallbacks(const CallbackList& list, uint32_t serialNumber) {
    if (!IsInitialized()) return ErrorOk();
    CallbackList copy;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        copy = list;
    }
    uint32_t failures = 0;
    int code = 0;
    for (const auto& entry : copy) {
        const int rc = StartDetachedThread([entry, serialNumber] { entry->Call(serialNumber); });
        if (rc != 0) {
            ++failures;
            code = rc;
        }
    }
    if (failures != 0) {
        Trace("Could not start %u callback threads. Error: 0x%x", failures, code);
        return KX2_ERROR(ErrorType::LowLevelFailure,
                         "Could not start %u callback thread(s). Error: 0x%x.", failures,
                         static_cast<unsigned>(code));
    }
    return ErrorOk();
}

void BusMaster::IncrementGeneration(uint32_t serialNumber) {
    std::lock_guard<std::mutex> lock(generationMutex_);
    ++generations_[serialNumber];
}

int32_t BusMaster::GetGeneration(uint32_t serialNumber) {
    std::lock_guard<std::mutex> lock(generationMutex_);
    return generations_[serialNumber];
}

void BusMaster::HandleBusEvent(BusEventType event, void* context, InterfaceType interfaceType,
                               uint32_t word1, uint32_t word2, uint32_t /*word3*/) {
    // The event holds the bus master until it returns, also past a stop that stopped waiting.
    const std::shared_ptr<BusMaster> self = EventTargets::Find(context);
    if (!self) return;
    std::shared_ptr<HardwareInterface> interface;
    if (word1 != 0 || word2 != 0) {
        uint32_t kind = static_cast<uint32_t>(interfaceType);
        if (kind > static_cast<uint32_t>(InterfaceType::GigE)) kind = 3;
        NRVGuid guid;
        if (GenerateGuidFromWords(kind, word1, word2, 0xFFFFFFFF, &guid) == ErrorType::Ok) {
            self->GetInterfaceFromGuid(guid, &interface);
        }
    }
    switch (event) {
        case BusEventType::BusReset:
            self->RequestPass();
            if (interface) ++interface->busResetCount;
            break;
        case BusEventType::Arrival:
            if (interface) ++interface->arrivalCount;
            break;
        case BusEventType::Removal:
            if (interface) ++interface->removalCount;
            break;
        case BusEventType::BusError: {
            std::lock_guard<std::mutex> api(self->apiMutex_);
            for (auto& handle : self->cameraList_) handle->RestoreIsoEnable(*self->layer_);
            if (interface) ++interface->busErrorCount;
            break;
        }
        default:
            break;
    }
}

}  // namespace Korvex2
