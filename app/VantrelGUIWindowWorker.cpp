// The window's update worker: the Update button checks the selection and the file and captures
// what the update needs; one worker thread then runs the update driver for each selected camera
// and tells the window through its notifiers.
#include <cstring>
#include <system_error>

#include "app/VantrelGUIWindow.h"

namespace kx2app {

void VantrelGUIWindow::onUpdateButtonClicked() {
    showMessage("\nWARNING. \nDo not connect or disconnect ANY camera while updating firmware !!",
                Gtk::MESSAGE_WARNING);

    // Everything the worker and the update driver need is read here, on the main thread.
    UpdateRequest request;
    if (cameraTreeview_ != nullptr) {
        Glib::RefPtr<Gtk::TreeSelection> selection = cameraTreeview_->get_selection();
        for (const Gtk::TreeModel::Path& path : selection->get_selected_rows()) {
            Gtk::TreeModel::iterator it = cameraStore_->get_iter(path);
            if (!it) continue;
            Gtk::TreeModel::Row r = *it;
            CameraRow row;
            row.node = Glib::ustring(r[camListColumns_.node]);
            row.name = Glib::ustring(r[camListColumns_.name]);
            row.serial = Glib::ustring(r[camListColumns_.serial]);
            row.enumerationIndex = r[camListColumns_.enumerationIndex];
            request.rows.push_back(row);
        }
    }
    if (request.rows.empty()) {
        appendLog("\nError. Please select at least one camera to Update\n");
        showMessage("\nError. \nPlease select at least one camera to Update", Gtk::MESSAGE_ERROR);
        return;
    }
    request.firmwarePath = fileAddrEntry_ != nullptr ? fileAddrEntry_->get_text() : "";
    if (request.firmwarePath.empty()) {
        appendLog("\nError. Please select firmware file\n");
        showMessage("\nError. \nPlease select firmware file", Gtk::MESSAGE_ERROR);
        return;
    }
    request.headSelected =
        pemmickHeadCheckButton_ != nullptr && pemmickHeadCheckButton_->get_active();
    if (textOptionsTextBox_ != nullptr) request.optionText = textOptionsTextBox_->get_text();
    app_.headSelected = request.headSelected;
    app_.eraseMemChannelsSelected =
        eraseMemChannelsCheckButton_ != nullptr && eraseMemChannelsCheckButton_->get_active();

    // The previous worker ended before its completion was handled; this only reaps it.
    if (worker_.joinable()) worker_.join();
    try {
        worker_ = std::thread(&VantrelGUIWindow::updateThread, this, std::move(request));
    } catch (const std::system_error&) {
        g_error("%s", "Cannot create vantrel thread \n");
    }
    updateRunning_ = true;
    setControlsSensitive(false);
}

void VantrelGUIWindow::updateThread(UpdateRequest request) {
    std::lock_guard<std::mutex> lock(cameraListMutex_);
    updateFailed_ = false;
    for (const CameraRow& row : request.rows) updateCameraRow(row, request);
    if (updateFailed_) updateErrorDispatcher_->emit();
    updateCompleteDispatcher_->emit();
}

void VantrelGUIWindow::updateCameraRow(const CameraRow& row, const UpdateRequest& request) {
    RowUpdate update =
        BuildRowUpdate(row, request.firmwarePath, request.headSelected, request.optionText);
    for (const std::string& line : update.logLines) appendLog(line);
    if (update.refused) return;
    std::vector<char*> argv;
    for (std::string& word : update.words) argv.push_back(word.data());
    argv.push_back(nullptr);
    try {
        if (app_.updateCamera(static_cast<int>(update.words.size()), argv.data()) != 0) {
            updateFailed_ = true;
        }
    } catch (const std::exception& e) {
        // Nothing may escape the worker; the camera counts as failed.
        updateFailed_ = true;
        appendLog(std::string("\nUpdate Error:\n") + e.what() + "\n");
    }
}

}  // namespace kx2app
