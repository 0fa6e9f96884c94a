#pragma once

// Keyboard layouts and the per-user language choice.

#include <QString>

namespace talir {

inline constexpr int LangRussian = 1049;
inline constexpr int LangEnglishUS = 1033;

// Makes the layout of the language the active input layout where the desktop has one, and returns
// the indicator text: "РУ" for 1049, "EN" for any other identifier.
QString SetKeyboardLayout(int languageId);
// "0000" and the identifier as four upper-case hex digits: 1049 gives "00000419".
QString KeyboardLayoutName(int languageId);
// The XKB layout name of a language identifier: "ru" for 1049, "us" for 1033, empty otherwise.
QString XkbLayoutOf(int languageId);
// The index of the layout among the comma-separated layouts of the desktop ("us,ru"), or -1.
int XkbGroupIndex(const QString& layouts, const QString& layout);

// Stores the language chosen for the translations, per user: settings "i18n", value named after
// the program's file name in lower case.
void StoreLanguageChoice(const QString& language);

} // namespace talir
