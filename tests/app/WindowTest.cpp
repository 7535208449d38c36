// The window face end to end under a private Xvfb: the window loaded from the shipped UI file,
// the camera list filled from virtual cameras on the driver stand-in, updates started from the
// window, the failure box, closing during an update, broken UI files and refused settings.
//
// Each case runs the real runGui on the test's main thread; a script scheduled on the main loop
// drives the widgets (found by their names) and a second source answers every message box.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/VantrelGUICrossPlatform.h"
#include "app/link/BootMonitorLink.h"
#include "app/loader/LoaderReporting.h"
#include "library/camera/BusMaster.h"
#include "library/foundation/HALDeviceRecord.h"
#include "platform/Settings.h"
#include "tests/app/XvfbServer.h"
#include "tests/blocks/InfoTestRom.h"
#include "tests/loader/LoaderFixture.h"
#include "tests/platform/TempFolder.h"
#include "vcam/BlockRegisters.h"
#include "vcam/DriverFace.h"
#include "vcam/Profiles.h"

namespace kx2test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAppAddress = 0xFF020000;
// Bounds of the waits below; a hang fails in seconds, not at the test's timeout.
constexpr auto kUiWait = 10s;
// Bound for a whole update; kCaseLimit bounds a complete case through the Watchdog.
constexpr auto kUpdateWait = 60s;
constexpr auto kCaseLimit = 120s;

// Set by XvfbEnvironment for the whole program. WindowTest skips when it is null or has no
// display.
XvfbServer* xvfb = nullptr;

// Starts one X server before the first test and stops it after the last.
class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        xvfb = new XvfbServer();
        // DISPLAY is only set when the server reports a display; otherwise WindowTest cases skip.
        if (!xvfb->Display().empty()) setenv("DISPLAY", xvfb->Display().c_str(), 1);
        // Keeps GTK from connecting to the accessibility bus, which this private server does not
        // have.
        setenv("NO_AT_BRIDGE", "1", 1);
        // The file chooser keeps its recently used files under the user's data folder.
        data_ = std::make_unique<kx2test::TempFolder>("kx2-window-xdg-");
        setenv("XDG_DATA_HOME", data_->Path().c_str(), 1);
    }
    void TearDown() override {
        delete xvfb;
        xvfb = nullptr;
        unsetenv("XDG_DATA_HOME");
        // The data folder is removed after the variable that points at it has been cleared.
        data_.reset();
    }

  private:
    std::unique_ptr<kx2test::TempFolder> data_;
};
// Registered during static initialisation; gtest takes ownership of the environment.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Ends the process when a case outlives its bound (a blocked main thread runs no timeout).
class Watchdog {
  public:
    // The thread waits up to limit for finished_. The predicate also covers a destructor that ran
    // before the thread started waiting, and spurious wakeups. If the limit passes, it prints a
    // message and aborts.
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "Window test exceeded its time limit\n");
                  kx2test::AbortTest();
              }
          }) {}
    // Sets finished_ under the lock and wakes the thread, so a case that ends in time joins it at
    // once.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;  // guards finished_
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last, so the mutex, the condition and the flag it uses are constructed before the
    // thread starts.
    std::thread thread_;
};

// --- Widgets, found by the names the UI file gives them --------------------------------------

GtkWidget* FindIn(GtkWidget* widget, const char* name) {
    // Depth-first search by widget name; the first match in child order wins, and nullptr means
    // not found.
    if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
        found = FindIn(GTK_WIDGET(c->data), name);
    }
    // Frees only the list, not the widgets in it.
    g_list_free(children);
    // Internal children (a dialog's boxes) are not listed by get_children.
    if (found == nullptr && GTK_IS_DIALOG(widget)) {
        // A GTK 2 dialog's vbox holds its content, which get_children does not return.
        found = FindIn(GTK_DIALOG(widget)->vbox, name);
    }
    return found;
}

// Searches every toplevel window, the message boxes and the file chooser included, and returns the
// first widget with the name or nullptr.
GtkWidget* Find(const char* name) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* t = toplevels; t != nullptr && found == nullptr; t = t->next) {
        found = FindIn(GTK_WIDGET(t->data), name);
    }
    g_list_free(toplevels);
    return found;
}

std::string LabelText(const char* name) {
    GtkWidget* label = Find(name);
    // A missing label reads as an empty string, so a wait on its text simply goes on.
    return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// The whole buffer from start to end, without hidden characters; the copy GTK returns is freed
// after conversion.
std::string LogViewText() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Find("logTextView")));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string result = text;
    g_free(text);
    return result;
}

// The camera list as rows of its six texts.
std::vector<std::vector<std::string>> CameraRows() {
    std::vector<std::vector<std::string>> rows;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(Find("cameraTreeview")));
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter)) {
        std::vector<std::string> row;
        for (int column = 0; column < 6; ++column) {
            gchar* text = nullptr;
            gtk_tree_model_get(model, &iter, column, &text, -1);
            row.push_back(text != nullptr ? text : "");
            g_free(text);
        }
        rows.push_back(row);
    }
    return rows;
}

// Effective sensitivity: a control inside an insensitive parent counts as insensitive.
bool Sensitive(const char* name) { return gtk_widget_is_sensitive(Find(name)); }

