/*
 * Builds and runs the settings screen. It has a connection panel, a book-folder panel, the book
 * list with two checkboxes, and a footer. The connection panel shows only an account button when
 * settings are managed; otherwise it has four fields with import and save. render() refreshes
 * every widget from the store and m_busy and starts a new file check; setStatus and setBusy both
 * go through it. Each long action runs as a coroutine holding a QPointer: it sets busy, awaits the
 * store or a worker, and checks the pane still exists before touching it. The file dialogs come
 * from Dialogs and default to QFileDialog.
 */
#include "settings/settings_pane.h"

#include "ui/look.h"
#include "ui/soft_button.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"
#include "storage/app_store.h"

#include <QAction>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

namespace kelvora {
namespace {

constexpr char16_t visibilityGlyph = 0xE8F4;      // Material "visibility"
constexpr char16_t visibilityOffGlyph = 0xE8F5;   // Material "visibility_off"

// The order matters. Index i matches labels[i] and m_fields[i] in build(), and values[i] in
// runSave(), where index 0 is the key and index 1 the address.
const QStringList& fieldKeys()
{
    static const QStringList keys{ConnectionSettings::apiKey, ConnectionSettings::baseUrl,
                                  ConnectionSettings::knowledgeBaseId, ConnectionSettings::retrievalAgentId};
    return keys;
}

// A connection file as text, or why not: too large, unreadable or not UTF-8.
struct ConnectionFile {
    bool tooLarge = false;
    std::optional<QString> text;
};

// Runs on a worker. A path that is not a regular file returns the default, which has no text and
// is not too large.
ConnectionFile readConnectionFile(QString path)
{
    ConnectionFile out;
    const QFileInfo info(path);
    if (!info.isFile()) return out;
    if (info.size() > SettingsPane::connectionFileLimit) {
        out.tooLarge = true;
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    // Read one byte past the limit: a file that grew since it was measured is refused too.
    const QByteArray bytes = file.read(SettingsPane::connectionFileLimit + 1);
    if (bytes.size() > SettingsPane::connectionFileLimit) {
        out.tooLarge = true;
        return out;
    }
    // With the stateless decoder, any invalid UTF-8 sets hasError, and the file is then treated as
    // unreadable rather than shown with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return out;
    out.text = std::move(text);
    return out;
}

QString defaultOpenFile(QWidget* parent, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString defaultChooseFolder(QWidget* parent) { return QFileDialog::getExistingDirectory(parent); }

} // namespace

SettingsPane::SettingsPane(AppStore& store, Hooks hooks, QWidget* parent)
    : SettingsPane(store, std::move(hooks), Dialogs{}, parent)
{
}

SettingsPane::SettingsPane(AppStore& store, Hooks hooks, Dialogs dialogs, QWidget* parent)
    : QWidget(parent), m_store(store), m_hooks(std::move(hooks)), m_dialogs(std::move(dialogs))
{
    // Empty dialog functions fall back to the real QFileDialog calls.
    if (!m_dialogs.openFile) m_dialogs.openFile = &defaultOpenFile;
    if (!m_dialogs.chooseFolder) m_dialogs.chooseFolder = &defaultChooseFolder;
    setObjectName(QStringLiteral("settings-pane"));
    look::applyTo(this);
    // build() must come first. render() uses m_folder, m_directory, the checkboxes and m_footer
    // unconditionally. m_import, m_save and m_statusLine exist only in the unmanaged branch, which
    // is why render() tests them.
    build();
    render();
}

QString SettingsPane::addressMessage() const
{
    // Leading dots are stripped for the message, so ".example.com" is shown as "example.com".
    QString suffix = Endpoints::current().modelDomainSuffix;
    while (suffix.startsWith(QLatin1Char('.'))) suffix.remove(0, 1);
    return QStringLiteral("请输入百炼的 HTTPS 服务地址（") + suffix + QStringLiteral(" 域名）。");
}

// Returns a frame with a heading and a muted line in a QVBoxLayout. Callers cast frame->layout()
// to QVBoxLayout to append to it.
QWidget* SettingsPane::panel(const QString& title, const QString& text, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("settings-panel"));
    frame->setStyleSheet(QStringLiteral("QFrame#settings-panel { background: white; border: 1px solid %1; border-radius: 14px; }")
                             .arg(look::cssColour(look::scheme().outlineVariant)));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    auto* heading = look::plainLabel(title, frame);
    QFont font = look::bodyFont();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* line = look::plainLabel(text, frame);
    line->setWordWrap(true);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
    layout->addWidget(line);
    return frame;
}

void SettingsPane::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page shows through: the pane sits on the home screen's background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    auto* centre = new QHBoxLayout(page);
    auto* content = new QWidget(page);
    // The width is capped at 760 and stretches of 1 sit on each side of the content's 100, which
    // centres the column on wide windows.
    content->setMaximumWidth(760);
    centre->addStretch(1);
    centre->addWidget(content, 100);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 28, 8, 28);
    column->setSpacing(16);

