#include "console/main_form.h"

#include "console/widgets/callout_rectangle.h"
#include "console/widgets/circle.h"
#include "identity/kiosk_facematch.h"
#include "identity/lang_manager.h"
#include "console/widgets/image.h"
#include "kiosk/decision.h"
#include "kiosk/execute_thread.h"
#include "kiosk/kiosk.h"
#include "kiosk/kiosk_list.h"
#include "kiosk/task.h"
#include "console/widgets/layout.h"
#include "logging/log_manager.h"
#include "console/main_form_host.h"
#include "console/widgets/media_player.h"
#include "console/widgets/menu_item.h"
#include "platform/app_paths.h"
#include "platform/http_client.h"
#include "platform/ini_file.h"
#include "platform/json_utils.h"
#include "console/widgets/rectangle.h"
#include "console/operator_buttons.h"
#include "console/staff_list.h"
#include "console/task_queue.h"
#include "console/title_strip.h"
#include "console/widgets/text.h"
#include "console/app/tolmar_mutex.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHostInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTimer>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

TMainForm* MainForm = nullptr;
TTolmarMutex* TolmarMutex = nullptr;
TLogManager* LogManager = nullptr;
TLangManager* LangManager = nullptr;
TKioskFacematch* KioskFacematch = nullptr;
TExecuteThread* ExecuteThread = nullptr;

QString TMainForm::AppMutexName = QString::fromLatin1(TMainForm::APP_MUTEX_NAME);

namespace {

const QString GONG_FILE = QStringLiteral("gong.mp3");
const QString STAFF_FILE = QStringLiteral("staff.txt");
const QString WINDOWS_FILE = QString::fromLatin1(OperatorButtons::FILE_NAME);

QString BesideExecutable(const QString& FileName) {
    return Platform::ExecutableDir() + QLatin1Char('/') + FileName;
}

QString LoginName() {
    QString Name = qEnvironmentVariable("USERNAME");
    if (!qEnvironmentVariableIsSet("USERNAME")) {
#ifndef Q_OS_WIN
        if (const passwd* Entry = getpwuid(getuid())) {
            Name = QString::fromLocal8Bit(Entry->pw_name);
        } else {
            Name = qEnvironmentVariable("USER");
        }
#endif
    }
    return Name;
}

QString LoginDomain() {
    if (qEnvironmentVariableIsSet("USERDOMAIN")) {
        return qEnvironmentVariable("USERDOMAIN");
    }
    return QHostInfo::localDomainName();
}

} // namespace

TMainForm::TMainForm(QWidget* Owner) : QWidget(Owner) {
    MainForm = this;
    KioskHost = std::make_shared<TMainFormHost>(this);
    CreateControls();

    // 1. One console per machine.
    TolmarMutex = new TTolmarMutex();
    TolmarMutex->MainWindow = this;
    TolmarMutex->Execute(AppMutexName);
    // 2.
    CalloutRect->SetVisible(false);
    // 3.
    BaseCaption = QStringLiteral("Толмар – модуль подтверждения личности");
    // 4.
    {
        TIniFile Ini(Platform::SettingsFilePath());
        NeedToPlaySound = Ini.ReadBool(QStringLiteral("setup"), QStringLiteral("play_sound"), true);
    }
    // 5.-7. The shared modules.
    LogManager = new TLogManager();
    LangManager = new TLangManager(LogManager, this);
    KioskFacematch = new TKioskFacematch(LogManager, LangManager);
    // 8. Window fill and photo frames.
    SetFill(FILL_EMPTY);
    for (TRectangle* Frame : {CameraRectangle, PassportRectangle}) {
        Frame->SetFillColor(0xFF696969);
        Frame->SetStrokeThickness(0);
    }
    // 9.
    Kiosks = std::make_shared<TKioskList>();
    // 10. Polling runs beside the rest of the start-up from here on.
    PollingThread = TThread::Create<TExecuteThread>(true);
    PollingThread->LogManager = LogManager;
    PollingThread->MainForm = KioskHost;
    PollingThread->Kiosks = Kiosks;
    ExecuteThread = PollingThread.get();
    PollingThread->Start();
    // 11.
    FormStateTimer->setInterval(1);
    FormStateTimer->stop();
    // 12. Title strip and saved bounds.
    TopRectangle->SetUpLooks();
    // 13. Staff list and operator menu.
    TStaffList Staff;
    LoadStaff(Staff);
    // 14. Operator buttons.
    Buttons.clear();
    LoadButtonsState();
    // 15.
    UseOperatorButtons = !Buttons.isEmpty();
    LeftLayout->SetVisible(UseOperatorButtons);
    CenterLayout->SetAlign(UseOperatorButtons ? TAlignLayout::None : TAlignLayout::Center);
    // 16.
    ShowTask();
    // 17. Who decides.
    ChooseOperatorIdentity(Staff);
    // 18.
    setWindowTitle(BaseCaption);
    // 19.
    ScreenUpdateText->SetAlign(TAlignLayout::Contents);
    ScreenUpdateText->SetFontColor(Fill);
}

