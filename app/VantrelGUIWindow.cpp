// The window face: loading the window, its signals and notifiers, the camera list, the progress
// and log display, the loader's window callbacks, and the box that shows refused settings.
#include "app/VantrelGUIWindow.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "app/FirmwareCipher.h"
#include "app/WindowIcon.h"
#include "app/loader/LoaderReporting.h"
#include "platform/Settings.h"

#ifndef KX2_DATA_DIR
// UiFilePath falls back to this directory after the UiFile setting and the executable's own
// directory; a build may define it as another directory.
#define KX2_DATA_DIR "/usr/local/share/korvex2"
#endif

namespace kx2app {

namespace {

// The name is looked for beside the executable and then under KX2_DATA_DIR; a non-empty UiFile
// setting replaces the whole path instead.
constexpr const char* kUiFileName = "VantrelGUI2.glade";

// The window whose callbacks the loader and the update driver reach; null while none runs.
std::atomic<VantrelGUIWindow*> activeWindow{nullptr};

// Texts from cameras and files are shown as UTF-8; bytes that are not become replacement marks
// rather than making the toolkit drop the whole text.
Glib::ustring Utf8(const std::string& text) {
    // The explicit length makes the whole std::string be checked, not just the part up to a
    // terminator; valid text is returned unchanged.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    // g_utf8_make_valid returns a newly allocated string, so it is copied into the ustring and
    // then released with g_free.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    Glib::ustring result(valid);
    g_free(valid);
    return result;
}

// Clamps to a full bar: 150 gives 1.0, 100 gives 1.0, and 37 gives 0.37.
double Fraction(unsigned percent) { return percent >= 100 ? 1.0 : percent / 100.0; }

// Destroys the toplevel windows a failed load left behind (they are ours, nobody else's).
void DestroyNewToplevels(GList* before) {
    // This list is compared with the snapshot taken before the UI file was loaded, by pointer, so
    // only windows that the load created are destroyed.
    GList* after = gtk_window_list_toplevels();
    // Destroying one window can destroy others of the list; the references keep them valid.
    g_list_foreach(
        after, [](gpointer w, gpointer) { g_object_ref(w); }, nullptr);
    for (GList* w = after; w != nullptr; w = w->next) {
        if (g_list_find(before, w->data) == nullptr) gtk_widget_destroy(GTK_WIDGET(w->data));
    }
    g_list_foreach(
        after, [](gpointer w, gpointer) { g_object_unref(w); }, nullptr);
    // g_list_free releases only the list links; the windows were already destroyed or left alone.
    g_list_free(after);
}

// Starts the toolkit; false when no display can be opened. Its bindings start once per process:
// they cannot be set up again after a stop.
bool StartToolkit(int argc, char** argv) {
    // gtk_init_check returns false instead of ending the process. argc and argv are local copies,
    // so any toolkit options it strips do not reach the caller.
    if (!gtk_init_check(&argc, &argv)) return false;
    // Being static, this is built only on the first successful call; later calls run
    // gtk_init_check but skip the bindings.
    static Gtk::Main kit(argc, argv);
    return true;
}

}  // namespace

// It receives the same command line as the main path, so wantsWindow decides the face here in the
// same way. The console face gets only the standard-output copy.
int refuseSettings(int argc, char** argv, const std::string& problem) {
    std::fwrite(problem.data(), 1, problem.size(), stdout);
    std::fflush(stdout);
    if (wantsWindow(argc, argv) && StartToolkit(argc, argv)) {
        // The box needs no blank lines around the message.
        const size_t first = problem.find_first_not_of('\n');
        const size_t last = problem.find_last_not_of('\n');
        const std::string text =
            first == std::string::npos ? problem : problem.substr(first, last - first + 1);
        // The box is modal with no parent window, and run blocks until it is closed.
        Gtk::MessageDialog dialog(Utf8(text), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
        dialog.run();
    }
    // The result is -1 whether or not a box was shown.
    return -1;
}

int VantrelGUICrossPlatform::runGui(int argc, char** argv) {
    // The window exists only for this call. Its destructor runs shutdown again, which does nothing
    // once run has already shut it down.
    VantrelGUIWindow window(*this);
    return window.run(argc, argv);
}

// The order of the add calls fixes the model's column indices. enumerationIndex is stored in the
// model, but addCameraListColumns gives it no view column.
VantrelGUIWindow::CamListColumns::CamListColumns() {
    add(node);
    add(name);
    add(type);
    add(color);
    add(firmwareVersion);
    add(serial);
    add(enumerationIndex);
}

VantrelGUIWindow::VantrelGUIWindow(VantrelGUICrossPlatform& app) : app_(app) {}

// shutdown can run more than once. It joins only a joinable worker, unregisters only a held
// callback, and clears the globals only while they still point at this window.
VantrelGUIWindow::~VantrelGUIWindow() { shutdown(); }

std::string VantrelGUIWindow::UiFilePath() {
    std::string setting = kx2platform::Settings::Instance().UiFile();
    if (!setting.empty()) return setting;
    char exe[PATH_MAX];
    // readlink does not NUL-terminate, so the path is built from the returned length. If no '/'
    // were present, rfind's npos + 1 wraps to 0 and leaves the bare file name.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, static_cast<size_t>(n));
        std::string beside = path.substr(0, path.rfind('/') + 1) + kUiFileName;
        if (access(beside.c_str(), R_OK) == 0) return beside;
    }
    return std::string(KX2_DATA_DIR) + "/" + kUiFileName;
}

int VantrelGUIWindow::run(int argc, char** argv) {
    // Only the exact single argument "-FORCE_FIND" sets the flag, and any other command line
    // clears it. refreshCameraList passes it both to the search and to Connect.
    forceFind = argc == 2 && std::strcmp(argv[1], "-FORCE_FIND") == 0;
    // Without a display the toolkit would end the process itself; say so and return instead.
    if (!StartToolkit(argc, argv)) {
        std::fputs("Error:cannot open the display\n", stdout);
        std::fflush(stdout);
        return 1;
    }

    // The toplevels are snapshotted before loading, so a load without "mainWindow" can destroy
    // exactly the windows it created.
    GList* toplevelsBefore = gtk_window_list_toplevels();
    try {
        // create throws XmlError when the file cannot be read or parsed. The error then goes to
        // standard output after "Error:", and run returns 1.
        xml_ = Gnome::Glade::Xml::create(UiFilePath());
    } catch (const Gnome::Glade::XmlError& e) {
        g_list_free(toplevelsBefore);
        std::string message = e.what();
        std::fputs("Error:", stdout);
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    Gtk::Window* window = nullptr;
    xml_->get_widget("mainWindow", window);
    if (window == nullptr) {
        // The other toplevels the load created are destroyed before the xml is released, and -1 is
        // returned.
        DestroyNewToplevels(toplevelsBefore);
        g_list_free(toplevelsBefore);
        xml_.reset();
        return -1;
    }
    g_list_free(toplevelsBefore);
    // From here mainWindow_ owns the window, and the end of run releases it after hiding it.
    mainWindow_.reset(window);

    lookupWidgets();
    if (textOptionsTextBox_ != nullptr) textOptionsTextBox_->hide();
    if (textingOptionsLabel_ != nullptr) textingOptionsLabel_->hide();
    connectSignals();
    // activeWindow and the window face are set before the bus callback is registered. That way a
    // bus reset, a loader callback or a log write that arrives from now on finds this window with
    // its notifiers already created.
    activeWindow = this;
    app_.setWindowFace(this);
    setWindowIcon();
    // this becomes callbackData for onBusReset, and the handle kept in busCallback_ lets shutdown
    // unregister it.
    Korvex2::Error registered = app_.GetBusManager().RegisterCallback(
        &VantrelGUIWindow::onBusReset, Korvex2::BusEventType::BusReset, this, &busCallback_);
    // With no handle, shutdown skips unregistering. Refresh's rescan then has no reset path into
    // the list, which is filled only at start and after updates.
    if (registered != Korvex2::ErrorType::Ok) busCallback_ = nullptr;
    // The store is created even when there is no tree view, so refreshCameraList still works on
    // it.
    cameraStore_ = Gtk::ListStore::create(camListColumns_);
    if (cameraTreeview_ != nullptr) {
        cameraTreeview_->set_model(cameraStore_);
        addCameraListColumns();
    }
    writeDriverCheck();
    refreshCameraList();

    // The close quits the loop; hiding the window does not.
    mainWindow_->show();
    // This blocks until Gtk::Main::quit, which in this file only closeWindow calls.
    Gtk::Main::run();

    // The close has waited for the worker and unregistered the bus callback; nothing can fire a
    // notifier any more.
    shutdown();
    // The notifiers are destroyed only after shutdown, so no worker or bus thread can emit into a
    // freed dispatcher.
    busResetDispatcher_.reset();
    progressDispatcher_.reset();
    updateCompleteDispatcher_.reset();
    logDispatcher_.reset();
    updateErrorDispatcher_.reset();
    mainWindow_->hide();
    // The chooser is a toplevel of its own, owned through fileChooser_, so it is hidden and
    // released separately.
    if (fileChooser_) fileChooser_->hide();
    fileChooser_.reset();
    mainWindow_.reset();
    xml_.reset();
    return 0;
}

void VantrelGUIWindow::lookupWidgets() {
    // A missing widget is reported by the toolkit and stays null; everything below checks.
    xml_->get_widget("cameraTreeview", cameraTreeview_);
    xml_->get_widget("browseButton", browseButton_);
    xml_->get_widget("updateButton", updateButton_);
    xml_->get_widget("exitButton", exitButton_);
    xml_->get_widget("refreshButton", refreshButton_);
    xml_->get_widget("encryptButton", encryptButton_);
    Gtk::FileChooserDialog* chooser = nullptr;
    xml_->get_widget("OldFileChooserDialog", chooser);
    fileChooser_.reset(chooser);
    xml_->get_widget("CancelFileButton", cancelFileButton_);
    xml_->get_widget("SelectFileButton", selectFileButton_);
    xml_->get_widget("pemmickHeadCheckButton", pemmickHeadCheckButton_);
    xml_->get_widget("eraseMemChannelsCheckButton", eraseMemChannelsCheckButton_);
    xml_->get_widget("urlButton", urlButton_);
    xml_->get_widget("globalProgressbar", globalProgressbar_);
    xml_->get_widget("localProgressbar", localProgressbar_);
    xml_->get_widget("fileAddrEntry", fileAddrEntry_);
    xml_->get_widget("TextOptionsTextBox", textOptionsTextBox_);
    xml_->get_widget("actionLabel", actionLabel_);
    xml_->get_widget("TextingOptionsLabel", textingOptionsLabel_);
    xml_->get_widget("logTextView", logTextView_);
    xml_->get_widget("scrolledwindow1", scrolledwindow1_);
    xml_->get_widget("partsCombobox", partsCombobox_);
}

void VantrelGUIWindow::connectSignals() {
    // onWindowClose always returns true, so the toolkit never destroys the window itself, and
    // every close goes through closeWindow.
    mainWindow_->signal_delete_event().connect(
        sigc::mem_fun(*this, &VantrelGUIWindow::onWindowClose));
    if (browseButton_ != nullptr) {
        browseButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onBrowseClicked));
    }
    if (updateButton_ != nullptr) {
        updateButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onUpdateButtonClicked));
    }
    if (refreshButton_ != nullptr) {
        refreshButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onRefreshClicked));
    }
    if (exitButton_ != nullptr) {
        exitButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onExitClicked));
    }
    if (encryptButton_ != nullptr) {
        encryptButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onEncryptButtonClicked));
        // The encrypt button keeps its handler but starts hidden, like the parts combobox below.
        encryptButton_->hide();
    }
    if (partsCombobox_ != nullptr) partsCombobox_->hide();
    if (cancelFileButton_ != nullptr) {
        cancelFileButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onCancelFileClicked));
    }
    if (selectFileButton_ != nullptr) {
        selectFileButton_->signal_clicked().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onSelectFileClicked));
    }
    if (fileChooser_) {
        // Closing the chooser by its frame only hides it, so it can be shown again.
        fileChooser_->signal_delete_event().connect([this](GdkEventAny*) {
            fileChooser_->hide();
            return true;
        });
    }

    // Each notifier is created on the main thread, so its handler runs in the main loop whatever
    // thread emits it.
    busResetDispatcher_ = std::make_unique<Glib::Dispatcher>();
    busResetDispatcher_->connect(sigc::mem_fun(*this, &VantrelGUIWindow::onBusResetDispatch));
    progressDispatcher_ = std::make_unique<Glib::Dispatcher>();
    progressDispatcher_->connect(sigc::mem_fun(*this, &VantrelGUIWindow::onProgressDispatch));
    updateCompleteDispatcher_ = std::make_unique<Glib::Dispatcher>();
    updateCompleteDispatcher_->connect(
        sigc::mem_fun(*this, &VantrelGUIWindow::onUpdateCompleteDispatch));
    logDispatcher_ = std::make_unique<Glib::Dispatcher>();
    logDispatcher_->connect(sigc::mem_fun(*this, &VantrelGUIWindow::onLogDispatch));
    updateErrorDispatcher_ = std::make_unique<Glib::Dispatcher>();
    updateErrorDispatcher_->connect(sigc::mem_fun(*this, &VantrelGUIWindow::onUpdateErrorDispatch));

    if (partsCombobox_ != nullptr) {
        partsCombobox_->signal_changed().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onPartsChanged));
        partsCombobox_->signal_key_release_event().connect(
            sigc::mem_fun(*this, &VantrelGUIWindow::onPartsKeyRelease));
    }
    // These loader callbacks are static and find the window through activeWindow, so shutdown can
    // detach them by clearing both.
    progressCallback = &VantrelGUIWindow::guiProgress;
    warningCallback = &VantrelGUIWindow::guiWarning;
}

