#include "lang_manager.h"

#include "logging/log_manager.h"
#include "platform/app_paths.h"
#include "platform/format_settings.h"
#include "platform/ini_file.h"
#include "platform/text_utils.h"
#include "platform/xml_check.h"

#include <QDir>
#include <QFile>

#include <pugixml.hpp>

#include <stdexcept>

namespace {

// Lists search without regard to letter case and find the first match.
qsizetype IndexOfText(const QStringList& List, const QString& Text) {
    for (qsizetype I = 0; I < List.size(); ++I)
        if (List[I].compare(Text, Qt::CaseInsensitive) == 0)
            return I;
    return -1;
}

[[noreturn]] void IndexOutOfBounds(qsizetype Index) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

// QList's own operator[] checks the range only by an assertion, so the check here is what turns a
// bad index into an exception. The returned reference points into the list and holds only while
// the list is unchanged.
template <typename T> const T& At(const QList<T>& List, qsizetype Index) {
    if (Index < 0 || Index >= List.size())
        IndexOutOfBounds(Index);
    return List[Index];
}

// "\r\n" written on one line of the file, in either letter case, is a line break.
QString WithLineBreaks(QString Text) {
    return Text.replace(QStringLiteral("\\r\\n"), QStringLiteral("\r\n"), Qt::CaseInsensitive);
}

QString Utf8(const pugi::char_t* Text) {
    return QString::fromUtf8(Text);
}

// The text of an element that holds plain text (text and CDATA sections); an element inside
// it is an error.
QString PlainText(const pugi::xml_node& Element) {
    QString Text;
    // Text may come in several nodes, such as plain text followed by a CDATA section, so the
    // pieces are joined in document order. An element without children gives an empty string.
    for (const pugi::xml_node& Child : Element.children()) {
        switch (Child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            Text += Utf8(Child.value());
            break;
        case pugi::node_element:
            throw std::runtime_error(std::string("Element \"") + Element.name() +
                                     "\" does not contain a single text node");
        default:
            break;
        }
    }
    return Text;
}

bool IsElementWithId(const pugi::xml_node& Node) {
    return Node.type() == pugi::node_element && Node.attribute("id");
}

// The path starts at the process's working directory, so it depends on where the program is
// started from.
QString FlagFileName(const QString& LangId) {
    return QDir::currentPath() + QStringLiteral("/images/flags/") + LangId + QStringLiteral(".png");
}

struct TLegalForm {
    const char16_t* Ru;
    const char16_t* En;
};
constexpr TLegalForm LegalForms[] = {{u"ООО", u"LLC"}, {u"АО", u"JSC"}, {u"ЗАО", u"CJSC"}};

} // namespace

TLangManager::TLangManager(TLogManager* ALogManager, TLangHost* AForm,
                           const TTranslationSettings& Settings)
    : LogManager(ALogManager), MainForm(AForm) {
    Log(QStringLiteral("Путь к файлу перевода: ") + Settings.FileName, false);
    if (Settings.Enabled) {
        try {
            LoadFromFile(Settings.FileName);
        } catch (const std::exception& E) {
            Log(QStringLiteral("Ошибка загрузки данных из XML - ") +
                    QString::fromLocal8Bit(E.what()),
                true);
        }
    }
    ActiveLangIndex = 0;
}

TLangManager::TLangManager(TLogManager* ALogManager, TLangHost* AForm)
    : TLangManager(ALogManager, AForm,
                   TIdentitySettings::Read(TIniFile(Platform::SettingsFilePath())).Translations) {}

void TLangManager::Log(const QString& Message, bool IsTech) const {
    if (LogManager)
        LogManager->WriteToLog(Message, IsTech);
}

