/*
 * Starts and ends the client: a single running copy guarded by a lock file, the look, the
 * connection and version checks, the logon dialog, then the main window's event loop. RunProgram
 * keeps both message forms and the main window in unique pointers so they are destroyed in a fixed
 * order after the loop. frmMessage points at the message form of the current stage. Startup
 * milestones are logged with their time when the category's info level is on.
 */
#include "ui/uStartup.h"

#include "session/uConnection.h"
#include "session/uOptions.h"
#include "ui/fmClientMessage.h"
#include "ui/fmMain.h"
#include "ui/uClientApp.h"
#include "ui/uGrayOut.h"
#include "ui/uGuard.h"
#include "ui/uLook.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>

namespace talir {

// The default level is warning, so milestone lines appear only when info is enabled for this
// category.
Q_LOGGING_CATEGORY(lcStartup, "talir.startup", QtWarningMsg)

void LogStartupMilestone(const char* name)
{
    // The time is in milliseconds since the epoch.
    qCInfo(lcStartup, "%s %lld", name, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
}

namespace {

// Logs the milestone at the first paint of the window.
class TFirstPaint : public QObject {
public:
    // Parented to the window, so the watcher goes with it even if no paint ever comes.
    TFirstPaint(QWidget* window, const char* name) : QObject(window), m_name(name)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first paint is logged, after which the watcher detaches and deletes itself.
        // Returning false lets the paint go on.
        if (event->type() == QEvent::Paint) {
            LogStartupMilestone(m_name);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    const char* m_name;
};

// Held until the process ends; the system's lock goes with the process.
std::unique_ptr<QLockFile> InstanceLock;

} // namespace

QString SingleInstanceLockPath(const QString& name)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Some platforms give no runtime folder; the temp folder is used then.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(name + QStringLiteral(".lock"));
}

bool CheckSingleInstance(const QString& name)
{
    // A repeated check in the same process succeeds without taking a second lock.
    if (InstanceLock)
        return true;
    auto lock = std::make_unique<QLockFile>(SingleInstanceLockPath(name));
    // A lock left by a copy that died is found stale by its process number, never by its age.
    lock->setStaleLockTime(0);
    // A timeout of 0 tries once and does not wait for the other copy.
    if (!lock->tryLock(0)) {
        ShowPlainMessage(QStringLiteral("Внимание! Программа уже запущена."));
        return false;
    }
    InstanceLock = std::move(lock);
    return true;
}

void ReleaseSingleInstance()
{
    InstanceLock.reset();
}

int RunProgram()
{
    InitializeConnectionModule();
    // A second copy ends with exit code 0 after the warning.
    if (!CheckSingleInstance(ProgramTitle))
        return 0;
    InitializeLook();
    int exitCode = 0;
    std::unique_ptr<TfrmMessage> firstMessage;
    std::unique_ptr<TfrmMessage> secondMessage;
    std::unique_ptr<TfrmMain> mainWindow;
    RunGuarded([&] {
        firstMessage = std::make_unique<TfrmMessage>();
        // frmMessage points at the logon-stage form until the second form replaces it.
        frmMessage = firstMessage.get();
        if (!Connect()) {
            frmMessage->ShowModalForm(msgtError, QStringLiteral("Ошибка!"), ConnectionErrorText());
            return;
        }
        float serverVersion = 0;
        try {
            serverVersion = GetServerVersion();
        } catch (const std::exception& e) {
            frmMessage->ShowModalForm(msgtError, QStringLiteral("Ошибка!"), QString::fromUtf8(e.what()));
            return;
        }
        if (!ClientVersionAccepted(serverVersion)) {
            frmMessage->ShowModalForm(msgtError, QStringLiteral("Внимание"),
                                      OutdatedVersionText(serverVersion));
            return;
        }
        // The watcher is created only when milestones would be logged.
        if (lcStartup().isInfoEnabled())
            new TFirstPaint(frmMessage, "logon-dialog-shown");
        if (frmMessage->ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()) != mrOk)
            return;
        LogStartupMilestone("logon-accepted");
        mainWindow = std::make_unique<TfrmMain>();
        if (lcStartup().isInfoEnabled())
            new TFirstPaint(mainWindow.get(), "dashboard-painted");
        // A fresh message form serves the main window. The first form stays alive until teardown,
        // since firstMessage still holds it.
        secondMessage = std::make_unique<TfrmMessage>();
        frmMessage = secondMessage.get();
        StartDashboard();
        mainWindow->show();
        mainWindow->activateWindow();
        // The event loop runs inside the guard, so an error escaping it still reaches the teardown
        // below.
        exitCode = QApplication::exec();
    });
    // The main window goes before the message forms, and the connection module is finalised last
    // in its own guard so a failure there still returns the exit code.
    HideGrayOut();
    mainWindow.reset();
    secondMessage.reset();
    firstMessage.reset();
    RunGuarded([] { FinalizeConnectionModule(); });
    return exitCode;
}

} // namespace talir