void VantrelGUIWindow::addCameraListColumns() {
    cameraTreeview_->append_column(" Node ", camListColumns_.node);
    cameraTreeview_->append_column(" Name       ", camListColumns_.name);
    cameraTreeview_->append_column(" Type  ", camListColumns_.type);
    cameraTreeview_->append_column(" Color  ", camListColumns_.color);
    cameraTreeview_->append_column(" Firmware Version  ", camListColumns_.firmwareVersion);
    cameraTreeview_->append_column(" Serial  ", camListColumns_.serial);
}

void VantrelGUIWindow::setWindowIcon() {
    // Passing false for copy_pixels makes the pixbuf use the static array's memory directly.
    // Setting it as the default icon gives dialogs the same icon.
    icon_ = Gdk::Pixbuf::create_from_inline(sizeof kWindowIconPixdata, kWindowIconPixdata, false);
    Gtk::Window::set_default_icon(icon_);
}

void VantrelGUIWindow::writeDriverCheck() {
    appendLog("Checking driver versions...\n");
    // checkDriverVersions also clears driverCompatible when the IEEE-1394 driver is too old.
    appendLog(checkDriverVersions());
    appendLog("Done.\n");
}

void VantrelGUIWindow::refreshCameraList() {
    // An update holds the list; the update's completion refreshes it.
    std::unique_lock<std::mutex> lock(cameraListMutex_, std::try_to_lock);
    if (!lock.owns_lock() || !cameraStore_) return;
    cameraStore_->clear();
    // Serial numbers already shown are skipped, so a camera reached under two indices is listed
    // once. A camera whose info cannot be read skips this check and is listed with a default
    // CameraInfo.
    std::set<uint32_t> shown;
    uint32_t resumeHint = 0;
    uint32_t count = 0;
    bool connectionFailed = false;
    CameraSearch& search = app_.GetCameraSearch();
    Korvex2::NRVGuid guid;
    // The loop stops at the first index whose lookup is nonzero. resumeHint carries the search
    // position from one call to the next.
    for (uint32_t j = 0; search.getCameraFromIndex(j, &guid, &resumeHint, forceFind) == 0; ++j) {
        GeneralCamera camera;
        app_.lastResult = camera.Connect(&guid, forceFind);
        if (app_.lastResult != 0) {
            // One camera that cannot be opened (busy elsewhere, just leaving) does not hide the
            // cameras after it.
            connectionFailed = true;
            continue;
        }
        Korvex2::CameraInfo info;
        app_.lastResult = camera.GetCameraInfo(&info);
        if (app_.lastResult == 0) {
            if (!shown.insert(info.serialNumber).second) {
                camera.Disconnect();
                continue;
            }
        } else {
            info = Korvex2::CameraInfo();
        }
        // count is the row's position among listed rows, while j is the enumeration index stored
        // in the hidden column. For example, if index 1 fails, index 2 becomes row 1 and keeps
        // index 2.
        CameraRow row = MakeCameraRow(count, j, info, camera.Kind() == CameraKind::Serial);
        Gtk::TreeModel::Row r = *cameraStore_->append();
        r[camListColumns_.node] = row.node;
        r[camListColumns_.name] = Utf8(row.name);
        r[camListColumns_.type] = row.type;
        r[camListColumns_.color] = row.color;
        r[camListColumns_.firmwareVersion] = Utf8(row.firmwareVersion);
        r[camListColumns_.serial] = row.serial;
        r[camListColumns_.enumerationIndex] = row.enumerationIndex;
        // Only index 0 is preselected, so if camera 0 cannot be opened, no row starts selected.
        if (j == 0 && cameraTreeview_ != nullptr) cameraTreeview_->get_selection()->select(r);
        camera.Disconnect();
        ++count;
    }
    if (cameraTreeview_ != nullptr) {
        cameraTreeview_->get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
    }
    // The lock is released before the modal box, because the box's nested loop can dispatch
    // another refresh. That refresh would otherwise find the list locked and skip.
    lock.unlock();
    // One box is shown however many cameras failed.
    if (connectionFailed) showMessage("Camera connection error", Gtk::MESSAGE_ERROR);
}