    auto* heading = look::plainLabel(QStringLiteral("让阅读保持简单"), content);
    QFont headingFont = look::bodyFont();
    headingFont.setPixelSize(24);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto* intro = look::plainLabel(QStringLiteral("服务连接与本地原书，都在这里管理。"), content);
    intro->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
    column->addWidget(intro);

    // In the managed branch no fields are made, so m_fields stays empty and saveConnection()
    // returns at once.
    if (m_store.settings.managed()) {
        QWidget* managed = panel(QStringLiteral("已连接Kelvora服务"), QStringLiteral("无需配置百炼，解析和问答由服务提供方承担费用。"), content);
        managed->setObjectName(QStringLiteral("managed-panel"));
        // The object name is changed, so the panel's own "#settings-panel" rule no longer matches
        // and the style is set again under the new name.
        managed->setStyleSheet(QStringLiteral("QFrame#managed-panel { background: white; border: 1px solid %1; border-radius: 14px; }")
                                   .arg(look::cssColour(look::scheme().outlineVariant)));
        auto* account = new SoftButton(QStringLiteral("账号与用量"), look::glyph::person, false, managed);
        account->setObjectName(QStringLiteral("settings-account"));
        account->setAction([this] {
            if (m_hooks.account) m_hooks.account();
        });
        managed->layout()->addWidget(account);
        static_cast<QVBoxLayout*>(managed->layout())->setAlignment(account, Qt::AlignLeft);
        column->addWidget(managed);
    } else {
        QWidget* own = panel(QStringLiteral("连接你的百炼服务"),
                             QStringLiteral("使用你自己的百炼账号，解析和问答费用由该账号承担。密钥由 Windows 安全保存。"), content);
        auto* layout = static_cast<QVBoxLayout*>(own->layout());
        auto* first = look::plainLabel(QStringLiteral("首次使用：在百炼创建知识库与检索服务，将对应配置填入下方。保存只保存设置，不产生云端调用费用。"), own);
        first->setWordWrap(true);
        first->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::mutedColour().name()));
        layout->addWidget(first);
        m_import = new SoftButton(QStringLiteral("导入已有连接配置"), look::glyph::upload, false, own);
        m_import->setObjectName(QStringLiteral("import-connection"));
        layout->addWidget(m_import);
        layout->setAlignment(m_import, Qt::AlignLeft);

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(8);
        const QStringList labels{QStringLiteral("API 密钥"), QStringLiteral("服务地址"), QStringLiteral("知识库 ID"),
                                 QStringLiteral("检索服务 ID")};
        const QString fieldStyle = QStringLiteral("QLineEdit { background: %1; border-radius: 8px; padding: 6px 10px;"
                                                  " }")
                                       .arg(look::cssColour(look::scheme().surfaceVariant));
        for (int i = 0; i < fieldKeys().size(); ++i) {
            auto* label = look::plainLabel(labels[i], own);
            // Each field starts with the store's current value for its key.
            auto* field = new QLineEdit(m_store.settings.value(fieldKeys()[i]), own);
            field->setObjectName(QStringLiteral("setting-") + fieldKeys()[i]);
            field->setMinimumHeight(34);
            field->setStyleSheet(fieldStyle);
            field->setAccessibleName(labels[i]);
            grid->addWidget(label, i, 0);
            grid->addWidget(field, i, 1);
            m_fields.append(field);
        }
        // The key is hidden until the user asks to see it.
        QLineEdit* key = m_fields[0];
        look::hideAsBullets(key);
        QAction* show = key->addAction(look::icon(visibilityGlyph, look::mutedColour(), 18), QLineEdit::TrailingPosition);
        show->setObjectName(QStringLiteral("show-key"));
        show->setToolTip(QStringLiteral("显示密钥"));
        // One action toggles both ways. It checks the echo mode, flips it, and sets the icon and
        // tooltip to the action that is now available.
        connect(show, &QAction::triggered, this, [key, show] {
            const bool hidden = key->echoMode() == QLineEdit::Password;
            key->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            show->setIcon(look::icon(hidden ? visibilityOffGlyph : visibilityGlyph, look::mutedColour(), 18));
            show->setToolTip(hidden ? QStringLiteral("隐藏密钥") : QStringLiteral("显示密钥"));
        });
        grid->setColumnStretch(1, 1);
        layout->addLayout(grid);

        auto* row = new QHBoxLayout;
        m_statusLine = look::plainLabel(own);
        m_statusLine->setObjectName(QStringLiteral("settings-status"));
        m_statusLine->setWordWrap(true);
        m_statusLine->setStyleSheet(QStringLiteral("color: %1;").arg(look::mutedColour().name()));
        m_save = new SoftButton(QStringLiteral("保存连接设置"), std::nullopt, true, own);
        m_save->setObjectName(QStringLiteral("save-connection"));
        row->addWidget(m_statusLine, 1);
        row->addWidget(m_save, 0, Qt::AlignVCenter);
        layout->addLayout(row);
        column->addWidget(own);
    }

    QWidget* folder = panel(QStringLiteral("书库保存位置"),
                            QStringLiteral("新添加的书会复制到这里。更换位置不移动或删除已有原书，阅读记录继续保留。"), content);
    auto* folderLayout = static_cast<QVBoxLayout*>(folder->layout());
    m_directory = look::plainLabel(folder);
    m_directory->setObjectName(QStringLiteral("book-directory"));
    m_directory->setWordWrap(true);
    m_directory->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLayout->addWidget(m_directory);
    m_folder = new SoftButton(QStringLiteral("选择书库文件夹"), look::glyph::book, false, folder);
    m_folder->setObjectName(QStringLiteral("choose-folder"));
    folderLayout->addWidget(m_folder);
    folderLayout->setAlignment(m_folder, Qt::AlignLeft);
    column->addWidget(folder);

    QWidget* books = panel(QStringLiteral("原书位置"),
                           QStringLiteral("云端负责检索，本地原书用于核对出处。更换文件不会解析或替换云端内容。"), content);
    // Left empty here; renderBooks() fills it when the file check answers.
    m_bookRows = new QVBoxLayout;
    m_bookRows->setSpacing(4);
    static_cast<QVBoxLayout*>(books->layout())->addLayout(m_bookRows);
    m_autoCheck = new QCheckBox(QStringLiteral("回答到达时自动核对每段引文的出处"), books);
    m_autoCheck->setObjectName(QStringLiteral("auto-check"));
    // render() sets both checkboxes under QSignalBlocker, so only a user's click reaches these
    // setters.
    connect(m_autoCheck, &QCheckBox::toggled, this, &SettingsPane::setAutomaticChecking);
    static_cast<QVBoxLayout*>(books->layout())->addWidget(m_autoCheck);
    m_autoRecognition = new QCheckBox(QStringLiteral("自动识别扫描版书籍的文字"), books);
    m_autoRecognition->setObjectName(QStringLiteral("auto-recognition"));
    m_autoRecognition->setToolTip(QStringLiteral("扫描版 PDF 没有文字层，在本机识别后即可核对引文和全文搜索；识别只在本机进行。"));
    connect(m_autoRecognition, &QCheckBox::toggled, this, &SettingsPane::setAutoRecognition);
    static_cast<QVBoxLayout*>(books->layout())->addWidget(m_autoRecognition);
    column->addWidget(books);

    m_footer = look::plainLabel(content);
    m_footer->setObjectName(QStringLiteral("settings-footer"));
    m_footer->setWordWrap(true);
    m_footer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_footer->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(look::mutedColour().name()));
    column->addWidget(m_footer);
    column->addStretch(1);
}

