// The translations file, through the language manager's constructor and its lookups.
// Input: the whole file.
#include "fuzz_folder.h"

#include "identity/lang_manager.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

class TFuzzText : public TTextControl {
public:
    void SetText(const QString& AText) override { Text = AText; }
    QString Text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TFuzzFolder& Folder = TFuzzFolder::Instance();
    static const bool Prepared = [&Folder] {
        Folder.WriteFile(QStringLiteral("tolmar_facematch.ini"),
                         "[translations]\r\nenabled=1\r\nfilename=" +
                             Folder.FilePath(QStringLiteral("translations.xml")).toUtf8() + "\r\n");
        return true;
    }();
    (void)Prepared;
    Folder.WriteFile(QStringLiteral("translations.xml"),
                     QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));

    TLangManager Manager(&Folder.Log(), nullptr);
    static const QStringList Aliases = {
        QStringLiteral("техническая ошибка в модуле идентификации личности"),
        QStringLiteral("не удалось обнаружить лицо на фотографии"), QStringLiteral("a"), QString()};
    TFuzzText Control;
    for (const QString& Alias : Aliases) {
        Manager.ToTranslate(&Control, Alias);
        // A known alias with no language loaded fails with the list's index error, which the
        // manager leaves to its caller; every other failure is a fault.
        try {
            (void)Manager.GetTextTranslate(Alias);
        } catch (const std::out_of_range&) {
        }
    }
    try {
        (void)Manager.GetActiveLang();
        Manager.TranslateStaticControls();
        (void)Manager.ToRuByWord(QStringLiteral("Ivanov Ivan"));
    } catch (const std::out_of_range&) {
    }
    Manager.Restore();
    return 0;
}