TMainForm::~TMainForm() {
    FormDestroy(this);
    delete NetHTTPClient;
}

void TMainForm::CreateControls() {
    setObjectName(QStringLiteral("MainForm"));
    setMouseTracking(true);
    resize(732, 512);

    auto Named = [](auto* Control, const char* Name) {
        Control->setObjectName(QString::fromLatin1(Name));
        return Control;
    };
    const QString Caption = TText::CaptionFontFamily();

    ScreenUpdateText = Named(new TText(this), "ScreenUpdateText");

    BottomLayout = Named(new TLayout(this), "BottomLayout");
    BottomLayout->SetAlign(TAlignLayout::Bottom);
    AcceptRect = Named(new TRectangle(BottomLayout), "AcceptRect");
    AcceptRect->SetAlign(TAlignLayout::Left);
    AcceptRect->SetFillColor(0xFF20B2AA);
    AcceptRect->SetStrokeThickness(0);
    AcceptRect->SetRadii(5, 5);
    AcceptRect->SetCorners(TRectangle::TopRight);
    AcceptRect->SetOnClick([this](QObject* S) { AcceptRectClick(S); });
    AcceptText = Named(new TText(AcceptRect), "AcceptText");
    AcceptText->SetAlign(TAlignLayout::Client);
    AcceptText->SetText(QStringLiteral("Подтвердить"));
    AcceptText->SetFontFamily(Caption);
    AcceptText->SetBold(true);
    AcceptText->SetFontColor(0xFFFFFFFF);
    AcceptText->SetOnClick([this](QObject* S) { AcceptRectClick(S); });
    RejectRect = Named(new TRectangle(BottomLayout), "RejectRect");
    RejectRect->SetAlign(TAlignLayout::Right);
    RejectRect->SetFillColor(0xFFCD5C5C);
    RejectRect->SetStrokeThickness(0);
    RejectRect->SetRadii(5, 5);
    RejectRect->SetCorners(TRectangle::TopLeft);
    RejectRect->SetOnClick([this](QObject* S) { RejectRectClick(S); });
    RejectText = Named(new TText(RejectRect), "RejectText");
    RejectText->SetAlign(TAlignLayout::Client);
    RejectText->SetText(QStringLiteral("Отклонить"));
    RejectText->SetFontFamily(Caption);
    RejectText->SetBold(true);
    RejectText->SetFontColor(0xFFFFFFFF);
    RejectText->SetOnClick([this](QObject* S) { RejectRectClick(S); });

    CenterLayout = Named(new TLayout(this), "CenterLayout");
    CenterLayout->SetAlign(TAlignLayout::Center);
    CameraRectangle = Named(new TRectangle(CenterLayout), "CameraRectangle");
    CameraRectangle->SetAlign(TAlignLayout::Left);
    CameraRectangle->SetRadii(5, 5);
    CameraImage = Named(new TImage(CameraRectangle), "CameraImage");
    CameraImage->SetAlign(TAlignLayout::Client);
    PassportRectangle = Named(new TRectangle(CenterLayout), "PassportRectangle");
    PassportRectangle->SetAlign(TAlignLayout::Right);
    PassportRectangle->SetRadii(5, 5);
    PassportImage = Named(new TImage(PassportRectangle), "PassportImage");
    PassportImage->SetAlign(TAlignLayout::Client);

    TopLayout = Named(new TLayout(this), "TopLayout");
    TopLayout->SetAlign(TAlignLayout::Top);
    TopRectangle = Named(new TTitleStrip(TopLayout), "TopRectangle");
    IconRect1 = TopRectangle->IconRect1;
    IconRect2 = TopRectangle->IconRect2;
    IconRect3 = TopRectangle->IconRect3;
    IconImage1 = TopRectangle->IconImage1;
    IconImage2 = TopRectangle->IconImage2;
    IconImage3 = TopRectangle->IconImage3;
    NameText = Named(new TText(TopLayout), "NameText");
    NameText->SetAlign(TAlignLayout::Client);
    NameText->SetFontFamily(Caption);
    NameText->SetBold(true);
    NameText->SetFontColor(0xFFFFFFFF);
    NameText->SetVertTextAlign(TText::TTextAlign::Trailing);
    NameText->SetOnMouseMove([this](QObject* S, Qt::KeyboardModifiers Shift, float X, float Y) {
        FormMouseMove(S, Shift, X, Y);
    });

    LeftLayout = Named(new TLayout(this), "LeftLayout");
    LeftLayout->SetAlign(TAlignLayout::Left);

    CalloutRect = Named(new TCalloutRectangle(this), "CalloutRect");
    CalloutRect->SetFillColor(0xFFF0FFF0);
    CalloutRect->SetRadii(5, 5);
    CalloutRect->SetPadding(QMarginsF(0, 10, 0, 0));
    CalloutRect->SetCallout(20, 10, 9);
    CalloutRect->SetShadow(3, 45, 0.3f, 0.6f);
    CalloutRect->SetSize(200, 50);
    CalloutText = Named(new TText(CalloutRect), "CalloutText");
    CalloutText->SetAlign(TAlignLayout::Client);

    FormStateTimer = new QTimer(this);
    FormStateTimer->setObjectName(QStringLiteral("FormStateTimer"));
    FormStateTimer->setInterval(1);
    connect(FormStateTimer, &QTimer::timeout, this,
            [this] { FormStateTimerTimer(FormStateTimer); });
    ScreenUpdateTimer = new QTimer(this);
    ScreenUpdateTimer->setObjectName(QStringLiteral("ScreenUpdateTimer"));
    ScreenUpdateTimer->setInterval(1000);
    connect(ScreenUpdateTimer, &QTimer::timeout, this,
            [this] { ScreenUpdateTimerTimer(ScreenUpdateTimer); });
    ScreenUpdateTimer->start();

    MediaPlayer = new TMediaPlayer(this);

    ButtonPopupMenu = new QMenu(this);
    ButtonPopupMenu->setObjectName(QStringLiteral("ButtonPopupMenu"));
    ClearMenuItem = ButtonPopupMenu->addAction(QStringLiteral("Очистить"));
    ClearMenuItem->setObjectName(QStringLiteral("ClearMenuItem"));
    connect(ClearMenuItem, &QAction::triggered, this,
            [this] { ClearMenuItemClick(ClearMenuItem); });
    SeparatorMenuItem = ButtonPopupMenu->addSeparator();
    SeparatorMenuItem->setObjectName(QStringLiteral("SeparatorMenuItem"));

    NetHTTPClient = new Platform::THttpClient();
}

