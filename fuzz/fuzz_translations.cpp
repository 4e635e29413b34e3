// The translations file, through the language manager's constructor and its lookups.
// Input: the whole file.
#include "fuzz_folder.h"

#include "identity/lang_manager.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    // Also the first few ids the file names, as written, so that lookups find fields.
    QStringList Lookups = Aliases;
    const QByteArray File(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    for (qsizetype At = File.indexOf("id=\""); At >= 0 && Lookups.size() < 12;
         At = File.indexOf("id=\"", At + 4)) {
        const qsizetype End = File.indexOf('"', At + 4);
        if (End < 0)
            break;
        Lookups.append(QString::fromUtf8(File.mid(At + 4, End - At - 4)));
    }
    TFuzzText Control;
    for (const QString& Alias : Lookups) {
        Manager.ToTranslate(&Control, Alias);
        // A known alias with no language loaded fails with the list's index error, which the
        // manager leaves to its caller; every other failure is a fault.
        try {
            // A lookup never comes back empty: an alias without a text stands for itself.
            if (!Alias.isEmpty() && Manager.GetTextTranslate(Alias).isEmpty())
                std::abort();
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