// Runs the main loop until the condition holds or the bound passes; calls `each` every turn.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound,
               const std::function<void()>& each = nullptr) {
    // The condition is checked before each turn, so one that already holds returns true without
    // pumping. Each pass handles at most one event and then calls `each`.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        } else {
            // When nothing is pending, a 2 ms sleep keeps the loop from spinning.
            g_usleep(2000);
        }
        if (each) each();
    }
    return true;
}

void PumpFor(std::chrono::milliseconds time) {
    // The condition never holds, so the loop runs for the whole time.
    PumpUntil([] { return false; }, time);
}

// Clicks from a fresh main-loop source, so that a message box the click opens does not block
// the script.
void ClickLater(const char* name) {
    // The widget is looked up now and clicked on the next idle turn. Returning FALSE makes the
    // source run once.
    g_idle_add(
        [](gpointer widget) -> gboolean {
            gtk_button_clicked(GTK_BUTTON(widget));
            return FALSE;
        },
        Find(name));
}

void CloseMainWindow() {
    // A synthetic delete event on the main window, handled as if the user closed it. The reference
    // is taken because gdk_event_free drops the event's window reference.
    GtkWidget* window = Find("mainWindow");
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(window->window));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Saves the whole screen as PNG (for a person to look at the window).
void SaveScreen(const std::string& path) {
    // Whole root window of the X server; a failed grab or save is ignored.
    GdkWindow* root = gdk_get_default_root_window();
    gint width, height;
    gdk_drawable_get_size(root, &width, &height);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, 0, 0, 0, 0, width, height);
    if (shot != nullptr) {
        gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
}

// --- Message boxes ------------------------------------------------------------------------

// Answers every message box with OK and keeps its text.
class DialogAnswerer {
  public:
    // Checks for message boxes every 20 ms for as long as the object lives; the destructor removes
    // the source, so Tick never runs on a destroyed object.
    DialogAnswerer() { source_ = g_timeout_add(20, &DialogAnswerer::Tick, this); }
    ~DialogAnswerer() { g_source_remove(source_); }
    const std::vector<std::string>& Texts() const { return texts_; }
    bool Saw(const std::string& text) const {
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }

  private:
    static gboolean Tick(gpointer self) {
        auto* answerer = static_cast<DialogAnswerer*>(self);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t != nullptr; t = t->next) {
            GtkWidget* w = GTK_WIDGET(t->data);
            // Only visible message dialogs are answered: their text is kept, then they get an OK
            // response.
            if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w)) {
                gchar* text = nullptr;
                g_object_get(w, "text", &text, nullptr);
                answerer->texts_.push_back(text != nullptr ? text : "");
                g_free(text);
                gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
            }
        }
        g_list_free(toplevels);
        // TRUE keeps the timeout running for the answerer's whole life.
        return TRUE;
    }

    guint source_ = 0;
    std::vector<std::string> texts_;
};

// Counts the toolkit's critical messages (a missing or mistyped widget is one).
class CriticalCounter {
  public:
    // Replaces the default log handler and puts the previous one back on destruction.
    CriticalCounter() { previous_ = g_log_set_default_handler(&CriticalCounter::Handler, this); }
    ~CriticalCounter() { g_log_set_default_handler(previous_, nullptr); }
    int Count() const { return count_; }

  private:
    static void Handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                        gpointer self) {
        // Counts critical messages and then hands every message to GLib's default handler, so they
        // are still printed.
        if ((level & G_LOG_LEVEL_CRITICAL) != 0) ++static_cast<CriticalCounter*>(self)->count_;
        g_log_default_handler(domain, level, message, nullptr);
    }
    GLogFunc previous_ = nullptr;
    int count_ = 0;
};

// --- Fixture -------------------------------------------------------------------------------