void SettingsPane::render()
{
    // While busy, each action is an empty function, so the import, save and folder buttons do
    // nothing until the work finishes.
    if (m_import) m_import->setAction(m_busy ? std::function<void()>() : [this] { importConnectionFile(); });
    if (m_save) {
        m_save->setLabel(m_busy ? QStringLiteral("保存中") : QStringLiteral("保存连接设置"));
        m_save->setAction(m_busy ? std::function<void()>() : [this] { saveConnection(); });
    }
    if (m_statusLine) {
        // The status line is hidden while there is no status, so it takes no space.
        m_statusLine->setText(m_status);
        m_statusLine->setVisible(!m_status.isEmpty());
    }
    m_folder->setAction(m_busy ? std::function<void()>() : [this] { chooseFolder(); });
    m_directory->setText(m_store.bookFiles.directory());
    {
        const QSignalBlocker quiet(m_autoCheck);
        m_autoCheck->setChecked(m_store.quoteChecks.automatic());
    }
    {
        const QSignalBlocker quiet(m_autoRecognition);
        m_autoRecognition->setChecked(m_store.ui.autoRecognition());
    }
    m_footer->setText(QStringLiteral("本地阅读记录：") + m_store.directory
                      + QStringLiteral("\n添加书籍支持 PDF、TXT、MD、EPUB；解析完成后即可选书问答。"));
    // Whether each book's file is there is asked of the disk on a worker; the
    // rows are drawn when the answer comes.
    QList<QString> paths;
    for (const Book& book : m_store.books) paths.append(book.path);
    // The pre-increment gives this check a fresh generation, and checkFiles compares against it.
    checkFiles(this, std::move(paths), ++m_fileCheck);
}

