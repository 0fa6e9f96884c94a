/*
 * Fills a rich text box with a patient's card and gives the box a copy menu. ShowPatientCard reads
 * the card through readCard, which turns a missing connection or a thrown std::exception into a
 * card carrying error text. Each line becomes its own paragraph, with contact lines in the contact
 * colour. The box is then shown and any error is reported once redrawing is back on. Both menu
 * actions end in one copy call: copying all first selects everything.
 */
#include "ui/uPatientCardView.h"

#include "reports/uPatientCard.h"
#include "ui/uGuard.h"

#include <QAction>
#include <QMenu>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <exception>

namespace talir {

namespace {

// No redrawing while the card is rebuilt; redrawing comes back however the filling ends.
class UpdateBracket {
public:
    // The earlier state is saved so the destructor restores it rather than forcing redrawing on.
    explicit UpdateBracket(QTextEdit* box) : m_box(box), m_wasEnabled(box->updatesEnabled())
    {
        m_box->setUpdatesEnabled(false);
    }
    ~UpdateBracket() { m_box->setUpdatesEnabled(m_wasEnabled); }
    UpdateBracket(const UpdateBracket&) = delete;
    UpdateBracket& operator=(const UpdateBracket&) = delete;

private:
    QTextEdit* m_box;
    bool m_wasEnabled;
};

PatientCard readCard(RegionalDbProperties* db, const QString& patientId)
{
    // With no connection the card is empty. Only a non-empty id gets an error text, so a call with
    // an empty id just clears the box without a message.
    if (!db) {
        PatientCard card;
        if (!patientId.isEmpty())
            card.error = QStringLiteral("Подключение к региональной базе данных не настроено.");
        return card;
    }
    // Only exceptions derived from std::exception become the card's error; any other kind passes
    // on to the caller.
    try {
        return ReadPatientCard(*db, patientId);
    } catch (const std::exception& e) {
        PatientCard card;
        card.error = QString::fromUtf8(e.what());
        return card;
    }
}

} // namespace

void ShowPatientCard(QTextEdit* mInfo, RegionalDbProperties* db, const QString& patientId)
{
    if (!mInfo)
        return;
    PatientCard card;
    {
        UpdateBracket bracket(mInfo);
        mInfo->clear();
        // The card is read after clearing and while redrawing is off, so the old card never shows
        // beside a half-filled new one.
        card = readCard(db, patientId);
        QTextCursor cursor(mInfo->document());
        const QTextCharFormat normal;
        QTextCharFormat contacts;
        contacts.setForeground(PatientCardContactColor);
        bool first = true;
        for (const PatientCardLine& line : std::as_const(card.lines)) {
            // A block break goes before every line but the first, so the card neither starts nor
            // ends with an empty paragraph.
            if (!first)
                cursor.insertBlock(QTextBlockFormat(), normal);
            first = false;
            cursor.insertText(line.text, line.contacts ? contacts : normal);
        }
        mInfo->moveCursor(QTextCursor::Start);
        mInfo->ensureCursorVisible();
    }
    // A box with no parent would open as a top-level window if shown, so it is left as it is.
    if (mInfo->parentWidget())
        mInfo->setVisible(true);
    // Coming after the bracket closes, the message appears over the lines already drawn.
    if (card.failed())
        ShowPlainMessage(card.error);
}

void ShowPatientCard(QTextEdit* mInfo, RegionalDbProperties* db, const ResultTable* table, int row)
{
    ShowPatientCard(mInfo, db, CardPatientId(table, row));
}

void miCopySelectedClick(QTextEdit* mInfo)
{
    if (mInfo)
        mInfo->copy();
}

void miCopyAllClick(QTextEdit* mInfo)
{
    if (!mInfo)
        return;
    mInfo->selectAll();
    miCopySelectedClick(mInfo);
}

QMenu* InstallPatientCardMenu(QTextEdit* mInfo)
{
    auto* menu = new QMenu(mInfo);
    menu->setObjectName(QStringLiteral("pmContex"));
    QAction* copySelected = menu->addAction(QStringLiteral("Копировать"));
    copySelected->setObjectName(QStringLiteral("miCopySelected"));
    QAction* copyAll = menu->addAction(QStringLiteral("Копировать все"));
    copyAll->setObjectName(QStringLiteral("miCopyAll"));
    QObject::connect(copySelected, &QAction::triggered, mInfo,
                     Guarded([mInfo] { miCopySelectedClick(mInfo); }));
    QObject::connect(copyAll, &QAction::triggered, mInfo, Guarded([mInfo] { miCopyAllClick(mInfo); }));
    mInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    // Scroll areas report the request position in viewport coordinates, so it is mapped from the
    // viewport.
    QObject::connect(mInfo, &QWidget::customContextMenuRequested, menu,
                     [mInfo, menu](const QPoint& pos) { menu->popup(mInfo->viewport()->mapToGlobal(pos)); });
    return menu;
}

} // namespace talir