struct VirtualCamera {
    std::shared_ptr<kx2vcam::CameraModel> model;
    std::unique_ptr<kx2vcam::BlockRegisters> blocks;
    std::shared_ptr<kx2vcam::BootMonitor> monitor;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without an X display every window case skips, with the server's reason.
        if (xvfb == nullptr || xvfb->Display().empty()) {
            GTEST_SKIP() << "No X server for the window: "
                         << (xvfb != nullptr ? xvfb->Problem() : std::string("not started"));
        }
        ShortenLoaderWaits();
        kx2link::linkTimings().reconnectPauseMs = 100;
        kx2link::vlk_set_backend(nullptr);
        Korvex2::BusMaster::SetWaitLimits(15000ms, 5000ms);
        kx2app::driverCompatible = true;
        {
            // The window appends to logText under logMutex, so it is cleared under the same lock.
            std::lock_guard<std::mutex> lock(kx2app::logMutex);
            kx2app::logText.clear();
        }
        folder_ = std::make_unique<kx2test::TempFolder>("kx2-window-");
        dir_ = folder_->Path();
        // The devices folder is the DeviceRoot where the driver faces create their sockets; temp
        // becomes TEMP.
        mkdir((dir_ + "/devices").c_str(), 0700);
        mkdir((dir_ + "/temp").c_str(), 0700);
        setenv("TEMP", (dir_ + "/temp").c_str(), 1);
        // The shipped UI file's path comes from the environment.
        WriteSettings(std::getenv("KX2_TEST_UI_FILE"));
    }

    void TearDown() override {
        // The application goes first, then the monitors' background work is joined, then the faces
        // are dropped before the cameras they serve. The folder is removed last.
        app_.reset();
        kx2link::vlk_set_backend(nullptr);
        for (auto& camera : cameras_) {
            if (camera.monitor) camera.monitor->JoinBackground();
        }
        faces_.clear();
        cameras_.clear();
        unsetenv("TEMP");
        folder_.reset();
    }

    void WriteSettings(const std::string& uiFile) {
        // Loopback is the only address listed in the IP file.
        std::ofstream(dir_ + "/ip.ini") << "127.0.0.1\n";
        std::ofstream(dir_ + "/kx2.conf")
            << "LoopbackOnly=1\nIpConfigFile=" << dir_ << "/ip.ini\nDisableGigEEnumeration=1\n"
            << "UpdatePollStepMs=25\nUpdateRescanAfterMs=100\nUpdateVerdictPauseMs=0\n"
            << "UpdateWaitBeforeLoaderMs=0\nDeviceRoot=" << dir_ << "/devices\n"
            << "UiFile=" << uiFile << "\n";
        // The program reads its settings from the file named by KX2_CONFIG; reloading makes the
        // new file count at once. BrokenUiFiles calls this again to switch the UI file.
        setenv("KX2_CONFIG", (dir_ + "/kx2.conf").c_str(), 1);
        kx2platform::Settings::Instance().Reload();
    }

    // Builds a camera with ROM serial, block registers and a boot monitor with a short rejoin, and
    // keeps it in cameras_. It returns the model so it can be handed to AddFace.
    std::shared_ptr<kx2vcam::CameraModel> MakeCamera(uint32_t serial) {
        VirtualCamera camera;
        camera.model = std::make_shared<kx2vcam::CameraModel>();
        kx2vcam::ApplyProfile(*camera.model, *kx2vcam::FindProfile("Pressane"));
        Korvex2::test::RomOptions rom;
        rom.serial = serial;
        Korvex2::test::PokeRom(*camera.model, rom);
        camera.blocks = std::make_unique<kx2vcam::BlockRegisters>(*camera.model,
                                                                  kx2vcam::BlockRegistersConfig());
        kx2vcam::BootMonitorConfig config;
        config.serialNumber = serial;
        config.rejoinAfterMs = 50;
        camera.monitor = kx2vcam::BootMonitor::Install(*camera.model, config);
        cameras_.push_back(std::move(camera));
        return cameras_.back().model;
    }

    // A device socket of the driver stand-in: kind 4 one USB camera, kind 3 a 1394 bus.
    void AddFace(int kind, std::vector<std::shared_ptr<kx2vcam::CameraModel>> models) {
        kx2vcam::DriverFaceOptions options;
        options.kind = kind;
        options.deviceRoot = dir_ + "/devices";
        std::string error;
        auto face = kx2vcam::DriverFace::Create(std::move(models), options, &error);
        ASSERT_NE(face, nullptr) << error;
        faces_.push_back(std::move(face));
    }

    // Writes a package with app.bin at ff020000. Every call writes the same path.
    std::string Package(const std::vector<uint8_t>& image) {
        std::string path = dir_ + "/fw.zim";
        EXPECT_TRUE(PackageBuilder()
                        .FileList("[FileList]\nff020000 10001:ffffffff app.bin\n")
                        .Entry("app.bin", image)
                        .Write(path));
        return path;
    }

    // Runs the window with `script` on its main loop; the window is closed after the script.
    int RunWindow(std::function<void()> script) {
        // One application per fixture unless a case has already made its own.
        if (!app_) app_ = std::make_unique<kx2app::VantrelGUICrossPlatform>();
        Watchdog watchdog(kCaseLimit);
        // Lives on this stack frame; the source is removed below if it never ran, so it never
        // reaches a finished frame.
        struct Pending {
            std::function<void()> script;
            bool ran = false;
        } pending{std::move(script)};
        // The script starts once the window's main loop runs (the toolkit may turn the loop
        // while the window is being built).
        guint source = g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                // Retried every 10 ms until gtk_main runs, so the script never acts on a
                // half-built window.
                if (gtk_main_level() == 0) return TRUE;
                auto* p = static_cast<Pending*>(data);
                p->ran = true;
                p->script();
                // The script may already have closed the window; otherwise it is closed here.
                if (Find("mainWindow") != nullptr) CloseMainWindow();
                return FALSE;
            },
            &pending);
        char name[] = "VantrelGUI2";
        char* argv[] = {name, nullptr};
        int result = app_->runGui(1, argv);
        // When runGui returns without the script having run (a window that failed to load), the
        // pending source is removed.
        if (!pending.ran) g_source_remove(source);
        return result;
    }

    // Reads n bytes at the application address from the flash of the camera with index `camera` in
    // cameras_.
    std::vector<uint8_t> Flash(size_t camera, size_t n) {
        return cameras_[camera].monitor->GetFlash().Contents(kAppAddress, uint32_t(n));
    }

    std::unique_ptr<kx2test::TempFolder> folder_;
    std::string dir_;
    std::vector<VirtualCamera> cameras_;
    std::vector<std::unique_ptr<kx2vcam::DriverFace>> faces_;
    std::unique_ptr<kx2app::VantrelGUICrossPlatform> app_;
};

