#pragma once

// The main window: title bar, button bar, filter bar, the pages and the slide-out menu. The
// navigation lives in uClientApp, the dashboard tiles in uDashboardView; the window holds the form
// and its handlers.

#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QMenu;

namespace Ui {
class TfrmMain;
}

namespace talir {

class TPatientListPage;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Becomes frmMain, the one main window.
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    Ui::TfrmMain* ui() const { return m_ui.get(); }
    QMenu* pmDS() const { return m_pmDS; }
    // The list page: selectors, filter bar, the list in dgList, the search panel.
    TPatientListPage* listPage() const { return m_list; }

    // "Закрыть" (home look) or "Отмена" (sub-page look) with the matching click handler.
    void SetCloseButtonLook(bool cancel);
    // Gives a group caption label the copy menu pmDS.
    void AttachGroupMenu(QLabel* label);
    // Makes the button a count button: its click opens the list of the group in its tag.
    void ConnectCountButton(QAbstractButton* button);
    // Closes the window at once, without the fade.
    void CloseNow();

    void btnCloseClick();
    void CancelClick();
    void btnSaveClick();
    void btnMenuClick();
    void ClientControlClick(QObject* sender);
    void pnlMenuMouseLeave();
    void FormKeyDown(QKeyEvent* event);
    void btnRegClick(QObject* sender);
    void mniDSCopyClick();
    void Button2Click();
    void btnStatExcelClick();
    void btnExportExcelClick();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void WMActivate();
    void ConnectHandlers();
    void CreateListPage();
    // Keeps the menu panel in its rest or open state when the window's width changes.
    void KeepMenuParked(int oldWidth);

    std::unique_ptr<Ui::TfrmMain> m_ui;
    QMenu* m_pmDS = nullptr;
    TPatientListPage* m_list = nullptr;
    QPointer<QWidget> m_popupComponent;
    bool m_closeIsCancel = false;
    bool m_closing = false;
};

extern QPointer<TfrmMain> frmMain;

} // namespace talir