void SettingsPane::setAutomaticChecking(bool on)
{
    // Takes effect at once; kept in the profile's quote check record.
    m_store.quoteChecks.setAutomatic(on);
    const QSignalBlocker quiet(m_autoCheck);
    // Set again under a blocker, so the box matches `on` without calling this setter a second
    // time.
    m_autoCheck->setChecked(on);
}

void SettingsPane::setAutoRecognition(bool on)
{
    // Takes effect at once; remembered for the next start.
    if (m_hooks.recognition) m_hooks.recognition(on);
    {
        const QSignalBlocker quiet(m_autoRecognition);
        m_autoRecognition->setChecked(on);
    }
    rememberRecognition(this, on);
}

QCoro::Task<void> SettingsPane::rememberRecognition(QPointer<SettingsPane> pane, bool on)
{
    AppStore& store = pane->m_store;
    try {
        co_await store.ui.setAutoRecognition(on);
    } catch (...) {
        if (pane) pane->setStatus(QStringLiteral("设置未能保存，本次运行内仍然有效。"));
    }
}

// Renders the whole pane, which also starts another file check, then tells listeners through
// statusChanged.
void SettingsPane::setStatus(const QString& text)
{
    m_status = text;
    render();
    Q_EMIT statusChanged();
}

void SettingsPane::setBusy(bool busy)
{
    m_busy = busy;
    render();
}

void SettingsPane::saveConnection()
{
    // Refuses a second save while one runs, and refuses when there are no fields, as in the
    // managed branch.
    if (m_busy || m_fields.isEmpty()) return;
    runSave(this);
}

