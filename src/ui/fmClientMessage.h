#pragma once

// The program's one dialog: the error box and the log-on window, chosen per showing by its mode.

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace Ui {
class TfrmMessage;
}

namespace talir {

enum TMsgType : quint8 { msgtError = 0, msgtLogin = 1, msgtButton = 2, msgtPreview = 3 };

// Modal results of ShowModalForm.
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

// A designed size at the screen's density: base × dpi div 96 on each side.
QSize ScaledDialogSize(QSize base, int dpi);

class TfrmMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMessage(QWidget* parent = nullptr);
    ~TfrmMessage() override;

    // Shows the dialog modally in the mode's page with title t and message m (ignored when logging
    // on); returns 1 after a successful log-on and 2 when the dialog was closed, after the fade.
    int ShowModalForm(TMsgType msgt, const QString& t, const QString& m);
    TMsgType MsgType() const { return fMsgType; }
    Ui::TfrmMessage* ui() const { return m_ui.get(); }

    // Tests: the next ShowModalForm prepares the dialog as usual but returns `result` at once,
    // without showing it.
    static void SetNextAnswer(int result);
    // Tests: what the last ShowModalForm of any instance was asked to show.
    struct TShowing {
        TMsgType msgt = msgtError;
        QString title;
        QString message;
        int count = 0;
    };
    static const TShowing& LastShowing() { return s_lastShowing; }

    void btnLoginClick();
    void btnCloseClick();
    void SuccessClose();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormKeyDown(QKeyEvent* event);
    void lblInfoMouseDown();
    void edtLoginEnter();
    void edtPasswordEnter();
    void CloseWithResult(int result);

    std::unique_ptr<Ui::TfrmMessage> m_ui;
    TMsgType fMsgType = msgtError;
    bool m_closing = false;
    static std::optional<int> s_nextAnswer;
    static TShowing s_lastShowing;
};

// The dialog every part shows its messages in; after a log-on, the second instance.
extern QPointer<TfrmMessage> frmMessage;

} // namespace talir
