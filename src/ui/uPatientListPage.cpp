/*
 * Drives the patient list page over widgets it does not own. The constructor resets the selectors
 * and the filter bar to their start state and connects every signal. Each change of branch,
 * district or criterion ends in OpenPatientList, with the group on show kept in m_currentGroup.
 * OpenPatientList loads the list under a busy cursor and redraw lock, swaps it into the grid, and
 * on failure restores the previous group. Keys typed on the grid slide a search panel up from
 * below the grid. One event filter, on the search box, the grid and the filter combo's popup,
 * handles focus, keys, repositioning and popup closing.
 */
#include "ui/uPatientListPage.h"

#include "registry/uListSearch.h"
#include "session/uConnection.h"
#include "ui/uAnimationModule.h"
#include "ui/uControls.h"
#include "ui/uGuard.h"
#include "ui/uListGrid.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace talir {

namespace {

// Only the Text role changes, so the grey placeholder look and the black typing look differ only
// in text colour.
void setTextColour(QLineEdit* edit, const QColor& colour)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, colour);
    edit->setPalette(p);
}

// The busy cursor and the redraw lock, ended however the rebuild ends.
class TBusyRebuild {
public:
    // The cursor and the lock are ended in the destructor, so an exception during the rebuild
    // still ends both.
    explicit TBusyRebuild(QWidget* holder) : m_holder(holder)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        LockRedraw(m_holder);
    }
    ~TBusyRebuild()
    {
        UnlockRedraw(m_holder, false);
        QApplication::restoreOverrideCursor();
    }
    TBusyRebuild(const TBusyRebuild&) = delete;
    TBusyRebuild& operator=(const TBusyRebuild&) = delete;

private:
    QWidget* m_holder;
};

} // namespace

TPatientListPage::TPatientListPage(const TPatientListWidgets& widgets, TPatientListHooks hooks,
                                   QObject* parent)
    : QObject(parent), m_w(widgets), m_hooks(std::move(hooks))
{
    // Every widget but cbbMO and pnlHolderBG must be set; those two may be null.
    Q_ASSERT(m_w.cbbBranch && m_w.cbbUch && m_w.cbbFilter && m_w.lblDay && m_w.edtDay && m_w.btnApply &&
             m_w.btnFilter && m_w.lblInfo && m_w.lblCountInfo && m_w.dgList && m_w.pnlSearch &&
             m_w.edtSearch);

    // The client always works within the session's organisation.
    if (m_w.cbbMO)
        m_w.cbbMO->hide();
    // Each selector starts with a single "all" entry with empty data. It stays disabled until
    // fillSelector loads real items.
    for (auto [box, text] :
         {std::pair{m_w.cbbBranch, AllBranchesText()}, std::pair{m_w.cbbUch, AllDistrictsText()}}) {
        box->clear();
        box->addItem(text.toUpper(), QString());
        box->setEnabled(false);
    }
    // A form that already has exactly two criteria keeps its texts; any other count is replaced,
    // because index 1 is read as the visit-date criterion everywhere.
    if (m_w.cbbFilter->count() != 2) {
        m_w.cbbFilter->clear();
        m_w.cbbFilter->addItems({QStringLiteral("ПЕНСИОНЕРЫ"), QStringLiteral("ДАТА ПОСЕЩЕНИЯ")});
    }
    // The pension criterion comes first, which is why the day label and edit are hidden just
    // below.
    m_w.cbbFilter->setCurrentIndex(0);
    if (m_w.lblDay->text().isEmpty())
        m_w.lblDay->setText(QStringLiteral("Не посещал, дней"));
    if (m_w.edtDay->text().isEmpty())
        m_w.edtDay->setText(QStringLiteral("90"));
    m_w.lblDay->hide();
    m_w.edtDay->hide();
    m_w.btnFilter->setCheckable(true);

    m_w.edtSearch->setValidator(new TUpperCaseValidator(m_w.edtSearch));
    m_w.edtSearch->setFocusPolicy(Qt::ClickFocus); // skipped by Tab
    // The grey placeholder text stays until edtSearchEnter turns the text black on focus.
    m_w.edtSearch->setText(QStringLiteral("ПОИСК…"));
    setTextColour(m_w.edtSearch, QColor(192, 192, 192));
    m_w.edtSearch->installEventFilter(this);
    m_w.dgList->installEventFilter(this);
    // Raised so the panel paints above the grid while it slides over it.
    m_w.pnlSearch->raise();
    parkSearchPanel();

    connect(m_w.cbbBranch, &QComboBox::activated, this, Guarded([this] { cbbBranchChange(); }));
    connect(m_w.cbbUch, &QComboBox::activated, this, Guarded([this] { cbbUchChange(m_w.cbbUch); }));
    connect(m_w.btnApply, &QAbstractButton::clicked, this, Guarded([this] { cbbUchChange(m_w.btnApply); }));
    // Whether the button toggles itself on a click or not, one click flips its latch once.
    connect(m_w.btnFilter, &QAbstractButton::pressed, this,
            [this] { m_filterWasDown = m_w.btnFilter->isChecked(); });
    // The pressed handler saved the latch before the click could toggle it. It is restored here,
    // and cbbUchChange then flips it once. For example, an unchecked checkable button: pressed
    // saves false, the click toggles to true, the restore gives false, and cbbUchChange sets true.
    connect(m_w.btnFilter, &QAbstractButton::clicked, this, Guarded([this] {
                m_w.btnFilter->setChecked(m_filterWasDown);
                cbbUchChange(m_w.btnFilter);
            }));
    connect(m_w.cbbFilter, &QComboBox::activated, this, Guarded([this] { cbbFilterCloseUp(); }));
    // Watching the popup's Hide lets cbbFilterCloseUp run even when the list closes without a new
    // choice.
    if (QWidget* popup = m_w.cbbFilter->view()->parentWidget())
        popup->installEventFilter(this);

    connect(m_w.dgList, &TListGrid::keyTyped, this,
            [this](const QString& key) { RunGuarded([this, key] { dgListKeyPress(key); }); });
    connect(m_w.dgList, &TListGrid::rowDoubleClicked, this, Guarded([this] { dgListDblClick(); }));
    connect(m_w.dgList, &TListGrid::enterPressed, this, Guarded([this] {
                if (m_hooks.enterOpensCard)
                    openCard();
            }));
}