// --- task queue and display ---

void TMainForm::AddTask(std::unique_ptr<TTask> Task) {
    Tasks.Add(std::move(Task));
    ShowTask();
}

void TMainForm::ClearTask(const QString& TaskId) {
    try {
        Tasks.Remove(TaskId);
    } catch (const std::exception& E) {
        Log(QStringLiteral("Точка отказа 98 - ") + QString::fromUtf8(E.what()), true);
    }
    ShowTask();
}

void TMainForm::ShowTask() {
    if (Lock) {
        return;
    }
    Lock = true;
    const TTaskQueue::TChange Change = Tasks.FollowOldest();
    if (Change == TTaskQueue::TChange::Emptied) {
        HideControls();
        Lock = false;
        return;
    }
    if (Change == TTaskQueue::TChange::NewOldest) {
        TTask* Task = ActiveTask;
        const QString KioskName = Task->Kiosk != nullptr ? Task->Kiosk->Name : QString();
        setWindowTitle(BaseCaption + QStringLiteral(": ") + KioskName +
                       QStringLiteral(" задание ") + Task->Id);
        NameText->SetText(Task->Name);
        SetFill(Task->Matched ? FILL_MATCHED : FILL_NOT_MATCHED);
        try {
            std::unique_ptr<rapidjson::Document> Json = Platform::ParseJson(Task->Value);
            if (Json != nullptr && Json->IsObject()) {
                const rapidjson::Value* Images =
                    Platform::FindJsonMember(*Json, QStringLiteral("images"));
                if (Images != nullptr && Images->IsArray() && Images->Size() == 2) {
                    KioskFacematch->Base64ToImage(Platform::JsonTextValue((*Images)[0]),
                                                  CameraImage);
                    KioskFacematch->Base64ToImage(Platform::JsonTextValue((*Images)[1]),
                                                  PassportImage);
                    CameraImage->SetVisible(true);
                    PassportImage->SetVisible(true);
                    ShowControls();
                    if (!IsMaximized()) {
                        showNormal();
                        raise();
                    }
                    activateWindow();
                    if (NeedToPlaySound) {
                        MediaPlayer->Play(BesideExecutable(GONG_FILE));
                    }
                }
            }
        } catch (const std::exception& E) {
            Log(QStringLiteral("Ошибка парсинга JSON - ") + QString::fromUtf8(E.what()), true);
        }
    }
    FormResize(this);
    Lock = false;
}