// --- Cases ---------------------------------------------------------------------------------

TEST_F(WindowTest, LoadsEveryWidgetAndListsEachCameraOnce) {
    // One camera on USB and, with the same serial number, on a 1394 bus beside a second one.
    auto usb = MakeCamera(4711);
    // Serial 4711 sits both on USB and on the 1394 bus, and the list must show it only once.
    auto twin = MakeCamera(4711);
    auto other = MakeCamera(4712);
    AddFace(4, {usb});
    AddFace(3, {twin, other});

    // Both outlive the window run, so every critical message and message box during it is counted.
    CriticalCounter criticals;
    DialogAnswerer dialogs;
    int result = RunWindow([&] {
        struct Expected {
            const char* name;
            const char* type;
        } widgets[] = {
            {"mainWindow", "GtkWindow"},
            {"cameraTreeview", "GtkTreeView"},
            {"browseButton", "GtkButton"},
            {"updateButton", "GtkButton"},
            {"exitButton", "GtkButton"},
            {"refreshButton", "GtkButton"},
            {"encryptButton", "GtkButton"},
            {"OldFileChooserDialog", "GtkFileChooserDialog"},
            {"CancelFileButton", "GtkButton"},
            {"SelectFileButton", "GtkButton"},
            {"pemmickHeadCheckButton", "GtkCheckButton"},
            {"eraseMemChannelsCheckButton", "GtkCheckButton"},
            {"urlButton", "GtkLinkButton"},
            {"globalProgressbar", "GtkProgressBar"},
            {"localProgressbar", "GtkProgressBar"},
            {"fileAddrEntry", "GtkEntry"},
            {"TextOptionsTextBox", "GtkEntry"},
            {"actionLabel", "GtkLabel"},
            {"TextingOptionsLabel", "GtkLabel"},
            {"logTextView", "GtkTextView"},
            {"scrolledwindow1", "GtkScrolledWindow"},
            {"partsCombobox", "GtkComboBoxEntry"},
        };
        // Each named widget must exist and be of the given type or a subtype.
        for (const Expected& w : widgets) {
            GtkWidget* widget = Find(w.name);
            ASSERT_NE(widget, nullptr) << w.name;
            EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(widget), g_type_from_name(w.type)))
                << w.name << " is a " << G_OBJECT_TYPE_NAME(widget);
        }
        for (const char* hidden :
             {"TextOptionsTextBox", "TextingOptionsLabel", "encryptButton", "partsCombobox"}) {
            EXPECT_FALSE(gtk_widget_get_visible(Find(hidden))) << hidden;
        }
        EXPECT_TRUE(gtk_widget_get_visible(Find("mainWindow")));
        EXPECT_NE(gtk_window_get_default_icon_list(), nullptr);

        GtkTreeView* view = GTK_TREE_VIEW(Find("cameraTreeview"));
        // The titles are compared exactly, spaces included.
        const char* titles[] = {" Node ",   " Name       ",        " Type  ",
                                " Color  ", " Firmware Version  ", " Serial  "};
        for (int i = 0; i < 6; ++i) {
            GtkTreeViewColumn* column = gtk_tree_view_get_column(view, i);
            ASSERT_NE(column, nullptr);
            EXPECT_STREQ(gtk_tree_view_column_get_title(column), titles[i]);
        }
        // There are exactly six columns.
        EXPECT_EQ(gtk_tree_view_get_column(view, 6), nullptr);

        auto rows = CameraRows();
        // Three cameras but two rows: the second 4711 is not listed again. Nodes are numbered 0
        // and 1 in list order.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], "0");
        EXPECT_EQ(rows[1][0], "1");
        std::set<std::string> serials{rows[0][5], rows[1][5]};
        EXPECT_EQ(serials, (std::set<std::string>{"4711", "4712"}));
        for (auto& row : rows) {
            EXPECT_FALSE(row[1].empty());
            EXPECT_TRUE(row[2] == "USB 2.0" || row[2] == "IEEE-1394") << row[2];
        }
        GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
        EXPECT_EQ(gtk_tree_selection_get_mode(selection), GTK_SELECTION_MULTIPLE);
        // The list allows several cameras to be chosen, and starts with one row chosen.
        EXPECT_EQ(gtk_tree_selection_count_selected_rows(selection), 1);

        // The driver check ends with "Done." in the log before its lines are examined.
        EXPECT_TRUE(
            PumpUntil([] { return LogViewText().find("Done.\n") != std::string::npos; }, kUiWait));
        std::string log = LogViewText();
        EXPECT_EQ(log.find("Checking driver versions...\n"), 0u) << log;
        EXPECT_NE(log.find("Cindrel driver - Not installed\n"), std::string::npos) << log;

        // A camera that arrives while the window is open is listed through the bus callback.
        AddFace(4, {MakeCamera(4713)});
        EXPECT_TRUE(PumpUntil([] { return CameraRows().size() == 3; }, kUiWait));

        // The screenshot is taken only when a path is set in the environment; half a second of
        // pumping lets the window draw first.
        if (const char* shot = std::getenv("KX2_WINDOW_SCREENSHOT")) {
            PumpFor(500ms);
            SaveScreen(shot);
        }
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(criticals.Count(), 0);
    // No message box may appear on start.
    EXPECT_TRUE(dialogs.Texts().empty());
}

