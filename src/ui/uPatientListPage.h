#pragma once

// The list page's logic: the branch and district selectors, the criterion filter bar, the list
// itself in the grid, the search panel and the keys that open a patient's card. It works on
// widgets that the main window's form owns and connects their signals itself.
//
// Wiring in the main window (dgList promoted to talir::TListGrid, header "ui/uListGrid.h"):
//
//     m_list = new TPatientListPage({ui->cbbBranch, ui->cbbUch, ui->cbbMO, ui->cbbFilter, ui->lblDay,
//                                    ui->edtDay, ui->btnApply, ui->btnFilter, ui->lblInfo, ui->lblCountInfo,
//                                    ui->dgList, ui->pnlSearch, ui->edtSearch, ui->pnlHolderBG},
//                                   {.navigate = [this](int code) { ClientNavigate(code); },
//                                    .hideMenu = [this] { HideMenu(); }},
//                                   this);
//     // a count button:  m_list->OpenPatientList(Tag(button), QString(), true);
//     // back to the dashboard: m_list->setCurrentGroup(-1);
//
// Enter on the grid or in the search box and a double click on a row run navigate(7), so the
// window's own key preview should leave Enter on the list page to this class (or pass
// enterOpensCard = false and keep its own).

#include "registry/uPatientList.h"
#include "registry/uSelectors.h"

#include <QObject>
#include <QString>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace talir {

class TListGrid;

struct TPatientListWidgets {
    QComboBox* cbbBranch = nullptr;
    QComboBox* cbbUch = nullptr;
    QComboBox* cbbMO = nullptr; // hidden for good
    QComboBox* cbbFilter = nullptr;
    QLabel* lblDay = nullptr;
    QLineEdit* edtDay = nullptr;
    QAbstractButton* btnApply = nullptr;
    QAbstractButton* btnFilter = nullptr; // latches down and up on every click
    QLabel* lblInfo = nullptr;
    QLabel* lblCountInfo = nullptr;
    TListGrid* dgList = nullptr;
    QWidget* pnlSearch = nullptr; // on the grid's parent, at its lower right corner
    QLineEdit* edtSearch = nullptr;
    QWidget* pnlHolderBG =
        nullptr; // repainting stops here while the list is rebuilt; null: the grid's window
};

struct TPatientListHooks {
    // The window's ClientNavigate: 9 after a list was built, 7 to open the current row's card.
    std::function<void(int code)> navigate;
    // Whether the list page is the page on show; null: whether the grid is visible.
    std::function<bool()> listPageActive;
    // The window's HideMenu, run on every key released in the search box; may be null.
    std::function<void()> hideMenu;
    // Errors for the user; null: the plain message box.
    std::function<void(const QString&)> showError;
    bool enterOpensCard = true;
};

class TPatientListPage : public QObject {
    Q_OBJECT
public:
    TPatientListPage(const TPatientListWidgets& widgets, TPatientListHooks hooks, QObject* parent = nullptr);

    // Builds the list of a group (extra: the selectors' condition; rebuild: refill the selectors
    // first) and shows the list page. A failed statement tells the user and keeps the list on show.
    void OpenPatientList(int group, const QString& extra, bool rebuild);
    void FillBranchSelector(const QString& code);
    void FillDistrictSelector(const QString& code, const QString& branch);

    void cbbBranchChange();
    // Also the handler of btnApply and btnFilter; the criterion button's latch flips first.
    void cbbUchChange(QObject* sender);
    void cbbFilterCloseUp();

    void dgListKeyPress(const QString& key);
    void dgListDblClick();
    void edtSearchEnter();
    void edtSearchExit();
    void edtSearchKeyUp();
    void ToggleSearchPanel(const QString& text);
    // Moves the cursor to the first shown row matching the text; false (cursor unmoved) otherwise.
    bool FindPatient(const QString& text);

    // The group of the list on show; -1 when none is open.
    int currentGroup() const { return m_currentGroup; }
    void setCurrentGroup(int group) { m_currentGroup = group; }
    // PatientId of the row under the grid's cursor; empty when none.
    QString currentPatientId() const;
    const TListTable* currentList() const;
    // The search panel's hidden position: its top at the grid's bottom edge, right-aligned.
    void parkSearchPanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString moCode() const;
    void fillSelector(QComboBox* box, const std::optional<TSelectorItems>& items);
    void showError(const QString& text);
    int searchPanelHiddenTop() const;
    void openCard();

    TPatientListWidgets m_w;
    TPatientListHooks m_hooks;
    int m_currentGroup = -1;
    bool m_filterWasDown = false;
};

} // namespace talir