void TMainForm::HideControls() {
    setWindowTitle(BaseCaption);
    SetFill(FILL_EMPTY);
    CameraImage->SetVisible(false);
    PassportImage->SetVisible(false);
    AcceptRect->SetVisible(false);
    RejectRect->SetVisible(false);
    NameText->SetText(QString());
    if (UseOperatorButtons) {
        for (TText* Caption : Buttons) {
            Caption->SetFontColor(BUTTON_IDLE_TEXT);
            if (auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget())) {
                Rect->SetFillColor(BUTTON_IDLE_FILL);
            }
        }
    }
}

void TMainForm::ShowControls() {
    if (UseOperatorButtons) {
        for (TText* Caption : Buttons) {
            const bool Active = Caption->Tag == 1;
            Caption->SetFontColor(Active ? BUTTON_ACTIVE_TEXT : BUTTON_IDLE_TEXT);
            if (auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget())) {
                Rect->SetFillColor(Active ? BUTTON_ACTIVE_FILL : BUTTON_IDLE_FILL);
            }
        }
    } else {
        AcceptRect->SetVisible(true);
    }
    RejectRect->SetVisible(true);
}

void TMainForm::ScreenUpdateTimerTimer(QObject*) {
    ScreenUpdateText->SetFontSize(30);
    ScreenUpdateText->SetText(QString::number(Counter) + QStringLiteral("\t\t\t") +
                              QString::number(Counter + 1));
    ++Counter;
    ScreenUpdateText->SendToBack();
    if (Counter > 1000) {
        Counter = 0;
    }
}

void TMainForm::SetFill(quint32 Argb) {
    Fill = Argb;
    ScreenUpdateText->SetFontColor(Argb);
    update();
}

// --- decision ---

TText* TMainForm::GetButtonText(QObject* Control) {
    TText* Result = nullptr;
    if (Control == nullptr) {
        return Result;
    }
    const char* ClassName = Control->metaObject()->className();
    if (qstrcmp(ClassName, "TRectangle") == 0) {
        Result = qobject_cast<TText*>(static_cast<TRectangle*>(Control)->TagObject);
    }
    if (qstrcmp(ClassName, "TText") == 0) {
        Result = static_cast<TText*>(Control);
    }
    return Result;
}

void TMainForm::AcceptRectClick(QObject* Sender) {
    TText* ButtonText = GetButtonText(Sender);
    if (ButtonText == nullptr || ButtonText->Tag == 0) {
        return;
    }
    SendAction(QString::fromLatin1(KioskDecision::ACCEPT), ButtonText->TagString);
}

void TMainForm::RejectRectClick(QObject*) {
    SendAction(QString::fromLatin1(KioskDecision::REJECT), QString());
}

void TMainForm::SendAction(const QString& Action, const QString& OperatorId) {
    if (ActiveTask == nullptr) {
        return;
    }
    // Kept now: the events processed below may withdraw the task on display.
    const QString TaskId = ActiveTask->Id;
    TKiosk* Kiosk = ActiveTask->Kiosk;

    HideControls();
    FormResize(this);
    repaint();
    QCoreApplication::processEvents();

    QByteArray Body;
    try {
        Body = KioskDecision::DecisionBody(TaskId, Action, OperatorId);
    } catch (...) {
    }
    Log(QStringLiteral("Id: ") + TaskId + QStringLiteral(" Action: ") + Action);
    Log(QString::fromLatin1(Body).trimmed());

    const QString Url = KioskDecision::DecisionUrl(Kiosk != nullptr ? Kiosk->URL : QString());
    try {
        const Platform::THttpResult Result = KioskDecision::SendDecision(*NetHTTPClient, Url, Body);
        if (!Result.Ok) {
            throw Platform::THttpError(Result);
        }
    } catch (const std::exception& E) {
        if (Kiosk != nullptr) {
            SetCircleColor(Kiosk->Circle, KioskColors::FAILURE);
        }
        Log(Url);
        Log(QStringLiteral("Ошибка - ") + QString::fromUtf8(E.what()), true);
    }
    ClearTask(TaskId);
    showMinimized();
}