QCoro::Task<void> SettingsPane::runSave(QPointer<SettingsPane> pane)
{
    pane->setBusy(true);
    QStringList values;
    for (QLineEdit* field : pane->m_fields) values << field->text().trimmed();
    const QUrl url(values[1], QUrl::StrictMode);
    const bool addressOk = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && hostWithin(url.host(), Endpoints::current().modelDomainSuffix) && url.userInfo().isEmpty() && !url.hasQuery()
        && !url.hasFragment();
    if (!addressOk) {
        // Busy is cleared directly, so the single render done by setStatus shows the buttons
        // active again.
        pane->m_busy = false;
        pane->setStatus(pane->addressMessage());
        co_return;
    }
    for (const QString& value : values) {
        if (value.isEmpty()) {
            pane->m_busy = false;
            pane->setStatus(QStringLiteral("请补全密钥、服务地址、知识库和检索服务 ID。"));
            co_return;
        }
    }
    ConnectionSettings change;
    for (int i = 0; i < fieldKeys().size(); ++i) change.set(fieldKeys()[i], values[i]);
    QString status;
    bool saved = false;
    AppStore& store = pane->m_store;
    try {
        co_await store.saveConfig(std::move(change));
        status = QStringLiteral("服务设置已保存，仅保存在本机。");
        saved = true;
    } catch (const UserError& e) {
        status = e.text();
    } catch (...) {
        status = saveFallback;
    }
    // Checked before touching the pane again after the await.
    if (!pane) co_return;
    pane->m_busy = false;
    pane->setStatus(status);
    // The changed hook runs only when the save succeeded.
    if (saved && pane->m_hooks.changed) pane->m_hooks.changed();
}

void SettingsPane::importConnectionFile()
{
    if (m_busy) return;
    const QPointer<SettingsPane> alive(this);
    // An empty filter lets any file be picked.
    const QString path = m_dialogs.openFile(this, QString());
    if (!alive || path.isEmpty()) return;
    runImport(this, path);
}

// Any exception from the worker leaves file at its default, which shows the unreadable status. The
// file must hold the API key; the fields are only filled and still need a save.
QCoro::Task<void> SettingsPane::runImport(QPointer<SettingsPane> pane, QString path)
{
    ConnectionFile file;
    try {
        file = co_await onWorker(nullptr, &readConnectionFile, std::move(path));
    } catch (...) {
    }
    if (!pane) co_return;
    if (file.tooLarge) {
        pane->setStatus(QStringLiteral("请选择小于 64 KB 的连接配置文件。"));
        co_return;
    }
    if (!file.text) {
        pane->setStatus(QStringLiteral("无法读取配置文件。"));
        co_return;
    }
    const ConnectionSettings found = parseEnv(*file.text);
    if (!found.contains(ConnectionSettings::apiKey)) {
        pane->setStatus(QStringLiteral("文件未包含百炼 API 密钥。"));
        co_return;
    }
    // Indexes m_fields in fieldKeys order. The import button exists only in the unmanaged branch,
    // where those four fields were made.
    for (int i = 0; i < fieldKeys().size(); ++i) pane->m_fields[i]->setText(found.value(fieldKeys()[i]));
    pane->setStatus(QStringLiteral("已填入配置，请核对后保存。原文件保持不变。"));
}

void SettingsPane::chooseFolder()
{
    if (m_busy) return;
    const QPointer<SettingsPane> alive(this);
    const QString path = m_dialogs.chooseFolder(this);
    if (!alive || path.isEmpty()) return;
    runChooseFolder(this, path);
}

// The status starts as the success text, and any exception replaces it with the folder message.
// Busy is cleared only if the pane still exists.
QCoro::Task<void> SettingsPane::runChooseFolder(QPointer<SettingsPane> pane, QString path)
{
    pane->setBusy(true);
    AppStore& store = pane->m_store;
    QString status = QStringLiteral("新书保存位置已更新，已有文件仍保留原位。");
    try {
        co_await store.chooseBookDirectory(std::move(path));
    } catch (...) {
        status = QStringLiteral("无法使用该文件夹，请选择有写入权限的位置。");
    }
    if (!pane) co_return;
    pane->m_busy = false;
    pane->setStatus(status);
}

} // namespace kelvora
