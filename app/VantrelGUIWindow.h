// The updater's window face: the camera list, the file choice, the two check boxes, the progress
// bars, the action label and the log, loaded from "VantrelGUI2.glade", and the update worker that
// runs the update driver for each selected camera.
//
// Threads: only the main thread touches widgets. The update worker, the loader's callbacks (on
// the worker) and the bus-reset callback (on a camera-library thread) change shared state under
// a mutex and fire one of five notifiers, whose handlers run on the main thread. A notifier that
// is already pending is not fired again, so no thread ever waits for the main thread.
#pragma once

#include <gtkmm.h>
#include <libglademm.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/CameraListRows.h"
#include "app/VantrelGUICrossPlatform.h"
#include "app/WindowFace.h"
#include "library/camera/BusCallbackEntry.h"

namespace kx2app {

class VantrelGUIWindow : public WindowFace {
  public:
    explicit VantrelGUIWindow(VantrelGUICrossPlatform& app);
    ~VantrelGUIWindow() override;
    VantrelGUIWindow(const VantrelGUIWindow&) = delete;
    VantrelGUIWindow& operator=(const VantrelGUIWindow&) = delete;

    // runGui's body, on the main thread: 0 after the main loop, 1 when the UI file cannot be
    // loaded, -1 when it has no "mainWindow".
    int run(int argc, char** argv);

    // WindowFace, from the update worker.
    void logChanged() override;
    void showProgress(const char* action, unsigned id, unsigned globalPercent,
                      unsigned localPercent) override;

    // The loader's callbacks while the window runs (on the thread running the loader).
    static int guiProgress(const char* action, unsigned id, unsigned globalPercent,
                           unsigned localPercent);
    static int setGuiProgress(const char* action, unsigned id, unsigned globalPercent,
                              unsigned localPercent);
    static int guiWarning(const char* text);
    // The bus-reset callback (on a camera-library thread); callbackData is the window.
    static void onBusReset(void* callbackData, uint32_t serialNumber);

    // Where the UI file is looked for: the UiFile setting, else beside the executable, else the
    // installed data folder.
    static std::string UiFilePath();

  private:
    // The six text columns of the camera list, and the enumeration index behind each row.
    struct CamListColumns : Gtk::TreeModelColumnRecord {
        CamListColumns();
        Gtk::TreeModelColumn<Glib::ustring> node, name, type, color, firmwareVersion, serial;
        Gtk::TreeModelColumn<unsigned> enumerationIndex;
    };
    // The hidden part selection's one text column.
    struct PartColumns : Gtk::TreeModelColumnRecord {
        PartColumns() { add(part); }
        Gtk::TreeModelColumn<Glib::ustring> part;
    };
    // What one update needs, captured on the main thread when Update is pressed.
    struct UpdateRequest {
        std::vector<CameraRow> rows;
        std::string firmwarePath;
        bool headSelected = false;
        std::string optionText;
    };

    void lookupWidgets();
    void connectSignals();
    void addCameraListColumns();
    void refreshCameraList();
    void setWindowIcon();
    void writeDriverCheck();

    // Notifier handlers (main thread).
    void onBusResetDispatch();
    void onProgressDispatch();
    void onUpdateCompleteDispatch();
    void onLogDispatch();
    void onUpdateErrorDispatch();

    // Signal handlers (main thread).
    bool onWindowClose(GdkEventAny* event);
    void onExitClicked();
    void onBrowseClicked();
    void onCancelFileClicked();
    void onSelectFileClicked();
    void onRefreshClicked();
    void onUpdateButtonClicked();
    void onEncryptButtonClicked();
    bool onPartsKeyRelease(GdkEventKey* event);
    void onPartsChanged();
    std::string lookupPart(const std::string& text);

    // The update worker's body and one row's update (worker thread).
    void updateThread(UpdateRequest request);
    void updateCameraRow(const CameraRow& row, const UpdateRequest& request);

