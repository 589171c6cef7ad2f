#include "remoteclient/core/RemoteClientMonitor.h"

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "common/LiteTools.h"
#include "common/XMLTools.h"
#include "remoteclient/core/TransferEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

const QString AssertionFailure = QStringLiteral("Assertion failure");

// The entry names of a section, in store order; none when the section is missing.
QStringList SectionEntries(const ICommonOptions& AStore, const char* ASection) {
    return AStore.GetChildNames(QString::fromLatin1(ASection)).value_or(QStringList());
}

template <class TSettings>
void RemoveSettings(std::vector<std::unique_ptr<TSettings>>& AList, const TSettings* ASettings) {
    std::erase_if(AList, [ASettings](const auto& entry) { return entry.get() == ASettings; });
}

// Copies a whole file, readable by the user only (the settings hold passwords): the target is
// either replaced whole or left as it was.
bool CopyFileAtomically(const QString& ASource, const QString& ATarget) {
    QFile source(ASource);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return false;
    try {
        SaveFileAtomically(ATarget, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

template <class TItem, class TSettings>
void AddNewStatuses(std::vector<TRemoteClientMonitor::TNewStatus>& AStatuses,
                    const std::vector<std::unique_ptr<TSettings>>& ASettings,
                    const TRequestOptions& AOptions) {
    for (const auto& settings : ASettings)
        if (settings->Active()) {
            auto item = std::make_shared<TItem>(*settings, AOptions);
            QStringList cells = item->RowCells();
            AStatuses.push_back({std::move(item), std::move(cells)});
        }
}

template <class TSettings>
std::vector<std::unique_ptr<TSettings>>
Copies(const std::vector<std::unique_ptr<TSettings>>& AItems) {
    std::vector<std::unique_ptr<TSettings>> copies;
    copies.reserve(AItems.size());
    for (const auto& item : AItems)
        copies.push_back(std::make_unique<TSettings>(*item));
    return copies;
}

template <class T> std::future<T> Ready(T AValue) {
    std::promise<T> promise;
    promise.set_value(std::move(AValue));
    return promise.get_future();
}

} // namespace

std::vector<TRemoteClientMonitor::TNewStatus> TRemoteClientMonitor::MakeStatuses(
    const std::vector<std::unique_ptr<TCheckServerSettings>>& AServers,
    const std::vector<std::unique_ptr<TCheckSiteSettings>>& ASites,
    const TRequestOptions& AOptions) {
    std::vector<TNewStatus> statuses;
    statuses.reserve(AServers.size() + ASites.size());
    AddNewStatuses<TMonitoredServer>(statuses, AServers, AOptions);
    AddNewStatuses<TMonitoredSite>(statuses, ASites, AOptions);
    return statuses;
}

void FillServerListRow(TServerListRow& ARow, TCheckServerSettings& ASettings) {
    ARow.SetObject(&ASettings);
    ARow.SetChecked(ASettings.Active());
    ARow.SetCaption(ASettings.URL());
    ARow.SetCells({QString::number(ASettings.TimeIntervalMinutes()), ASettings.Username(),
                   ASettings.Password()});
}

void FillSiteListRow(TSiteListRow& ARow, TCheckSiteSettings& ASettings) {
    ARow.SetObject(&ASettings);
    ARow.SetChecked(ASettings.Active());
    ARow.SetCaption(ASettings.URL());
    ARow.SetCells({QString::number(ASettings.TimeIntervalMinutes()), ASettings.CheckCode(),
                   ASettings.XPathToCheck(), ASettings.AwaitingXMLResponse(), ASettings.UserName(),
                   ASettings.Password()});
}

TRemoteClientMonitor::TRemoteClientMonitor(ITrayHost& ATray, IMonitorWindow& AWindow,
                                           TOptions AOptions, QObject* AParent)
    : QObject(AParent), FTray(ATray), FWindow(AWindow), FOptions(std::move(AOptions)),
      FServerList(TRowTableBase::TSelectionMode::Multiple),
      FSiteList(TRowTableBase::TSelectionMode::Multiple),
      FStatusTable(TRowTableBase::TSelectionMode::Single),
      FEngine(FOptions.Engine ? FOptions.Engine : &TTransferEngine::Shared()) {
    FSettingsPath = FOptions.SettingsPath.isEmpty() ? DefaultSettingsPath() : FOptions.SettingsPath;
    FCheckTimer.setInterval(CheckTimerInterval);
    connect(&FCheckTimer, &QTimer::timeout, this, &TRemoteClientMonitor::CheckTimerTimer);
    FHintTimer.setSingleShot(true);
    FHintTimer.setInterval(HintRefreshInterval);
    connect(&FHintTimer, &QTimer::timeout, this, &TRemoteClientMonitor::RefreshHint);
    FPinSaveTimer.setSingleShot(true);
    FPinSaveTimer.setInterval(PinSaveDelay);
    connect(&FPinSaveTimer, &QTimer::timeout, this, &TRemoteClientMonitor::SavePendingPins);
    FQueuedCheckTimer.setSingleShot(true);
    FQueuedCheckTimer.setInterval(0);
    connect(&FQueuedCheckTimer, &QTimer::timeout, this, &TRemoteClientMonitor::StartQueuedChecks);
    FCheckTimer.start();
}

TRemoteClientMonitor::TRemoteClientMonitor(ITrayHost& ATray, IMonitorWindow& AWindow)
    : TRemoteClientMonitor(ATray, AWindow, TOptions{}) {}

TRemoteClientMonitor::~TRemoteClientMonitor() {
    FCheckTimer.stop();
    SavePendingPins();
    ClearStatuses();
    FServerList.Clear();
    FServerSettings.clear();
    FSiteList.Clear();
    FSiteSettings.clear();
}

QString TRemoteClientMonitor::DefaultSettingsPath() {
    return GetAppDataFolder() + QStringLiteral("VigilonRemoteClient/Settings.xml");
}

void TRemoteClientMonitor::Start() {
    const bool hidden =
        TextToBoolDef(QString::fromLocal8Bit(GetParamValueDef("Hide", "false")), false);
    QMetaObject::invokeMethod(
        this, hidden ? &TRemoteClientMonitor::HideToTray : &TRemoteClientMonitor::RestoreFromTray,
        Qt::QueuedConnection);
    if (FOptions.FirstRead)
        TakeSettings(std::exchange(FOptions.FirstRead, {})());
    else
        LoadSettings();
}

// ---------------------------------------------------------------------------------------------
// Registry

// The new store and both lists are read completely before anything is replaced: an entry that
// fails to load leaves the monitor with the store and the lists it had, so that a later save
// cannot write stale items into the wrong store or drop the items that were not read.
void TRemoteClientMonitor::LoadSettings() {
    // Pins learned from the file now loaded belong to it, not to the one about to be.
    SavePendingPins();
    TakeSettings(ReadSettingsFile(FSettingsPath, FOptions.RequestOptions));
}

namespace {
// The file with its items loaded, the statuses not yet made.
TRemoteClientMonitor::TSettingsFile ReadItemsOfFile(const QString& APath) {
    TRemoteClientMonitor::TSettingsFile file;
    file.Store = std::make_shared<TXMLOptions>(APath);
    const IXMLOptionsPtr store = file.Store;
    file.Sites = TCheckSiteSettings::LoadAll(store);
    file.Servers = TCheckServerSettings::LoadAll(store);
    return file;
}
} // namespace

TRemoteClientMonitor::TSettingsFile
TRemoteClientMonitor::ReadSettingsFile(const QString& APath,
                                       const TRequestOptions& ARequestOptions) {
    TSettingsFile file = ReadItemsOfFile(APath);
    file.Statuses = Ready(MakeStatuses(file.Servers, file.Sites, ARequestOptions));
    return file;
}

namespace {
// A new thread's heap grows as it allocates; glibc grows it by the page, a system call each, which
// comes to thousands while a large file's items and statuses are made. Taking about that much in
// large blocks first, and freeing them, grows it by the block: the address range stays usable
// (the pages themselves are given back), and later growth up to it needs no call.
void GrowReadingHeapFor(const QString& APath) {
    // What the document, the items and their statuses take, per byte of the file, about.
    constexpr qint64 HeapBytesPerFileByte = 12;
    constexpr qint64 Limit = qint64(48) << 20;
    constexpr size_t Block = 64 << 10;
    const qint64 expected = std::min(QFileInfo(APath).size() * HeapBytesPerFileByte, Limit);
    std::vector<void*> blocks;
    for (qint64 taken = 0; taken < expected; taken += qint64(Block))
        blocks.push_back(std::malloc(Block));
    for (void* block : blocks)
        std::free(block);
}

// The reading thread of StartReadingSettingsFile: hands the file over as soon as its items are
// loaded, then makes their statuses from copies of the items, which from then on belong to
// whoever took the file and may change.
void ReadAndHandOver(const QString& APath, const TRequestOptions& ARequestOptions,
                     std::promise<TRemoteClientMonitor::TSettingsFile>& AFile) {
    std::promise<std::vector<TRemoteClientMonitor::TNewStatus>> statuses;
    std::vector<std::unique_ptr<TCheckServerSettings>> servers;
    std::vector<std::unique_ptr<TCheckSiteSettings>> sites;
    GrowReadingHeapFor(APath);
    try {
        TRemoteClientMonitor::TSettingsFile file = ReadItemsOfFile(APath);
        servers = Copies(file.Servers);
        sites = Copies(file.Sites);
        file.Statuses = statuses.get_future();
        AFile.set_value(std::move(file));
    } catch (...) {
        AFile.set_exception(std::current_exception());
        return;
    }
    try {
        statuses.set_value(TRemoteClientMonitor::MakeStatuses(servers, sites, ARequestOptions));
    } catch (...) {
        statuses.set_exception(std::current_exception());
    }
}
} // namespace

std::function<TRemoteClientMonitor::TSettingsFile()>
TRemoteClientMonitor::StartReadingSettingsFile(const QString& APath,
                                               const TRequestOptions& ARequestOptions) {
    // Members go in reverse order: the thread is waited for before the promise it fills goes.
    struct TReading {
        std::promise<TSettingsFile> File;
        std::future<TSettingsFile> Handed = File.get_future();
        std::future<void> Thread;
    };
    auto reading = std::make_shared<TReading>();
    reading->Thread = std::async(std::launch::async, ReadAndHandOver, APath, ARequestOptions,
                                 std::ref(reading->File));
    return [reading] { return reading->Handed.get(); };
}

void TRemoteClientMonitor::TakeSettings(TSettingsFile AFile) {
    FSettings = AFile.Store;
    NoteSettingsDamage(*AFile.Store);
    CommitSiteList(std::move(AFile.Sites));
    CommitServerList(std::move(AFile.Servers));
    RebuildStatusTable(&AFile.Statuses, FListsVersion);
}

void TRemoteClientMonitor::LoadServerList() {
    CommitServerList(TCheckServerSettings::LoadAll(FSettings));
}

void TRemoteClientMonitor::LoadSiteList() {
    CommitSiteList(TCheckSiteSettings::LoadAll(FSettings));
}

namespace {

// Makes AHeld the items of AList, one row each filled by AFillRow, in place of what was there.
template <class TList, class TSettings, class TRow>
void ReplaceListItems(TList& AList, std::vector<std::unique_ptr<TSettings>>& AHeld,
                      std::vector<std::unique_ptr<TSettings>> AItems,
                      void (*AFillRow)(TRow&, TSettings&)) {
    TRowTableUpdate update(AList);
    AList.Clear();
    AHeld = std::move(AItems);
    for (const auto& settings : AHeld)
        AFillRow(*AList.AddRow(), *settings);
}

} // namespace

void TRemoteClientMonitor::CommitServerList(
    std::vector<std::unique_ptr<TCheckServerSettings>> ASettings) {
    ++FListsVersion;
    ClearStatuses();
    ReplaceListItems(FServerList, FServerSettings, std::move(ASettings), &FillServerListRow);
}

void TRemoteClientMonitor::CommitSiteList(
    std::vector<std::unique_ptr<TCheckSiteSettings>> ASettings) {
    ++FListsVersion;
    ClearStatuses();
    ReplaceListItems(FSiteList, FSiteSettings, std::move(ASettings), &FillSiteListRow);
}

void TRemoteClientMonitor::SaveSettings() {
    // The lists changed, or the save follows an edit of them.
    ++FListsVersion;
    SaveServerList();
    SaveSiteList();
    QDir().mkpath(QFileInfo(FSettingsPath).absolutePath());
    KeepDamagedCopy();
    FSettings->Save();
    // The lists' settings carry every learned pin, so the save above wrote them all.
    FPendingPins.clear();
    FPinSaveTimer.stop();
    RebuildStatusTable();
}

namespace {
template <class TList> void SaveList(ICommonOptions& AStore, const char* ASection, TList& AList) {
    const QStringList entries = SectionEntries(AStore, ASection);
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        AStore.DeleteItem(AStore.BuildPath({QString::fromLatin1(ASection), entries[i]}));
    for (int i = 0; i < AList.Count(); ++i)
        AList.At(i)->Object()->Save();
}
} // namespace

namespace {
// "line L, column C" of a byte offset in the file, or the offset itself when the file is gone.
QString PlaceInFile(const QString& APath, qsizetype AOffset) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("offset %1").arg(AOffset);
    const QByteArray head = file.read(AOffset);
    const qsizetype lineStart = head.lastIndexOf('\n') + 1;
    return QStringLiteral("line %1, column %2")
        .arg(head.count('\n') + 1)
        .arg(QString::fromUtf8(head.mid(lineStart)).size() + 1);
}
} // namespace

// The store keeps what the parser built before a fault; everything after it would be lost for
// good by the next save, so the operator hears of it and the file is copied before that save.
void TRemoteClientMonitor::NoteSettingsDamage(const TXMLOptions& AStore) {
    // The parser's complaint reads "<description> at offset <byte offset>".
    const QString fault = AStore.LastParseError();
    FDamagedCopyPending = !fault.isEmpty();
    FDamagedCopy.clear();
    FSettingsDamage.clear();
    if (fault.isEmpty())
        return;
    static const QRegularExpression pattern(QStringLiteral("^(.*) at offset (\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(fault);
    const QString where = match.hasMatch()
                              ? match.captured(1) + QStringLiteral(" at ") +
                                    PlaceInFile(FSettingsPath, match.captured(2).toLongLong())
                              : fault;
    FSettingsDamage =
        QStringLiteral("The settings file %1 did not load whole: %2. Only what comes before "
                       "that point is loaded; the file is copied before it is next saved.")
            .arg(QDir::toNativeSeparators(FSettingsPath), where);
    emit SettingsDamaged(FSettingsDamage);
}

// A save that cannot keep the copy does not go on: the damaged file stays as it is.
void TRemoteClientMonitor::KeepDamagedCopy() {
    if (!FDamagedCopyPending || !QFileInfo::exists(FSettingsPath))
        return;
    const QString copy =
        FSettingsPath + CurrentDateTime().toString(QStringLiteral("'.broken-'yyyyMMdd-HHmmss"));
    if (!CopyFileAtomically(FSettingsPath, copy))
        throw Exception(QStringLiteral("Failed to keep a copy of the damaged settings file as %1")
                            .arg(QDir::toNativeSeparators(copy)));
    FDamagedCopy = copy;
    FDamagedCopyPending = false;
}

void TRemoteClientMonitor::SaveServerList() {
    SaveList(*FSettings, TCheckServerSettings::SectionName, FServerList);
}

void TRemoteClientMonitor::SaveSiteList() {
    SaveList(*FSettings, TCheckSiteSettings::SectionName, FSiteList);
}

void TRemoteClientMonitor::RebuildStatusTable() {
    RebuildStatusTable(nullptr, 0);
}

// AMade: the statuses that the reading of a settings file makes (perhaps still, on its own
// thread), for the lists as they were at AMadeFor (FListsVersion); they are taken only if the
// lists are still so after the events processed here, which may change them.
void TRemoteClientMonitor::RebuildStatusTable(std::future<std::vector<TNewStatus>>* AMade,
                                              quint64 AMadeFor) {
    if (!FWindow.ProcessPendingMessages())
        return;
    const std::vector<TNewStatus> statuses =
        AMade != nullptr && FListsVersion == AMadeFor
            ? AMade->get()
            : MakeStatuses(FServerSettings, FSiteSettings, FOptions.RequestOptions);
    ClearStatuses();
    TRowTableUpdate update(FStatusTable);
    // Every row first, then the checks, in the same order: a load of thousands of items builds
    // its table before their checks (and the service's answers) take the processor.
    std::vector<TStatusRow*> rows;
    rows.reserve(statuses.size());
    for (const TNewStatus& status : statuses) {
        TStatusRow* row = FStatusTable.AddRow();
        row->SetObject(status.Item.get());
        row->SetCaption(status.Item->Caption());
        row->SetCells(status.Cells);
        FStatuses.push_back(status.Item);
        CountRow(*status.Item);
        rows.push_back(row);
    }
    FHintStale = FHintStale || !rows.empty();
    for (TStatusRow* row : rows)
        QueueCheck(row);
}

// The checks of a rebuild reach the engine from the event loop, a slice at a time: a window
// paints its new rows first and stays responsive while thousands of checks are handed over.
// Queued checks count as in flight, so that no other check of their status starts meanwhile.
void TRemoteClientMonitor::QueueCheck(TStatusRow* ARow) {
    TMonitoredItem& item = *ARow->Object();
    if (item.CheckInFlight)
        return;
    MarkCheckInFlight(item);
    FQueuedChecks.push_back(ARow);
    FQueuedCheckTimer.start();
}

void TRemoteClientMonitor::StartQueuedChecks() {
    const size_t count = std::min(FQueuedChecks.size(), size_t(QueuedCheckSlice));
    std::vector<TStatusRow*> slice(FQueuedChecks.begin(), FQueuedChecks.begin() + count);
    FQueuedChecks.erase(FQueuedChecks.begin(), FQueuedChecks.begin() + count);
    if (!FQueuedChecks.empty())
        FQueuedCheckTimer.start();
    for (TStatusRow* row : slice)
        HandCheckToEngine(row, *row->Object());
}

// Queued checks of rows about to go are dropped before they reach the engine.
void TRemoteClientMonitor::DropQueuedChecks() {
    for (TStatusRow* row : FQueuedChecks)
        row->Object()->CheckInFlight = false;
    FChecksInFlight -= int(FQueuedChecks.size());
    FQueuedChecks.clear();
    FQueuedCheckTimer.stop();
}

// Rows go first, then the statuses: no row ever refers to a released status. A status whose
// check is still in flight is kept alive by that check until its completion has been taken in.
void TRemoteClientMonitor::ClearStatuses() {
    DropQueuedChecks();
    if (!FStatusTable.IsEmpty())
        FHintStale = true;
    FStatusTable.Clear();
    FStatuses.clear();
    FFailedRows = 0;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

template <class TItem, class TSettings>
bool TRemoteClientMonitor::StartCheck(TStatusRow* ARow, const TSettings* ASettings) {
    FillStatusRow<TItem>(ARow, ASettings);
    return RunCheck(ARow, *ARow->Object());
}

// A row's status is made by the rebuild that adds the row; a check of a row without one, or with
// another item's settings, is a programming error.
template <class TItem, class TSettings>
void TRemoteClientMonitor::FillStatusRow(TStatusRow* ARow, const TSettings* ASettings) {
    VIGILON_ASSERT(dynamic_cast<TItem*>(ARow->Object()) != nullptr &&
                       (ASettings == nullptr || ARow->Object()->SettingsObject() == ASettings),
                   AssertionFailure);
    TMonitoredItem& item = *ARow->Object();
    ARow->SetCaption(item.Caption());
    ARow->SetCells(item.RowCells());
}

bool TRemoteClientMonitor::StartServerCheck(TStatusRow* ARow,
                                            const TCheckServerSettings* ASettings) {
    return StartCheck<TMonitoredServer>(ARow, ASettings);
}

bool TRemoteClientMonitor::StartSiteCheck(TStatusRow* ARow, const TCheckSiteSettings* ASettings) {
    return StartCheck<TMonitoredSite>(ARow, ASettings);
}

// The check holds its item until its completion has been taken in, so that a rebuild may free
// the item's row and status meanwhile.
bool TRemoteClientMonitor::RunCheck(TStatusRow* ARow, TMonitoredItem& AItem) {
    if (AItem.CheckInFlight)
        return false;
    MarkCheckInFlight(AItem);
    HandCheckToEngine(ARow, AItem);
    return true;
}

void TRemoteClientMonitor::MarkCheckInFlight(TMonitoredItem& AItem) {
    AItem.CheckInFlight = true;
    ++FChecksInFlight;
}

void TRemoteClientMonitor::HandCheckToEngine(TStatusRow* ARow, TMonitoredItem& AItem) {
    AItem.CheckStarted = std::chrono::steady_clock::now();
    std::shared_ptr<TMonitoredItem> item = AItem.shared_from_this();
    TCheckStatusAsync::CheckStatusAsync(
        *FEngine, ARow, item->CheckInterface(),
        TCheckNotifyEvent(this, [this, item](void* AOwner, const ICheckStatusPtr& AStatus) {
            CheckCompleted(static_cast<TStatusRow*>(AOwner), *item, AStatus);
        }));
}

bool TRemoteClientMonitor::RefreshStatusRow(TStatusRow* ARow) {
    TMonitoredItem* item = ARow->Object();
    if (auto* server = dynamic_cast<TMonitoredServer*>(item))
        return StartServerCheck(ARow, &server->Settings());
    if (auto* site = dynamic_cast<TMonitoredSite*>(item))
        return StartSiteCheck(ARow, &site->Settings());
    return false;
}

void TRemoteClientMonitor::CheckCompleted(TStatusRow* ARow, TMonitoredItem& AItem,
                                          const ICheckStatusPtr& AStatus) {
    AItem.CheckInFlight = false;
    --FChecksInFlight;
    AItem.CheckDurations.Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - AItem.CheckStarted)
            .count());
    if (auto* server = dynamic_cast<TMonitoredServer*>(&AItem))
        if (const QByteArray pin = server->Status().TakeLearnedPublicKeyPin(); !pin.isEmpty())
            RecordPinnedPublicKey(AItem, pin);
    if (AItem.IsServer())
        ServerChecked(ARow, AStatus);
    else
        SiteChecked(ARow, AStatus);
    if (FChecksInFlight == 0) {
        // Nothing more is on its way: neither the pins nor the hint need wait.
        SavePendingPins();
        if (FHintTimer.isActive()) {
            FHintTimer.stop();
            RefreshHint();
        }
        emit ChecksIdle();
    }
}

// A server's first key over TLS: the list's settings take it at once (a later save keeps it, the
// editor shows it), and the settings file gets that one key soon after. Keys learned meanwhile are
// written together, so that a first pass over thousands of servers reads and writes the file once,
// not once per server.
void TRemoteClientMonitor::RecordPinnedPublicKey(const TMonitoredItem& AItem,
                                                 const QByteArray& APin) {
    const QString pin = QString::fromLatin1(APin);
    for (const auto& settings : FServerSettings)
        if (settings->ItemName() == AItem.ItemName() && settings->PinnedPublicKey().isEmpty())
            settings->SetPinnedPublicKey(pin);
    FPendingPins.insert_or_assign(AItem.ItemName(), pin);
    if (!FPinSaveTimer.isActive())
        FPinSaveTimer.start();
}

// Writes the learned keys into the settings file as it is on disk, without the rebuild and the
// restart of checks of a full save.
void TRemoteClientMonitor::SavePendingPins() {
    FPinSaveTimer.stop();
    if (FPendingPins.empty())
        return;
    std::map<QByteArray, QString> pins;
    pins.swap(FPendingPins);
    try {
        auto file = std::make_shared<TXMLOptions>(FSettingsPath);
        bool changed = false;
        for (const auto& [itemName, pin] : pins) {
            const QString item =
                file->BuildPath({QString::fromLatin1(TCheckServerSettings::SectionName),
                                 QString::fromLocal8Bit(itemName)});
            // An item that is no longer in the file (changed by hand meanwhile) is left alone.
            if (!file->SectionExists(item))
                continue;
            TCheckServerSettings onDisk(file, itemName);
            onDisk.SetPinnedPublicKey(pin);
            onDisk.SavePinnedPublicKey();
            changed = true;
        }
        if (changed)
            file->Save();
    } catch (const std::exception&) {
        // The pins still hold for this run; the next load learns them again.
    }
}

void TRemoteClientMonitor::ServerChecked(void* AOwner, const ICheckStatusPtr& AStatus) {
    RefreshRow(static_cast<TStatusRow*>(AOwner), AStatus);
}

void TRemoteClientMonitor::SiteChecked(void* AOwner, const ICheckStatusPtr& AStatus) {
    RefreshRow(static_cast<TStatusRow*>(AOwner), AStatus);
}

// A completion is applied only to the row it was started for, and only while that row still
// shows the status that was checked: a row removed by a rebuild (or a newer row that happens to
// take its place) is left alone, and only the tray is updated.
void TRemoteClientMonitor::RefreshRow(TStatusRow* ARow, const ICheckStatusPtr& AStatus) {
    const int index = FStatusTable.IndexOf(ARow);
    bool countChanged = false;
    if (index >= 0 && ARow->Object() != nullptr && ARow->Object()->Holds(AStatus.get())) {
        ARow->SetCaption(ARow->Object()->Caption());
        ARow->SetCells(ARow->Object()->RowCells());
        countChanged = CountRow(*ARow->Object());
    }
    TrayAfterCompletion(countChanged);
}

void TRemoteClientMonitor::CheckTimerTimer() {
    const QDateTime now = CurrentDateTime();
    std::vector<TStatusRow*> rows;
    rows.reserve(size_t(FStatusTable.Count()));
    for (int i = 0; i < FStatusTable.Count(); ++i)
        rows.push_back(FStatusTable.At(i));
    bool started = false;
    for (TStatusRow* row : rows) {
        if (row->Object() == nullptr)
            continue;
        const ICheckStatusPtr status = row->Object()->CheckInterface();
        const QDateTime next = status->GetNextCheckDT();
        if (status->GetActive() && (!next.isValid() || now >= next))
            started = RefreshStatusRow(row) || started;
    }
    if (started)
        UpdateTrayState();
}

bool TRemoteClientMonitor::CountRow(TMonitoredItem& AItem) {
    using TCount = TMonitoredItem::TTrayCount;
    const TCount count = AItem.CurrentTrayCount();
    if (count == AItem.CountedAs)
        return false;
    FFailedRows += int(count == TCount::Failed) - int(AItem.CountedAs == TCount::Failed);
    AItem.CountedAs = count;
    return true;
}

int TRemoteClientMonitor::CountedState() const {
    if (FStatusTable.IsEmpty())
        return osEmpty;
    return FFailedRows == 0 ? osAllWell : osFailure;
}

TTraySummary TRemoteClientMonitor::CountedSummary() const {
    using TCount = TMonitoredItem::TTrayCount;
    TTraySummaryBuilder builder;
    for (int i = 0; i < FStatusTable.Count(); ++i) {
        const TMonitoredItem* item = FStatusTable.At(i)->Object();
        if (item == nullptr)
            builder.AddRow(false, false, QString());
        else
            builder.AddRow(item->CountedAs != TCount::Unchecked, item->CountedAs != TCount::Failed,
                           item->ItemURL());
    }
    return builder.Finish();
}

// Every completion is weighed: a change of the overall state updates the tray at once, with the
// summary of that moment and its notification, so that no state in between is lost. Otherwise
// only the hint may have to follow (the failing set changed, or the rows did), and it does so
// at most every HintRefreshInterval, since it reads every row.
void TRemoteClientMonitor::TrayAfterCompletion(bool ACountChanged) {
    if (CountedState() != FTray.IconIndex()) {
        FHintTimer.stop();
        FHintStale = false;
        ApplyTraySummary(FTray, CountedSummary());
        return;
    }
    FHintStale = FHintStale || ACountChanged;
    if (FHintStale && !FHintTimer.isActive())
        FHintTimer.start();
}

void TRemoteClientMonitor::RefreshHint() {
    if (!FHintStale)
        return;
    FHintStale = false;
    const QString hint = CountedSummary().Text;
    if (hint != FTray.Hint())
        FTray.SetHint(hint);
}

void TRemoteClientMonitor::UpdateTrayState() {
    for (int i = 0; i < FStatusTable.Count(); ++i)
        if (TMonitoredItem* item = FStatusTable.At(i)->Object())
            CountRow(*item);
    FHintTimer.stop();
    FHintStale = false;
    ApplyTraySummary(FTray, CountedSummary());
}

int TRemoteClientMonitor::OverallState() const {
    TTraySummaryBuilder builder;
    for (int i = 0; i < FStatusTable.Count(); ++i) {
        const TMonitoredItem* item = FStatusTable.At(i)->Object();
        const auto count = item ? item->CurrentTrayCount() : TMonitoredItem::TTrayCount::Unchecked;
        builder.AddRow(count != TMonitoredItem::TTrayCount::Unchecked,
                       count != TMonitoredItem::TTrayCount::Failed, QString());
    }
    return builder.Finish().State;
}

// ---------------------------------------------------------------------------------------------
// Operator commands

void TRemoteClientMonitor::SetButtons(bool AConnect, bool ADisconnect, bool ARefreshNow,
                                      bool AReboot) {
    if (AConnect == FConnectEnabled && ADisconnect == FDisconnectEnabled &&
        ARefreshNow == FRefreshNowEnabled && AReboot == FRebootEnabled)
        return;
    FConnectEnabled = AConnect;
    FDisconnectEnabled = ADisconnect;
    FRefreshNowEnabled = ARefreshNow;
    FRebootEnabled = AReboot;
    emit ButtonsChanged();
}

void TRemoteClientMonitor::bbConnectClick() {
    FCheckTimer.start();
    SetButtons(false, true, FRefreshNowEnabled, FRebootEnabled);
}

void TRemoteClientMonitor::bbDisconnectClick() {
    FCheckTimer.stop();
    SetButtons(true, false, FRefreshNowEnabled, FRebootEnabled);
}

void TRemoteClientMonitor::bbRefreshNowClick() {
    for (TStatusRow* row : FStatusTable.SelectedRows())
        RefreshStatusRow(row);
}

void TRemoteClientMonitor::bbRebootClick() {
    for (TStatusRow* row : FStatusTable.SelectedRows()) {
        TMonitoredItem* item = row->Object();
        IServerStatus* server = item != nullptr ? item->ServerInterface() : nullptr;
        if (server == nullptr)
            continue;
        server->Reboot();
        row->SetCell(1, item->Record().CurrentStatusText());
        if (CountRow(*item))
            FHintStale = true;
    }
}

void TRemoteClientMonitor::UpdateStatusButtons() {
    const std::vector<TStatusRow*> selected = FStatusTable.SelectedRows();
    const bool any = !selected.empty();
    const bool server =
        any && selected.front()->Object() && selected.front()->Object()->ServerInterface();
    SetButtons(FConnectEnabled, FDisconnectEnabled, any, server);
}

template <class TSettings, class TList, class TEditor>
void TRemoteClientMonitor::AddItem(TList& AList,
                                   std::vector<std::unique_ptr<TSettings>>& ASettingsList,
                                   std::unique_ptr<TEditor> AEditor) {
    if (!AEditor)
        return;
    auto* row = AList.AddRow();
    AEditor->SetItem(row);
    auto settings = std::make_unique<TSettings>(
        FSettings, (QStringLiteral("Item") + NewCompactGUID()).toLocal8Bit());
    TSettings* added = settings.get();
    ASettingsList.push_back(std::move(settings));
    row->SetObject(added);
    if (AEditor->ShowModal() == TModalResult::mrOk) {
        SaveSettings();
        return;
    }
    AList.DeleteRow(row);
    RemoveSettings(ASettingsList, added);
}

template <class TList, class TEditor>
void TRemoteClientMonitor::EditItem(TList& AList, std::unique_ptr<TEditor> AEditor) {
    auto* row = AList.FocusedRow();
    if (row == nullptr || !AEditor)
        return;
    AEditor->SetItem(row);
    if (AEditor->ShowModal() == TModalResult::mrOk)
        SaveSettings();
}

template <class TSettings, class TList>
void TRemoteClientMonitor::DeleteSelected(TList& AList,
                                          std::vector<std::unique_ptr<TSettings>>& ASettingsList) {
    {
        TRowTableUpdate update(AList);
        for (int i = AList.Count() - 1; i >= 0; --i) {
            auto* row = AList.At(i);
            if (!row->Selected())
                continue;
            TSettings* settings = row->Object();
            AList.DeleteRow(row);
            RemoveSettings(ASettingsList, static_cast<const TSettings*>(settings));
        }
    }
    SaveSettings();
}

void TRemoteClientMonitor::LabelServerAddClick() {
    AddItem<TCheckServerSettings>(FServerList, FServerSettings, FWindow.CreateServerEditor());
}

void TRemoteClientMonitor::LabelSiteAddClick() {
    AddItem<TCheckSiteSettings>(FSiteList, FSiteSettings, FWindow.CreateSiteEditor());
}

void TRemoteClientMonitor::LabelServerEditClick() {
    if (FServerList.FocusedRow() != nullptr)
        EditItem(FServerList, FWindow.CreateServerEditor());
}

void TRemoteClientMonitor::LabelSiteEditClick() {
    if (FSiteList.FocusedRow() != nullptr)
        EditItem(FSiteList, FWindow.CreateSiteEditor());
}

void TRemoteClientMonitor::LabelServerDeleteClick() {
    DeleteSelected<TCheckServerSettings>(FServerList, FServerSettings);
}

void TRemoteClientMonitor::LabelDeleteClick() {
    DeleteSelected<TCheckSiteSettings>(FSiteList, FSiteSettings);
}

void TRemoteClientMonitor::lvServersEdited() {
    SaveSettings();
}

void TRemoteClientMonitor::miImportSettingsClick() {
    if (const std::optional<QString> file = FWindow.ChooseImportFile())
        ImportSettings(*file);
}

void TRemoteClientMonitor::miExportSettingsClick() {
    if (const std::optional<QString> file = FWindow.ChooseExportFile())
        ExportSettings(*file);
}

// The chosen file is read as a settings file first: one whose items do not load is refused with
// that failure, before it could replace the settings file and stop the next start.
bool TRemoteClientMonitor::ImportSettings(const QString& AFileName) {
    if (QFileInfo::exists(AFileName)) {
        const IXMLOptionsPtr candidate = std::make_shared<TXMLOptions>(AFileName);
        TCheckSiteSettings::LoadAll(candidate);
        TCheckServerSettings::LoadAll(candidate);
    }
    QDir().mkpath(QFileInfo(FSettingsPath).absolutePath());
    const bool copied = CopyFileAtomically(AFileName, FSettingsPath);
    LoadSettings();
    return copied;
}

bool TRemoteClientMonitor::ExportSettings(const QString& AFileName) {
    SavePendingPins();
    return CopyFileAtomically(FSettingsPath, AFileName);
}

void TRemoteClientMonitor::miExitClick() {
    FWindow.PostClose();
}

void TRemoteClientMonitor::HideToTray() {
    if (!FTray.IconVisible() && !FTray.SetIconVisible(true)) {
        RestoreFromTray();
        return;
    }
    FWindow.HideWindow();
    UpdateTrayState();
}

void TRemoteClientMonitor::RestoreFromTray() {
    FWindow.ShowWindow();
    if (FTray.IconVisible())
        FTray.SetIconVisible(false);
    FWindow.BringToFront();
}