TEST_F(WindowTest, UpdateFromTheWindowWritesTheFlashAndShowsProgress) {
    AddFace(4, {MakeCamera(4711)});
    ImageSpec spec;
    spec.bodyLength = 30000;
    std::vector<uint8_t> image = BuildImage(spec);
    std::string package = Package(image);

    DialogAnswerer dialogs;
    std::set<std::string> actions;
    double largestGlobal = 0;
    bool savedShot = false;
    int result = RunWindow([&] {
        ASSERT_EQ(CameraRows().size(), 1u);
        // The package and the erase-memory-channels box are set before Update is pressed, which is
        // when the driver reads them.
        gtk_entry_set_text(GTK_ENTRY(Find("fileAddrEntry")), package.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find("eraseMemChannelsCheckButton")), TRUE);
        // Pressing Update shows the warning box, which the DialogAnswerer confirms.
        ClickLater("updateButton");
        // An insensitive Update button is the sign that the worker has started.
        ASSERT_TRUE(PumpUntil([] { return !Sensitive("updateButton"); }, kUiWait));
        for (const char* control :
             {"cameraTreeview", "browseButton", "exitButton", "refreshButton", "fileAddrEntry"}) {
            EXPECT_FALSE(Sensitive(control)) << control;
        }
        // A camera arriving during the update is listed once the update is over. (The worker
        // holds the list from before its first log line until it has fired the completion.)
        ASSERT_TRUE(PumpUntil(
            [] { return LogViewText().find("Loading firmware") != std::string::npos; }, kUiWait));
        AddFace(4, {MakeCamera(4712)});
        // The label and the largest global fraction are sampled on every turn of the wait.
        EXPECT_TRUE(PumpUntil(
            [] { return LabelText("actionLabel") == "Update Complete."; }, kUpdateWait,
            [&] {
                actions.insert(LabelText("actionLabel"));
                largestGlobal = std::max(
                    largestGlobal,
                    gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Find("globalProgressbar"))));
                // A picture of the running update, for a person to look at.
                const char* shot = std::getenv("KX2_WINDOW_SCREENSHOT");
                // A single picture, taken the first time the global bar passes 0.3.
                if (shot != nullptr && !savedShot && largestGlobal > 0.3) {
                    savedShot = true;
                    SaveScreen(std::string(shot) + ".update.png");
                }
            }));
        // Every control is sensitive again once the label reads "Update Complete.".
        for (const char* control : {"updateButton", "cameraTreeview", "browseButton", "exitButton",
                                    "refreshButton", "fileAddrEntry"}) {
            EXPECT_TRUE(Sensitive(control)) << control;
        }
        EXPECT_TRUE(PumpUntil(
            [] { return LogViewText().find("successfully updated") != std::string::npos; },
            kUiWait));
        std::string log = LogViewText();
        EXPECT_NE(log.find("\nLoading firmware... please wait...\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\nCamera (Serial Number = 4711) successfully updated."),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("may need manual reboot"), std::string::npos) << log;
        // The camera that arrived during the update is listed afterwards.
        EXPECT_TRUE(PumpUntil([] { return CameraRows().size() == 2; }, kUiWait));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Flash(0, image.size()), image);
    // The only message box of a successful update is the warning shown before it starts.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"\nWARNING. \nDo not connect or disconnect "
                                                        "ANY camera while updating firmware !!"});
    // The loader's own actions were shown, and the bars moved.
    size_t loaderActions = 0;
    for (const std::string& action : actions) {
        // A loader action begins with "Action : " (9 characters) and has text after it, excluding
        // restarts and "Done.": "Action : erase" counts, while "Action : " and "Action : Done." do
        // not.
        if (action.rfind("Action : ", 0) == 0 && action.size() > 9 &&
            action.find("restart") == std::string::npos && action != "Action : Done.") {
            ++loaderActions;
        }
    }
    EXPECT_GT(loaderActions, 0u) << "no loader action shown";
    EXPECT_GT(largestGlobal, 0.0);
    // The erase-memory-channels box, captured when Update was pressed, reached the driver.
    EXPECT_EQ(cameras_[0].blocks->ResetWordsReceived(), std::vector<uint32_t>{0x618});
}