// What is read before an error stays: the languages, and every field completed before it.
void TLangManager::LoadFromFile(const QString& FileName) {
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw std::runtime_error(File.errorString().toStdString() + ": " + FileName.toStdString());
    const QByteArray Content = File.readAll();
    File.close();

    // UTF-8 and well-formed, or nothing is read.
    Platform::CheckXmlDocument(Content);
    pugi::xml_document Document;
    const pugi::xml_parse_result Parsed =
        Document.load_buffer(Content.constData(), static_cast<size_t>(Content.size()),
                             pugi::parse_default, pugi::encoding_utf8);
    if (!Parsed)
        throw std::runtime_error(std::string(Parsed.description()) + " (offset " +
                                 std::to_string(Parsed.offset) + ")");
    const pugi::xml_node Root = Document.document_element();

    for (const pugi::xml_node& Lang : Root.child("langs").children())
        if (IsElementWithId(Lang))
            Langs.append(Utf8(Lang.attribute("id").value()));

    // Field.child takes a UTF-8 C string, so each id is converted once here and not again for
    // every field.
    QList<QByteArray> LangNames;
    for (const QString& Lang : Langs)
        LangNames.append(Lang.toUtf8());

    for (const pugi::xml_node& Field : Root.child("fields").children()) {
        if (!IsElementWithId(Field))
            continue;
        const QString Alias = Utf8(Field.attribute("id").value());
        TValues Values;
        for (const QByteArray& LangName : LangNames) {
            // The child element is named after the language id. An absent child takes the alias
            // while an empty one stays empty, so there is one value per language: with ru and en
            // loaded, a field "Дата" holding only an en child "Date" gives "Дата", "Date".
            const pugi::xml_node Text = Field.child(LangName.constData());
            Values.append(WithLineBreaks(Text ? PlainText(Text) : Alias));
        }
        Translates.append({Alias, Values});
    }
}

// Of two fields whose ids differ only in letter case, the first in the file wins.
qsizetype TLangManager::IndexOfTranslate(const QString& Alias) const {
    for (qsizetype I = 0; I < Translates.size(); ++I)
        if (Translates[I].first.compare(Alias, Qt::CaseInsensitive) == 0)
            return I;
    return -1;
}

// An unknown alias or an empty text gives back Alias, so a gap in the file shows as the source
// text and not as a blank.
QString TLangManager::GetTextTranslateByLangIndex(const QString& Alias, int LangIndex) const {
    const qsizetype Index = IndexOfTranslate(Alias);
    if (Index < 0)
        return Alias;
    const QString& Text = At(Translates[Index].second, LangIndex);
    return Text.isEmpty() ? Alias : Text;
}

QString TLangManager::GetTextTranslate(const QString& Alias) const {
    return GetTextTranslateByLangIndex(Alias, ActiveLangIndex);
}

QString TLangManager::GetActiveLang() const {
    return At(Langs, ActiveLangIndex);
}

// The pointer is kept and used at every later re-labelling, so the control must still exist then.
// Nothing removes an entry. A null control is listed too and skipped when the texts are set.
void TLangManager::ToTranslate(TTextControl* Control, const QString& Alias) {
    if (Control)
        Control->SetText(Alias);
    Controls.append({Alias, Control});
}

// Unlike GetTextTranslate, an empty translation is shown as it is.
void TLangManager::TranslateStaticControls() {
    for (const auto& [Alias, Control] : Controls) {
        const qsizetype Index = IndexOfTranslate(Alias);
        if (Index < 0)
            continue;
        const QString& Text = At(Translates[Index].second, ActiveLangIndex);
        if (Control)
            Control->SetText(Text);
    }
}

// If the picture cannot be loaded, the image keeps the one it had.
void TLangManager::LoadFlag(TLangImage& Image, const QString& LangId) const {
    QImage Picture;
    if (Picture.load(FlagFileName(LangId)))
        Image.SetPicture(Picture);
}

void TLangManager::CreateLangImages(TLangLayout* Layout, float LangImageSize) {
    const qsizetype N = Langs.size();
    // Fewer than two languages leave nothing to switch to; from two on, the number of gaps, N - 2,
    // cannot be negative.
    if (N < 2 || !Layout)
        return;
    const float S = LangImageSize;
    // N - 1 flags with half a flag between neighbours. For N = 4, S = 40 and a layout 400 wide, W
    // is 120 + 40 = 160 and X0 is 120; the flags start at 120, 180 and 240, and the last ends at
    // 280, leaving 120 on the right.
    const float W = S * static_cast<float>(N - 1) + (S / 2) * static_cast<float>(N - 2);
    const float X0 = (Layout->Width() - W) / 2;
    for (qsizetype I = 1; I < N; ++I) {
        TLangImage* Image = Layout->CreateImage();
        if (!Image)
            continue;
        Image->SetHeight(S);
        Image->SetWidth(S);
        const float X = static_cast<float>(
            static_cast<double>(X0) + static_cast<double>(S) * 1.5 * static_cast<double>(I - 1));
        const float Y = (Layout->Height() - Image->Height()) / 2;
        Image->SetPosition(X, Y);
        // The handler holds plain pointers to the manager and the image, so both must exist for as
        // long as a click can arrive.
        Image->SetOnClick([this, Image] { LangImageClick(*Image); });
        Image->SetTag(static_cast<int>(I));
        Image->SetTagString(Langs[I]);
        if (MainForm)
            Image->SetOnPress([Host = MainForm, Image] { Host->ButtonPress(*Image); });
        LoadFlag(*Image, Langs[I]);
        Image->SetShadow(0.2f, 0.2f);
        LangImages.append(Image);
    }
}