// exchange makes only the first caller emit. Each handler clears its flag before reading the
// state, so a change made after the clear emits again and is never lost.
void VantrelGUIWindow::notify(Glib::Dispatcher* dispatcher, std::atomic<bool>& pending) {
    // One pending notification is enough: the handler reads the latest state. This also keeps
    // the notifier's pipe from filling while the main thread is busy.
    if (dispatcher != nullptr && !pending.exchange(true)) dispatcher->emit();
}

void VantrelGUIWindow::logChanged() { notify(logDispatcher_.get(), logPending_); }

void VantrelGUIWindow::showProgress(const char* action, unsigned id, unsigned globalPercent,
                                    unsigned localPercent) {
    // This passes the percents through unchanged, whereas guiProgress first caps the global one
    // with CapLoaderPercent.
    setProgress(action, id, globalPercent, localPercent);
}

void VantrelGUIWindow::setProgress(const char* action, unsigned id, unsigned globalPercent,
                                   unsigned localPercent) {
    // Callers may be worker threads, so all four fields are written together under actionMutex_,
    // and onProgressDispatch reads them under it.
    std::lock_guard<std::mutex> lock(actionMutex_);
    actionText_ = ProgressActionText(action);
    actionId_ = id;
    globalPercent_ = globalPercent;
    localPercent_ = localPercent;
    notify(progressDispatcher_.get(), progressPending_);
}

