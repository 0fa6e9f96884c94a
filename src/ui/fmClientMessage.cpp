/*
 * Runs the program's one modal dialog in two modes, an error box and a log-on window, choosing the
 * page on each call to ShowModalForm. ShowModalForm records the request in s_lastShowing, sizes
 * the chosen page for the screen's density and centres it, then either returns a queued test
 * answer or runs exec(). A program-requested show runs FormShow, which adds the gray-out, sets
 * focus and fades in. Keys, buttons and reject() all end in CloseWithResult, which sets m_closing,
 * fades out, hides the gray-out and only then calls done. exec() therefore returns mrOk or
 * mrCancel only after the fade.
 */
#include "ui/fmClientMessage.h"

#include "session/uConnection.h"
#include "session/uLogon.h"
#include "ui/uAnimationModule.h"
#include "ui/uControls.h"
#include "ui/uGrayOut.h"
#include "ui/uGuard.h"
#include "ui/uLocale.h"
#include "ui/uLook.h"
#include "ui/uStartup.h"

#include "ui_fmClientMessage.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace talir {

QPointer<TfrmMessage> frmMessage;
// A one-shot answer: the next ShowModalForm returns it and clears it.
std::optional<int> TfrmMessage::s_nextAnswer;
// Shared by every instance; its count rises by one on each ShowModalForm.
TfrmMessage::TShowing TfrmMessage::s_lastShowing;

namespace {

// Designed sizes at 96 dpi; ShowModalForm scales them to the screen.
const QSize kErrorSize{550, 210};
const QSize kLoginSize{500, 360};

bool IsEnter(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// Message texts break their lines the Windows way (also "\n\r"); a label wants one "\n".
QString DisplayText(QString m)
{
    // "\r\n" must be replaced first so a pair becomes one break. If lone "\r" went first, "a\r\nb"
    // would give "a\n\nb".
    m.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    m.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return m;
}

} // namespace

QSize ScaledDialogSize(QSize base, int dpi)
{
    // Integer division truncates on each side: 550×144/96 = 825, and 210×120/96 = 262 (262.5
    // truncated).
    return {base.width() * dpi / 96, base.height() * dpi / 96};
}

TfrmMessage::TfrmMessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::TfrmMessage>())
{
    InitializeLook();
    m_ui->setupUi(this);
    // FormCreate runs after setupUi because it uses the widgets that setupUi creates.
    FormCreate();
}

TfrmMessage::~TfrmMessage() = default;

void TfrmMessage::FormCreate()
{
    setWindowTitle(QStringLiteral("Авторизация. ") + ProgramTitle);
    // Starts fully transparent so that FormShow's fade-in begins from nothing.
    setWindowOpacity(0.0);
    m_ui->edtLogin->setValidator(new TUpperCaseValidator(m_ui->edtLogin));
    m_ui->edtPassword->setValidator(new TUpperCaseValidator(m_ui->edtPassword));
    m_ui->lblLocale->setAttribute(Qt::WA_StyledBackground);

    connect(m_ui->btnLogin, &QToolButton::clicked, this, Guarded([this] { btnLoginClick(); }));
    connect(m_ui->btnClose, &QToolButton::clicked, this, Guarded([this] { btnCloseClick(); }));
    InstallKeyPreview(this, [this](QKeyEvent* e) { RunGuarded([&] { FormKeyDown(e); }); });
    // Through eventFilter, a press on lblInfo drags the frameless window, and focus entering an
    // edit switches the keyboard layout.
    m_ui->lblInfo->installEventFilter(this);
    m_ui->edtLogin->installEventFilter(this);
    m_ui->edtPassword->installEventFilter(this);
}