// --- staff list, operator buttons and the window-state file ---

void TMainForm::LoadStaff(TStaffList& Staff) {
    const QString FileName = BesideExecutable(STAFF_FILE);
    Log(QStringLiteral("Путь к файлу пользователей: ") + FileName);
    QString Error;
    if (Staff.LoadFromFile(FileName, Error)) {
        Log(QStringLiteral("Загрузили ") + QString::number(Staff.Count()) +
            QStringLiteral(" записей об операторах"));
    } else {
        Log(QStringLiteral("Ошибка чтения файла staff.txt - ") + Error, true);
        Staff.SetLines({});
    }
    Staff.Sort();
    if (Staff.Count() == 0) {
        SeparatorMenuItem->setVisible(false);
    }
    for (int I = 0; I < Staff.Count(); ++I) {
        auto* Item = new TMenuItem(Staff.Name(I), ButtonPopupMenu);
        Item->TagString = Staff.Id(I);
        connect(Item, &QAction::triggered, this, [this, Item] { MenuItemClick(Item); });
        ButtonPopupMenu->addAction(Item);
    }
}

void TMainForm::ChooseOperatorIdentity(const TStaffList& Staff) {
    if (UseOperatorButtons) {
        Log(QStringLiteral("Используются кнопки для операторов"));
        return;
    }
    Log(QStringLiteral("Кнопки для операторов не используются"));
    Log(QStringLiteral("Домен: ") + LoginDomain());
    const QString UserName = LoginName();
    Log(QStringLiteral("Пользователь: ") + UserName);
    if (!UserName.isEmpty()) {
        BaseCaption += QStringLiteral(" (") + UserName + QStringLiteral(")");
    }
    const QString OperatorId = Staff.FindIdByName(UserName);
    AcceptText->Tag = 1;
    AcceptText->TagString = OperatorId;
    Log(QStringLiteral("Идентификатор оператора: ") + OperatorId);
}

void TMainForm::CreateOperatorButton() {
    auto* Rect = new TRectangle(LeftLayout);
    Rect->setObjectName(QStringLiteral("OperatorButton%1").arg(Buttons.size()));
    Rect->SetStrokeThickness(0);
    Rect->SetFillColor(BUTTON_IDLE_FILL);
    Rect->SetHeight(50);
    Rect->SetAlign(TAlignLayout::Horizontal);
    Rect->SetCorners(TRectangle::TopRight | TRectangle::BottomRight);
    Rect->SetRadii(5, 5);
    Rect->SetPadding(QMarginsF(5, 5, 5, 5));
    Rect->SetPopupMenu(ButtonPopupMenu);
    Rect->SetOnClick([this](QObject* S) { AcceptRectClick(S); });
    auto* Caption = new TText(Rect);
    Caption->setObjectName(QStringLiteral("OperatorText%1").arg(Buttons.size()));
    Caption->SetAlign(TAlignLayout::Client);
    Caption->SetBold(true);
    Caption->SetFontColor(BUTTON_IDLE_TEXT);
    Caption->SetPopupMenu(ButtonPopupMenu);
    Caption->SetOnClick([this](QObject* S) { AcceptRectClick(S); });
    Rect->TagObject = Caption;
    Rect->show();
    Buttons.append(Caption);
}

void TMainForm::LoadButtonsState() {
    QFile File(BesideExecutable(WINDOWS_FILE));
    QByteArray Bytes;
    if (!File.open(QIODevice::ReadOnly) ||
        (Bytes = File.readAll(), File.error()) != QFile::NoError) {
        Log(QStringLiteral("Ошибка чтения файла windows.json - ") + File.errorString(), true);
        return;
    }
    const QList<TOperatorButton> States = OperatorButtons::Read(
        Bytes, [this](const QString& Message, bool IsTech) { Log(Message, IsTech); });
    for (qsizetype I = 0; I < States.size(); ++I) {
        CreateOperatorButton();
        FormResize(this);
    }
    for (qsizetype I = 0; I < States.size(); ++I) {
        TText* Caption = Buttons.at(I);
        Caption->Tag = States.at(I).Active ? 1 : 0;
        Caption->SetText(States.at(I).OperatorName);
        Caption->TagString = States.at(I).OperatorId;
    }
}