int VantrelGUIWindow::guiProgress(const char* action, unsigned id, unsigned globalPercent,
                                  unsigned localPercent) {
    // When no window is active (before run registers or after shutdown), the progress is dropped.
    if (VantrelGUIWindow* window = activeWindow.load()) {
        window->setProgress(action, id, CapLoaderPercent(globalPercent), localPercent);
    }
    return 0;
}

int VantrelGUIWindow::setGuiProgress(const char* action, unsigned id, unsigned globalPercent,
                                     unsigned localPercent) {
    if (VantrelGUIWindow* window = activeWindow.load()) {
        window->setProgress(action, id, globalPercent, localPercent);
    }
    return 0;
}

int VantrelGUIWindow::guiWarning(const char* text) {
    VantrelGUIWindow* window = activeWindow.load();
    if (window == nullptr) return 0;
    // logMutex keeps warnings from interleaving with logMessage's appends. The reboot-unsure
    // warning only sets rebootUnsure and adds no log text, yet the log notifier still fires.
    std::lock_guard<std::mutex> lock(logMutex);
    if (IsRebootUnsureWarning(text)) {
        rebootUnsure = true;
    } else {
        logText += "Warning:\n";
        logText += text != nullptr ? text : "";
        logText += "\n";
    }
    window->logChanged();
    return 0;
}