    // Waits for the worker, unregisters the bus callback and leaves the main loop.
    void closeWindow();
    // The first two steps of the close, and the window's callbacks withdrawn; repeatable.
    void shutdown();
    void setControlsSensitive(bool sensitive);
    // Appends to logText under logMutex and fires the log notifier (any thread).
    void appendLog(const std::string& text);
    // A modal message box with an OK button; returns when it is closed (main thread).
    void showMessage(const std::string& text, Gtk::MessageType type);
    void setProgress(const char* action, unsigned id, unsigned globalPercent,
                     unsigned localPercent);
    // Fires a notifier unless it is already pending (any thread).
    static void notify(Glib::Dispatcher* dispatcher, std::atomic<bool>& pending);

    VantrelGUICrossPlatform& app_;
    Glib::RefPtr<Gnome::Glade::Xml> xml_;

    // The widgets; null when the UI file lacks one. The two toplevels are ours to delete.
    std::unique_ptr<Gtk::Window> mainWindow_;
    Gtk::TreeView* cameraTreeview_ = nullptr;
    Gtk::Button* browseButton_ = nullptr;
    Gtk::Button* updateButton_ = nullptr;
    Gtk::Button* exitButton_ = nullptr;
    Gtk::Button* refreshButton_ = nullptr;
    Gtk::Button* encryptButton_ = nullptr;
    std::unique_ptr<Gtk::FileChooserDialog> fileChooser_;
    Gtk::Button* cancelFileButton_ = nullptr;
    Gtk::Button* selectFileButton_ = nullptr;
    Gtk::CheckButton* pemmickHeadCheckButton_ = nullptr;
    Gtk::CheckButton* eraseMemChannelsCheckButton_ = nullptr;
    Gtk::LinkButton* urlButton_ = nullptr;
    Gtk::ProgressBar* globalProgressbar_ = nullptr;
    Gtk::ProgressBar* localProgressbar_ = nullptr;
    Gtk::Entry* fileAddrEntry_ = nullptr;
    Gtk::Entry* textOptionsTextBox_ = nullptr;
    Gtk::Label* actionLabel_ = nullptr;
    Gtk::Label* textingOptionsLabel_ = nullptr;
    Gtk::TextView* logTextView_ = nullptr;
    Gtk::ScrolledWindow* scrolledwindow1_ = nullptr;
    Gtk::ComboBoxEntry* partsCombobox_ = nullptr;
    Glib::RefPtr<Gdk::Pixbuf> icon_;

    CamListColumns camListColumns_;
    PartColumns partColumns_;
    Glib::RefPtr<Gtk::ListStore> cameraStore_;
    Glib::RefPtr<Gtk::ListStore> partStore_;  // stays empty: no part list is loaded

    // The five notifiers, created in connectSignals and released after the main loop.
    std::unique_ptr<Glib::Dispatcher> busResetDispatcher_;
    std::unique_ptr<Glib::Dispatcher> progressDispatcher_;
    std::unique_ptr<Glib::Dispatcher> updateCompleteDispatcher_;
    std::unique_ptr<Glib::Dispatcher> logDispatcher_;
    std::unique_ptr<Glib::Dispatcher> updateErrorDispatcher_;
    std::atomic<bool> busResetPending_{false};
    std::atomic<bool> progressPending_{false};
    std::atomic<bool> logPending_{false};

    // Guards the cameras themselves (the list's searches and connections against an update's):
    // held by the update worker for a whole update; the main thread's refresh only tries it.
    std::mutex cameraListMutex_;
    std::mutex actionMutex_;  // guards actionText_, actionId_, globalPercent_, localPercent_
    std::string actionText_;
    unsigned actionId_ = 0;
    unsigned globalPercent_ = 0;
    unsigned localPercent_ = 0;

    std::thread worker_;
    bool updateRunning_ = false;   // main thread: from Update until the completion is handled
    bool closeRequested_ = false;  // main thread: close asked for while an update runs
    bool closed_ = false;          // main thread
    std::atomic<bool> updateFailed_{false};  // worker: some row's update failed
    Korvex2::CallbackHandle busCallback_ = nullptr;
};

}  // namespace kx2app