QString TPatientListPage::moCode() const
{
    return QString::number(SessionMOCode);
}

void TPatientListPage::showError(const QString& text)
{
    if (m_hooks.showError)
        m_hooks.showError(text);
    else
        ShowPlainMessage(text);
}

void TPatientListPage::OpenPatientList(int group, const QString& extra, bool rebuild)
{
    // Groups below rsPN or from rsLogin up are ignored.
    if (group < rsPN || group >= rsLogin)
        return;
    TListRequest request;
    request.group = TRegSegment(group);
    request.extra = extra;
    request.criterion = m_w.cbbFilter->currentIndex() == 1 ? lcVisitDate : lcPensionAge;
    request.onlyMarked = m_w.btnFilter->isChecked();
    request.moCode = SessionMOCode;
    // The day count is read only for groups other than rsPN under the visit-date criterion;
    // otherwise request.days keeps its default.
    if (request.group != rsPN && request.criterion == lcVisitDate) {
        // Only a number may reach the statement.
        const auto days = ParseDayCount(m_w.edtDay->text());
        if (!days) {
            showError(DayCountErrorText());
            return;
        }
        request.days = *days;
    }

    bool failed = false;
    {
        TBusyRebuild busy(m_w.pnlHolderBG ? m_w.pnlHolderBG : m_w.dgList->window());
        const int previousGroup = m_currentGroup;
        // The new group is set before loading because FillBranchSelector and FillDistrictSelector
        // read m_currentGroup.
        m_currentGroup = group;
        auto list = LoadPatientList(RestClient.get(), request);
        if (!list) {
            // The list on show stays, and with it the group it belongs to.
            m_currentGroup = previousGroup;
            failed = true;
        } else {
            if (rebuild) {
                FillBranchSelector(moCode());
                FillDistrictSelector(moCode(), QString());
            }
            // The row count is read before the list is moved into the grid.
            const int rows = list->rowCount();
            m_w.lblInfo->setText(GroupCaptions().value(group));
            m_w.dgList->setList(std::move(list));
            if (m_hooks.navigate)
                m_hooks.navigate(9);
            m_w.lblCountInfo->setText(RecordCountText(rows));
            m_w.lblCountInfo->show();
        }
    }
    // The error is shown only after the busy cursor and redraw lock have ended.
    if (failed) {
        showError(ListFailedText());
        return;
    }
    m_w.dgList->setFocus();
}