int TfrmMessage::ShowModalForm(TMsgType msgt, const QString& t, const QString& m)
{
    fMsgType = msgt;
    // The same instance can be shown again after an earlier close, so the closing flag is reset
    // here.
    m_closing = false;
    s_lastShowing = {msgt, t, m, s_lastShowing.count + 1};
    // Every mode other than msgtLogin shows the error page.
    QWidget* page = msgt == msgtLogin ? m_ui->tsLogin : m_ui->tsError;
    // Only the page on show may ask for room: the error box is smaller than the log-on page.
    for (QWidget* p : {static_cast<QWidget*>(m_ui->tsError), static_cast<QWidget*>(m_ui->tsLogin)})
        p->setSizePolicy(p == page ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                         p == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    m_ui->pcMessage->setCurrentWidget(page);
    m_ui->lblInfo->setText(t);
    QSize base;
    // For msgtButton and msgtPreview neither branch runs, so base stays an invalid QSize and the
    // window keeps its current size.
    if (msgt == msgtError) {
        m_ui->lblError->setText(DisplayText(m));
        m_ui->lblLocale->hide();
        base = kErrorSize;
    } else if (msgt == msgtLogin) {
        m_ui->lblLocale->show();
        m_ui->edtLogin->clear();
        m_ui->edtPassword->clear();
        base = kLoginSize;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (base.isValid() && screen) {
        // The rule counts device pixels; the window is sized in the toolkit's scaled pixels.
        const qreal ratio = screen->devicePixelRatio();
        // This is the dpi in device pixels. At logical 96 dpi and ratio 1.5, dpi is 144 and the
        // error box becomes 825×315 device pixels; dividing by 1.5 gives a 550×210 window.
        const int dpi = qRound(screen->logicalDotsPerInch() * ratio);
        resize(ScaledDialogSize(base, dpi) / ratio);
    }
    // Centres the window on the primary screen's full geometry, using the size just set.
    if (screen) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // The test path sets the page, texts and size, but never shows the dialog. Resetting the
    // answer makes it apply to one call only.
    if (s_nextAnswer) {
        const int answer = *s_nextAnswer;
        s_nextAnswer.reset();
        return answer;
    }
    setWindowOpacity(0.0);
    // Returns the value that CloseWithResult passes to done().
    return exec();
}

void TfrmMessage::SetNextAnswer(int result)
{
    s_nextAnswer = result;
}

void TfrmMessage::FormShow()
{
    ShowGrayOut();
    activateWindow();
    raise();
    // Giving the login edit focus triggers edtLoginEnter through the event filter, which selects
    // the Russian layout.
    if (fMsgType == msgtLogin)
        m_ui->edtLogin->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
    AnimateAlphaBlend(this, 255);
}

void TfrmMessage::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A show from the window system, such as a restore, does not repeat the gray-out and fade-in.
    if (!event->spontaneous())
        RunGuarded([this] { FormShow(); });
}

void TfrmMessage::FormKeyDown(QKeyEvent* event)
{
    const QWidget* page = m_ui->pcMessage->currentWidget();
    // Esc closes in either mode. Enter closes the error box but tries a log-on on the log-on page.
    if (event->key() == Qt::Key_Escape || (IsEnter(event) && page == m_ui->tsError))
        btnCloseClick();
    else if (IsEnter(event) && page == m_ui->tsLogin)
        btnLoginClick();
}

void TfrmMessage::keyPressEvent(QKeyEvent* event)
{
    // Esc and Enter are FormKeyDown's; the dialog's own meaning of them would close it at once.
    QWidget::keyPressEvent(event);
}

void TfrmMessage::reject()
{
    // Any reject, including one from the window system, goes through the fade-out and ends with
    // mrCancel.
    btnCloseClick();
}

bool TfrmMessage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->lblInfo && event->type() == QEvent::MouseButtonPress)
        RunGuarded([this] { lblInfoMouseDown(); });
    else if (watched == m_ui->edtLogin && event->type() == QEvent::FocusIn)
        RunGuarded([this] { edtLoginEnter(); });
    else if (watched == m_ui->edtPassword && event->type() == QEvent::FocusIn)
        RunGuarded([this] { edtPasswordEnter(); });
    // The base filter's result is returned so the watched widgets still receive their events.
    return QDialog::eventFilter(watched, event);
}

void TfrmMessage::lblInfoMouseDown()
{
    DragActiveForm();
}

void TfrmMessage::edtLoginEnter()
{
    // lblLocale shows the text that SetKeyboardLayout returns.
    m_ui->lblLocale->setText(SetKeyboardLayout(LangRussian));
}

void TfrmMessage::edtPasswordEnter()
{
    m_ui->lblLocale->setText(SetKeyboardLayout(LangEnglishUS));
}

void TfrmMessage::btnLoginClick()
{
    // Once the dialog is closing, a repeated Enter must not log on a second time.
    if (m_closing)
        return;
    LogStartupMilestone("logon-click");
    // On failure the dialog shakes and stays open with both entries kept.
    if (CheckLogon(m_ui->edtLogin->text(), m_ui->edtPassword->text()))
        SuccessClose();
    else
        AnimateShake(this);
}

void TfrmMessage::btnCloseClick()
{
    CloseWithResult(mrCancel);
}

void TfrmMessage::SuccessClose()
{
    CloseWithResult(mrOk);
}

void TfrmMessage::CloseWithResult(int result)
{
    // Set before the fade so that btnLoginClick ignores a click or Enter during it.
    m_closing = true;
    // done() runs only when the fade completes, so exec() returns after the window has faded out.
    AnimateAlphaBlend(this, 0, [this, result] {
        HideGrayOut();
        done(result);
    });
}

} // namespace talir