void TLangManager::RestoreFlags() {
    for (TLangImage* Image : LangImages) {
        const int Tag = Image->Tag();
        if (Tag >= 0 && Tag < Langs.size())
            LoadFlag(*Image, Langs[Tag]);
    }
}

// With ru, en and de loaded and ru active, a click on en sets the index to 1 and puts the ru
// picture on that flag as the way back. A second click there finds its tag active and returns to
// 0. A click on de instead gives en its own picture again and puts ru on de.
void TLangManager::LangImageClick(TLangImage& Sender) {
    if (Langs.isEmpty())
        return;
    // This must come before the home picture is placed below, or it would overwrite it at once.
    RestoreFlags();
    if (Sender.Tag() == ActiveLangIndex) {
        ActiveLangIndex = 0;
        if (MainForm)
            MainForm->ShowLogo(0);
    } else {
        ActiveLangIndex = Sender.Tag();
        if (MainForm)
            MainForm->ShowLogo(1);
        LoadFlag(Sender, Langs[0]);
        if (MainForm) {
            MainForm->SetLangTimerTag(10);
            MainForm->StartLangTimer();
        }
    }
    TranslateStaticControls();
}

// Reaches the same state as a second click on the active flag, without needing to know which flag
// that is. The language timer is left alone.
void TLangManager::Restore() {
    if (Langs.isEmpty())
        return;
    ActiveLangIndex = 0;
    TranslateStaticControls();
    RestoreFlags();
    if (MainForm)
        MainForm->ShowLogo(0);
}

QString TLangManager::ToRuByWord(QString Alias) const {
    const qsizetype RuIndex = IndexOfText(Langs, QStringLiteral("ru"));
    if (RuIndex < 0)
        return Alias;
    const int Ru = static_cast<int>(RuIndex);
    const qsizetype Index = IndexOfTranslate(Alias);
    if (Index >= 0) {
        // The whole phrase is tried first. Its Russian text then goes through the word loop too,
        // so single words in it can be replaced again.
        const QString& Whole = At(Translates[Index].second, Ru);
        if (!Whole.isEmpty())
            Alias = Whole;
    }
    QString Result;
    // Each pass takes one word and its delimiter off the front: "A, B" gives "A" with the comma,
    // an empty word with the space, then "B". While text is left, an empty word comes with a
    // delimiter, so every pass shortens Alias and the loop ends.
    while (!Alias.isEmpty()) {
        QString CharAfter;
        const QString Word = GetNextWorld(Alias, CharAfter);
        Result += GetTextTranslateByLangIndex(Word, Ru) + CharAfter;
        Alias.remove(0, Word.size() + CharAfter.size());
    }
    return Result;
}

QString TLangManager::GetOrgNameTranslate(QString OrgName) const {
    if (GetActiveLang() != QStringLiteral("en"))
        return OrgName;
    OrgName.remove(QLatin1Char('"'));
    for (const TLegalForm& Form : LegalForms) {
        // The space keeps a name that merely begins with the same letters from matching.
        const QString Prefix = QString::fromUtf16(Form.Ru) + QLatin1Char(' ');
        if (OrgName.startsWith(Prefix, Qt::CaseSensitive)) {
            OrgName.remove(0, Prefix.size());
            OrgName += QLatin1Char(' ') + QString::fromUtf16(Form.En);
        }
    }
    // ООО "Ромашка" has become Ромашка LLC by now and ends as ROMASHKA LLC. Capitals come last
    // because a capital Ш is written as "Sh", and because small й and capital Й have different
    // Latin letters.
    return SimpleUpperCase(RuToEn(OrgName));
}

// "DD/MM/YYYY" for English, where the slash is the regional date separator; "DD.MM.YYYY"
// otherwise.
QString TLangManager::GetDateTranslate(const QDate& Date) const {
    const QChar Separator =
        GetActiveLang() == QStringLiteral("en") ? Platform::DateSeparator() : QLatin1Char('.');
    return Platform::TwoDigits(Date.day()) + Separator + Platform::TwoDigits(Date.month()) +
           Separator + QString::number(Date.year()).rightJustified(4, QLatin1Char('0'));
}