void TPatientListPage::fillSelector(QComboBox* box, const std::optional<TSelectorItems>& items)
{
    // The box is disabled first, so a failed load leaves the old entries in place but disabled.
    // After a load, a single entry also leaves the box disabled.
    box->setEnabled(false);
    if (!items)
        return;
    box->clear();
    for (const auto& item : *items)
        box->addItem(item.text.toUpper(), item.value);
    box->setCurrentIndex(0);
    box->setEnabled(items->size() > 1);
}

void TPatientListPage::FillBranchSelector(const QString& code)
{
    fillSelector(m_w.cbbBranch, LoadBranchItems(RestClient.get(), TRegSegment(m_currentGroup), code));
}

void TPatientListPage::FillDistrictSelector(const QString& code, const QString& branch)
{
    fillSelector(m_w.cbbUch, LoadDistrictItems(RestClient.get(), TRegSegment(m_currentGroup), code, branch));
}

void TPatientListPage::cbbBranchChange()
{
    // A negative group means no list is open, so there is nothing to rebuild.
    if (m_currentGroup < 0)
        return;
    const QString code = moCode();
    // Index 0 is the "all" entry and gives an empty branch.
    const QString branch =
        m_w.cbbBranch->currentIndex() > 0 ? m_w.cbbBranch->currentData().toString() : QString();
    OpenPatientList(m_currentGroup, BranchListCondition(code, branch), false);
    // The district selector is refilled after the list, with the districts of the chosen branch.
    FillDistrictSelector(code, branch);
}

void TPatientListPage::cbbUchChange(QObject* sender)
{
    // The latch flips even when no list is open.
    if (sender == m_w.btnFilter)
        m_w.btnFilter->setChecked(!m_w.btnFilter->isChecked());
    if (m_currentGroup < 0)
        return;
    const QString district =
        m_w.cbbUch->currentIndex() > 0 ? m_w.cbbUch->currentData().toString() : QString();
    OpenPatientList(m_currentGroup, DistrictListCondition(moCode(), district), false);
}

void TPatientListPage::cbbFilterCloseUp()
{
    const bool visit = m_w.cbbFilter->currentIndex() == 1;
    m_w.lblDay->setVisible(visit);
    m_w.edtDay->setVisible(visit);
}

void TPatientListPage::dgListKeyPress(const QString& key)
{
    // Escape and carriage return never open the search panel.
    if (key.isEmpty() || key == QStringLiteral("\x1b") || key == QStringLiteral("\r"))
        return;
    const bool active = m_hooks.listPageActive ? m_hooks.listPageActive() : m_w.dgList->isVisible();
    if (active)
        ToggleSearchPanel(key);
}

void TPatientListPage::dgListDblClick()
{
    openCard();
}

void TPatientListPage::openCard()
{
    // The card opens only when the grid has a current row.
    if (m_w.dgList->currentPosition() >= 0 && m_hooks.navigate)
        m_hooks.navigate(7);
}

void TPatientListPage::edtSearchEnter()
{
    setTextColour(m_w.edtSearch, Qt::black);
}

void TPatientListPage::edtSearchExit()
{
    setTextColour(m_w.edtSearch, QColor(192, 192, 192));
    if (m_w.pnlSearch->y() == searchPanelHiddenTop()) {
        // Still (or already) out of sight: only a slide that has just begun needs stopping.
        CancelAnimations(m_w.pnlSearch);
        return;
    }
    // A raised or sliding panel slides back down; ToggleSearchPanel targets the hidden top for any
    // panel not already there.
    ToggleSearchPanel(QString());
}

void TPatientListPage::edtSearchKeyUp()
{
    if (m_hooks.hideMenu)
        m_hooks.hideMenu();
    FindPatient(m_w.edtSearch->text());
}