TEST_F(WindowTest, FailedUpdateShowsTheFailureBoxAndCompletes) {
    AddFace(4, {MakeCamera(4711)});
    // 4 KiB of flash from before the run; the failed update must leave it unchanged.
    std::vector<uint8_t> before = Flash(0, 0x1000);
    DialogAnswerer dialogs;
    int result = RunWindow([&] {
        gtk_entry_set_text(GTK_ENTRY(Find("fileAddrEntry")), (dir_ + "/missing.zim").c_str());
        ClickLater("updateButton");
        EXPECT_TRUE(
            PumpUntil([] { return LabelText("actionLabel") == "Update Complete."; }, kUpdateWait));
        // Two boxes are expected in all, and one of them is the failure box checked after the run.
        EXPECT_TRUE(PumpUntil([&] { return dialogs.Texts().size() == 2; }, kUiWait));
        EXPECT_TRUE(Sensitive("updateButton"));
        EXPECT_NE(LogViewText().find("Update Error"), std::string::npos) << LogViewText();
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(dialogs.Saw(
        "Update Error.\n One or more devices failed.\nFailed cameras must be reboot before\n"
        "attempting again.\n (View log for details)"));
    EXPECT_EQ(Flash(0, 0x1000), before);
}

TEST_F(WindowTest, UpdateNeedsACameraAndAFile) {
    AddFace(4, {MakeCamera(4711)});
    DialogAnswerer dialogs;
    int result = RunWindow([&] {
        // Pressed with no file set; two boxes are expected, one of them asking for a file.
        ClickLater("updateButton");
        EXPECT_TRUE(PumpUntil([&] { return dialogs.Texts().size() == 2; }, kUiWait));
        EXPECT_TRUE(dialogs.Saw("\nError. \nPlease select firmware file"));

        // A file name is now set, and no camera is chosen, so the camera check gets the refusal.
        // The file is not read.
        gtk_entry_set_text(GTK_ENTRY(Find("fileAddrEntry")), "/fw.zim");
        gtk_tree_selection_unselect_all(
            gtk_tree_view_get_selection(GTK_TREE_VIEW(Find("cameraTreeview"))));
        ClickLater("updateButton");
        // The box count adds up over the case: two more boxes for this second press.
        EXPECT_TRUE(PumpUntil([&] { return dialogs.Texts().size() == 4; }, kUiWait));
        EXPECT_TRUE(dialogs.Saw("\nError. \nPlease select at least one camera to Update"));
        // The log line for the second refusal is awaited before the log is checked for both.
        EXPECT_TRUE(PumpUntil([] { return LogViewText().find("to Update\n") != std::string::npos; },
                              kUiWait));
        std::string log = LogViewText();
        EXPECT_NE(log.find("\nError. Please select firmware file\n"), std::string::npos);
        EXPECT_NE(log.find("\nError. Please select at least one camera to Update\n"),
                  std::string::npos);
        // No worker was started.
        EXPECT_TRUE(Sensitive("updateButton"));
    });
    EXPECT_EQ(result, 0);
}

TEST_F(WindowTest, ClosingDuringAnUpdateWaitsForTheWorker) {
    AddFace(4, {MakeCamera(4711)});
    ImageSpec spec;
    // A longer body and its own seed make the write last long enough for the close to arrive
    // mid-update.
    spec.bodyLength = 60000;
    spec.seed = 3;
    std::vector<uint8_t> image = BuildImage(spec);
    std::string package = Package(image);
    DialogAnswerer dialogs;
    int result = RunWindow([&] {
        gtk_entry_set_text(GTK_ENTRY(Find("fileAddrEntry")), package.c_str());
        ClickLater("updateButton");
        ASSERT_TRUE(PumpUntil([] { return !Sensitive("updateButton"); }, kUiWait));
        // The close is asked for now; runGui may only return once the worker is done.
        CloseMainWindow();
        // After 50 ms of events the window is still shown, because the close waits for the worker.
        PumpFor(50ms);
        EXPECT_TRUE(gtk_widget_get_visible(Find("mainWindow")));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Flash(0, image.size()), image);
    // The window has gone by now, so the log is read from logText under its lock.
    std::lock_guard<std::mutex> lock(kx2app::logMutex);
    EXPECT_NE(kx2app::logText.find("\nCamera (Serial Number = 4711) successfully updated."),
              std::string::npos)
        << kx2app::logText;
}

TEST_F(WindowTest, FileChooserAndEncryptButton) {
    std::string package = Package(BuildImage(ImageSpec()));
    DialogAnswerer dialogs;
    int result = RunWindow([&] {
        // Browse opens the file chooser, and Cancel hides it again.
        ClickLater("browseButton");
        EXPECT_TRUE(PumpUntil([] { return gtk_widget_get_visible(Find("OldFileChooserDialog")); },
                              kUiWait));
        ClickLater("CancelFileButton");
        EXPECT_TRUE(PumpUntil([] { return !gtk_widget_get_visible(Find("OldFileChooserDialog")); },
                              kUiWait));

        // The hidden encrypt button still works when clicked.
        struct Case {
            std::string path;
            std::string logged;
        } cases[] = {
            {package, "\nDone.\nDestination file : " + dir_ + "/fw.ez2\n"},
            {dir_ + "/fw.bin", "\nInvalid file extension\n"},
            {"", "\nPlease Select a file\n"},
            // A package that cannot be read is reported, not fatal to the window.
            {dir_ + "/missing.zim",
             "\n\nError. File may not not exists or you dont have permission to access it.\n"},
        };
        // Each path is set, the encrypt button is clicked, and the case waits for its expected log
        // text.
        for (const Case& c : cases) {
            gtk_entry_set_text(GTK_ENTRY(Find("fileAddrEntry")), c.path.c_str());
            ClickLater("encryptButton");
            EXPECT_TRUE(PumpUntil([&] { return LogViewText().find(c.logged) != std::string::npos; },
                                  kUiWait))
                << c.path;
        }
    });
    EXPECT_EQ(result, 0);
    struct stat st;
    // The .ez2 file from the first case exists next to the package.
    EXPECT_EQ(stat((dir_ + "/fw.ez2").c_str(), &st), 0);
    EXPECT_TRUE(dialogs.Texts().empty());
}

TEST_F(WindowTest, LoaderCallbacksReachTheWindow) {
    int result = RunWindow([&] {
        // Both loader callbacks are installed only while the window runs.
        ASSERT_NE(progressCallback, nullptr);
        ASSERT_NE(warningCallback, nullptr);
        GtkProgressBar* global = GTK_PROGRESS_BAR(Find("globalProgressbar"));
        GtkProgressBar* local = GTK_PROGRESS_BAR(Find("localProgressbar"));
        // The loader's own percentages stop at 97: the last ones are the restart's.
        progressCallback("erase", 1, 99, 50);
        EXPECT_TRUE(
            PumpUntil([] { return LabelText("actionLabel") == "Action : erase"; }, kUiWait));
        // 99 on the global bar shows as 0.97, and 50 on the local bar as 0.5.
        EXPECT_NEAR(gtk_progress_bar_get_fraction(global), 0.97, 1e-9);
        EXPECT_NEAR(gtk_progress_bar_get_fraction(local), 0.5, 1e-9);
        progressCallback("restart", 2, 40, 10);
        EXPECT_TRUE(PumpUntil(
            [] { return LabelText("actionLabel") == "Action : restarting. Please wait...."; },
            kUiWait));

        // Cleared first, so that the warning below is what sets it.
        kx2app::rebootUnsure = false;
        // This warning sets rebootUnsure and is kept out of the log.
        warningCallback("camera 4711: not sure how to reset it");
        // The text goes into the log as written; "%s" is not treated as a format.
        warningCallback("100% of sector 3 %s rewritten");
        EXPECT_TRUE(PumpUntil(
            [] {
                return LogViewText().find("Warning:\n100% of sector 3 %s rewritten\n") !=
                       std::string::npos;
            },
            kUiWait))
            << LogViewText();
        EXPECT_EQ(LogViewText().find("not sure how to reset"), std::string::npos);
        EXPECT_TRUE(kx2app::rebootUnsure);
    });
    EXPECT_EQ(result, 0);
    // The window's callbacks are withdrawn with the window.
    EXPECT_EQ(progressCallback, nullptr);
    EXPECT_EQ(warningCallback, nullptr);
}

// Many messages from another thread while the main thread is busy: the sender never waits for
// the main thread (the notifier's queue would fill after a few thousand), and the log ends up
// complete.
TEST_F(WindowTest, ManyMessagesWhileTheMainThreadIsBusy) {
    int result = RunWindow([&] {
        // Log lines and progress calls from another thread, while the script keeps the main loop
        // from running.
        constexpr int kMessages = 20000;
        auto sender = std::async(std::launch::async, [&] {
            for (int i = 0; i < kMessages; ++i) {
                app_->logMessage("message " + std::to_string(i) + "\n", true);
                progressCallback("write", 3, unsigned(i % 100), unsigned(i % 100));
            }
        });
        // The script waits here without pumping, so the sender has to finish without the main
        // thread's help.
        bool finished = sender.wait_for(kUiWait) == std::future_status::ready;
        EXPECT_TRUE(finished) << "the sender waited for the main thread";
        // Let a blocked sender go so the case ends either way.
        EXPECT_TRUE(
            PumpUntil([&] { return sender.wait_for(0s) == std::future_status::ready; }, kUiWait));
        // The last message has to reach the log, so no message is dropped on the way.
        std::string last = "message " + std::to_string(kMessages - 1) + "\n";
        EXPECT_TRUE(
            PumpUntil([&] { return LogViewText().find(last) != std::string::npos; }, kUiWait));
        // The final progress call leaves "Action : write" on the label.
        EXPECT_TRUE(
            PumpUntil([] { return LabelText("actionLabel") == "Action : write"; }, kUiWait));
    });
    EXPECT_EQ(result, 0);
}

// A camera whose information cannot be read is listed with serial number 0 and updated by its
// place in the camera search, never by another camera's.
TEST_F(WindowTest, UnreadableCameraIsUpdatedByNode) {
    AddFace(4, {MakeCamera(4711)});
    AddFace(4, {MakeCamera(4712)});
    // The second camera's flash before the run; an update by node 0 must not touch it.
    std::vector<uint8_t> untouched = Flash(1, 0x1000);
    std::string package = Package(BuildImage(ImageSpec()));
    DialogAnswerer dialogs;
    int result = RunWindow([&] {
        ASSERT_EQ(CameraRows().size(), 2u);
        // Camera 4711 stays on the bus but answers no register read any more.
        faces_[0]->SetRequestHook(
            [](const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply) {
                // Only async register reads are hooked, and each one is answered with error 31 in
                // the reply.
                if (request.code != Korvex2::CAMDRV_IOCTL_ASYNC_READ) return false;
                reply->error = 31;
                return true;
            });
        // Refresh searches the cameras again, and the first row then shows serial number 0.
        ClickLater("refreshButton");
        ASSERT_TRUE(PumpUntil(
            [] {
                auto rows = CameraRows();
                return rows.size() == 2 && rows[0][5] == "0";
            },
            kUiWait));
        EXPECT_EQ(CameraRows()[1][5], "4712");
        EXPECT_EQ(CameraRows()[0][4], "Reboot may be required");

        gtk_entry_set_text(GTK_ENTRY(Find("fileAddrEntry")), package.c_str());
        GtkTreeSelection* selection =
            gtk_tree_view_get_selection(GTK_TREE_VIEW(Find("cameraTreeview")));
        // Only the first row, the unreadable camera, is chosen before Update is pressed.
        gtk_tree_selection_unselect_all(selection);
        GtkTreePath* first = gtk_tree_path_new_first();
        gtk_tree_selection_select_path(selection, first);
        gtk_tree_path_free(first);
        ClickLater("updateButton");
        EXPECT_TRUE(
            PumpUntil([] { return LabelText("actionLabel") == "Update Complete."; }, kUpdateWait));
        EXPECT_TRUE(PumpUntil(
            [] {
                return LogViewText().find(
                           "Failed to get serial number from camera\n"
                           "Attempting to program by node Number\n") != std::string::npos;
            },
            kUiWait))
            << LogViewText();
        EXPECT_TRUE(PumpUntil(
            [] {
                // The update by node fails on the unreadable camera and ends with the failure box.
                return LogViewText().find("Update Error on camera node = 0 :\n") !=
                       std::string::npos;
            },
            kUiWait))
            << LogViewText();
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(dialogs.Saw(
        "Update Error.\n One or more devices failed.\nFailed cameras must be reboot before\n"
        "attempting again.\n (View log for details)"));
    // Camera 4712 keeps its flash, so the node did not lead to the other camera.
    EXPECT_EQ(Flash(1, 0x1000), untouched);
}

// Without a window "-GUI" is accepted and everything stays on the console.
TEST_F(WindowTest, GuiWordWithoutAWindowStaysOnTheConsole) {
    AddFace(4, {MakeCamera(4711)});
    std::vector<uint8_t> image = BuildImage(ImageSpec());
    // A console run with no window: updateCamera is called directly.
    app_ = std::make_unique<kx2app::VantrelGUICrossPlatform>();
    std::vector<std::string> words{"VantrelGUI2", Package(image), "-SNR4711", "-GUI"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    int result = app_->updateCamera(int(argv.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(out.find("\nLoading firmware... please wait...\n"), std::string::npos) << out;
    EXPECT_EQ(Flash(0, image.size()), image);
    std::lock_guard<std::mutex> lock(kx2app::logMutex);
    // Nothing goes into the window log when there is no window.
    EXPECT_TRUE(kx2app::logText.empty()) << kx2app::logText;
}

// Started from a desktop the window face has no console: a settings file it refuses is shown in
// a message box as well, which it waits for; the console face only prints it.
TEST_F(WindowTest, RefusedSettingsAreShownInAMessageBoxOnTheWindowFaceOnly) {
    const std::string message =
        "Error. The setting LoopBackOnly=1 on line 1 of /x.conf is not a setting this program "
        "reads.";
    struct Case {
        std::vector<std::string> words;
        bool box;
    } cases[] = {{{"VantrelGUI2"}, true},
                 {{"VantrelGUI2", "-FORCE_FIND"}, true},
                 {{"VantrelGUI2", "fw.zim", "-SNR4711"}, false}};
    // A message box that waits for an answer could hang the case, so the whole loop is bounded.
    Watchdog watchdog(kCaseLimit);
    for (Case& c : cases) {
        SCOPED_TRACE(c.words.size());
        std::vector<char*> argv;
        for (auto& w : c.words) argv.push_back(w.data());
        // argv ends in a null pointer, which argc does not count.
        argv.push_back(nullptr);
        // A fresh answerer for each case, so Texts() holds only this case's boxes.
        DialogAnswerer answerer;
        testing::internal::CaptureStdout();
        int result =
            kx2app::refuseSettings(int(c.words.size()), argv.data(), "\n" + message + "\n");
        // Every face prints the message as given, newlines included.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + message + "\n");
        EXPECT_EQ(result, -1);
        // The box shows the message without the newlines, and only for the window's command lines
        // (the first two cases).
        EXPECT_EQ(answerer.Texts(),
                  c.box ? std::vector<std::string>{message} : std::vector<std::string>{});
    }
}

TEST_F(WindowTest, BrokenUiFiles) {
    app_ = std::make_unique<kx2app::VantrelGUICrossPlatform>();
    char name[] = "VantrelGUI2";
    char* argv[] = {name, nullptr};

    // A UI file that does not exist makes runGui return 1 and start its output with "Error:".
    WriteSettings(dir_ + "/missing.glade");
    testing::internal::CaptureStdout();
    int missing = app_->runGui(1, argv);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(out.rfind("Error:", 0), 0u) << out;

    // A UI file that loads but has no main window.
    std::ofstream(dir_ + "/other.glade")
        << "<?xml version=\"1.0\"?>\n<glade-interface>\n"
           "  <widget class=\"GtkWindow\" id=\"otherWindow\"/>\n</glade-interface>\n";
    WriteSettings(dir_ + "/other.glade");
    // A file like this makes runGui return -1.
    EXPECT_EQ(app_->runGui(1, argv), -1);
    // Nothing of the failed load stays on the screen.
    EXPECT_EQ(Find("otherWindow"), nullptr);
}

}  // namespace
}  // namespace kx2test