void VantrelGUIWindow::onBusReset(void* callbackData, uint32_t) {
    // callbackData is the window that run registered. This may run off the main thread, so it only
    // raises the notifier.
    auto* window = static_cast<VantrelGUIWindow*>(callbackData);
    notify(window->busResetDispatcher_.get(), window->busResetPending_);
}

void VantrelGUIWindow::appendLog(const std::string& text) { app_.logMessage(text, true); }

void VantrelGUIWindow::showMessage(const std::string& text, Gtk::MessageType type) {
    Gtk::MessageDialog dialog(Utf8(text), false, type, Gtk::BUTTONS_OK, true);
    if (mainWindow_) dialog.set_transient_for(*mainWindow_);
    dialog.run();
}

void VantrelGUIWindow::onBusResetDispatch() {
    // The flag is cleared before refreshing, so a reset that arrives during the refresh schedules
    // another one.
    busResetPending_ = false;
    refreshCameraList();
}

void VantrelGUIWindow::onProgressDispatch() {
    progressPending_ = false;
    // Holding the lock makes the bars and the label show values from a single setProgress call.
    std::lock_guard<std::mutex> lock(actionMutex_);
    if (globalProgressbar_ != nullptr) globalProgressbar_->set_fraction(Fraction(globalPercent_));
    if (localProgressbar_ != nullptr) localProgressbar_->set_fraction(Fraction(localPercent_));
    if (actionLabel_ != nullptr) actionLabel_->set_text(Utf8("Action : " + actionText_));
}