void TMainForm::SaveButtonsState() {
    QList<TOperatorButton> States;
    for (const TText* Caption : Buttons) {
        States.append({Caption->Tag != 0, Caption->TagString, Caption->Text()});
    }
    // Written beside the file and renamed over it, so that the file is whole at every moment.
    QSaveFile File(BesideExecutable(WINDOWS_FILE));
    const QByteArray Bytes = OperatorButtons::Write(States);
    if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size() || !File.commit()) {
        const QString Error = File.errorString();
        File.cancelWriting();
        Log(QStringLiteral("Ошибка сохранения файла windows.json - ") + Error, true);
    }
}

void TMainForm::MenuItemClick(QObject* Sender) {
    auto* Item = qobject_cast<TMenuItem*>(Sender);
    TText* ButtonText = GetButtonText(TControl::PopupComponent(ButtonPopupMenu));
    if (ButtonText == nullptr || Item == nullptr) {
        return;
    }
    for (TText* Caption : Buttons) {
        if (Caption->TagString == Item->TagString) {
            DisableButtonText(Caption);
            break;
        }
    }
    ButtonText->Tag = 1;
    ButtonText->SetText(Item->text());
    ButtonText->TagString = Item->TagString;
    SaveButtonsState();
}

void TMainForm::ClearMenuItemClick(QObject*) {
    TText* ButtonText = GetButtonText(TControl::PopupComponent(ButtonPopupMenu));
    if (ButtonText == nullptr) {
        return;
    }
    DisableButtonText(ButtonText);
    SaveButtonsState();
}

void TMainForm::DisableButtonText(TText* ButtonText) {
    ButtonText->Tag = 0;
    ButtonText->SetText(QString());
    ButtonText->TagString.clear();
}

// --- layout and title strip ---

void TMainForm::FormResize(QObject*) {
    try {
        FormStateTimer->start();
        const int ClientWidth = width();
        const int ClientHeight = height();
        TopLayout->SetHeight(0.1 * ClientHeight);
        CenterLayout->SetHeight(0.7 * ClientHeight);
        BottomLayout->SetHeight(0.1 * ClientHeight);
        CameraRectangle->SetWidth(0.75 * CameraRectangle->Height());
        PassportRectangle->SetWidth(CameraRectangle->Width());
        const double FontSize = 0.25 * BottomLayout->Height();
        const double PhotoWidth = CameraRectangle->Width();
        if (UseOperatorButtons) {
            const double Space = 0.1 * PhotoWidth;
            CenterLayout->SetWidth(2.1 * PhotoWidth);
            CenterLayout->SetLeft(ClientWidth - CenterLayout->Width() - Space);
            CenterLayout->SetTop((ClientHeight - CenterLayout->Height()) / 2.0);
            LeftLayout->SetWidth(CenterLayout->Left() - Space);
            RejectRect->SetWidth(1.1 * PhotoWidth);
            const double Yo = CenterLayout->Top() - LeftLayout->Top();
            const double H = (CenterLayout->Height() + Space) / Buttons.size();
            for (qsizetype I = 0; I < Buttons.size(); ++I) {
                TText* Caption = Buttons.at(I);
                Caption->SetFontSize(FontSize);
                if (auto* Rect = qobject_cast<TRectangle*>(Caption->parentWidget())) {
                    Rect->SetHeight(H - Space);
                    Rect->SetTop(Yo + I * H);
                }
            }
        } else {
            CenterLayout->SetWidth(2.1 * PhotoWidth);
            RejectRect->SetWidth((ClientWidth / 2) - 0.05 * PhotoWidth);
        }
        AcceptRect->SetWidth((ClientWidth / 2) - 0.05 * PhotoWidth);
        AcceptText->SetFontSize(FontSize);
        RejectText->SetFontSize(FontSize);
        NameText->SetFontSize(1.4 * FontSize);
        if (Kiosks != nullptr) {
            const auto Items = Kiosks->Items();
            for (size_t I = 0; I < Items.size(); ++I) {
                TCircle* Circle = Circles.value(Items[I]->Circle, nullptr);
                if (Circle == nullptr) {
                    continue;
                }
                const double Size = 0.04 * frameGeometry().height();
                Circle->SetSize(Size, Size);
                Circle->SetLeft(Circle->Width() * (1.25 * I + 0.5));
                Circle->SetTop(BottomLayout->Height() - Circle->Height());
                CalloutText->SetText(QStringLiteral("Заканчиваются карточки в киоске"));
            }
        }
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка при изменении размеров формы - ") + QString::fromUtf8(E.what()),
            true);
    }
}