int TPatientListPage::searchPanelHiddenTop() const
{
    QWidget* area = m_w.pnlSearch->parentWidget();
    // The grid's bottom edge is mapped into the panel's parent when that parent contains the grid;
    // otherwise the grid's own height is used.
    if (area && area != m_w.dgList && area->isAncestorOf(m_w.dgList))
        return m_w.dgList->mapTo(area, QPoint(0, m_w.dgList->height())).y();
    return m_w.dgList->height();
}

void TPatientListPage::parkSearchPanel()
{
    QWidget* area = m_w.pnlSearch->parentWidget();
    int right = m_w.dgList->width();
    if (area && area != m_w.dgList && area->isAncestorOf(m_w.dgList))
        right = m_w.dgList->mapTo(area, QPoint(m_w.dgList->width(), 0)).x();
    CancelAnimations(m_w.pnlSearch);
    // While the search box has focus the panel stays raised by its own height, so a resize during
    // a search does not hide it.
    const int top = searchPanelHiddenTop() - (m_w.edtSearch->hasFocus() ? m_w.pnlSearch->height() : 0);
    m_w.pnlSearch->move(right - m_w.pnlSearch->width(), top);
}

void TPatientListPage::ToggleSearchPanel(const QString& text)
{
    const int h = searchPanelHiddenTop();
    int target = h;
    // The panel counts as hidden only at exactly the hidden top. From there the box takes focus
    // and the typed key as its first text, for example "a" becomes "A" with the caret after it.
    if (m_w.pnlSearch->y() == h) {
        m_w.edtSearch->setFocus(Qt::OtherFocusReason);
        m_w.edtSearch->clear();
        m_w.edtSearch->setText(text.toUpper());
        m_w.edtSearch->end(false);
        target = h - m_w.pnlSearch->height();
    }
    AnimateSlide(m_w.pnlSearch, target, true);
}

bool TPatientListPage::FindPatient(const QString& text)
{
    const QList<TSearchTerm> terms = SearchTerms(text);
    const TListTable* list = m_w.dgList->list();
    // No search terms or no list means no search, and the cursor stays where it is.
    if (terms.isEmpty() || !list)
        return false;
    const int position = FindPatientRow(*list, terms);
    if (position < 0)
        return false;
    m_w.dgList->setCurrentPosition(position);
    return true;
}

QString TPatientListPage::currentPatientId() const
{
    const TListTable* list = m_w.dgList->list();
    const int position = m_w.dgList->currentPosition();
    // Positions outside the list's rows give an empty id, as does a list without a PatientId
    // column.
    if (!list || position < 0 || position >= list->rowCount())
        return {};
    const int field = list->table().fieldIndex(u"PatientId");
    return field < 0 ? QString() : QString::fromUtf8(list->cell(position, field));
}

const TListTable* TPatientListPage::currentList() const
{
    return m_w.dgList->list();
}

bool TPatientListPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_w.edtSearch) {
        switch (event->type()) {
        case QEvent::FocusIn:
            RunGuarded([this] { edtSearchEnter(); });
            break;
        case QEvent::FocusOut: {
            // Another window taking the activation is no exit from the box.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                RunGuarded([this] { edtSearchExit(); });
            break;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // Moving focus to the grid makes the box lose focus, which runs edtSearchExit and
            // slides the panel down.
            if (key->key() == Qt::Key_Escape) {
                m_w.dgList->setFocus(Qt::OtherFocusReason);
                return true;
            }
            // Enter is consumed so the box does not also handle it.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_hooks.enterOpensCard) {
                RunGuarded([this] { openCard(); });
                return true;
            }
            break;
        }
        case QEvent::KeyRelease:
            // Auto-repeated releases are skipped, so a held key searches on its real release only.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                RunGuarded([this] { edtSearchKeyUp(); });
            break;
        default:
            break;
        }
    } else if (watched == m_w.dgList) {
        // The panel is re-parked whenever the grid moves or resizes, so it keeps to the grid's
        // corner.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            parkSearchPanel();
    } else if (event->type() == QEvent::Hide && watched == m_w.cbbFilter->view()->parentWidget()) {
        RunGuarded([this] { cbbFilterCloseUp(); });
    }
    // Only Escape and Enter in the search box are consumed; every other event goes on.
    return QObject::eventFilter(watched, event);
}

} // namespace talir