void VantrelGUIWindow::onLogDispatch() {
    logPending_ = false;
    if (logTextView_ == nullptr) return;
    Glib::RefPtr<Gtk::TextBuffer> buffer = logTextView_->get_buffer();
    {
        std::lock_guard<std::mutex> lock(logMutex);
        // The whole log replaces the buffer each time. It is converted under logMutex so that no
        // append can land halfway through.
        buffer->set_text(Utf8(logText));
    }
    logTextView_->set_buffer(buffer);
    // The cursor moves to the end before scrolling, so the newest line is visible.
    buffer->place_cursor(buffer->end());
    logTextView_->scroll_to(buffer->get_insert());
}

void VantrelGUIWindow::onUpdateCompleteDispatch() {
    // The worker fired this as its last act but one; what remains is unlocking the list.
    if (worker_.joinable()) worker_.join();
    // Clearing the flag first lets the closeWindow below, and any later close, go ahead instead of
    // being deferred.
    updateRunning_ = false;
    if (globalProgressbar_ != nullptr) globalProgressbar_->set_fraction(0.0);
    if (localProgressbar_ != nullptr) localProgressbar_->set_fraction(0.0);
    {
        std::lock_guard<std::mutex> lock(actionMutex_);
        if (actionLabel_ != nullptr) actionLabel_->set_text("Update Complete.");
    }
    setControlsSensitive(true);
    refreshCameraList();
    // A close asked for during the update is carried out now that every camera is finished.
    if (closeRequested_) closeWindow();
}

void VantrelGUIWindow::onUpdateErrorDispatch() {
    showMessage(
        "Update Error.\n One or more devices failed.\nFailed cameras must be reboot before\n"
        "attempting again.\n (View log for details)",
        Gtk::MESSAGE_ERROR);
}

void VantrelGUIWindow::setControlsSensitive(bool sensitive) {
    Gtk::Widget* controls[] = {updateButton_,  cameraTreeview_, browseButton_, exitButton_,
                               refreshButton_, fileAddrEntry_,  encryptButton_};
    // Widgets missing from the UI file are null here and are skipped.
    for (Gtk::Widget* widget : controls) {
        if (widget != nullptr) widget->set_sensitive(sensitive);
    }
}

