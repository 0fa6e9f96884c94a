/*
 * Maps language identifiers to keyboard layout names, switches the X keyboard group to match, and
 * stores the per-user language choice. SetKeyboardLayout goes through SwitchXkbGroup in this
 * order: the XKB layout name, the X display from Qt's native interface, the lazily loaded libX11
 * calls, the desktop's layout list from the root window, then the group index to lock. Each
 * failing step returns quietly. So on a non-X11 session or with an unknown language, only the
 * indicator text comes back.
 */
#include "ui/uLocale.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStringList>
#include <qguiapplication_platform.h>

#include <dlfcn.h>

namespace talir {

namespace {

// The few libX11 entry points the group switch needs, found at run time so that the program
// carries no link to X11 and runs unchanged on other platforms.
using XDisplay = struct _XDisplay;
using XAtom = unsigned long;
using XWindow = unsigned long;
using FnInternAtom = XAtom (*)(XDisplay*, const char*, int);
using FnDefaultRootWindow = XWindow (*)(XDisplay*);
using FnGetWindowProperty = int (*)(XDisplay*, XWindow, XAtom, long, long, int, XAtom, XAtom*, int*,
                                    unsigned long*, unsigned long*, unsigned char**);
using FnFree = int (*)(void*);
using FnFlush = int (*)(XDisplay*);
using FnLockGroup = int (*)(XDisplay*, unsigned int, unsigned int);

constexpr unsigned int kXkbUseCoreKbd = 0x0100;
constexpr XAtom kXaString = 31;

struct XkbCalls {
    FnInternAtom internAtom = nullptr;
    FnDefaultRootWindow defaultRootWindow = nullptr;
    FnGetWindowProperty getWindowProperty = nullptr;
    FnFree free = nullptr;
    FnFlush flush = nullptr;
    FnLockGroup lockGroup = nullptr;
    bool ok = false;
};

const XkbCalls& Xkb()
{
    // Loaded once, on first use, by a function-local static initializer; the library handle stays
    // open for the program's life.
    static const XkbCalls calls = [] {
        XkbCalls c;
        void* lib = dlopen("libX11.so.6", RTLD_LAZY);
        if (!lib)
            return c;
        c.internAtom = reinterpret_cast<FnInternAtom>(dlsym(lib, "XInternAtom"));
        c.defaultRootWindow = reinterpret_cast<FnDefaultRootWindow>(dlsym(lib, "XDefaultRootWindow"));
        c.getWindowProperty = reinterpret_cast<FnGetWindowProperty>(dlsym(lib, "XGetWindowProperty"));
        c.free = reinterpret_cast<FnFree>(dlsym(lib, "XFree"));
        c.flush = reinterpret_cast<FnFlush>(dlsym(lib, "XFlush"));
        c.lockGroup = reinterpret_cast<FnLockGroup>(dlsym(lib, "XkbLockGroup"));
        // ok is true only when every symbol resolved, so callers test a single flag.
        c.ok = c.internAtom && c.defaultRootWindow && c.getWindowProperty && c.free && c.flush && c.lockGroup;
        return c;
    }();
    return calls;
}

XDisplay* X11Display()
{
    // Null when there is no GUI application or the platform is not X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The desktop's layouts from the root window's _XKB_RULES_NAMES: rules, model, layouts, variants,
// options, each ended by a zero byte.
QString DesktopLayouts(XDisplay* display, const XkbCalls& x)
{
    // The last argument asks only for an existing atom, so a missing property name gives 0 instead
    // of creating the atom.
    const XAtom atom = x.internAtom(display, "_XKB_RULES_NAMES", 1);
    if (!atom)
        return {};
    XAtom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads from offset 0, up to 1024 32-bit units; a nonzero status or no data gives an empty
    // string.
    if (x.getWindowProperty(display, x.defaultRootWindow(display), atom, 0, 1024, 0, kXaString, &type,
                            &format, &count, &after, &data) != 0 ||
        !data)
        return {};
    // The property is split on its zero bytes, and the third field is the comma-separated layout
    // list. The X buffer is freed once it has been copied.
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char*>(data), int(count)).split('\0');
    x.free(data);
    return fields.size() > 2 ? QString::fromLatin1(fields.at(2)) : QString();
}

void SwitchXkbGroup(int languageId)
{
    const QString layout = XkbLayoutOf(languageId);
    XDisplay* display = X11Display();
    if (layout.isEmpty() || !display)
        return;
    const XkbCalls& x = Xkb();
    if (!x.ok)
        return;
    // The group is the layout's position in the desktop's list: with "us,ru" and "ru" it is 1.
    const int group = XkbGroupIndex(DesktopLayouts(display, x), layout);
    if (group < 0)
        return;
    x.lockGroup(display, kXkbUseCoreKbd, unsigned(group));
    x.flush(display);
}

} // namespace

QString KeyboardLayoutName(int languageId)
{
    // Only the low 16 bits are formatted, so the name is always eight characters.
    return QStringLiteral("0000") +
           QStringLiteral("%1").arg(languageId & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

QString XkbLayoutOf(int languageId)
{
    switch (languageId) {
    case LangRussian:
        return QStringLiteral("ru");
    case LangEnglishUS:
        return QStringLiteral("us");
    default:
        return {};
    }
}

int XkbGroupIndex(const QString& layouts, const QString& layout)
{
    const QStringList names = layouts.split(QLatin1Char(','));
    // Only the first four entries are searched; a layout found later still gives -1.
    for (int i = 0; i < names.size() && i < 4; ++i)
        if (names.at(i).trimmed().compare(layout, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString SetKeyboardLayout(int languageId)
{
    SwitchXkbGroup(languageId);
    return languageId == LangRussian ? QStringLiteral("РУ") : QStringLiteral("EN");
}

void StoreLanguageChoice(const QString& language)
{
    // Native user-scope settings, with "i18n" as the organization name.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("i18n"));
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    // The key falls back to "talir" when the file name comes back empty.
    settings.setValue(program.isEmpty() ? QStringLiteral("talir") : program, language);
}

} // namespace talir