void TMainForm::FormMouseMove(QObject*, Qt::KeyboardModifiers, float, float Y) {
    TopRectangle->FollowMouse(Y);
}

void TMainForm::IconRect1MouseEnter(QObject* Sender) {
    TTitleStrip::IconMouseEnter(Sender);
}

void TMainForm::IconRect1MouseLeave(QObject* Sender) {
    TTitleStrip::IconMouseLeave(Sender);
}

void TMainForm::IconRect1Click(QObject*) {
    TopRectangle->Minimise();
}

void TMainForm::IconRect2Click(QObject*) {
    TopRectangle->Restore();
}

void TMainForm::IconRect3Click(QObject*) {
    close();
}

void TMainForm::FormStateTimerTimer(QObject*) {
    FormStateTimer->stop();
    TopRectangle->FollowWindowState();
}

QRect TMainForm::SavedBounds() const {
    return TopRectangle->SavedBounds();
}

bool TMainForm::IsMaximized() const {
    return TopRectangle->WindowIsMaximized();
}

// --- kiosk circles and callout ---

int TMainForm::CreateCircle(quint32 FillColor) {
    auto* Circle = new TCircle(this);
    Circle->setObjectName(QStringLiteral("Circle%1").arg(Circles.size()));
    Circle->SetFillColor(FillColor);
    Circle->SetStrokeThickness(0);
    Circle->show();
    Circles.append(Circle);
    FormResize(this);
    return static_cast<int>(Circles.size() - 1);
}

void TMainForm::SetCircleColor(int Circle, quint32 Color) {
    if (TCircle* C = Circles.value(Circle, nullptr)) {
        C->SetFillColor(Color);
    }
}

void TMainForm::PlaceCalloutUnder(int Circle) {
    TCircle* C = Circles.value(Circle, nullptr);
    if (C == nullptr) {
        return;
    }
    CalloutRect->BringToFront();
    CalloutRect->SetLeft(C->Left());
    CalloutRect->SetTop(C->Top() + C->Height() + 1);
}

// --- teardown ---

void TMainForm::FormClose(QObject*) {
    Closed = true;
    if (ExecuteThread != nullptr && PollingThread != nullptr) {
        PollingThread->Terminate();
    }
}

void TMainForm::FormDestroy(QObject*) {
    if (!Closed) {
        FormClose(this);
    }
    if (TolmarMutex != nullptr && TolmarMutex->MainWindow == this) {
        delete TolmarMutex;
        TolmarMutex = nullptr;
    }
    if (MainForm == this) {
        MainForm = nullptr;
    }
    if (PollingThread != nullptr && ExecuteThread == PollingThread.get()) {
        ExecuteThread = nullptr;
    }
}

void TMainForm::closeEvent(QCloseEvent* Event) {
    FormClose(this);
    QWidget::closeEvent(Event);
    // The main window's close ends the program, whatever other windows exist.
    if (MainForm == this) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    FormResize(this);
}

void TMainForm::mouseMoveEvent(QMouseEvent* Event) {
    const QPointF P = Event->position();
    FormMouseMove(this, Event->modifiers(), static_cast<float>(P.x()), static_cast<float>(P.y()));
    QWidget::mouseMoveEvent(Event);
}

void TMainForm::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.fillRect(rect(), AlphaColor(Fill));
}

// --- language host: the console shows no flags and no logo ---

void TMainForm::ShowLogo(int) {}
void TMainForm::SetLangTimerTag(int) {}
void TMainForm::StartLangTimer() {}
void TMainForm::ButtonPress(TLangImage&) {}

void TMainForm::Log(const QString& Message, bool IsTech) {
    if (LogManager != nullptr) {
        LogManager->WriteToLog(Message, IsTech);
    }
}
