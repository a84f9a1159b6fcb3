#pragma once

#include "model/line/DriveSearch.h"
#include "model/line/DriveSession.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

// "Поиск ПЧ": searches the selected port for drives at every line setting, lists what answers
// and hands the drive the engineer picks back to the main window to connect. The search is a
// job of the session's line; this window only shows its progress and can cancel it.
//
// "Полный поиск" (Mode::Full) tries every speed × format × address instead, the common
// settings first, and stops at the first drive; "Искать дальше" goes on from there. It shows
// the time left if nothing else answers.
class DriveSearchWindow : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Pass, Full };

    // `panel` and `panel_address` are the connection panel's: the pass tries that address
    // besides 1, and all addresses are tried at the panel's setting when nothing answered.
    DriveSearchWindow(DriveSession& session, const QString& port, const SearchSetting& panel,
                      int panel_address, QWidget* parent = nullptr, Mode mode = Mode::Pass);
    ~DriveSearchWindow() override;

    // What start() searches; tests may narrow the settings.
    SearchPlan plan;

    void start();
    bool running() const { return running_; }
    const std::vector<DriveFound>& found() const { return found_; }
    // The drive picked with "Подключиться", once the window has been accepted.
    const std::optional<DriveFound>& chosen() const { return chosen_; }

    QTableWidget* list = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QLabel* tried = nullptr;
    QPushButton* all_addresses_button = nullptr;
    QPushButton* go_on_button = nullptr; // "Искать дальше", full search only
    QPushButton* connect_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* close_button = nullptr;

    void search_all_addresses();
    void go_on();
    void connect_selected();
    void cancel();
    void reject() override; // closing cancels a search that still runs

private:
    void run(DriveSession::SearchRun search, const QString& what_tried);
    void show_progress(const SearchProgress& p);
    void add_found(const DriveFound& found);
    void finish(const SearchOutcome& outcome, const QString& error, const QString& what_tried);
    void update_buttons();
    std::optional<DriveFound> selected_drive() const;

    SearchSetting panel_;
    Mode mode_;
    // Full search: tries of the plan made by the runs so far, and whether it ended early.
    int tries_done_ = 0;
    bool stopped_early_ = false;
    std::vector<DriveFound> found_;
    std::optional<DriveFound> chosen_;
    bool running_ = false;
    DriveSession& session_;
    JobHandle job_; // the search under way: cancelled alone
    int runs_ = 0;  // searches started; reports of an earlier one are dropped
};