bool VantrelGUIWindow::onWindowClose(GdkEventAny*) {
    // Closing during an update waits for the worker to finish every selected camera; the main
    // loop keeps running meanwhile, so the window still shows the progress.
    if (updateRunning_) {
        closeRequested_ = true;
        return true;
    }
    closeWindow();
    return true;
}

void VantrelGUIWindow::onExitClicked() { onWindowClose(nullptr); }

void VantrelGUIWindow::closeWindow() {
    // closed_ makes a second request, such as Exit after a deferred close, quit the loop only
    // once.
    if (closed_) return;
    closed_ = true;
    shutdown();
    Gtk::Main::quit();
}

void VantrelGUIWindow::shutdown() {
    // The join waits for a running update. When the completion notifier has already joined the
    // worker, this does nothing.
    if (worker_.joinable()) worker_.join();
    if (busCallback_ != nullptr) {
        app_.GetBusManager().UnregisterCallback(busCallback_);
        busCallback_ = nullptr;
    }
    // Globals that already point at another window, or at none, are left as they are.
    if (activeWindow.load() == this) {
        activeWindow = nullptr;
        app_.setWindowFace(nullptr);
        progressCallback = nullptr;
        warningCallback = nullptr;
    }
}

void VantrelGUIWindow::onBrowseClicked() {
    if (fileChooser_) fileChooser_->show();
}

void VantrelGUIWindow::onCancelFileClicked() {
    if (fileChooser_) fileChooser_->hide();
}

void VantrelGUIWindow::onSelectFileClicked() {
    if (!fileChooser_) return;
    // The chooser's file name is passed through Utf8 so that a name that is not UTF-8 still shows.
    if (fileAddrEntry_ != nullptr) fileAddrEntry_->set_text(Utf8(fileChooser_->get_filename()));
    fileChooser_->hide();
}

void VantrelGUIWindow::onRefreshClicked() {
    // The rescan's bus reset refreshes the list through onBusReset.
    app_.GetCameraSearch().rescanBus();
}

void VantrelGUIWindow::onEncryptButtonClicked() {
    std::string path = fileAddrEntry_ != nullptr ? std::string(fileAddrEntry_->get_text()) : "";
    // This handler has always taken one character more than the update does.
    if (path.empty() || path.size() > kMaxFirmwarePath + 1) {
        appendLog("\nPlease Select a file\n");
        return;
    }
    // Only a path whose package kind is Plain is converted.
    if (PackageKindOf(path) != PackageKind::Plain) {
        appendLog("\nInvalid file extension\n");
        return;
    }
    try {
        bool failed = false;
        // When failed is set, result is the message to log; otherwise it is the destination file's
        // path.
        std::string result = convertFirmwareFile(path, &failed);
        appendLog(failed ? result : "\nDone.\nDestination file : " + result + "\n");
    } catch (const std::exception&) {
        appendLog("\n\nError. File may not not exists or you dont have permission to access it.\n");
    }
}

// This returns an empty string, and the callers in this file discard the result.
std::string VantrelGUIWindow::lookupPart(const std::string&) { return std::string(); }

bool VantrelGUIWindow::onPartsKeyRelease(GdkEventKey*) {
    std::string text = partsCombobox_->get_entry()->get_text();
    // Only entries of zero or one character are looked up, and the list pops up at exactly one.
    // Returning true stops the key event here.
    if (text.size() < 2) {
        lookupPart(text);
        if (text.size() == 1) partsCombobox_->popup();
    }
    return true;
}

void VantrelGUIWindow::onPartsChanged() {
    Gtk::TreeModel::iterator active = partsCombobox_->get_active();
    Glib::RefPtr<Gtk::TreeModel> model = partsCombobox_->get_model();
    // The part list is the UI file's; read it only when its first column is text.
    if (!active || !model || model->get_n_columns() < 1 ||
        model->get_column_type(0) != G_TYPE_STRING) {
        return;
    }
    Glib::ustring part;
    active->get_value(0, part);
    // The "Select Part" entry starts no lookup.
    if (part != "Select Part") lookupPart(part);
}

}  // namespace kx2app
